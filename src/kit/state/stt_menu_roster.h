#pragma once
// The dictation menu's row for one speech engine.
#include <optional>
#include <string>

#include "kit/dictation_settings/speech_to_text_configuration.h"

namespace kestrova {

struct SttRosterRowState {
  bool checked = false;
  bool enabled = false;
  bool races = false;
  std::string statusSuffix;
  bool operator==(const SttRosterRowState&) const = default;
};

namespace SttMenuRoster {
// Outside Hyper Mode: checked when selected, enabled while dictation is on. In Hyper Mode
// no row is enabled and every downloaded local engine is checked and races. The suffix
// shows the note ("  —  <note>") or, for a local engine, "  —  ✓ ready" or
// "  —  ↓ not downloaded" (for the engine whose model comes with the system, PocketSphinx,
// "  —  ⚠ model not installed"), plus "  · racing" or "  · download to race" in Hyper
// Mode; nothing while whether its model is here is not known yet (none: the first look
// at the models folder has not answered). An engine whose runtime does not exist on this
// desktop (Core ML) is never enabled and never races; checked only when selected outside
// Hyper Mode; its suffix is "  —  not available on Linux", whatever the note.
SttRosterRowState row(SpeechToTextConfiguration::Backend backend, bool hyper, bool sttEnabled,
                      SpeechToTextConfiguration::Backend selectedBackend, std::optional<bool> downloaded,
                      const std::optional<std::string>& transientNote);
}  // namespace SttMenuRoster

}  // namespace kestrova
