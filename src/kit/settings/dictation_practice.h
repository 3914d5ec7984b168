#pragma once
// Dictation practice in the settings window, without a toolkit: its texts, when it may
// start, and the ownership steps of one practice view.
//
// A practice is shared state of the settings model (practiceActive, practiceID). A view
// opens one under a fresh token of its own and may end only that one; the window closing
// ends any. Ending a practice asks the model's onCancelPractice to drop a dictation take
// still aimed at this program, so no text lands after the field is gone.
//
// The functions are pure (any thread); DictationPracticeOwnership belongs to one view and
// acts on the settings model, on the main thread.
#include <optional>
#include <string>
#include <string_view>

#include "kit/config/configuration.h"
#include "kit/settings/settings_model.h"
#include "kit/support/uuid.h"

namespace kestrova {

namespace dictation_practice {
inline constexpr std::string_view kHeader = "Practice dictation";
inline constexpr std::string_view kIntro =
    "Practice uses your real dictation hotkey, engine, microphone and insertion setting.";
inline constexpr std::string_view kStart = "Start practice";
inline constexpr std::string_view kFinish = "Finish practice";
inline constexpr std::string_view kDisabledHint = "Enable dictation and grant its permissions above to practice.";
inline constexpr std::string_view kFieldAccessibleName = "Dictation practice text";
inline constexpr std::string_view kWaiting =
    "Waiting for text. If automatic insertion fails, use Recover transcript from the menu. Copy-only mode requires a "
    "manual paste.";
inline constexpr std::string_view kArrived = "Text arrived in the practice field. Review its words and formatting.";
inline constexpr int kFieldMinimumHeight = 90;
}  // namespace dictation_practice

// The hotkey as a person reads it on this desktop: each held modifier by its key name
// ("Right Alt", "Ctrl") joined with " + ", then " + key " and the key's name when the
// hotkey has a key.
std::string practiceHotkeyText(const HotKey& hotkey);
// "Use <hotkey> to dictate a short sentence here."
std::string practiceInstruction(const HotKey& hotkey);
// The status under the field: waiting while it is empty (white space counts as text).
std::string_view practiceStatus(std::string_view fieldText);
// "Start practice" needs dictation on and the microphone and accessibility grants.
bool canStartPractice(const SettingsModel& settings);
// The hint shows only while dictation is off.
bool showsPracticeHint(const SettingsModel& settings);

// The practice one view opened and has not closed yet.
class DictationPracticeOwnership {
 public:
  // Opens a practice under a fresh token owned by this view.
  void start(SettingsModel& settings);
  // Closes the practice when this view still owns the running one; otherwise nothing
  // (it was closed elsewhere, or another owner runs it).
  void finish(SettingsModel& settings);
  const std::optional<UUID>& ownedPracticeID() const { return owned_; }

 private:
  std::optional<UUID> owned_;
};

}  // namespace kestrova
