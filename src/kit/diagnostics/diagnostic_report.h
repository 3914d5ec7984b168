#pragma once
// A structured snapshot of the program's state for diagnosis: registered features and
// whether they can run, granted permissions, the selected and the effective speech
// engine, every offered on-device model with its state on disk, every model endpoint and
// whether a key would travel in the clear, and the inconsistencies found, in plain English.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/accessibility/permission.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/features/feature_id.h"
#include "kit/models/model_modality.h"
#include "kit/models/model_status.h"

namespace kestrova {

struct Configuration;

struct DiagnosticReport {
  struct PermissionLine {
    Permission permission;
    bool granted;
    bool operator==(const PermissionLine&) const = default;
  };

  struct FeatureLine {
    FeatureID id;
    bool enabled;
    std::vector<Permission> missingPermissions;
    bool isRunnable() const { return enabled && missingPermissions.empty(); }
    bool operator==(const FeatureLine&) const = default;
  };

  struct ModelLine {
    std::string id;
    std::string displayName;
    ModelModality modality;
    BackendCategory category;
    ModelStatus status;
    std::int64_t onDiskBytes;
    std::int64_t expectedBytes;
    bool operator==(const ModelLine&) const = default;
  };

  struct EndpointLine {
    std::string id;
    ModelModality modality;
    BackendCategory category;
    std::optional<std::string> endpoint;
    bool configured;
    bool keyOverPlaintext;
    bool operator==(const EndpointLine&) const = default;
  };

  std::string appVersion;
  std::string modelsDirectory;
  std::int64_t totalModelBytes = 0;
  std::vector<PermissionLine> permissions;
  std::vector<FeatureLine> features;
  SpeechToTextConfiguration::Backend effectiveSttBackend{};
  SpeechToTextConfiguration::Backend selectedSttBackend{};
  bool hyperMode = false;
  std::vector<ModelLine> models;
  std::vector<EndpointLine> endpoints;
  std::vector<std::string> inconsistencies;

  // Reads the models folder; writes nothing; never fails.
  static DiagnosticReport gather(const Configuration& config, const std::set<Permission>& permissions,
                                 const std::set<FeatureID>& registeredFeatures, std::string appVersion,
                                 const std::filesystem::path& modelsDirectory, std::int64_t totalModelBytes);

  // Whether an API key sent to this URL would travel unencrypted: plain http to a host
  // other than localhost, 127.0.0.1 and ::1.
  static bool keyOverPlaintext(const std::optional<std::string>& endpoint);

  bool operator==(const DiagnosticReport&) const = default;
};

}  // namespace kestrova
