/*
 * Copies settings out of a configuration into plain value members, so that two component builds
 * can be compared without keeping either configuration. Each type takes its source through its
 * constructor, and the defaulted equality then compares member by member. The hashValue overloads
 * feed the std::hash specializations at the end, which let an identity serve as a key in unordered
 * containers. A setting left out of a type goes unnoticed when it changes.
 */
#pragma once
// Value snapshots of exactly the settings a runtime component was built from. An owner
// keeps the identity beside its component and rebuilds only when the identity of a new
// configuration differs.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kit/agent/vlm_planner_configuration.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/dictation_settings/transcript_processing_configuration.h"
#include "kit/keys/hotkey.h"
#include "kit/models/api_endpoint_config.h"
#include "kit/window_search/window_search_configuration.h"

namespace kestrova {

struct WindowSearchDescriberIdentity {
  WindowSearchConfiguration::DescribeBackend backend;
  WindowSearchConfiguration::VlmRuntime runtime;
  std::string modelID;
  std::int64_t maxTokens;
  APIEndpointConfig api;

  explicit WindowSearchDescriberIdentity(const WindowSearchConfiguration& configuration);
  bool operator==(const WindowSearchDescriberIdentity&) const = default;
};

struct WindowSearchCaptureIdentity {
  // Compared exactly, with no tolerance: 0.5 and 0.51 are different identities, and a NaN would
  // never equal itself, so it would look like a change every time.
  double scale;

  explicit WindowSearchCaptureIdentity(const WindowSearchConfiguration& configuration);
  bool operator==(const WindowSearchCaptureIdentity&) const = default;
};

struct WindowSearchTabIdentity {
  bool enabled;

  explicit WindowSearchTabIdentity(const WindowSearchConfiguration& configuration);
  bool operator==(const WindowSearchTabIdentity&) const = default;
};

struct WindowSearchHotKeyIdentity {
  HotKey text;
  HotKey voice;

  explicit WindowSearchHotKeyIdentity(const WindowSearchConfiguration& configuration);
  bool operator==(const WindowSearchHotKeyIdentity&) const = default;
};

struct DictationHotKeyIdentity {
  HotKey hotkey;
  bool useDoubleTapOnly;
  bool doubleTapLockEnabled;
  double minimumKeyTime;

  explicit DictationHotKeyIdentity(const SpeechToTextConfiguration& configuration);
  bool operator==(const DictationHotKeyIdentity&) const = default;
};

// Under the on-device backend only the model id matters; under an API backend only the
// endpoint (address, key, model) and the time limit do.
struct TranscriptProcessingTransportIdentity {
  // Equality compares all four members whatever the backend is. Leaving out the settings that do
  // not matter is therefore up to the constructor, which has to give such members the same value
  // each time.
  TranscriptProcessingConfiguration::Backend backend;
  std::string modelID;
  APIEndpointConfig api;
  double timeout;

  explicit TranscriptProcessingTransportIdentity(const TranscriptProcessingConfiguration& configuration);
  bool operator==(const TranscriptProcessingTransportIdentity&) const = default;
};

struct AgentPlannerComponentIdentity {
  VLMPlannerConfiguration planner;
  double captureScale;  // clamped to 0.1...1
  // Vector equality depends on order, so the same entries listed in another order make a different
  // identity.
  std::vector<std::string> sensitiveBundleDenylist;

  AgentPlannerComponentIdentity(const VLMPlannerConfiguration& planner, double captureScale,
                                std::vector<std::string> sensitiveBundleDenylist);
  bool operator==(const AgentPlannerComponentIdentity&) const = default;
};

// Identities that compare equal must hash equally. Since 0.0 == -0.0, this also holds for the sign
// of a zero in the double members.
std::size_t hashValue(const WindowSearchDescriberIdentity& identity);
std::size_t hashValue(const WindowSearchCaptureIdentity& identity);
std::size_t hashValue(const WindowSearchTabIdentity& identity);
std::size_t hashValue(const WindowSearchHotKeyIdentity& identity);
std::size_t hashValue(const DictationHotKeyIdentity& identity);
std::size_t hashValue(const TranscriptProcessingTransportIdentity& identity);
std::size_t hashValue(const AgentPlannerComponentIdentity& identity);

}  // namespace kestrova

// Used outside the namespace because std::hash cannot be specialized from inside kestrova; the
// macro adds the qualifier, so pass the bare type name. The call operator is noexcept, so an
// exception escaping hashValue ends the program.
#define KESTROVA_IDENTITY_HASH(Type)                                                                \
  template <>                                                                                        \
  struct std::hash<kestrova::Type> {                                                                 \
    std::size_t operator()(const kestrova::Type& value) const noexcept { return kestrova::hashValue(value); } \
  };
KESTROVA_IDENTITY_HASH(WindowSearchDescriberIdentity)
KESTROVA_IDENTITY_HASH(WindowSearchCaptureIdentity)
KESTROVA_IDENTITY_HASH(WindowSearchTabIdentity)
KESTROVA_IDENTITY_HASH(WindowSearchHotKeyIdentity)
KESTROVA_IDENTITY_HASH(DictationHotKeyIdentity)
KESTROVA_IDENTITY_HASH(TranscriptProcessingTransportIdentity)
KESTROVA_IDENTITY_HASH(AgentPlannerComponentIdentity)
#undef KESTROVA_IDENTITY_HASH
