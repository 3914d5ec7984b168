#pragma once
// The window edition on a private desktop (Xvfb with openbox) with its config.json in a
// private folder; the test control socket reads the configuration it runs on and triggers
// its tray menu items.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"

namespace kestrova::testing {

class ConfigFileE2E : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kLaunch{30};

  ConfigFileE2E() : windowManager(server.display()), tree(server.display()) {}

  std::filesystem::path folder() const { return home.dir.path() / "config" / "kestrova"; }
  std::filesystem::path file() const { return folder() / "config.json"; }

  void launch();
  // The configuration the program runs on; none while it does not answer.
  std::optional<nlohmann::json> running();
  // Waits until the program runs on what `holds` accepts.
  bool runsOn(const std::function<bool(const nlohmann::json&)>& holds);
  // Waits until config.json is JSON that `holds` accepts.
  bool fileHolds(const std::function<bool(const nlohmann::json&)>& holds);
  nlohmann::json inFile() const;
  // A change made in the tray, through the test control socket, as the tray's items make
  // them: `patch` laid over the configuration the program runs on.
  void changeInTray(const nlohmann::json& patch);
  // The program's windows whose title begins with `title`.
  int shown(const std::string& title);
  void closeAll(const std::string& title);
  // The names "config.json.bak-…" in config.json's folder.
  std::vector<std::string> keptCopies() const;

  XvfbServer server;
  OpenboxSession windowManager;
  WindowTree tree;
  DesktopHome home;
  std::unique_ptr<ProgramProcess> program;
};

// The tool a check needs: a check without it fails under CI and is skipped elsewhere.
#define KESTROVA_REQUIRE_TOOL(tool)                                                       \
  if (!::kestrova::testing::onPath(tool)) {                                               \
    if (::kestrova::testing::underCI()) FAIL() << tool " is not installed (scripts/install-deps)"; \
    GTEST_SKIP() << tool " is not installed";                                             \
  }

}  // namespace kestrova::testing
