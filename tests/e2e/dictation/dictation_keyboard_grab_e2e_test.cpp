// A launcher's or a screen locker's keyboard grab is the user working elsewhere, through
// the whole program. Opened while a take is at the server (rofi, or a stand-in that grabs
// the keyboard as launchers do), it holds the keyboard while the take's text field keeps
// the input focus and stays the active window: no paste keystroke goes out, so the
// launcher's line never gets the user's clipboard (a password, which the user's Return
// would run) and the field gets nothing; the clipboard stays the user's, byte for byte, and
// the log says why nothing was pasted. Once the launcher has run the user's command and is
// gone, the text goes into the field, which has the focus still.
//
// Open already at the hotkey (rofi, dmenu, i3lock, xsecurelock): the press records nothing
// and says so, once the grab has ended, never over the locker, whatever window is in front
// (none, at a locked screen over an empty desktop). Right after the program starts, the
// window the user is in has the keyboard when no grab holds it, and the first take goes in;
// under a launcher open all along who holds it is not known until the field's next focus
// event: a text that comes then waits, told, and no key goes out. A take spoken with no
// window in front waits for Paste Previous Dictation, never going into the user's last
// window by itself. A hotkey whose modifier another program grabs alone begins that grab
// itself: the press is the user's, and records.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "dictation_rig.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;

constexpr const char* kTake = "First take.";
constexpr const char* kUsersCopy = "USER-SECRET-PASSWORD";
constexpr const char* kHeldAway = "This press did not record: another program holds the keyboard";
constexpr const char* kNowhere =
    "Not pasted: no window was in front as you spoke \u2014 Paste Previous Dictation has the text";

struct Launcher {
  const char* name;
  // The command that opens it, printing what the user runs (the line at Return).
  std::string command;
  // A screen locker: it prints nothing, and ends only when it is ended.
  bool locker = false;
  // The class of the window it reads the user's keys in once it shows (none: at its grab).
  std::string windowClass = {};
  // What it is started with besides the display, "@HOME@" standing for the check's home:
  // rofi's application list there holds one entry, "ls", whose command the check's rofi
  // prints rather than runs.
  std::vector<std::string> environment = {};
};

void PrintTo(const Launcher& launcher, std::ostream* out) { *out << launcher.name; }

