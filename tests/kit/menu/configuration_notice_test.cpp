// The notice of a configuration file that did not read as it stands, at start and after a
// change made while the program runs: which title, which buttons, and that the text names
// what it must (the values, the copy, what is in use).
#include "kit/menu/configuration_notice.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ConfigurationNotice, SaysWhatWasNotTakenWhatIsInUseAndWhereTheCopyIs) {
  const std::filesystem::path copy = "/home/u/.config/kestrova/config.json.bak-20250101T000000Z";
  const AdjustedSetting size{"minimumWindowSize", "[-50, -20]", "[40, 40]"};
  struct Row {
    const char* name;
    ConfigurationReadReport report;
    std::string title;
    std::vector<std::string> buttons;
    std::vector<std::string> says;
    std::vector<std::string> saysNot;
  };
  const Row rows[] = {
      {"whole file at start", {{""}, {}, copy, false}, "Your settings could not be read", {"OK", "Show Kept Copy"},
       {"using the default settings", "\u201cconfig.json.bak-20250101T000000Z\u201d in /home/u/.config/kestrova",
        "reads config.json again whenever it is saved"},
       {"not running"}},
      {"whole file after a change", {{""}, {}, std::nullopt, true}, "Your settings could not be read", {"OK"},
       {"the settings in use stay as they were", "first kept as a copy"},
       {"default settings"}},
      {"whole file after a change that a save replaced", {{""}, {}, copy, true}, "Your settings could not be read",
       {"OK", "Show Kept Copy"}, {"the settings in use stayed as they were", "config.json.bak-20250101T000000Z"}, {}},
      {"a value of the wrong kind and one out of range", {{"snap.gap"}, {size}, copy, true},
       "Some settings could not be read", {"OK", "Show Kept Copy"},
       {"their defaults are in use: snap.gap.", "minimumWindowSize [-50, -20] \u2192 [40, 40]",
        "config.json.bak-20250101T000000Z", "Everything else was read as it is."},
       {}},
      {"only values out of range", {{}, {size, {"windowSearch.describeSystemPrompt", {}, {}}}, std::nullopt, false},
       "Some settings were out of range", {"OK"},
       {"allowed values are in use instead: minimumWindowSize [-50, -20] \u2192 [40, 40], "
        "windowSearch.describeSystemPrompt."},
       {"kept"}},
      {"settings put back after a save that was cut short", {{}, {}, copy, false, true}, "Your settings were restored",
       {"OK", "Show Kept Copy"},
       {"ended while it was saving", "no setting was lost", "config.json.bak-20250101T000000Z"},
       {"default", "could not be read"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto alert = ConfigurationNotice::request(row.report);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->messageText, row.title);
    EXPECT_EQ(alert->buttons, row.buttons);
    for (const auto& text : row.says) EXPECT_NE(alert->informativeText.find(text), std::string::npos) << text;
    for (const auto& text : row.saysNot) EXPECT_EQ(alert->informativeText.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(ConfigurationNotice::request(ConfigurationReadReport{}), std::nullopt);
}

// The window at Quit names the cause the change was not saved for: another program's
// write only when that write still went on, a failure of the save by its own words. Each
// says that the program ends once it is closed.
TEST(ConfigurationNotice, AtQuitTheChangeLostIsToldWithItsOwnCause) {
  using Outcome = WaitingChangeAtQuit::Outcome;
  const std::filesystem::path file = "/home/u/.config/kestrova/config.json";
  const std::string diskFull = "The file \u201cconfig.json\u201d couldn\u2019t be saved. (No space left on device)";
  struct Row {
    const char* name;
    WaitingChangeAtQuit what;
    std::vector<std::string> writers;
    std::vector<std::string> says;
    std::vector<std::string> saysNot;
  };
  const Row rows[] = {
      {"a write that still went on", {Outcome::stillBeingWritten, {}}, {"nano (pid 4242)"},
       {"was still writing it 5 seconds later", "open for writing by nano (pid 4242)"},
       {"could not write"}},
      {"a full disk", {Outcome::failed, diskFull}, {}, {diskFull, file.string()}, {"writing it", "Another program"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const AlertRequest alert = ConfigurationNotice::changeLostAtQuit(file, row.what, row.writers, 5);
    EXPECT_EQ(alert.messageText, "Your last change was not saved");
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
    for (const auto& text : row.says) EXPECT_NE(alert.informativeText.find(text), std::string::npos) << text;
    for (const auto& text : row.saysNot) EXPECT_EQ(alert.informativeText.find(text), std::string::npos) << text;
    EXPECT_TRUE(alert.informativeText.ends_with("Kestrova ends when you close this window.")) << alert.informativeText;
  }
}

}  // namespace
}  // namespace kestrova
