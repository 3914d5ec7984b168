/*
 * Runs tables of plain inputs through four static functions that produce the titles, and for some
 * rows the flags, of menu entries for a permission, the microphone, a vision model and the last
 * take. The functions get all they need as arguments and the tests keep no state between calls, so
 * the table rows can be read and reordered freely. What the rows mainly pin down is precedence:
 * which fact decides the title when several hold at once.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kit/state/microphone_menu_item.h"
#include "kit/state/permission_menu_item.h"
#include "kit/state/take_loss_menu_item.h"
#include "kit/state/vlm_menu_row.h"

namespace kestrova {
namespace {

// The feature switch is weighed first: with it off the title is a dash whether or not the
// permission is granted. The flag is true just for the row that asks for the grant.
TEST(PermissionMenuItem, TitlesByFeatureAndGrant) {
  struct Case {
    bool featureEnabled;
    bool granted;
    PermissionMenuItemState expected;
  };
  const std::vector<Case> cases = {
      {false, false, {"Microphone: \u2014", false}},
      {false, true, {"Microphone: \u2014", false}},
      {true, true, {"Microphone: granted \u2713", false}},
      {true, false, {"\u26a0 Grant Microphone\u2026", true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PermissionMenuItem::state("Microphone", c.featureEnabled, c.granted), c.expected)
        << c.featureEnabled << c.granted;
  }
}

TEST(MicrophoneMenuItem, SaysWhatAPressRecordsFromInTheWordsOfAPressThatCannot) {
  using Server = MicrophoneAvailability::Server;
  // The default input, "builtin", is listed second on purpose. Code that took the first device
  // instead of the default would show USB Mic and fail.
  const std::vector<AudioInputDevice> two = {{"usb", "USB Mic", 3}, {"builtin", "Built-in Audio", 1}};
  struct Case {
    const char* name;
    bool featureEnabled;
    MicrophoneAvailability availability;
    std::optional<std::string> chosen;
    const char* title;
  };
  // Precedence runs from the feature switch, through a reading that has not arrived, to a stopped
  // server, and then to the device. A stopped server therefore hides the fact that the chosen
  // device is missing. With no choice the default decides, and no default means no microphone even
  // though two devices are listed. A chosen device that is gone gets a warning and does not fall
  // back to the default. Muting or zero volume matters only for the device that would record.
  const std::vector<Case> cases = {
      {"dictation off", false, {Server::running, two, "builtin"}, std::nullopt, "Microphone: \u2014"},
      {"not read yet", true, {}, std::nullopt, "Microphone: \u2026"},
      {"no server", true, {Server::notRunning, {}, std::nullopt}, std::nullopt,
       "\u26a0 The sound server is not running"},
      {"a server without a microphone", true, {Server::running, {}, std::nullopt}, std::nullopt,
       "\u26a0 No microphone is connected"},
      {"only a monitor as the default", true, {Server::running, two, std::nullopt}, std::nullopt,
       "\u26a0 No microphone is connected"},
      {"the default input", true, {Server::running, two, "builtin"}, std::nullopt, "Microphone: Built-in Audio"},
      {"the chosen one", true, {Server::running, two, "builtin"}, "usb", "Microphone: USB Mic"},
      {"the chosen one unplugged", true, {Server::running, two, "builtin"}, "headset",
       "\u26a0 The chosen microphone is not connected"},
      {"the chosen one, no server", true, {Server::notRunning, {}, std::nullopt}, "usb",
       "\u26a0 The sound server is not running"},
      {"the default input muted", true, {Server::running, two, "builtin", {{"builtin", MicrophoneHold::muted}}},
       std::nullopt, "\u26a0 Microphone: Built-in Audio is muted"},
      {"the chosen one at 0 %, another muted", true,
       {Server::running, two, "builtin", {{"usb", MicrophoneHold::zeroVolume}, {"builtin", MicrophoneHold::muted}}},
       "usb", "\u26a0 Microphone: USB Mic is at 0 %"},
      {"another one muted", true, {Server::running, two, "builtin", {{"usb", MicrophoneHold::muted}}}, std::nullopt,
       "Microphone: Built-in Audio"},
  };
  for (const auto& c : cases) {
    // The flag is false in all these cases, the warnings included, unlike the permission row that
    // asks for a grant.
    EXPECT_EQ(MicrophoneMenuItem::state(c.featureEnabled, c.availability, c.chosen),
              (PermissionMenuItemState{c.title, false}))
        << c.name;
  }
}

TEST(VlmMenuRow, TitleShowsTheSelectedModelsKnownStatus) {
  struct Case {
    const char* name;
    bool selected;
    bool supported;
    bool vlmActive;
    std::optional<ModelStatus> status;
    VlmMenuRowState expected;
  };
  // The first flag follows `selected`; the second is true where the model is supported and
  // vlmActive is true, so the downloading row has it false. Lack of support overrides even a ready
  // status. A status text needs a selected model with a known status: an unselected one, no status
  // and unknown all give the bare name. Progress is rounded to whole percent, so 0.426 shows as
  // 43%.
  const std::vector<Case> cases = {
      {"unsupported", true, false, true, ModelStatus::ready(), {true, false, "Qwen \u2014 coming soon"}},
      {"not selected", false, true, true, ModelStatus::ready(), {false, true, "Qwen"}},
      {"no status", true, true, true, std::nullopt, {true, true, "Qwen"}},
      {"unknown status", true, true, true, ModelStatus::unknown(), {true, true, "Qwen"}},
      {"ready", true, true, true, ModelStatus::ready(), {true, true, "Qwen  \u2014  \u2713 ready"}},
      {"downloading", true, true, false, ModelStatus::downloading(0.426),
       {true, false, "Qwen  \u2014  \u21bb downloading 43%"}},
      {"failed", true, true, true, ModelStatus::failed("disk full"),
       {true, true, "Qwen  \u2014  \u26a0 failed (disk full)"}},
      {"not downloaded", true, true, true, ModelStatus::notDownloaded(),
       {true, true, "Qwen  \u2014  \u2193 not downloaded"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VlmMenuRow::row("Qwen", c.selected, c.supported, c.vlmActive, c.status), c.expected) << c.name;
  }
}

// The expected cuts imply a limit of 110 bytes for the line, not counting the prefix and the
// ellipsis. In the long line byte 110 falls inside "everything", so the text ends after "and", at
// 100 bytes. The long word has no space to go back to: 60 + 3 bytes for the quotation mark + 47
// makes exactly 110. In the last case that mark would take bytes 110 to 112, so it is dropped
// whole and 109 remain; cutting through it would leave invalid UTF-8.
TEST(TakeLossMenuItem, ShowsTheLineAndCutsALongOneAtAWordOrACharacter) {
  const std::string words =
      "The microphone dropped out for 3.2 s after the first 1.4 s: what you said then was not recorded, and "
      "everything after it too";
  const std::string quotes(60, 'x');
  const struct {
    const char* name;
    std::optional<std::string> line;
    std::optional<std::string> title;
  } cases[] = {
      {"nothing lost", std::nullopt, std::nullopt},
      {"a line", "The first 0.4 s after the press were not recorded",
       "\u26a0 Last take: The first 0.4 s after the press were not recorded"},
      {"a long line", words,
       "\u26a0 Last take: The microphone dropped out for 3.2 s after the first 1.4 s: what you said then was not "
       "recorded, and\u2026"},
      {"a long word", quotes + "\u201c" + std::string(60, 'z'),
       "\u26a0 Last take: " + quotes + "\u201c" + std::string(47, 'z') + "\u2026"},
      {"a long word with a character across the cut", std::string(109, 'x') + "\u201czz",
       "\u26a0 Last take: " + std::string(109, 'x') + "\u2026"},
  };
  for (const auto& c : cases) {
    // No line gives no title at all, not an empty one, so the caller can leave the entry out.
    EXPECT_EQ(TakeLossMenuItem::title(c.line), c.title) << c.name;
  }
}

}  // namespace
}  // namespace kestrova