// rofi printing the command the user picks instead of running it. Every rofi keeps its
// lists, history and pid file in the check's home: with the pid file in the user's cache or
// runtime folder, a rofi of a check running beside this one makes it exit at once.
const std::string kRofiPrinting = "rofi -sort -run-command '/bin/echo {cmd}'";
const std::vector<std::string> kRofiHome = {"XDG_DATA_HOME=@HOME@/share", "XDG_DATA_DIRS=@HOME@/none",
                                            "XDG_CACHE_HOME=@HOME@/cache", "XDG_CONFIG_HOME=@HOME@/config",
                                            "XDG_RUNTIME_DIR=@HOME@"};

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
    // The user copied a password in a program that offers it as every text type.
    owner_ = ChildProcess::spawn(
        {"sh", "-c", std::string("printf %s '") + kUsersCopy + "' | exec xclip -quiet -selection clipboard -i"},
        environment());
    ASSERT_TRUE(waitFor([&] { return clipboardText() == kUsersCopy; })) << "the user's clipboard never came";
  }

  void startLoopbackProgram() {
    startProgram({{"backend", "localAPI"},
                  {"hyperMode", false},
                  {"language", "en-US"},
                  {"api", {{"baseURL", peer_.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}});
  }
  // The program, then the field it has seen come.
  void startProgramThenField() {
    startLoopbackProgram();
    if (HasFatalFailure()) return;
    field_ = startTarget();
  }

  // Opens the launcher or locker over the field, printing what the user runs into a file,
  // and waits until it holds the keyboard.
  ChildProcess openLauncher() {
    std::vector<std::string> launcherEnvironment = environment();
    for (std::string variable : GetParam().environment) {
      for (auto at = variable.find("@HOME@"); at != std::string::npos; at = variable.find("@HOME@"))
        variable.replace(at, 6, home_.dir.path().string());
      launcherEnvironment.push_back(variable);
    }
    std::filesystem::create_directories(file("share/applications"));
    writeFile(file("share/applications/ls.desktop"), "[Desktop Entry]\nType=Application\nName=ls\nExec=ls\n");
    ChildProcess launcher = ChildProcess::spawn(
        {"sh", "-c",
         "exec " + GetParam().command + " < /dev/null > '" + file("ran").string() + "' 2> '" +
             file("launcher.err").string() + "'"},
        launcherEnvironment);
    EXPECT_TRUE(waitFor([&] { return keyboardGrabbedByAnother(tree_.connection()); }))
        << "the launcher never took the keyboard: " << written("launcher.err");
    // It grabs before it shows, and reads keys once it shows.
    if (!GetParam().windowClass.empty()) {
      EXPECT_TRUE(waitFor([&] { return !tree_.viewable(GetParam().windowClass).empty(); }))
          << "the launcher never showed: " << written("launcher.err");
    }
    return launcher;
  }
  // The user ends it: a launcher runs the line typed into it, a locker is ended (a password
  // the check does not know). What a launcher ran is what the user typed, nothing of the
  // program's.
  void closeLauncher(ChildProcess& launcher) {
    if (GetParam().locker) {
      launcher.terminate();
    } else {
      for (const std::uint32_t key : {std::uint32_t{'l'}, std::uint32_t{'s'}, std::uint32_t{0xff0d}}) {
        input_.tap(input_.keycodeFor(key));
      }
      input_.sync();
      ASSERT_TRUE(launcher.wait(std::chrono::seconds(20)).has_value()) << "the launcher never ran the line";
    }
    // A command rofi starts may print a moment after rofi ended.
    const std::string ran = GetParam().locker ? "" : "ls\n";
    EXPECT_TRUE(waitFor([&] { return written("ran") == ran; }, std::chrono::seconds(5)))
        << "the launcher got what the program sent: \"" << written("ran") << "\"\n" << program_->err();
  }
  // The indicator says `text`, as a notice's title or its takes line.
  bool indicatorSays(const std::string& text) {
    const nlohmann::json shown = indicator();
    return shown.value("takes", "") == text || shown.value("baseTitle", "") == text;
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
  startProgramThenField();
  if (HasFatalFailure()) return;
  dictate();
  ASSERT_TRUE(arrived_.waitOpen(std::chrono::seconds(20))) << "the take never reached the server\n" << program_->err();
  // The user opens a launcher over the field.
  ChildProcess launcher = openLauncher();
  if (HasFailure()) return;
  ASSERT_EQ(activeWindow(tree_.connection()), field_) << "a launcher leaves the active window as it was";
  answer_.open();

  EXPECT_TRUE(waitFor([&] { return logged("another program holds the keyboard") >= 1; }, std::chrono::seconds(20)))
      << program_->err();
  // Nothing of the program over the launcher or the locker: the line of the text that waits
  // is shown once it is gone.
  EXPECT_FALSE(indicator().value("visible", true)) << indicator().dump();
  // The user types a command into the launcher and runs it, or ends the locker.
  closeLauncher(launcher);
  if (HasFatalFailure()) return;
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

// The launcher or locker is open already as the user presses the hotkey: nothing records,
// nothing reaches it, and the press is told once the grab has ended, never drawn over it.
TEST_P(KeyboardGrabbed, APressWhileAnotherProgramHoldsTheKeyboardRecordsNothingAndSaysSoOnceItLetsGo) {
  startProgramThenField();
  if (HasFatalFailure()) return;
  ChildProcess launcher = openLauncher();
  if (HasFailure()) return;

  pressHotkey();
  EXPECT_TRUE(waitFor([&] { return logged("dictation start rejected: another program holds the keyboard") == 1; }))
      << program_->err();
  EXPECT_FALSE(recording()) << "the microphone was opened";
  EXPECT_EQ(playSpoken(), 0);  // the user speaks on
  releaseHotkey();
  EXPECT_FALSE(indicatorSays(kHeldAway)) << "the line is drawn over the launcher: " << indicator().dump();

  closeLauncher(launcher);
  EXPECT_TRUE(waitFor([&] { return indicatorSays(kHeldAway); })) << indicator().dump() << "\n" << program_->err();
  EXPECT_FALSE(arrived_.waitOpen(std::chrono::seconds(2))) << "the press recorded a take";
  EXPECT_EQ(typedText(), "");
  EXPECT_EQ(clipboardText(), kUsersCopy) << "the user's clipboard, byte for byte";
}

// Started while a launcher or locker holds the keyboard, the program cannot know who holds
// it for the field until the grab ends; the field hears that end, and the user's first take
// after it goes in by itself, once.
TEST_P(KeyboardGrabbed, ATakeAfterALauncherOpenAsTheProgramStartedIsGoneGoesIn) {
  field_ = startTarget();
  ChildProcess launcher = openLauncher();
  if (HasFailure()) return;
  startLoopbackProgram();
  if (HasFatalFailure()) return;
  closeLauncher(launcher);
  if (HasFatalFailure()) return;
  answer_.open();
  dictate();
  EXPECT_TRUE(waitFor([&] { return typedText() == kTake; }, std::chrono::seconds(20)))
      << "the field: \"" << typedText() << "\"\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return logged("pasted with") == 1; })) << program_->err();
  EXPECT_TRUE(waitFor([&] { return clipboardText() == kUsersCopy; })) << "the user's clipboard is not back";
}

// A grab held since before the program started (a full-screen viewer up all along): whose it
// is cannot be told, so a press under it records nothing, but says how to end it; the start
// logs it. Once a grab's end or start is heard, a press under another program's grab is told
// as any.
class HeldSinceStart : public KeyboardGrabbed {};

TEST_P(HeldSinceStart, APressUnderAGrabHeldSinceTheStartSaysHowToEndIt) {
  constexpr const char* kSinceStart =
      "This press did not record: the keyboard has been held by a program since Kestrova started \u2014 if it is "
      "your full-screen viewer, leave full screen once";
  field_ = startTarget();
  ChildProcess launcher = openLauncher();
  if (HasFailure()) return;
  startLoopbackProgram();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(loggedSoon("a program holds the keyboard since the start")) << program_->err();
  pressHotkey();
  EXPECT_TRUE(waitFor([&] {
    return logged("dictation start rejected: the keyboard has been held by a program since Kestrova started") == 1;
  })) << program_->err();
  EXPECT_FALSE(recording()) << "the microphone was opened";
  releaseHotkey();
  closeLauncher(launcher);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitFor([&] { return indicatorSays(kSinceStart); })) << indicator().dump() << "\n" << program_->err();

  // Its end was heard: a grab opened now is another program's, as any.
  ChildProcess again = openLauncher();
  if (HasFailure()) return;
  pressHotkey();
  EXPECT_TRUE(waitFor([&] { return logged("dictation start rejected: another program holds the keyboard") == 1; }))
      << program_->err();
  releaseHotkey();
  closeLauncher(again);
  EXPECT_FALSE(arrived_.waitOpen(std::chrono::seconds(1))) << "a press under a grab recorded a take";
  EXPECT_EQ(typedText(), "");
}

INSTANTIATE_TEST_SUITE_P(StandIn, HeldSinceStart, ::testing::Values(Launcher{"StandIn", standIn()}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program grabs a modifier alone on the root, whatever modifiers are down, as tools
// that hear a modifier tapped do: the hotkey's own press of it begins that program's grab,
// which ends as the key is let go. That is the user pressing the hotkey, never another
// program holding the keyboard: the take records, the indicator shows, and the text goes in.
class ModifierGrabbed : public KeyboardGrabbed {};

TEST_P(ModifierGrabbed, AHotkeyWhoseModifierAnotherProgramGrabsAloneRecordsAndItsTextGoesIn) {
  startProgramThenField();
  if (HasFatalFailure()) return;
  xcb_connection_t* tool = xcb_connect(server_.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(tool), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(tool)).data->root;
  const xcb_void_cookie_t grabbed =
      xcb_grab_key_checked(tool, 1, root, XCB_MOD_MASK_ANY, input_.keycodeFor(kDictationAltL), XCB_GRAB_MODE_ASYNC,
                           XCB_GRAB_MODE_ASYNC);
  xcb_generic_error_t* error = xcb_request_check(tool, grabbed);
  ASSERT_EQ(error, nullptr) << "the key was not grabbed";
  answer_.open();
  dictate();
  EXPECT_TRUE(waitFor([&] { return typedText() == kTake; }, std::chrono::seconds(20)))
      << "the field: \"" << typedText() << "\"\n" << program_->err();
  EXPECT_EQ(logged("dictation start rejected"), 0u) << program_->err();
  xcb_disconnect(tool);
}

INSTANTIATE_TEST_SUITE_P(Alt, ModifierGrabbed, ::testing::Values(Launcher{"StandIn", standIn()}),
                         [](const auto& info) { return std::string(info.param.name); });

// Right after the program starts, with nothing open over the field the user stays in: the
// field has the keyboard, and the first take goes in by itself, with no key or click first.
class FirstTake : public KeyboardGrabbed {};

TEST_P(FirstTake, ATakeRightAfterTheProgramStartsGoesIntoTheWindowTheUserIsIn) {
  field_ = startTarget();
  startLoopbackProgram();
  if (HasFatalFailure()) return;
  answer_.open();
  dictate();
  EXPECT_TRUE(waitFor([&] { return typedText() == kTake; }, std::chrono::seconds(20)))
      << "the field: \"" << typedText() << "\"\n" << indicator().dump() << "\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return logged("pasted with") == 1; })) << program_->err();
  EXPECT_EQ(logged("Not pasted"), 0u) << program_->err();
}

INSTANTIATE_TEST_SUITE_P(NothingOpen, FirstTake, ::testing::Values(Launcher{"StandIn", standIn()}),
                         [](const auto& info) { return std::string(info.param.name); });

// No window in front: the user went to an empty desktop, the field on another. A locker
// there holds the keyboard as any window's would: the press records nothing, told once it
// is unlocked. Unlocked, a take records for no window, and its text waits for Paste Previous
// Dictation: the field, the user's last window, never gets it by itself.
class NoWindowInFront : public KeyboardGrabbed {
 protected:
  void leaveForAnEmptyDesktop() {
    startProgramThenField();
    if (HasFatalFailure()) return;
    moveToDesktop(tree_.connection(), field_, 1);
    ASSERT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == XCB_NONE; }))
        << "the field is still active";
  }
};

TEST_P(NoWindowInFront, APressAtALockedScreenRecordsNothingAndATakeUnlockedWaitsForPastePrevious) {
  leaveForAnEmptyDesktop();
  if (HasFatalFailure()) return;
  ChildProcess locker = openLauncher();
  if (HasFailure()) return;
  pressHotkey();
  EXPECT_TRUE(waitFor([&] { return logged("dictation start rejected: another program holds the keyboard") == 1; }))
      << program_->err();
  EXPECT_FALSE(recording()) << "the microphone was opened";
  EXPECT_EQ(playSpoken(), 0);  // a stranger speaks on
  releaseHotkey();
  EXPECT_FALSE(indicatorSays(kHeldAway)) << "the line is drawn over the locker: " << indicator().dump();
  closeLauncher(locker);
  EXPECT_TRUE(waitFor([&] { return indicatorSays(kHeldAway); })) << indicator().dump() << "\n" << program_->err();
  EXPECT_FALSE(arrived_.waitOpen(std::chrono::seconds(1))) << "the press at the locked screen recorded a take";

  // Unlocked, still on the empty desktop: the owner's own take waits for no window.
  answer_.open();
  dictate();
  EXPECT_EQ(noticeStartingWith("Not pasted"), kNowhere) << program_->err();
  moveToDesktop(tree_.connection(), field_, 0);
  askActive(tree_.connection(), field_, XCB_NONE);
  ASSERT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == field_; }));
  EXPECT_FALSE(waitFor([&] { return !typedText().empty(); }, std::chrono::seconds(2)))
      << "went into the user's last window by itself: \"" << typedText() << "\"";
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Paste Previous Dictation"), "ok");
  EXPECT_TRUE(waitFor([&] { return typedText() == kTake; }, std::chrono::seconds(20)))
      << "the field: \"" << typedText() << "\"\n" << program_->err();
}

INSTANTIATE_TEST_SUITE_P(Lockers, NoWindowInFront, ::testing::Values(Launcher{"I3lock", "i3lock -n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Launchers, KeyboardGrabbed,
                         ::testing::Values(Launcher{"StandIn", standIn()},
                                           Launcher{"Rofi", "rofi -dmenu -p run", false, "Rofi", kRofiHome},
                                           // Its run and application modes, which start what the user
                                           // picks (here printed): the best match for "ls" first.
                                           Launcher{"RofiRun", kRofiPrinting + " -show run", false, "Rofi",
                                                    kRofiHome},
                                           Launcher{"RofiDrun", kRofiPrinting + " -show drun", false, "Rofi",
                                                    kRofiHome},
                                           Launcher{"Dmenu", "dmenu", false, "dmenu"}, Launcher{"I3lock", "i3lock -n", true},
                                           Launcher{"Xsecurelock", "xsecurelock", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova
