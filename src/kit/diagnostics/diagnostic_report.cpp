/*
 * Gathers a snapshot of permissions, features, models and endpoints into one report, then derives
 * its list of inconsistencies. The caller supplies the granted permissions, the registered
 * features and the total model size; the model lines come from the catalog's descriptors, checked
 * against the models directory where a descriptor has a disk key. The inconsistencies are worked
 * out last because they compare the finished model lines and the selected speech backend with the
 * one that would really run.
 */
#include "kit/diagnostics/diagnostic_report.h"

#include <algorithm>

#include "kit/config/configuration.h"
#include "kit/model_inventory/model_catalog.h"
#include "kit/models/model_disk_locator.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

// Orders by the raw value instead of the enumerator's position, so reordering an enum does not
// reorder the report.
template <class E>
bool byRawValue(E a, E b) {
  return rawValue(a) < rawValue(b);
}

bool featureEnabled(FeatureID id, const Configuration& config) {
  switch (id) {
    case FeatureID::windowManager: return true;
    case FeatureID::speechToText: return config.speechToText.enabled;
    case FeatureID::windowSearch: return config.windowSearch.enabled;
    case FeatureID::agent: return config.agent.enabled;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new feature lacks a case.
  return false;
}

}  // namespace

bool DiagnosticReport::keyOverPlaintext(const std::optional<std::string>& endpoint) {
  if (!endpoint) return false;
  const auto url = APIEndpointConfig::parseURL(*endpoint);
  if (!url || lowercased(url->scheme) != "http") return false;
  const std::string host = lowercased(url->host);
  return host != "localhost" && host != "127.0.0.1" && host != "::1";
}

DiagnosticReport DiagnosticReport::gather(const Configuration& config, const std::set<Permission>& granted,
                                          const std::set<FeatureID>& registeredFeatures, std::string appVersion,
                                          const std::filesystem::path& modelsDirectory, std::int64_t totalModelBytes) {
  DiagnosticReport report;

  std::vector<Permission> allPermissions(std::begin(kAllPermissions), std::end(kAllPermissions));
  std::sort(allPermissions.begin(), allPermissions.end(), byRawValue<Permission>);
  // Each known permission gets a line, granted or not, so a denied one shows as such instead of
  // being left out.
  for (Permission p : allPermissions) report.permissions.push_back({p, granted.count(p) != 0});

  std::vector<FeatureID> features(registeredFeatures.begin(), registeredFeatures.end());
  std::sort(features.begin(), features.end(), byRawValue<FeatureID>);
  for (FeatureID id : features) {
    std::vector<Permission> missing;
    for (Permission p : requiredPermissions(id)) {
      if (!granted.count(p)) missing.push_back(p);
    }
    std::sort(missing.begin(), missing.end(), byRawValue<Permission>);
    // A feature that is switched off still lists its missing permissions; the two facts are
    // reported independently.
    report.features.push_back({id, featureEnabled(id, config), std::move(missing)});
  }

  for (const auto& d : ModelCatalog::descriptors(config, registeredFeatures)) {
    switch (d.category) {
      case BackendCategory::localAPI:
      case BackendCategory::remoteAPI:
        report.endpoints.push_back(
            {d.id, d.modality, d.category, d.endpoint, d.endpoint.has_value(), keyOverPlaintext(d.endpoint)});
        break;
      case BackendCategory::system:
        // System models are taken as ready with 0 bytes on disk; the models directory is not
        // consulted for them.
        report.models.push_back({d.id, d.displayName, d.modality, d.category, ModelStatus::ready(), 0, d.expectedBytes});
        break;
      case BackendCategory::coreML:
      case BackendCategory::mlx:
      case BackendCategory::native: {
        // Without a disk key there is nothing to measure, so the size stays 0 and the partial
        // download check below passes over this line.
        if (!d.diskKey || d.diskKey->empty()) {
          report.models.push_back(
              {d.id, d.displayName, d.modality, d.category, ModelStatus::notDownloaded(), 0, d.expectedBytes});
          break;
        }
        const std::int64_t onDisk = ModelDiskLocator::sizeBytes(*d.diskKey, modelsDirectory);
        ModelStatus status = ModelStatus::notDownloaded();
        // An incomplete blob outweighs the size: the model stays not downloaded however many bytes
        // are there.
        if (!ModelDiskLocator::hasIncompleteBlob(*d.diskKey, modelsDirectory)) {
          // Half the expected size is enough: with 1000 expected, 500 bytes count as complete and
          // 499 do not. When no size is expected, a single byte will do.
          const bool complete = d.expectedBytes > 0 ? onDisk >= d.expectedBytes / 2 : onDisk > 0;
          if (complete) status = ModelStatus::ready();
        }
        report.models.push_back({d.id, d.displayName, d.modality, d.category, status, onDisk, d.expectedBytes});
        break;
      }
    }
  }

  report.selectedSttBackend = config.speechToText.backend;
  report.effectiveSttBackend = effectiveBackend(config.speechToText.backend, config.speechToText.api);

  for (const auto& line : report.models) {
    // Bytes on disk together with a not downloaded status mean the check above turned the files
    // down. A model with nothing on disk is merely absent and is not reported.
    if (line.onDiskBytes > 0 && line.status == ModelStatus::notDownloaded()) {
      report.inconsistencies.push_back("partial download: " + line.displayName + " has " +
                                       ModelStorage::humanSize(line.onDiskBytes) + " on disk but " +
                                       "fails the completeness gate (expected \u2265 " +
                                       ModelStorage::humanSize(line.expectedBytes / 2) + ") " +
                                       "\u2014 it will re-download on next use");
    }
  }
  // The two differ when effectiveBackend falls back from the user's choice, which would otherwise
  // go unnoticed in the report.
  if (report.effectiveSttBackend != report.selectedSttBackend) {
    report.inconsistencies.push_back("STT: selected " + std::string(rawValue(report.selectedSttBackend)) +
                                     " is not usable " + "(API endpoint not configured) \u2192 actually transcribes with " +
                                     std::string(rawValue(report.effectiveSttBackend)));
  }

  report.appVersion = std::move(appVersion);
  // Taken from the caller as given, not summed from the model lines, so the two can differ.
  report.totalModelBytes = totalModelBytes;
  report.hyperMode = config.speechToText.hyperMode;
  report.modelsDirectory = modelsDirectory.string();
  return report;
}

}  // namespace kestrova
