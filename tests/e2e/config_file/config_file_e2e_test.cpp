// config.json is the user's file while the program runs: a hand edit made with a real
// editor (sed -i and vim save by rename, a truncating editor in place) is applied at once
// and survives a later change made in the tray; a file made read-only is never replaced
// and the notice says the change could not be saved; a half-written file changes nothing
// and the notice says it could not be read. The window edition runs on Xvfb with openbox;
// the test control socket reads its state and triggers its tray menu items.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;

constexpr std::chrono::seconds kLaunch{30};

class ConfigFileE2E : public ::testing::Test {
 protected:
  ConfigFileE2E() : windowManager(server.display()), tree(server.display()) {}

  fs::path file() const { return home.dir.path() / "config" / "kestrova" / "config.json"; }

  void launch() {
    program = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{},
                                               home.environment(server.display()), home.dir.path().string());
    ASSERT_TRUE(waitFor([&] {
      const auto state = controlJson(home.control(), "state");
      return state && state->at("mode") == "active";
    }, kLaunch)) << program->err();
  }
  std::optional<json> running() {
    const auto state = controlJson(home.control(), "state");
    if (!state) return std::nullopt;
    return state->at("configuration");
  }
  // Waits until the program runs on what `holds` accepts.
  bool runsOn(const std::function<bool(const json&)>& holds) {
    return waitFor([&] {
      const auto configuration = running();
      return configuration && holds(*configuration);
    }, kLaunch);
  }
  json inFile() const { return json::parse(readFile(file()), nullptr, false); }
  // The program's windows whose title begins with `title`.
  int shown(const std::string& title) {
    int count = 0;
    for (const auto& found : tree.viewable("kestrova")) {
      if (!found.overrideRedirect && tree.title(found.window).rfind(title, 0) == 0) ++count;
    }
    return count;
  }
  void closeAll(const std::string& title) {
    for (const auto& found : tree.viewable("kestrova")) {
      if (tree.title(found.window).rfind(title, 0) == 0) tree.askToClose(found.window);
    }
    waitFor([&] { return shown(title) == 0; });
  }

  XvfbServer server;
  OpenboxSession windowManager;
  WindowTree tree;
  DesktopHome home;
  std::unique_ptr<ProgramProcess> program;
};

// The issue's case, with each way an editor saves: windowSearch.pickerLimit and snap.gap
// edited while the program runs, then the resize anchor changed in the tray. The program
// runs on the edit within moments, and the file holds all three afterwards.
TEST_F(ConfigFileE2E, AHandEditIsAppliedAndSurvivesAChangeInTheTray) {
  if (!onPath("vim")) {
    if (underCI()) FAIL() << "vim is not installed (scripts/install-deps)";
    GTEST_SKIP() << "vim is not installed";
  }
  launch();
  ASSERT_EQ(controlRequest(home.control().string(), R"(config {"snap":{"gap":0}})"), "ok");
  ASSERT_TRUE(waitFor([&] { return fs::exists(file()); }));
  const std::string path = file().string();
  const struct {
    const char* name;
    std::function<int(int limit, int gap)> edit;
  } editors[] = {
      {"sed -i (a new file renamed onto it)",
       [&](int limit, int gap) {
         return std::system(("sed -i -e 's/\"pickerLimit\": [0-9]*/\"pickerLimit\": " + std::to_string(limit) +
                             "/' -e 's/\"gap\": [0-9.]*/\"gap\": " + std::to_string(gap) + "/' '" + path + "'")
                                .c_str());
       }},
      {"vim, saving by renaming its backup",
       [&](int limit, int gap) {
         return std::system(("vim --clean -es -c 'set backupcopy=no' -c '%s/\"pickerLimit\": [0-9]*/\"pickerLimit\": " +
                             std::to_string(limit) + "/' -c '%s/\"gap\": [0-9.]*/\"gap\": " + std::to_string(gap) +
                             "/' -c 'wq' '" + path + "' </dev/null")
                                .c_str());
       }},
      {"written in place, as a truncating editor does",
       [&](int limit, int gap) {
         json document = inFile();
         document["windowSearch"]["pickerLimit"] = limit;
         document["snap"]["gap"] = gap;
         std::ofstream out(file(), std::ios::trunc);
         out << document.dump(2);
         return out.good() ? 0 : 1;
       }},
  };
  int limit = 7, gap = 0;
  for (const auto& editor : editors) {
    SCOPED_TRACE(editor.name);
    limit -= 2;
    gap += 3;
    ASSERT_EQ(editor.edit(limit, gap), 0);
    ASSERT_EQ(inFile()["windowSearch"]["pickerLimit"], limit) << "the edit reached the file";
    EXPECT_TRUE(runsOn([&](const json& c) {
      return c["windowSearch"]["pickerLimit"] == limit && c["snap"]["gap"] == gap;
    })) << readFile(file());

    const bool nearest = inFile()["resizeAnchor"] != "nearestCorner";
    ASSERT_EQ(controlRequest(home.control().string(), nearest ? "trigger Nearest Corner" : "trigger Bottom-Right (pin top-left)"), "ok");
    ASSERT_TRUE(waitFor([&] { return inFile()["resizeAnchor"] == (nearest ? "nearestCorner" : "bottomRight"); }));
    const json saved = inFile();
    EXPECT_EQ(saved["windowSearch"]["pickerLimit"], limit);
    EXPECT_EQ(saved["snap"]["gap"], gap);
  }
  EXPECT_EQ(shown("Some settings"), 0);
  EXPECT_EQ(shown("Your settings"), 0);
}

