#pragma once
// The dictation checks' fixture: the dictation desk (a private desktop and sound server,
// the program and a focused text field in a separate client) with each step asserted.
#include <gtest/gtest.h>
#include <xcb/xinput.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dictation_desk.h"
#include "loopback_server.h"

namespace kestrova::testing {

// A shell script for a VTE terminal (xfce4-terminal, gnome-terminal) that writes every byte
// the terminal is given to `path`, the terminal raw so no line has to end first. VTE starts
// its child first and then turns UTF-8 input on for the line by reading the line's settings
// and writing them back: a raw mode set in between is undone, and cat then waits for a line
// end that never comes. So the script waits until the line takes UTF-8 input (VTE is done
// with it) before it makes the line raw. It holds no single quote, so it can be quoted
// whole for a terminal's "-e".
inline std::string vteCatInto(const std::filesystem::path& path) {
  return "while stty -a | grep -q -e -iutf8; do sleep 0.05; done; stty raw -echo; exec cat > \"" + path.string() +
         "\"";
}

// Counts the key presses the server handles, whoever they go to (raw XInput 2 events on the
// root, as the program's own tap reads them): the pace of the typing, not of the field,
// which reads its keys later.
class ServerKeyPresses {
 public:
  explicit ServerKeyPresses(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    free(xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_input_xi_select_events(c_, root, 1, &mask.head);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // selected from here on
  }
  ~ServerKeyPresses() { xcb_disconnect(c_); }
  // Waits until `count` presses have been handled since this was made.
  bool reach(std::size_t count) {
    return waitFor([&] {
      free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        seen_ += (e->response_type & 0x7f) == XCB_GE_GENERIC;
        free(e);
      }
      return seen_ >= count;
    }, std::chrono::seconds(20));
  }

 private:
  xcb_connection_t* c_;
  std::size_t seen_ = 0;
};

// The index of the first loaded module `name` whose arguments hold `argument`.
inline std::optional<std::uint32_t> moduleIndex(PulseHarness& pulse, const std::string& name,
                                                const std::string& argument) {
  std::istringstream lines(pulse.pactl({"list", "short", "modules"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, module;
    fields >> index >> module;
    if (module == name && line.find(argument) != std::string::npos) return std::stoul(index);
  }
  return std::nullopt;
}

class DictationDesktop : public ::testing::Test, public DictationDesk {
 protected:
  void SetUp() override {
    if (!speechToolsInstalled()) {
      if (underCI()) FAIL() << "flite or paplay is missing (scripts/install-deps installs them)";
      GTEST_SKIP() << "flite or paplay is not installed";
    }
    if (!startSoundServer()) GTEST_SKIP() << PulseServer::skipReason();
  }

  // Starts the program with dictation on and these speech settings, and waits until the
  // dictation runtime has reported its engine.
  void startProgram(const nlohmann::json& speech, const std::vector<std::string>& extraEnvironment = {}) {
    const std::string error = launchProgram(speech, extraEnvironment);
    ASSERT_TRUE(error.empty()) << error;
  }

  // A separate client with one empty text field (with these further arguments and
  // variables), focused; the active window once it is.
  xcb_window_t startTarget(const std::vector<std::string>& extraArguments = {},
                           const std::vector<std::string>& extraEnvironment = {},
                           const std::vector<std::string>& program = {KESTROVA_LINE_EDIT_TARGET}) {
    std::string error;
    const xcb_window_t active = launchTarget(error, extraArguments, extraEnvironment, program);
    EXPECT_NE(active, static_cast<xcb_window_t>(XCB_NONE)) << error;
    return active;
  }

  // Holds the dictation hotkey until the recording runs, plays spoken() into the
  // microphone, then releases the hotkey.
  void dictate() {
    pressHotkey();
    EXPECT_TRUE(waitFor([&] { return takeRecording(); })) << "no recording\n" << program_->err();
    EXPECT_TRUE(waitFor([&] { return indicatorShown(); })) << "the indicator shows while recording";
    EXPECT_EQ(playSpoken(), 0);
    releaseHotkey();
  }
  // The indicator as the program reports it.
  nlohmann::json indicator() { return controlJson(home_.control(), "indicator").value_or(nlohmann::json::object()); }
  // The line of the waiting texts, once the indicator shows it (it stands behind notices).
  std::string waitingLine() {
    std::string line;
    waitFor([&] {
      const auto shown = indicator();
      line = shown.value("baseTitle", "");
      if (line.find(" wait") == std::string::npos) line = shown.value("takes", "");
      return line.find(" wait") != std::string::npos;
    });
    return line;
  }
  // The indicator's notice once it begins with `prefix`; what it said last otherwise.
  std::string noticeStartingWith(const std::string& prefix, std::chrono::seconds within = std::chrono::seconds(30)) {
    std::string notice;
    waitFor([&] {
      notice = indicator().value("baseTitle", "");
      return notice.rfind(prefix, 0) == 0;
    }, within);
    return notice;
  }
  // Whether the program's log holds `line` now.
  bool logged(const std::string& line) { return program_->err().find(line) != std::string::npos; }
  // Whether the program's log comes to hold `line`: its lines go out through a writer of
  // their own, and may come after what the indicator or a client shows.
  bool loggedSoon(const std::string& line) { return program_->logsSoon(line); }
};

// The program with the loopback HTTP engine, which answers every take with `answer_`, and
// the clients the checks paste into, each writing what it got to a file in the home.
class LoopbackDictation : public DictationDesktop {
 protected:
  static constexpr const char* kSentence = "Please send the report to Anna today.";

  void SetUp() override {
    DictationDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(speak("open the terminal", spoken()));
    peer_.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.set_content(nlohmann::json{{"text", answer_}}.dump(), "application/json");
    });
    peer_.start();
    if (startsProgram_) startLoopbackProgram(programEnvironment());
  }

  // Starts the program (again) with the loopback engine and these variables.
  void startLoopbackProgram(const std::vector<std::string>& environment) {
    nlohmann::json speech{
        {"backend", "localAPI"},
        {"hyperMode", false},
        {"language", "en-US"},
        {"api", {{"baseURL", peer_.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}};
    speech.update(speechSettings());
    startProgram(speech, environment);
  }

  // What the program's environment adds.
  virtual std::vector<std::string> programEnvironment() const { return {}; }
  // What the program's speech settings add or change.
  virtual nlohmann::json speechSettings() const { return nlohmann::json::object(); }

  std::filesystem::path file(const std::string& name) const { return home_.dir.path() / name; }
  std::string contents(const std::string& name) const {
    return std::filesystem::exists(file(name)) ? readFile(file(name)) : std::string();
  }
  std::vector<std::string> environment() const { return {"DISPLAY=" + server_.display()}; }

  // Waits until a window of class `applicationClass` is the active window; the active
  // window then.
  xcb_window_t becomesActive(const std::string& applicationClass) {
    xcb_window_t active = XCB_NONE;
    const bool came = waitFor([&] {
      active = activeWindow(tree_.connection());
      for (const auto& found : tree_.viewable(applicationClass)) {
        if (found.window == active) return true;
      }
      return false;
    }, std::chrono::seconds(20));
    if (!came) {
      const auto named = [&](xcb_window_t window) -> std::string {
        if (window == XCB_NONE || window == 1 /* PointerRoot */) return window == XCB_NONE ? "none" : "PointerRoot";
        const std::string name = tree_.windowClass(window);
        return name.empty() ? "window " + std::to_string(window) : name;
      };
      ADD_FAILURE() << applicationClass << " never became the active window: the manager names " << named(active)
                    << " active, the keys go to " << named(inputFocus(tree_.connection()));
    }
    return came ? active : XCB_NONE;
  }

  // An xterm whose shell writes every byte it is given to `name` (the terminal raw, so no
  // line has to end first).
  ChildProcess startXterm(const std::string& name) {
    ChildProcess xterm = ChildProcess::spawn(
        {"xterm", "-e", "sh", "-c", "stty raw -echo; exec cat > '" + file(name).string() + "'"}, environment());
    becomesActive("XTerm");
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(file(name)); })) << "cat never started";
    return xterm;
  }

