/*
 * Derives one engine's menu row from the selection, Hyper Mode and what is known of its model.
 * Engines that cannot run here leave early; for the others the check mark and switches are settled
 * first, then the suffix is built in two steps.
 */
#include "kit/state/stt_menu_roster.h"

#include <algorithm>

#include "kit/models/platform_availability.h"

namespace kestrova::SttMenuRoster {

namespace {
bool isLocal(SpeechToTextConfiguration::Backend backend) {
  const auto& local = SpeechToTextConfiguration::inProcessBackends;
  return std::find(local.begin(), local.end(), backend) != local.end();
}
}  // namespace

SttRosterRowState row(SpeechToTextConfiguration::Backend backend, bool hyper, bool sttEnabled,
                      SpeechToTextConfiguration::Backend selectedBackend, std::optional<bool> known,
                      const std::optional<std::string>& transientNote) {
  // Unknown counts as not downloaded for the check mark and the race, while the suffix tests known
  // itself and so claims nothing yet.
  const bool downloaded = known.value_or(false);
  const bool local = isLocal(backend);
  SttRosterRowState state;
  // An engine whose runtime this desktop lacks is shown as such: never chosen from here,
  // never racing, nothing to download.
  if (!PlatformAvailability::runsHere(backendCategory(backend))) {
    state.checked = !hyper && backend == selectedBackend;
    state.statusSuffix = "  \u2014  " + std::string(PlatformAvailability::kNotAvailableText);
    // Returning here leaves enabled and races at false and passes over the note.
    return state;
  }
  if (!hyper) {
    state.checked = backend == selectedBackend;
    state.enabled = sttEnabled;
    state.races = false;
  } else {
    state.enabled = false;
    state.checked = local && downloaded;
    state.races = local && downloaded;
  }
  // A model that comes with the system is installed, never downloaded.
  const bool installed = backendCategory(backend) == BackendCategory::system;
  // A note replaces only the readiness text. In Hyper Mode a downloaded local engine with the note
  // "busy" reads "  —  busy  · racing".
  if (transientNote) {
    state.statusSuffix = "  \u2014  " + *transientNote;
  } else if (local && known) {
    state.statusSuffix = downloaded  ? "  \u2014  \u2713 ready"
                         : installed ? "  \u2014  \u26a0 model not installed"
                                     : "  \u2014  \u2193 not downloaded";
  }
  // A missing system model gets no addition, since there is no download to offer.
  if (hyper && local && known) {
    state.statusSuffix += downloaded ? "  \u00b7 racing" : installed ? "" : "  \u00b7 download to race";
  }
  return state;
}

}  // namespace kestrova::SttMenuRoster
