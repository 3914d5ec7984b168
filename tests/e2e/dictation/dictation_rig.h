#pragma once
// A private desktop for dictation checks: Xvfb and openbox, a private sound server whose
// default microphone is the monitor of a null sink remapped into a source (the rig plays
// speech into the sink), the program started with the test's speech settings, and a
// separate X client with one focused text field that writes what it holds to a file.
// Everything runs on the test's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "pulse_harness.h"

namespace kestrova::testing {

inline constexpr std::uint32_t kDictationControlL = 0xffe3, kDictationAltL = 0xffe9;

inline xcb_window_t activeWindow(xcb_connection_t* c) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto active = property32(c, root, internAtom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  return active.empty() ? XCB_NONE : active[0];
}

// Writes `sentence` spoken by flite (kal16, 16 kHz mono) followed by a second of silence,
// so that releasing the hotkey right after playback loses no word.
inline bool speak(const std::string& sentence, const std::filesystem::path& wav) {
  const std::filesystem::path raw = wav.string() + ".flite.wav";
  const std::string command = "flite -voice kal16 -t '" + sentence + "' -o '" + raw.string() + "'";
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto data = bytes.find("data");
  if (bytes.size() < 44 || data == std::string::npos) return false;
  std::string pcm = bytes.substr(data + 8);
  pcm.append(32000, '\0');
  auto le32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto le16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream out(wav, std::ios::binary);
  out << "RIFF" << le32(36 + static_cast<std::uint32_t>(pcm.size())) << "WAVE"
      << "fmt " << le32(16) << le16(1) << le16(1) << le32(16000) << le32(32000) << le16(2) << le16(16) << "data"
      << le32(static_cast<std::uint32_t>(pcm.size())) << pcm;
  return static_cast<bool>(out);
}

// Whether the menu as drawn (or a submenu) has a row beginning with `prefix` other than
// `except`.
inline bool menuHasRow(const nlohmann::json& items, const std::string& prefix, const std::string& except) {
  for (const auto& item : items) {
    const std::string text = item.value("text", "");
    if (text.rfind(prefix, 0) == 0 && text != except) return true;
    if (item.contains("submenu") && menuHasRow(item.at("submenu"), prefix, except)) return true;
  }
  return false;
}

class DictationDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v flite >/dev/null 2>&1 && command -v paplay >/dev/null 2>&1") != 0) {
      if (underCI()) FAIL() << "flite or paplay is missing (scripts/install-deps installs them)";
      GTEST_SKIP() << "flite or paplay is not installed";
    }
    pulse_.emplace(PulseHarness::start({"load-module module-null-sink sink_name=mic-feed rate=16000 channels=1",
                                        "load-module module-remap-source source_name=dictation-mic "
                                        "master=mic-feed.monitor",
                                        "set-default-source dictation-mic"}));
    if (!*pulse_) GTEST_SKIP() << PulseServer::skipReason();
  }

  PulseHarness& pulse() { return **pulse_; }
  std::filesystem::path spoken() const { return home_.dir.path() / "spoken.wav"; }
  std::filesystem::path modelsFolder() const { return home_.dir.path() / "data" / "kestrova" / "models"; }

  // Starts the program with dictation on and these speech settings, and waits until the
  // dictation runtime has reported its engine.
  void startProgram(const nlohmann::json& speech) {
    nlohmann::json settings = speech;
    settings["enabled"] = true;
    writeFile(home_.dir.path() / "config" / "kestrova" / "config.json",
              nlohmann::json{{"speechToText", settings}}.dump());
    program_.emplace(KESTROVA_PROGRAM, std::vector<std::string>{},
                     home_.environment(server_.display(), {"PULSE_SERVER=" + pulse().address()}),
                     home_.dir.path().string());
    std::optional<nlohmann::json> menu;
    ASSERT_TRUE(waitFor(
        [&] {
          menu = controlJson(home_.control(), "menu");
          return menu && menuHasRow(*menu, "Model: ", "Model: \u2014");
        },
        std::chrono::seconds(20)))
        << (menu ? menu->dump() : "no menu") << "\n" << program_->err();
  }

  // A separate client with one empty text field, focused; the active window once it is.
  xcb_window_t startTarget() {
    target_ = ChildProcess::spawn({KESTROVA_LINE_EDIT_TARGET, typed().string(), "", "0", "0"},
                                  {"DISPLAY=" + server_.display(), "QT_QPA_PLATFORM=xcb"});
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(typed().string() + ".ready"); }))
        << "the target never got the focus";
    // The window manager marks the focused client active on its own time.
    xcb_window_t active = XCB_NONE;
    EXPECT_TRUE(waitFor([&] {
      active = activeWindow(tree_.connection());
      const auto pid = active == XCB_NONE ? std::vector<uint32_t>{}
                                          : property32(tree_.connection(), active,
                                                       internAtom(tree_.connection(), "_NET_WM_PID"),
                                                       XCB_ATOM_CARDINAL);
      return !pid.empty() && static_cast<pid_t>(pid[0]) == target_.pid();
    })) << "the target never became the active window";
    return active;
  }
  std::filesystem::path typed() const { return home_.dir.path() / "typed.txt"; }
  std::string typedText() const { return std::filesystem::exists(typed()) ? readFile(typed()) : std::string(); }

  // Whether a record stream reads the microphone (the system-audio meter reads the sink's
  // monitor, not it).
  bool recording() {
    const auto mic = pulse().sourceIndex("dictation-mic");
    for (const auto& line : pulse().sourceOutputs()) {
      const auto tab = line.find('\t');
      if (mic && tab != std::string::npos && std::strtoul(line.c_str() + tab + 1, nullptr, 10) == *mic) return true;
    }
    return false;
  }
  bool indicatorShown() {
    for (const auto& found : tree_.viewable("kestrova")) {
      if (found.overrideRedirect) return true;
    }
    return false;
  }

  void pressHotkey() {
    input_.press(input_.keycodeFor(kDictationControlL));
    input_.press(input_.keycodeFor(kDictationAltL));
    input_.sync();
  }
  void releaseHotkey() {
    input_.release(input_.keycodeFor(kDictationAltL));
    input_.release(input_.keycodeFor(kDictationControlL));
    input_.sync();
  }

  // Holds the dictation hotkey until the recording runs, plays spoken() into the
  // microphone, then releases the hotkey.
  void dictate() {
    pressHotkey();
    EXPECT_TRUE(waitFor([&] { return recording(); })) << "no recording\n" << program_->err();
    EXPECT_TRUE(waitFor([&] { return indicatorShown(); })) << "the indicator shows while recording";
    ChildProcess player = ChildProcess::spawn({"paplay", "--device=mic-feed", spoken().string()},
                                              {"PULSE_SERVER=" + pulse().address()});
    EXPECT_EQ(player.wait(std::chrono::seconds(20)), 0);
    releaseHotkey();
  }

  XvfbServer server_;
  OpenboxSession windowManager_{server_.display()};
  WindowTree tree_{server_.display()};
  XTestInput input_{server_.display()};
  DesktopHome home_;
  std::optional<std::optional<PulseHarness>> pulse_;
  std::optional<ProgramProcess> program_;
  ChildProcess target_;
};

}  // namespace kestrova::testing