  // The clipboard's text of that format as another client reads it now.
  std::string clipboardText(const std::string& target = "UTF8_STRING") {
    const std::filesystem::path out = file("clipboard.txt");
    std::filesystem::remove(out);
    ChildProcess reader = ChildProcess::spawn({KESTROVA_PASTE_PEER, "read", out.string(), target}, environment());
    reader.wait(std::chrono::seconds(10));
    return std::filesystem::exists(out) ? readFile(out) : std::string();
  }

  // The clipboard checks' other clients (clipboard_peer.cpp).
  static std::string clipboardPeer() { return KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_clipboard_peer"; }
  // The clipboard peer with these arguments (one of them the path of `name` in the home),
  // once it has written `name`.ready.
  ChildProcess startClipboardPeer(std::vector<std::string> arguments, const std::string& name) {
    std::filesystem::remove(file(name));
    std::filesystem::remove(file(name + ".ready"));
    arguments.insert(arguments.begin(), clipboardPeer());
    ChildProcess peer = ChildProcess::spawn(arguments, environment());
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(file(name + ".ready")); }))
        << arguments[1] << " never got ready";
    return peer;
  }

  // A class whose application the program knows (LibreOffice, busy loading a document), for
  // a window that asks for its paste later than a window of a class no table knows is
  // waited on (given up after kUnsurePasteKeyFetch).
  static constexpr const char* kKnownBusyClass = "libreoffice-writer";
  // The test's own client of class Gedit (or `applicationClass`) that pastes on Ctrl+V,
  // asking for the text `delay` milliseconds after the keystroke (or "never"); its window
  // once it is the active window.
  xcb_window_t startEditor(ChildProcess& editor, const std::string& name, int delayMs,
                           const std::string& applicationClass = "Gedit") {
    return startEditor(editor, name, std::to_string(delayMs), applicationClass);
  }
  xcb_window_t startEditor(ChildProcess& editor, const std::string& name, const std::string& delay,
                           const std::string& applicationClass = "Gedit") {
    editor = ChildProcess::spawn({KESTROVA_PASTE_PEER, applicationClass, "ctrl-v", "pid", file(name).string(), delay},
                                 environment());
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(file(name).string() + ".ready"); }))
        << "the editor never mapped";
    const auto window = static_cast<xcb_window_t>(std::stoul(contents(name + ".ready")));
    EXPECT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == window; }, std::chrono::seconds(20)));
    return window;
  }

  xcb_window_t selectionOwner(const char* selection) {
    xcb_connection_t* c = tree_.connection();
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, internAtom(c, selection)), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    free(reply);
    return owner;
  }
  void answerWith(std::string text) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(text);
  }

  bool startsProgram_ = true;  // false: each check starts it itself
  std::mutex mutex_;
  std::string answer_ = kSentence;
  LoopbackServer peer_;  // last: it stops before what its handler uses goes
};

}  // namespace kestrova::testing
