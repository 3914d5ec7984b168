// A launcher's keyboard grab is the user working elsewhere, through the whole program: the
// take's text field keeps the input focus and stays the active window, but a launcher
// opened while the take is at the server (rofi, or a stand-in that grabs the keyboard as
// launchers do) holds the keyboard. The text comes then: no paste keystroke goes out, so
// the launcher's line never gets the user's clipboard (a password, which the user's Return
// would run) and the field gets nothing; the clipboard stays the user's, byte for byte,
// and the log says why nothing was pasted. Once the launcher has run the user's command and
// is gone, the text goes into the field, which has the focus still.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "dictation_rig.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;

constexpr const char* kTake = "First take.";
constexpr const char* kUsersCopy = "USER-SECRET-PASSWORD";

struct Launcher {
  const char* name;
  // The command that opens it, printing what the user runs (the line at Return).
  std::string command;
};

void PrintTo(const Launcher& launcher, std::ostream* out) { *out << launcher.name; }

std::string standIn() { return KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_launcher_stand_in"; }

class KeyboardGrabbed : public DictationDesktop, public ::testing::WithParamInterface<Launcher> {
 protected:
  void SetUp() override {
    DictationDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string program = GetParam().command.substr(0, GetParam().command.find(' '));
    if (!onPath(program) && !std::filesystem::exists(program)) {
      if (underCI()) FAIL() << program << " is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_TRUE(speak("open the terminal", spoken()));
    peer_.beforeStop([&] { answer_.open(); });
    peer_.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
      arrived_.open();
      answer_.waitOpen(std::chrono::seconds(120));
      response.set_content(json{{"text", kTake}}.dump(), "application/json");
    });
    peer_.start();
    startProgram({{"backend", "localAPI"},
                  {"hyperMode", false},
                  {"language", "en-US"},
                  {"api", {{"baseURL", peer_.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}});
    if (HasFatalFailure()) return;
    field_ = startTarget();
    // The user copied a password in a program that offers it as every text type.
    owner_ = ChildProcess::spawn(
        {"sh", "-c", std::string("printf %s '") + kUsersCopy + "' | exec xclip -quiet -selection clipboard -i"},
        environment());
    ASSERT_TRUE(waitFor([&] { return clipboardText() == kUsersCopy; })) << "the user's clipboard never came";
  }

  std::filesystem::path file(const std::string& name) const { return home_.dir.path() / name; }
  std::string written(const std::string& name) const {
    return std::filesystem::exists(file(name)) ? readFile(file(name)) : std::string();
  }
  std::vector<std::string> environment() const { return {"DISPLAY=" + server_.display()}; }
  std::string clipboardText() {
    std::filesystem::remove(file("clipboard.txt"));
    ChildProcess reader = ChildProcess::spawn(
        {KESTROVA_PASTE_PEER, "read", file("clipboard.txt").string(), "UTF8_STRING"}, environment());
    reader.wait(std::chrono::seconds(10));
    return written("clipboard.txt");
  }
  std::size_t logged(const std::string& line) {
    const std::string err = program_->err();
    std::size_t count = 0;
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
    return count;
  }

  Gate arrived_, answer_;
  ChildProcess owner_;
  xcb_window_t field_ = XCB_NONE;
  LoopbackServer peer_;  // last: it stops before what its handler uses goes
};

TEST_P(KeyboardGrabbed, ATextThatComesWhileALauncherHoldsTheKeyboardWaitsUntilItIsGone) {
  dictate();
  ASSERT_TRUE(arrived_.waitOpen(std::chrono::seconds(20))) << "the take never reached the server\n" << program_->err();
  // The user opens a launcher over the field.
  ChildProcess launcher = ChildProcess::spawn(
      {"sh", "-c", "exec " + GetParam().command + " < /dev/null > '" + file("ran").string() + "'"}, environment());
  ASSERT_TRUE(waitFor([&] { return keyboardGrabbedByAnother(tree_.connection()); })) << "the launcher never took the keyboard";
  ASSERT_EQ(activeWindow(tree_.connection()), field_) << "a launcher leaves the active window as it was";
  answer_.open();

  EXPECT_TRUE(waitFor([&] { return logged("another program holds the keyboard") >= 1; }, std::chrono::seconds(20)))
      << program_->err();
  // The user types a command into the launcher and runs it: what it runs is what was typed.
  for (const std::uint32_t key : {std::uint32_t{'l'}, std::uint32_t{'s'}, std::uint32_t{0xff0d}}) {
    input_.tap(input_.keycodeFor(key));
  }
  input_.sync();
  ASSERT_TRUE(launcher.wait(std::chrono::seconds(20)).has_value()) << "the launcher never ran the line";
  EXPECT_EQ(written("ran"), "ls\n") << "the launcher ran what the program pasted into it\n" << program_->err();
  EXPECT_EQ(typedText(), "") << "the field got something while the launcher held the keyboard";
  EXPECT_EQ(clipboardText(), kUsersCopy) << "the user's clipboard, byte for byte";
  EXPECT_EQ(activeWindow(tree_.connection()), field_);

  // The launcher is gone and the field has the focus: the user is back, and the text goes
  // in, once.
  EXPECT_TRUE(waitFor([&] { return typedText() == kTake; }, std::chrono::seconds(20)))
      << "the field: \"" << typedText() << "\"\n" << program_->err();
  // Logged once the paste is known to have arrived, which may be after the field shows it.
  EXPECT_TRUE(waitFor([&] { return logged("pasted with") == 1; })) << program_->err();
  EXPECT_TRUE(waitFor([&] { return clipboardText() == kUsersCopy; })) << "the user's clipboard is not back";
  EXPECT_EQ(logged("pasted with"), 1u) << "pasted once\n" << program_->err();
}

INSTANTIATE_TEST_SUITE_P(Launchers, KeyboardGrabbed,
                         ::testing::Values(Launcher{"StandIn", standIn()}, Launcher{"Rofi", "rofi -dmenu -p run"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova
