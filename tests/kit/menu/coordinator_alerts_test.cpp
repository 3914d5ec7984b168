/*
 * Checks the alert texts, the meaning of each answer and the showing of the models folder against
 * two fakes that record instead of opening anything. The presenter keeps every request and returns
 * a scripted button index; the workspace keeps every folder it is given. Both are mostly shared
 * with the object under test through shared_ptr, so a test can change the answer between calls and
 * read the record afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/menu/coordinator_alerts.h"
#include "test_support.h"

namespace kestrova {
namespace {

struct ScriptedPresenter final : AlertPresenting {
  // Index of the chosen button, counted from zero in the order of the request's buttons; nullopt
  // means that none was chosen.
  std::optional<std::size_t> answer;
  std::vector<AlertRequest> shown;
  std::optional<std::size_t> runModal(const AlertRequest& request) override {
    shown.push_back(request);
    return answer;
  }
};

struct RecordingWorkspace final : WorkspaceOpening {
  std::vector<std::filesystem::path> folders;
  bool existedWhenShown = false;
  void showFolder(const std::filesystem::path& folder) override {
    folders.push_back(folder);
    // Looked up during the call, because a check made afterwards could not tell whether the folder
    // was created before or after it was shown. A later call overwrites the result.
    existedWhenShown = std::filesystem::is_directory(folder);
  }
  void revealFile(const std::filesystem::path&) override {}
};

TEST(CoordinatorAlerts, TextsAndButtonsOfTheScreenInventoryAlerts) {
  EXPECT_EQ(CoordinatorAlerts::screenInventoryFailure("No screen inventory was produced."),
            (AlertRequest{AlertRequest::Style::informational, "Screen inventory unavailable",
                          "No screen inventory was produced.", {"OK"}}));
  EXPECT_EQ(CoordinatorAlerts::screenInventoryConfirmation({7, ScreenInventoryActionKind::move}),
            (AlertRequest{AlertRequest::Style::warning, "Run item action?", "Move the pointer to item 7.",
                          {"Run", "Cancel"}}));
  EXPECT_EQ(CoordinatorAlerts::screenInventoryConfirmation({7, ScreenInventoryActionKind::click}).informativeText,
            "Run click item 7. The inventory panel will hide briefly so the action lands on the screen item, then "
            "return with the result.");
}

TEST(CoordinatorAlerts, OnlyTheFirstButtonConfirms) {
  auto presenter = std::make_shared<ScriptedPresenter>();
  CoordinatorAlerts alerts(presenter, std::make_shared<RecordingWorkspace>());
  const ScreenInventoryCommand command{3, ScreenInventoryActionKind::doubleClick};
  // The confirmation's buttons are Run and Cancel, so index 0 runs the command, index 1 does not,
  // and an alert without an answer counts as a refusal.
  const std::pair<std::optional<std::size_t>, bool> answers[] = {{0, true}, {1, false}, {std::nullopt, false}};
  for (const auto& [answer, runs] : answers) {
    presenter->answer = answer;
    EXPECT_EQ(alerts.confirmScreenInventoryCommand(command), runs);
  }
  ASSERT_EQ(presenter->shown.size(), 3u);
  // rfind from position 0 can match only at the start, so this compares the opening words and
  // leaves the rest of the text open.
  EXPECT_EQ(presenter->shown[0].informativeText.rfind("Run double-click item 3. ", 0), 0u);
}

TEST(CoordinatorAlerts, RevealingTheModelsFolderCreatesItFirst) {
  testing::TempDir dir;
  auto workspace = std::make_shared<RecordingWorkspace>();
  const auto folder = dir / "share/kestrova/models";
  // The third argument supplies the folder, which keeps the test inside its temporary directory.
  CoordinatorAlerts alerts(std::make_shared<ScriptedPresenter>(), workspace, [folder] { return folder; });
  alerts.revealModelsDirectory();
  EXPECT_EQ(workspace->folders, std::vector<std::filesystem::path>{folder});
  EXPECT_TRUE(workspace->existedWhenShown);

  // A folder that cannot be created is still handed to the file manager.
  testing::writeFile(dir / "blocker", "x");
  // The parent of this path is a regular file, so creating the directory must fail; the call still
  // has to reach the workspace as its second entry.
  CoordinatorAlerts blocked(std::make_shared<ScriptedPresenter>(), workspace, [&] { return dir / "blocker/models"; });
  blocked.revealModelsDirectory();
  EXPECT_EQ(workspace->folders.size(), 2u);
}

TEST(CoordinatorAlerts, PrivacySettingsBecomeInstructionsForEachPermission) {
  ScriptedPresenter presenter;
  for (const Permission permission : kAllPermissions) CoordinatorAlerts::openPrivacySettings(permission, presenter);
  // One alert per permission, in the order of kAllPermissions. The index 1 used below depends on
  // that order.
  ASSERT_EQ(presenter.shown.size(), 3u);
  for (const AlertRequest& request : presenter.shown) {
    EXPECT_FALSE(request.informativeText.empty());
    EXPECT_EQ(request.buttons, std::vector<std::string>{"OK"});
  }
  EXPECT_NE(presenter.shown[1].informativeText.find("PulseAudio"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