// A file the user made read-only (mode 0444; root too honours it) is not replaced: the
// change stays in use, the notice says it could not be saved, and the file keeps its bytes
// and its mode.
TEST_F(ConfigFileE2E, AReadOnlyFileIsNotReplacedAndTheNoticeSaysSo) {
  const std::string frozen = "{\n  \"snap\": {\"gap\": 3}\n}\n";
  writeFile(file(), frozen);
  ::chmod(file().c_str(), 0444);
  launch();
  ASSERT_EQ(controlRequest(home.control().string(), "trigger Nearest Corner"), "ok");
  EXPECT_TRUE(waitFor([&] { return shown("Your settings could not be saved") == 1; }, kLaunch)) << program->err();
  EXPECT_TRUE(runsOn([](const json& c) { return c["resizeAnchor"] == "nearestCorner" && c["snap"]["gap"] == 3; }));
  EXPECT_EQ(readFile(file()), frozen);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
  if (logsToStandardError()) {
    EXPECT_NE(program->err().find("couldn\u2019t be saved because it is read-only"), std::string::npos) << program->err();
  }
}

// A value out of range is named at start; a half-written file, read after a change, changes
// nothing in use and the notice says it could not be read; the file written whole is
// applied.
TEST_F(ConfigFileE2E, AHalfWrittenFileChangesNothingAndAWholeOneIsApplied) {
  writeFile(file(), R"({"minimumWindowSize": [-50, -20], "snap": {"gap": 3}})");
  launch();
  ASSERT_TRUE(waitFor([&] { return shown("Some settings were out of range") == 1; }, kLaunch)) << program->err();
  EXPECT_TRUE(runsOn([](const json& c) { return c["minimumWindowSize"] == json::array({40, 40}); }));
  closeAll("Some settings were out of range");

  {
    std::ofstream out(file(), std::ios::trunc);
    out << "{\n  \"snap\": {\"gap\": 12},\n  \"moveEna";
  }
  EXPECT_TRUE(waitFor([&] { return shown("Your settings could not be read") == 1; }, kLaunch)) << program->err();
  const auto configuration = running();
  ASSERT_TRUE(configuration);
  EXPECT_EQ((*configuration)["snap"]["gap"], 3) << "the settings in use stay";
  EXPECT_EQ((*configuration)["minimumWindowSize"], json::array({40, 40}));

  {
    std::ofstream out(file(), std::ios::trunc);
    out << R"({"snap": {"gap": 12}, "moveEnabled": false})";
  }
  EXPECT_TRUE(runsOn([](const json& c) { return c["snap"]["gap"] == 12 && c["moveEnabled"] == false; }));
}

}  // namespace
}  // namespace kestrova
