// The full edition on a private desktop: it names itself, and without a sound server or
// without a microphone it still starts, says that dictation lacks the microphone, and
// moves windows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop_fixture.h"
#include "pulse_harness.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;

// Whether the menu as drawn (or one of its submenus) has a row of that text.
bool menuHas(const json& items, const std::string& text) {
  for (const auto& item : items) {
    if (item.value("text", "") == text) return true;
    if (item.contains("submenu") && menuHas(item.at("submenu"), text)) return true;
  }
  return false;
}

TEST(FullEditionE2E, EachEditionNamesItselfInItsBuildDescription) {
  const struct {
    const char* program;
    const char* name;
  } editions[] = {{KESTROVA_PROGRAM, "Kestrova"}, {KESTROVA_WINDOW_PROGRAM, "Kestrova (Window)"}};
  TempDir home;
  for (const auto& edition : editions) {
    ProgramProcess program(edition.program, {"--buildinfo"},
                           {"DISPLAY=", "XDG_DATA_HOME=" + (home.path() / "data").string()}, home.path().string());
    ASSERT_EQ(program.wait(), 0) << edition.name;
    const json info = json::parse(program.out(), nullptr, false);
    ASSERT_TRUE(info.is_object()) << program.out();
    EXPECT_EQ(info.value("displayName", ""), edition.name);
    EXPECT_TRUE(info.at("git_sha").is_string()) << edition.name;
  }
}

class WithoutMicrophone : public ::testing::TestWithParam<const char*> {};

TEST_P(WithoutMicrophone, DictationAsksForTheMicrophoneAndWindowsStillMove) {
  // No server at all, or a server whose only source is gone.
  const bool withServer = std::string(GetParam()) == "no source";
  std::optional<PulseHarness> pulse =
      withServer ? PulseHarness::start({"unload-module module-null-source"}) : std::nullopt;
  if (withServer && !pulse) GTEST_SKIP() << PulseServer::skipReason();
  const std::string address = pulse ? pulse->address() : "unix:/nonexistent/kestrova-no-sound-server";
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  DesktopHome home;
  writeFile(home.dir.path() / "config" / "kestrova" / "config.json",
            json{{"speechToText", {{"enabled", true}}}}.dump());
  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(server.display(), {"PULSE_SERVER=" + address}),
                         home.dir.path().string());
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true;
  })) << program.err();
  std::optional<json> menu;
  EXPECT_TRUE(waitFor([&] {
    menu = controlJson(home.control(), "menu");
    return menu && menuHas(*menu, "\u26A0 Grant Microphone\u2026");
  })) << (menu ? menu->dump() : "no menu") << "\n" << program.err();

  XTestInput input(server.display());
  RelativePointer pointer(server.display());
  TestWindow window(server.display(), {.x = 100, .y = 120, .width = 200, .height = 200, .pid = 4242}, true);
  EXPECT_TRUE(moveChordDragFollows(input, pointer, window, 200)) << "the move chord drags the window\n" << program.err();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.err();
}

INSTANTIATE_TEST_SUITE_P(FullEditionE2E, WithoutMicrophone, ::testing::Values("no sound server", "no source"),
                         [](const auto& info) { return std::string(info.param).find("server") != std::string::npos
                                                           ? std::string("NoSoundServer")
                                                           : std::string("NoSource"); });

}  // namespace
}  // namespace kestrova
