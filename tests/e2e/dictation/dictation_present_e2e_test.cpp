// The user's present wins over a late text, through the whole program and two real
// terminals: the server keeps a take's text until the user has gone on to another xterm by
// a click and typed there; the text then goes nowhere (no key of the user's lands in the
// take's terminal, the take's terminal gets nothing, the user's clipboard stays byte for
// byte), the indicator names the take's window and Paste Previous Dictation, which then
// puts the text into it. With two takes in a row, the second started in the other
// terminal, the focus never goes back to the first take's terminal, the second take's text
// goes where it was spoken and the first take's waits, never logged as pasted. A text that
// comes while the user is in Settings waits like one for another window, and Settings keeps
// the keys. A text that comes while the program's own menu is open waits until it is closed;
// a press while it is open records nothing, told. A text that waits
// goes in once the user is back in its terminal, before a take the user starts there at
// once; the indicator keeps a line of what waits until then; Quit brings its terminal back
// and pastes it before the program ends. A terminal that reports focus changes to its
// program sees none at a dictation, and one that holds its own keyboard (Secure Keyboard)
// still gets its text; a server held 2.5 s by another client closes no window, and one held
// 1.5 s as a take starts sends its text where the user is; a waiting text goes in only where
// it was spoken (the window showing the same title), also back by a click on its tab's header,
// and two takes that overlap in one window each go into the tab they were spoken in.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dictation_rig.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;

constexpr const char* kFirst = "First take.";
constexpr const char* kSecond = "Second take.";
constexpr const char* kThird = "Third take.";
constexpr const char* kUsersCopy = "USER-SECRET-PASSWORD";

struct RemoteViewer;

class UsersPresent : public DictationDesktop {
 protected:
  void SetUp() override {
    DictationDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(speak("open the terminal", spoken()));
    peer_.beforeStop([&] { answer_.open(); });
    peer_.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
      int request = 0;
      {
        std::lock_guard lock(mutex_);
        request = ++requests_;
      }
      // The first take's answer (or the one held) comes only once the user has moved on.
      if (request == heldRequest_) {
        firstArrived_.open();
        answer_.waitOpen(std::chrono::seconds(120));
      }
      if (request == 1 && failFirst_) {
        response.status = 500;
        response.set_content(json{{"error", {{"message", "model overloaded"}}}}.dump(), "application/json");
        return;
      }
      const char* texts[] = {kFirst, kSecond, kThird};
      const std::string text = request == 1 && !firstText_.empty() ? firstText_ : texts[std::min(request, 3) - 1];
      response.set_content(json{{"text", text}}.dump(), "application/json");
    });
    peer_.start();
    startProgram({{"backend", "localAPI"},
                  {"hyperMode", false},
                  {"language", "en-US"},
                  {"api", {{"baseURL", peer_.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}});
    if (HasFatalFailure()) return;
    // Y first, then X, side by side: X has the focus as the take starts.
    y_ = startXterm("Terminal Y", "y.txt", "+560+40");
    x_ = startXterm("Terminal X", "x.txt", "+20+40");
    owner_ = ChildProcess::spawn({clipboardPeer(), "own", kUsersCopy}, environment());
    ASSERT_TRUE(waitFor([&] { return clipboardText() == kUsersCopy; })) << "the user's clipboard never came";
  }

  void TearDown() override {
    watching_ = false;
    if (watcher_.joinable()) watcher_.join();
  }

  // An xterm titled `title` at `position` whose shell writes every byte it is given to
  // `name`; its window once it is the active one.
  // With `reportsFocus`, the terminal tells its program every focus change it sees (ESC [ I,
  // ESC [ O, as a vim with FocusLost hooks hears them), and F12 is its Secure Keyboard: it
  // grabs the keyboard on its own window.
  xcb_window_t startXterm(const std::string& title, const std::string& name, const std::string& position,
                          bool reportsFocus = false) {
    std::vector<std::string> command{"xterm", "-T", title, "-geometry", "60x16" + position};
    if (reportsFocus) command.insert(command.end(), {"-xrm", "XTerm*VT100.translations: #override <Key>F12: secure()"});
    const std::string report = reportsFocus ? "printf '\\033[?1004h'; " : "";
    command.insert(command.end(),
                   {"-e", "sh", "-c", "stty raw -echo; " + report + "exec cat > '" + file(name).string() + "'"});
    terminals_.push_back(ChildProcess::spawn(command, environment()));
    xcb_window_t window = XCB_NONE;
    EXPECT_TRUE(waitFor([&] {
      if (!std::filesystem::exists(file(name))) return false;
      const xcb_window_t active = activeWindow(tree_.connection());
      for (const auto& found : tree_.viewable("XTerm")) {
        if (found.window == active && std::find(known_.begin(), known_.end(), active) == known_.end()) {
          window = active;
          return true;
        }
      }
      return false;
    }, std::chrono::seconds(20))) << title << " never became the active window";
    known_.push_back(window);
    return window;
  }

  std::filesystem::path file(const std::string& name) const { return home_.dir.path() / name; }
  std::string written(const std::string& name) const {
    return std::filesystem::exists(file(name)) ? readFile(file(name)) : std::string();
  }
  std::vector<std::string> environment() const { return {"DISPLAY=" + server_.display()}; }
  static std::string clipboardPeer() { return KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_clipboard_peer"; }
  // The clipboard's bytes in that format as another client reads them now.
  std::string clipboardText(const std::string& target = "text/plain;charset=utf-8") {
    std::filesystem::remove(file("clipboard.txt"));
    ChildProcess reader =
        ChildProcess::spawn({KESTROVA_PASTE_PEER, "read", file("clipboard.txt").string(), target}, environment());
    reader.wait(std::chrono::seconds(10));
    return written("clipboard.txt");
  }

  // A real click into the middle of the window, through XTest, as the user goes there.
  void clickInto(xcb_window_t window) {
    const auto box = tree_.rootBox(window);
    RelativePointer pointer(server_.display());
    pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
    clickButton(input_, 1);
    ASSERT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == window; })) << "the click never got there";
  }
  // The user types `keys` (lower-case letters) and waits until the terminal in front has them.
  void typeInto(const std::string& name, const std::string& keys) {
    const std::string before = written(name);
    for (const char key : keys) input_.tap(input_.keycodeFor(static_cast<std::uint32_t>(key)));
    input_.sync();
    EXPECT_TRUE(waitFor([&] { return written(name) == before + keys; }))
        << name << ": \"" << written(name) << "\", expected \"" << before + keys << "\"";
  }

  // A system tray, and the program's icon in it once it shows.
  xcb_window_t trayIcon() {
    tray_ = startTray(server_.display());
    xcb_window_t icon = XCB_NONE;
    EXPECT_TRUE(waitFor([&] {
      for (const auto& found : tree_.viewable("kestrova")) {
        if (found.insideTray) icon = found.window;
      }
      return icon != XCB_NONE;
    }, std::chrono::seconds(20))) << "no tray icon\n" << program_->err();
    return icon;
  }
  // A click on the icon, as the user opens the program's menu.
  void openMenu(xcb_window_t icon) {
    const auto box = tree_.rootBox(icon);
    RelativePointer pointer(server_.display());
    pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
    clickButton(input_, 1);
    EXPECT_TRUE(waitFor([&] { return menuOpen(); })) << "the menu never opened\n" << program_->err();
  }
  bool menuOpen() {
    const auto at = controlJson(home_.control(), "widget Quit Kestrova");
    return at && at->is_object();
  }

  // From now on, notes every time the active window is `window`, on a connection of its own.
  void watchActivations(xcb_window_t window) {
    watching_ = true;
    watcher_ = std::thread([this, window, display = server_.display()] {
      xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
      while (watching_) {
        if (activeWindow(connection) == window) ++activations_;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      xcb_disconnect(connection);
    });
  }

  std::size_t logged(const std::string& line) {
    const std::string err = program_->err();
    std::size_t count = 0;
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
    return count;
  }
  // What the window shows as its title now (a tab switch in a browser or terminal changes it).
  void setTitle(xcb_window_t window, const std::string& title) {
    xcb_connection_t* c = tree_.connection();
    const auto atom = [&](const char* name) {
      auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
      const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
      free(reply);
      return value;
    };
    const auto size = static_cast<uint32_t>(title.size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, size, title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, size, title.data());
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  // The stand-in with two tabs, A and B, whose title names the tab shown; its window once
  // it is the active one, showing tab A. Tab A writes to tabs-a.txt, tab B to tabs-b.txt.
  xcb_window_t startTabs() {
    const std::string prefix = file("tabs").string();
    terminals_.push_back(ChildProcess::spawn({KESTROVA_PASTE_PEER, "tabs", prefix}, environment()));
    xcb_window_t tabs = XCB_NONE;
    EXPECT_TRUE(waitFor([&] {
      if (!std::filesystem::exists(prefix + ".ready")) return false;
      tabs = static_cast<xcb_window_t>(std::stoul(readFile(prefix + ".ready")));
      return activeWindow(tree_.connection()) == tabs && tree_.title(tabs) == "Tab A";
    }, std::chrono::seconds(20))) << "the tabs window never became the active window";
    return tabs;
  }
  // Ctrl+PageUp or Ctrl+PageDown, as the user switches tabs.
  void switchTab(bool down) {
    input_.press(input_.keycodeFor(0xffe3));  // Control_L
    input_.tap(input_.keycodeFor(down ? 0xff56 : 0xff55));
    input_.release(input_.keycodeFor(0xffe3));
    input_.sync();
  }
  // Whether `window` comes to show `title` (a tab's) in time.
  bool shows(xcb_window_t window, const std::string& title) {
    return waitFor([&] { return tree_.title(window) == title; });
  }
  // The user dictates in tab A, and goes to tab B by Ctrl+PageDown while the take is at the
  // server.
  void dictateThenGoToTabB(xcb_window_t tabs) {
    dictate();
    ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
    switchTab(true);
    ASSERT_TRUE(shows(tabs, "Tab B"));
  }
  bool keyboardGrabbed() { return keyboardGrabbedByAnother(tree_.connection()); }
  void pastePreviousDictation() {
    EXPECT_TRUE(waitFor([&] {
      return controlRequest(home_.control().string(), "trigger Paste Previous Dictation") == "ok";
    })) << "nothing is held";
  }

  // Asks the window manager to put a client on another desktop, as a pager (wmctrl -t) does.
  void moveToDesktop(xcb_window_t window, std::uint32_t desktop) {
    xcb_connection_t* c = tree_.connection();
    testing::moveToDesktop(c, window, desktop);
    ASSERT_TRUE(waitFor([&] { return cardinal(c, window, "_NET_WM_DESKTOP") == desktop; }))
        << "the window manager did not move the window";
  }
  std::uint32_t currentDesktop() {
    xcb_connection_t* c = tree_.connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    return cardinal(c, root, "_NET_CURRENT_DESKTOP").value_or(0);
  }

  std::mutex mutex_;
  int requests_ = 0;
  std::atomic<bool> failFirst_ = false;  // the first request fails with a server error
  // A remote desktop's full-screen viewer in front of the user, holding the keyboard.
  void viewerInFront(RemoteViewer& viewer);

  std::atomic<int> heldRequest_ = 1;     // the request whose answer waits for answer_
  std::string firstText_;                // the first take's text, when not kFirst (set before it)
  Gate firstArrived_, answer_;
  std::vector<ChildProcess> terminals_;
  std::vector<xcb_window_t> known_;
  xcb_window_t x_ = XCB_NONE, y_ = XCB_NONE;
  ChildProcess owner_;
  ChildProcess tray_;
  std::atomic<bool> watching_ = false;
  std::atomic<int> activations_ = 0;
  std::thread watcher_;
  LoopbackServer peer_;  // last: it stops before what its handler uses goes
};

TEST_F(UsersPresent, ATextThatComesAfterTheUserWentToAnotherWindowWaitsForPastePreviousDictation) {
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << "the take never reached the server\n"
                                                                << program_->err();
  clickInto(y_);
  if (HasFatalFailure()) return;
  typeInto("y.txt", "abc");
  watchActivations(x_);
  answer_.open();

  const std::string notice = noticeStartingWith("Not pasted into");
  EXPECT_EQ(notice, "Not pasted into \u201cTerminal X\u201d while you work elsewhere \u2014 it goes in when you "
                    "are back there")
      << program_->err();
  typeInto("y.txt", "def");
  EXPECT_EQ(written("x.txt"), "") << "the take's terminal gets nothing, neither the text nor a key of the user's";
  EXPECT_EQ(written("y.txt"), "abcdef");
  EXPECT_EQ(activations_, 0) << "the take's terminal was brought back";
  EXPECT_EQ(activeWindow(tree_.connection()), y_);
  EXPECT_EQ(clipboardText(), kUsersCopy) << "the user's clipboard, byte for byte";
  EXPECT_EQ(clipboardText("image/png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17));
  EXPECT_EQ(clipboardText("text/uri-list"), "file:///tmp/holiday.png\r\n");
  EXPECT_EQ(logged("pasted with"), 0u) << program_->err();

  // The user asks for it: the take's terminal comes back and gets the text.
  watching_ = false;
  watcher_.join();
  pastePreviousDictation();
  EXPECT_TRUE(waitFor([&] { return written("x.txt") == kFirst; }, std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
  EXPECT_EQ(activeWindow(tree_.connection()), x_);
  EXPECT_EQ(written("y.txt"), "abcdef");
  EXPECT_TRUE(waitFor([&] { return clipboardText() == kUsersCopy; })) << "the user's clipboard is not back";
}

// A window of the program's that the user opened and clicked into (Settings) is where the
// user is, like any other window: the take's text that comes then waits, told, and never
// takes the keys from it (the user's next Return would run the dictated line in the
// shell); back in the take's terminal, it goes in.
TEST_F(UsersPresent, ATextThatComesWhileTheUserIsInSettingsWaitsAndSettingsKeepsTheKeys) {
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  ASSERT_EQ(controlRequest(home_.control().string(), "trigger Settings\u2026"), "ok");
  // It comes up in front with the keys, as the user asked for it.
  xcb_window_t settings = XCB_NONE;
  ASSERT_TRUE(waitFor([&] {
    const xcb_window_t active = activeWindow(tree_.connection());
    if (active == XCB_NONE || tree_.title(active).rfind("Kestrova Settings", 0) != 0) return false;
    settings = active;
    return true;
  }, std::chrono::seconds(20))) << "Settings never came up in front\n" << program_->err();
  watchActivations(x_);
  answer_.open();

  EXPECT_EQ(noticeStartingWith("Not pasted into"),
            "Not pasted into \u201cTerminal X\u201d while you work elsewhere \u2014 it goes in when you are back there")
      << program_->err();
  EXPECT_TRUE(loggedSoon("is not pasted: the user works in a window of this program's")) << program_->err();
  EXPECT_EQ(activations_, 0) << "the take's terminal was brought back over Settings";
  EXPECT_EQ(activeWindow(tree_.connection()), settings) << tree_.title(activeWindow(tree_.connection()));
  EXPECT_EQ(written("x.txt"), "");
  watching_ = false;
  watcher_.join();

  clickInto(x_);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitFor([&] { return written("x.txt") == kFirst; }, std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
}

// Reprocess Previous Audio chosen while the last take's text waits for its terminal: that
// take is no previous take. Nothing is sent again and the refusal says where the text waits;
// back in X the text goes in once. Once it is in, Reprocess sends the recording again.
TEST_F(UsersPresent, AReprocessWhileTheLastTakesTextWaitsSendsNothingAndTheTextGoesInOnce) {
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  clickInto(y_);
  if (HasFatalFailure()) return;
  typeInto("y.txt", "abc");
  answer_.open();
  ASSERT_EQ(waitingLine(), "1 text waits for \u201cTerminal X\u201d") << program_->err();

  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
  EXPECT_EQ(noticeStartingWith("The last take"),
            "The last take\u2019s text waits for \u201cTerminal X\u201d \u2014 it goes in when you are back there, "
            "or Paste Previous Dictation puts it in now")
      << program_->err();
  clickInto(x_);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitFor([&] { return written("x.txt") == kFirst; }, std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // a second text would have come by now
  EXPECT_EQ(written("x.txt"), kFirst);
  EXPECT_EQ(written("y.txt"), "abc");
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(requests_, 1) << "the recording was sent again while its text waited";
  }

  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
  EXPECT_TRUE(waitFor([&] { return written("x.txt") == std::string(kFirst) + " " + kSecond; },
                      std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
}

TEST_F(UsersPresent, TwoTakesInARowEachGoToTheirOwnWindowAndTheFocusNeverGoesBack) {
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  clickInto(y_);
  if (HasFatalFailure()) return;
  watchActivations(x_);
  // Take 2 in Y; take 1's text comes while its hotkey is held and waits for the release.
  pressHotkey();
  ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << "the second hold does not record\n" << program_->err();
  answer_.open();
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();

  EXPECT_TRUE(waitFor([&] { return written("y.txt") == kSecond; }, std::chrono::seconds(20)))
      << "y.txt: \"" << written("y.txt") << "\", x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return logged("was not pasted") == 1; })) << program_->err();
  typeInto("y.txt", "ls");
  EXPECT_EQ(written("x.txt"), "");
  EXPECT_EQ(written("y.txt"), std::string(kSecond) + "ls");
  EXPECT_EQ(activations_, 0) << "the focus went back to take 1's terminal";
  EXPECT_TRUE(waitFor([&] { return logged("pasted with") == 1; })) << "take 2 is pasted\n" << program_->err();
  EXPECT_EQ(logged("pasted with"), 1u) << "only take 2 was pasted\n" << program_->err();

  // Take 1 still waits, before take 2's text: the request puts it where it was spoken.
  watching_ = false;
  watcher_.join();
  pastePreviousDictation();
  EXPECT_TRUE(waitFor([&] { return written("x.txt") == kFirst; }, std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("y.txt"), std::string(kSecond) + "ls");
  EXPECT_TRUE(waitFor([&] { return clipboardText() == kUsersCopy; })) << "the user's clipboard is not back";
}

// The user opens the program's own menu from its tray icon while the take is at the server:
// the menu holds the keyboard, so the text waits, pasted nowhere and logged as nothing,
// until the menu is closed; then the take's terminal, still the active window, gets it.
TEST_F(UsersPresent, ATextThatComesWhileTheProgramsMenuIsOpenGoesInOnceItIsClosed) {
  const xcb_window_t icon = trayIcon();
  if (HasFailure()) return;
  ASSERT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == x_; }));
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  openMenu(icon);
  if (HasFailure()) return;

  answer_.open();
  EXPECT_TRUE(waitFor([&] { return logged("waits until the menu is closed") == 1; }, std::chrono::seconds(20)))
      << program_->err();
  EXPECT_TRUE(menuOpen());
  EXPECT_EQ(written("x.txt"), "");
  EXPECT_EQ(logged("pasted with"), 0u) << program_->err();

  input_.tap(input_.keycodeFor(0xff1b));  // Escape closes the menu
  input_.sync();
  EXPECT_TRUE(waitFor([&] { return written("x.txt") == kFirst; }, std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("y.txt"), "");
  // Logged once the paste is known to have arrived, which may be after the terminal shows it.
  EXPECT_TRUE(waitFor([&] { return logged("pasted with") == 1; })) << program_->err();
  EXPECT_TRUE(waitFor([&] { return clipboardText() == kUsersCopy; })) << "the user's clipboard is not back";
}

// A press while the program's own menu is open is the user in the menu (whose grab keeps a
// locker that starts meanwhile from the keyboard): it records nothing, and says so; closed,
// the next press records as any.
TEST_F(UsersPresent, APressWhileTheProgramsMenuIsOpenRecordsNothingAndSaysSo) {
  const xcb_window_t icon = trayIcon();
  if (HasFailure()) return;
  answer_.open();
  openMenu(icon);
  if (HasFailure()) return;

  pressHotkey();
  EXPECT_TRUE(waitFor([&] { return logged("dictation start rejected: Kestrova\u2019s menu is open") == 1; }))
      << program_->err();
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();
  EXPECT_EQ(noticeStartingWith("This press did not record"),
            "This press did not record: Kestrova\u2019s menu is open \u2014 close it, then press again")
      << program_->err();
  input_.tap(input_.keycodeFor(0xff1b));  // Escape closes the menu
  input_.sync();
  ASSERT_TRUE(waitFor([&] { return !menuOpen(); })) << "the menu stayed open";
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(requests_, 0) << "the press in the menu recorded a take";
  }

  dictate();
  EXPECT_TRUE(waitFor([&] { return written("x.txt") == kFirst; }, std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
}

// Dictate into X, then at once into Y: take 1's text comes while the user is in Y and waits
// (however long: no recovery window ends it), its line on the indicator; take 2 goes into
// Y. Back in X the user dictates again at once: take 1's text goes in first, then take 3's,
// and the line is gone.
TEST_F(UsersPresent, AWaitingTextGoesInWhenTheUserIsBackInItsWindowBeforeTheNextTakeThere) {
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  clickInto(y_);
  if (HasFatalFailure()) return;
  pressHotkey();
  ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << "the second hold does not record\n" << program_->err();
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();
  answer_.open();
  EXPECT_TRUE(waitFor([&] { return written("y.txt") == kSecond; }, std::chrono::seconds(20)))
      << "y.txt: \"" << written("y.txt") << "\"\n" << program_->err();
  EXPECT_EQ(noticeStartingWith("Not pasted into"),
            "Not pasted into \u201cTerminal X\u201d while you work elsewhere \u2014 it goes in when you are back there")
      << program_->err();
  EXPECT_EQ(waitingLine(), "1 text waits for \u201cTerminal X\u201d");
  typeInto("y.txt", "ls");
  EXPECT_EQ(written("x.txt"), "");

  // Back in X, and at once a new take there.
  clickInto(x_);
  if (HasFatalFailure()) return;
  dictate();
  EXPECT_TRUE(waitFor([&] { return written("x.txt") == std::string(kFirst) + " " + kThird; }, std::chrono::seconds(30)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("y.txt"), std::string(kSecond) + "ls");
  // Gone from the screen: a hidden indicator keeps the words it last showed.
  EXPECT_TRUE(waitFor([&] {
    const auto shown = indicator();
    return !shown.value("visible", true) || (shown.value("baseTitle", "").find(" wait") == std::string::npos &&
                                             shown.value("takes", "").find(" wait") == std::string::npos);
  })) << indicator().dump();
  EXPECT_TRUE(waitFor([&] { return logged("pasted with") == 3; })) << program_->err();
  EXPECT_TRUE(waitFor([&] { return clipboardText() == kUsersCopy; })) << "the user's clipboard is not back";
}

// Take 1 goes into X; take 2, spoken there too, is transcribed while the user goes to Y
// and types there: it waits for X. What took the user to Y was not the user's in X (a click
// that landed in Y, the window manager's Alt+Tab, whose Tab X never got): back in X through
// the window manager (its pager, Alt+Tab, a click on the title bar it drew over X: no key or
// click in X), or by a click into X, which moves no terminal's caret, take 2 goes in set
// apart from take 1 as typed text would be.
struct WayThrough {
  const char* name;
  bool byKeys;  // Alt+Tab both ways; otherwise a click into Y and back as a pager brings X
  bool byTitleBar = false;  // a click into Y and back by a click on X's title bar
  bool byClickInside = false;  // a click into Y and back by a click into X
};

class WaysThroughAnotherWindow : public UsersPresent, public ::testing::WithParamInterface<WayThrough> {
 protected:
  // The window manager's Alt+Tab, to the window the user was in before; asserts it got there.
  // Alt is let go once the manager holds the keyboard, as a hand lets it go well after Tab.
  void altTabTo(xcb_window_t window) {
    const std::uint8_t alt = input_.keycodeFor(0xffe9);  // Alt_L
    input_.press(alt);
    input_.tap(input_.keycodeFor(0xff09));  // Tab
    input_.sync();
    EXPECT_TRUE(waitFor([&] { return keyboardHeldQuietly(tree_.connection()); })) << "the manager took no keyboard";
    input_.release(alt);
    input_.sync();
    ASSERT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == window; }))
        << "Alt+Tab went to \"" << tree_.title(activeWindow(tree_.connection())) << "\", not \"" << tree_.title(window)
        << "\"";
  }
};

TEST_P(WaysThroughAnotherWindow, WhatLeavesTheWindowIsNotTheUsersThereAndAWaitingTextIsSetApart) {
  heldRequest_ = 2;
  dictate();
  ASSERT_TRUE(waitFor([&] { return written("x.txt") == kFirst; }, std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  if (GetParam().byKeys) {
    altTabTo(y_);
  } else {
    clickInto(y_);
  }
  if (HasFatalFailure()) return;
  typeInto("y.txt", "ls");
  answer_.open();
  EXPECT_EQ(waitingLine(), "1 text waits for \u201cTerminal X\u201d") << program_->err();

  if (GetParam().byKeys) {
    altTabTo(x_);
    if (HasFatalFailure()) return;
  } else if (GetParam().byClickInside) {
    clickInto(x_);
    if (HasFatalFailure()) return;
  } else if (GetParam().byTitleBar) {
    const auto client = tree_.rootBox(x_);
    RelativePointer pointer(server_.display());
    pointer.travelTo(client.x + client.width / 2, (outerFrameOf(tree_.connection(), x_).y + client.y) / 2);
    clickButton(input_, 1);
    ASSERT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == x_; })) << "the click never got there";
  } else {
    askActive(tree_.connection(), x_, y_);
  }
  EXPECT_TRUE(waitFor([&] { return written("x.txt") == std::string(kFirst) + " " + kSecond; },
                      std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("y.txt"), "ls");
}

INSTANTIATE_TEST_SUITE_P(Ways, WaysThroughAnotherWindow,
                         ::testing::Values(WayThrough{"ClickThenPager", false}, WayThrough{"AltTabBothWays", true},
                                           WayThrough{"ClickThenTitleBar", false, true},
                                           WayThrough{"ClickThenClickInside", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Take 1 in X, take 2 in Y, and the user in a third terminal Z before either text comes:
// both wait, each with its window, and the line names both; Paste Previous Dictation puts
// take 1 into X, the next press take 2 into Y; Z gets nothing.
TEST_F(UsersPresent, EveryWaitingTextIsKeptAndPastePreviousDictationTakesTheOldestFirst) {
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  clickInto(y_);
  if (HasFatalFailure()) return;
  dictate();
  startXterm("Terminal Z", "z.txt", "+290+330");
  if (HasFatalFailure()) return;
  answer_.open();
  EXPECT_TRUE(waitFor([&] { return logged("was not pasted") == 2; }, std::chrono::seconds(20))) << program_->err();
  EXPECT_EQ(waitingLine(), "2 texts wait: 1 for \u201cTerminal X\u201d, 1 for \u201cTerminal Y\u201d");
  typeInto("z.txt", "ls");

  pastePreviousDictation();
  EXPECT_TRUE(waitFor([&] { return written("x.txt") == kFirst; }, std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("y.txt"), "");
  pastePreviousDictation();
  EXPECT_TRUE(waitFor([&] { return written("y.txt") == kSecond; }, std::chrono::seconds(20)))
      << "y.txt: \"" << written("y.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("x.txt"), kFirst);
  EXPECT_EQ(written("z.txt"), "ls");
}

// The take's text comes while the user types a word in the take's terminal, a key every
// 100 ms: it goes in only once the user pauses, after the whole word and set apart from it,
// never inside it.
TEST_F(UsersPresent, ATextThatComesWhileTheUserTypesGoesInAtThePauseAfterTheWord) {
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  const std::string word = "andsomemorewords";
  for (std::size_t i = 0; i < word.size(); ++i) {
    input_.tap(input_.keycodeFor(static_cast<std::uint32_t>(word[i])));
    input_.sync();
    if (i == 1) answer_.open();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(waitFor([&] { return written("x.txt").find(kFirst) != std::string::npos; }, std::chrono::seconds(20)))
      << program_->err();
  EXPECT_EQ(written("x.txt"), word + " " + kFirst) << program_->err();
}

// The take's terminal X closes while its text waits, and the next terminal the user opens
// gets X's window id (the X server hands a closed client's ids to the next client): Paste
// Previous Dictation puts the text there, in the window in front, whatever its id.
TEST_F(UsersPresent, PastePreviousDictationPutsAClosedWindowsTextIntoANewWindowWithItsId) {
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  clickInto(y_);
  if (HasFatalFailure()) return;
  answer_.open();
  EXPECT_TRUE(waitFor([&] { return logged("was not pasted") == 1; }, std::chrono::seconds(20))) << program_->err();
  terminals_[1].terminate();
  EXPECT_TRUE(waitFor([&] { return waitingLine() == "1 text waits for \u201cTerminal X\u201d (closed)"; }))
      << waitingLine();
  known_.clear();
  // The server hands X's slot on once it has read X's end, which a busy server does late:
  // the new terminal connects once it is free, the lower free slots held meanwhile. A slot
  // below that another client let go in the meantime takes the terminal instead: it is
  // closed and the next one tried.
  xcb_window_t z = XCB_NONE;
  for (int attempt = 0; attempt < 4 && z != x_; ++attempt) {
    if (z != XCB_NONE) terminals_.back().terminate();
    SlotHeir slot(server_.display(), x_, false);
    slot.handOn();
    z = startXterm("Terminal Z", "z.txt", "+20+40");
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(z, x_) << "the new terminal did not get the closed one's id";

  pastePreviousDictation();
  EXPECT_TRUE(waitFor([&] { return written("z.txt") == kFirst; }, std::chrono::seconds(20)))
      << "z.txt: \"" << written("z.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("y.txt"), "");
  EXPECT_EQ(logged("no longer has the input focus"), 0u) << program_->err();
}

// The take's terminal reports every focus change it sees to its program: a dictation into
// it shows none (the text arrives alone). Then it holds its own keyboard, as a full-screen
// viewer or a game does: the user is still there, and the next take's text goes in, never
// told as waiting.
TEST_F(UsersPresent, TheTakesTerminalSeesNoFocusChangeAndItsOwnKeyboardGrabStillGetsTheText) {
  answer_.open();
  const xcb_window_t w = startXterm("Terminal W", "w.txt", "+290+330", true);
  if (HasFatalFailure()) return;
  const auto endsWith = [&](const std::string& tail) {
    const std::string text = written("w.txt");
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  // Its first focus may come before it reports: the user goes to Y and back, which it does.
  clickInto(y_);
  clickInto(w);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return endsWith("\x1b[O\x1b[I"); })) << "w.txt: \"" << written("w.txt") << "\"";
  std::string before = written("w.txt");
  dictate();
  EXPECT_TRUE(waitFor([&] { return written("w.txt") == before + kFirst; }, std::chrono::seconds(20)))
      << "w.txt: \"" << written("w.txt") << "\"\n" << program_->err();

  input_.tap(input_.keycodeFor(0xffc9));  // F12: Secure Keyboard
  input_.sync();
  ASSERT_TRUE(waitFor([&] { return keyboardGrabbed(); })) << "the terminal never took its keyboard";
  // The terminal tells its program of its own grab as it likes: what it says is not the text.
  before = written("w.txt");
  const auto textSince = [&] {
    std::string text = written("w.txt").substr(before.size());
    for (const std::string report : {"\x1b[I", "\x1b[O"}) {
      for (auto at = text.find(report); at != std::string::npos; at = text.find(report)) text.erase(at, report.size());
    }
    return text;
  };
  dictate();
  EXPECT_TRUE(waitFor([&] { return textSince() == kSecond; }, std::chrono::seconds(20)))
      << "w.txt: \"" << written("w.txt") << "\"\n" << program_->err();
  EXPECT_EQ(logged("was not pasted"), 0u) << program_->err();
  EXPECT_EQ(logged("holds the keyboard"), 0u) << program_->err();
}

// Another client holds the server for 2.5 s (a screenshot tool) as the text comes while the
// user is in Y: an answer that comes late is not a closed window, and the text waits for X.
// X's title then changes by itself (a clock in it): the same place, named by its new title,
// and the text goes in at the user's return.
TEST_F(UsersPresent, AHeldServerClosesNoWindowAndAWaitingTextFollowsATitleThatChangesByItself) {
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  clickInto(y_);
  if (HasFatalFailure()) return;
  Gate held;
  std::thread holder([&, display = server_.display()] {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_grab_server(c);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    held.open();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    xcb_ungrab_server(c);
    xcb_disconnect(c);
  });
  held.waitOpen(std::chrono::seconds(10));
  answer_.open();
  holder.join();
  EXPECT_EQ(noticeStartingWith("Not pasted into"),
            "Not pasted into \u201cTerminal X\u201d while you work elsewhere \u2014 it goes in when you are back there")
      << program_->err();
  EXPECT_EQ(waitingLine(), "1 text waits for \u201cTerminal X\u201d");

  setTitle(x_, "Terminal X 10:01");
  EXPECT_TRUE(waitFor([&] { return waitingLine() == "1 text waits for \u201cTerminal X 10:01\u201d"; }))
      << waitingLine() << "\n" << program_->err();
  EXPECT_EQ(written("x.txt"), "");
  clickInto(x_);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitFor([&] { return written("x.txt") == kFirst; }, std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("y.txt"), "");
}

// The user comes back to X from Y by a click and presses the hotkey at once, as another
// client (a screenshot tool) holds the server for 1.5 s: what the program reads as the take
// starts comes late. A late answer is not known, never the window before nor "elsewhere":
// the take's text goes into X, where the user stayed, and the user's typing there after it
// is X's too.
TEST_F(UsersPresent, ATakeStartedWhileAnotherClientHoldsTheServerGoesWhereTheUserIs) {
  answer_.open();
  clickInto(y_);
  if (HasFatalFailure()) return;
  clickInto(x_);
  if (HasFatalFailure()) return;
  // The press, then the hold, on one connection: the server holds right after the press.
  xcb_connection_t* holder = input_.connection();
  input_.press(input_.keycodeFor(kDictationControlL));
  input_.press(input_.keycodeFor(kDictationAltL));
  xcb_grab_server(holder);
  input_.sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  xcb_ungrab_server(holder);
  input_.sync();
  ASSERT_TRUE(waitFor([&] { return recording(); })) << "no recording\n" << program_->err();
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();

  EXPECT_TRUE(waitFor([&] { return written("x.txt") == kFirst; }, std::chrono::seconds(20)))
      << "x.txt: \"" << written("x.txt") << "\"\n" << program_->err();
  typeInto("x.txt", "ls");
  EXPECT_EQ(written("y.txt"), "");
  EXPECT_EQ(logged("was not pasted"), 0u) << program_->err();
  EXPECT_EQ(logged("the user works in window"), 0u) << program_->err();
}

// A remote desktop (an Xvfb of its own served by x11vnc) with a window that writes what it
// is given to remote.txt, shown by xtigervncviewer in full screen, in front and holding the
// keyboard on its own window, as remote desktops and VMs do.
struct RemoteViewer {
  XvfbServer remote;
  std::string pasted;
  std::optional<ChildProcess> peer, server, viewer;
  std::string received() const { return std::filesystem::exists(pasted) ? readFile(pasted) : std::string(); }
};

#define REQUIRE_VIEWER()                                                                   \
  for (const char* program : {"xtigervncviewer", "x11vnc"}) {                              \
    if (onPath(program)) continue;                                                         \
    if (underCI()) FAIL() << program << " is missing (scripts/install-deps installs it)"; \
    GTEST_SKIP() << program << " is not installed";                                       \
  }

void UsersPresent::viewerInFront(RemoteViewer& v) {
  // The remote desktop, with a window that pastes its clipboard on Ctrl+V.
  v.pasted = file("remote.txt").string();
  v.peer.emplace(ChildProcess::spawn({KESTROVA_PASTE_PEER, "Remote", "ctrl-v", "pid", v.pasted},
                                     {"DISPLAY=" + v.remote.display()}));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(v.pasted + ".ready"); })) << "the remote window never came";
  {
    xcb_connection_t* c = xcb_connect(v.remote.display().c_str(), nullptr);
    const auto window = static_cast<xcb_window_t>(std::stoul(readFile(v.pasted + ".ready")));
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
  }
  const std::string port = std::to_string(5900 + (::getpid() % 2000));
  v.server.emplace(ChildProcess::spawn({"x11vnc", "-display", v.remote.display(), "-rfbport", port, "-localhost",
                                        "-nopw", "-forever", "-shared", "-quiet"},
                                       {}));
  // The viewer connects once the server listens.
  ASSERT_TRUE(waitFor([&] {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool listening = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return listening;
  }, std::chrono::seconds(20))) << "the VNC server never listened";
  v.viewer.emplace(ChildProcess::spawn(
      {"xtigervncviewer", "-FullScreen", "-SecurityTypes", "None", "localhost::" + port}, environment()));
  // The viewer may take its grab before the window manager puts it in front: the user
  // dictates once it is there, as they see it.
  ASSERT_TRUE(waitFor([&] {
    const xcb_window_t active = activeWindow(tree_.connection());
    return keyboardGrabbed() && active != XCB_NONE && active != x_ && active != y_;
  }, std::chrono::seconds(30))) << "the viewer never held the keyboard in front";
}

// A full-screen VNC viewer holds the keyboard on its own window: the user works there, so
// the text goes in: typed through the viewer into the remote desktop's focused window (a
// viewer gets no paste keystroke), and never told as waiting.
TEST_F(UsersPresent, AFullScreenViewerThatHoldsItsOwnKeyboardGetsTheText) {
  REQUIRE_VIEWER();
  answer_.open();
  RemoteViewer v;
  viewerInFront(v);
  if (HasFatalFailure()) return;

  dictate();
  EXPECT_TRUE(waitFor([&] { return v.received() == kFirst; }, std::chrono::seconds(20)))
      << "the text never reached the remote window: \"" << v.received() << "\"\n" << program_->err();
  EXPECT_FALSE(std::filesystem::exists(v.pasted + ".pressed")) << "a paste keystroke reached the remote window";
  EXPECT_EQ(logged("was not pasted"), 0u) << program_->err();
  EXPECT_EQ(logged("holds the keyboard"), 0u) << program_->err();
}

// The full-screen viewer is minimised (as a taskbar asks it) while its take is transcribed,
// and the manager gives the keys to a local terminal: with the pointer over the viewer, the
// focus passing by the root on its way there tells the viewer a focus that is not its own.
// The text never goes into the local terminal: it waits, and goes into the remote window
// once the user is back in the viewer.
TEST_F(UsersPresent, AFullScreenViewerMinimisedDuringItsTakeGetsItsTextOnlyBackThere) {
  REQUIRE_VIEWER();
  RemoteViewer v;
  viewerInFront(v);
  if (HasFatalFailure()) return;
  const xcb_window_t viewer = activeWindow(tree_.connection());

  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  const auto xdotool = [&](const char* command) {
    ChildProcess::spawn({"xdotool", command, std::to_string(viewer)}, environment()).wait(std::chrono::seconds(10));
  };
  xdotool("windowminimize");
  ASSERT_TRUE(waitFor([&] {
    const xcb_window_t active = activeWindow(tree_.connection());
    return active == x_ || active == y_;
  })) << "no local terminal came in front";
  answer_.open();
  EXPECT_TRUE(waitFor([&] { return logged("is not pasted") > 0; }, std::chrono::seconds(20))) << program_->err();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(written("x.txt"), "") << program_->err();
  EXPECT_EQ(written("y.txt"), "") << program_->err();
  EXPECT_EQ(v.received(), "");

  // Back in the viewer, as a pager or taskbar brings it back.
  xdotool("windowactivate");
  EXPECT_TRUE(waitFor([&] { return v.received() == kFirst; }, std::chrono::seconds(20)))
      << "the remote window: \"" << v.received() << "\"\n" << program_->err();
  EXPECT_EQ(written("x.txt"), "");
  EXPECT_EQ(written("y.txt"), "");
}

// The full-screen viewer is minimised while a long text (1,990 characters) is typed into it:
// the typing stops there, none of it reaches the local terminal the keys go to, and the
// user is told how much went in. Back in the viewer, the rest goes on from where it stopped:
// the remote window holds the text once, whole.
TEST_F(UsersPresent, AFullScreenViewerMinimisedWhileItsLongTextIsTypedGetsTheRestOnceBackThere) {
  REQUIRE_VIEWER();
  for (int i = 0; firstText_.size() < 1990; ++i) firstText_ += "Line " + std::to_string(i % 10) + " of the long take. ";
  firstText_.resize(1989);
  firstText_ += ".";
  RemoteViewer v;
  viewerInFront(v);
  if (HasFatalFailure()) return;
  const xcb_window_t viewer = activeWindow(tree_.connection());
  const auto xdotool = [&](const char* command) {
    ChildProcess::spawn({"xdotool", command, std::to_string(viewer)}, environment()).wait(std::chrono::seconds(10));
  };

  answer_.open();
  ServerKeyPresses keys(server_.display());
  dictate();
  // Past the chord, into the text, as the taskbar takes the viewer away.
  ASSERT_TRUE(keys.reach(120)) << program_->err();
  xdotool("windowminimize");
  ASSERT_TRUE(waitFor([&] {
    const xcb_window_t active = activeWindow(tree_.connection());
    return active == x_ || active == y_;
  })) << "no local terminal came in front";
  const std::string told = noticeStartingWith("Typed ");
  const std::regex said("Typed ([0-9]+) of 1990 characters into \u201c.*\u201d \u2014 the rest goes in when you are "
                        "back there");
  std::smatch typed;
  ASSERT_TRUE(std::regex_match(told, typed, said)) << told << "\n" << program_->err();
  const std::size_t arrived = std::stoul(typed[1].str());
  EXPECT_GT(arrived, 0u);
  EXPECT_LT(arrived, 1990u);
  EXPECT_TRUE(waitFor([&] { return v.received().size() >= arrived; }, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(v.received(), firstText_.substr(0, arrived)) << "the remote window got more than was told";
  EXPECT_EQ(written("x.txt"), "") << program_->err();
  EXPECT_EQ(written("y.txt"), "") << program_->err();

  // Back in the viewer, as a pager or taskbar brings it back.
  xdotool("windowactivate");
  EXPECT_TRUE(waitFor([&] { return v.received() == firstText_; }, std::chrono::seconds(30)))
      << "the remote window has " << v.received().size() << " characters:\n" << v.received() << "\n"
      << program_->err();
  EXPECT_EQ(written("x.txt"), "");
  EXPECT_EQ(written("y.txt"), "");
}

// A terminal with two tabs, A and B: the user dictates in tab A and switches to tab B by
// Ctrl+PageDown while the take is transcribed, and types there: the text does not go into
// tab B and says for what it waits. A click on tab A's header is the return: the text goes
// in there, the keys typed in tab B before it counting for nothing. Tab B never gets it, and
// the next take in tab A is set apart from it as typed text would be.
TEST_F(UsersPresent, AWaitingTextGoesIntoTheTabItWasSpokenInAndNeverIntoAnother) {
  if (!onPath("xfce4-terminal")) {
    if (underCI()) FAIL() << "xfce4-terminal is missing (scripts/install-deps installs it)";
    GTEST_SKIP() << "xfce4-terminal is not installed";
  }
  const auto tab = [&](const char* title, const char* name) {
    return std::vector<std::string>{"-T", title, "-e", "sh -c '" + vteCatInto(file(name)) + "'"};
  };
  std::vector<std::string> command{"dbus-run-session", "--", "xfce4-terminal", "--disable-server",
                                   "--geometry", "60x12+290+330"};
  for (const auto& part : tab("Tab A", "a.txt")) command.push_back(part);
  command.push_back("--tab");
  for (const auto& part : tab("Tab B", "b.txt")) command.push_back(part);
  terminals_.push_back(ChildProcess::spawn(command, environment()));
  xcb_window_t terminal = XCB_NONE;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& found : tree_.viewable("Xfce4-terminal")) {
      if (found.window == activeWindow(tree_.connection())) terminal = found.window;
    }
    return terminal != XCB_NONE && std::filesystem::exists(file("b.txt"));
  }, std::chrono::seconds(30))) << "the terminal never came";
  const auto switchTab = [&](std::uint32_t pageKey) {
    input_.press(input_.keycodeFor(0xffe3));  // Control_L
    input_.tap(input_.keycodeFor(pageKey));
    input_.release(input_.keycodeFor(0xffe3));
    input_.sync();
  };
  constexpr std::uint32_t kPageUp = 0xff55, kPageDown = 0xff56;
  switchTab(kPageUp);
  ASSERT_TRUE(shows(terminal, "Tab A"));

  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  switchTab(kPageDown);
  ASSERT_TRUE(shows(terminal, "Tab B"));
  typeInto("b.txt", "abc");
  answer_.open();
  EXPECT_EQ(noticeStartingWith("Not pasted into"),
            "Not pasted into \u201cTab A\u201d \u2014 its window shows another tab; it goes in when you are back "
            "there")
      << program_->err();
  EXPECT_EQ(waitingLine(), "1 text waits for \u201cTab A\u201d");
  typeInto("b.txt", "def");
  EXPECT_EQ(written("a.txt"), "");

  // Back in tab A by its shortcut: the title the take began with shows again with the focus.
  switchTab(kPageUp);
  ASSERT_TRUE(shows(terminal, "Tab A"));
  EXPECT_TRUE(waitFor([&] { return written("a.txt") == kFirst; }, std::chrono::seconds(20)))
      << "a.txt: \"" << written("a.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("b.txt"), "abcdef");
  EXPECT_EQ(written("y.txt"), "");

  dictate();
  EXPECT_TRUE(waitFor([&] { return written("a.txt") == std::string(kFirst) + " " + kSecond; },
                      std::chrono::seconds(20)))
      << "a.txt: \"" << written("a.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("b.txt"), "abcdef");
}

// A window whose title names the tab it shows, and which shows tab A on a click on its
// header: the user dictates in tab A, goes to tab B by Ctrl+PageDown right after the release
// and types there; the text waits for tab A. A click on tab A's header, driven as a mouse
// does, is the return: the text goes in there, the keys typed in tab B counting for nothing.
TEST_F(UsersPresent, AClickOnTheTabsHeaderIsTheReturnToIt) {
  const xcb_window_t tabs = startTabs();
  if (HasFailure()) return;

  dictateThenGoToTabB(tabs);
  if (HasFatalFailure()) return;
  typeInto("tabs-b.txt", "abc");
  answer_.open();
  EXPECT_EQ(noticeStartingWith("Not pasted into"),
            "Not pasted into \u201cTab A\u201d \u2014 its window shows another tab; it goes in when you are back "
            "there")
      << program_->err();
  EXPECT_EQ(written("tabs-a.txt"), "");

  // The click on tab A's header, as the user's mouse moves there.
  const auto box = tree_.rootBox(tabs);
  RelativePointer pointer(server_.display());
  pointer.travelTo(box.x + box.width / 4, box.y + 20);
  clickButton(input_, 1);
  ASSERT_TRUE(shows(tabs, "Tab A")) << "the click missed tab A's header";
  EXPECT_TRUE(waitFor([&] { return written("tabs-a.txt") == kFirst; }, std::chrono::seconds(20)))
      << "tabs-a.txt: \"" << written("tabs-a.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("tabs-b.txt"), "abc");
  EXPECT_EQ(written("x.txt"), "");
}

// Two takes in one window that overlap: the user dictates in tab A, goes to tab B by
// Ctrl+PageDown while take 1 is still at the server, and dictates there. Take 2's text goes
// into tab B; take 1's is held against tab A, read at its own press (never tab B, where the
// window's newer take was spoken): it waits, and goes into tab A once the user is back there
// by Ctrl+PageUp.
TEST_F(UsersPresent, TakesThatOverlapInOneWindowEachGoIntoTheTabTheyWereSpokenIn) {
  const xcb_window_t tabs = startTabs();
  if (HasFailure()) return;

  dictateThenGoToTabB(tabs);
  if (HasFatalFailure()) return;
  dictate();
  answer_.open();
  EXPECT_TRUE(waitFor([&] { return written("tabs-b.txt") == kSecond; }, std::chrono::seconds(20)))
      << "tabs-b.txt: \"" << written("tabs-b.txt") << "\"\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return logged("was not pasted") == 1; })) << program_->err();
  EXPECT_EQ(written("tabs-a.txt"), "");

  switchTab(false);
  ASSERT_TRUE(shows(tabs, "Tab A"));
  EXPECT_TRUE(waitFor([&] { return written("tabs-a.txt") == kFirst; }, std::chrono::seconds(20)))
      << "tabs-a.txt: \"" << written("tabs-a.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("tabs-b.txt"), kSecond) << program_->err();
}

// The text comes at once, and the user switches to tab B by Ctrl+PageDown right after the
// release: whenever the switch lands (before the delivery's decision, between it and the
// keystroke, or after the keys), tab B never gets the text; where it waits, it goes into
// tab A once the user is back there by Ctrl+PageUp.
TEST_F(UsersPresent, ATabSwitchedRightAfterTheReleaseNeverGetsTheText) {
  const xcb_window_t tabs = startTabs();
  if (HasFailure()) return;
  answer_.open();
  dictate();
  switchTab(true);
  ASSERT_TRUE(shows(tabs, "Tab B"));
  // Went in before the switch, or told as waiting for tab A.
  ASSERT_TRUE(waitFor([&] {
    return written("tabs-a.txt") == kFirst || logged("was not pasted") > 0;
  }, std::chrono::seconds(20))) << program_->err();
  typeInto("tabs-b.txt", "abc");
  switchTab(false);
  ASSERT_TRUE(shows(tabs, "Tab A"));
  EXPECT_TRUE(waitFor([&] { return written("tabs-a.txt") == kFirst; }, std::chrono::seconds(20)))
      << "tabs-a.txt: \"" << written("tabs-a.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("tabs-b.txt"), "abc") << program_->err();
}

// The user goes to tab B by Ctrl+PageDown and presses the hotkey at once, before the
// program may have read the title the switch brought: the take is spoken in tab B, and its
// text goes in there, never waiting for tab A.
TEST_F(UsersPresent, ATabSwitchedRightBeforeThePressIsWhereTheTakeIsSpoken) {
  const xcb_window_t tabs = startTabs();
  if (HasFailure()) return;
  answer_.open();
  switchTab(true);
  dictate();
  ASSERT_TRUE(shows(tabs, "Tab B"));
  EXPECT_TRUE(waitFor([&] { return written("tabs-b.txt") == kFirst; }, std::chrono::seconds(20)))
      << "tabs-b.txt: \"" << written("tabs-b.txt") << "\"\n" << program_->err();
  EXPECT_EQ(written("tabs-a.txt"), "");
  EXPECT_EQ(logged("was not pasted"), 0u) << program_->err();
}

// Each tab's next text is set apart from that tab's own last one as typed text would be,
// the way between the tabs moving no caret: the user dictates in tab A, dictates there again
// and goes to tab B by Ctrl+PageDown while that take is at the server (its text waits for
// tab A), dictates and types in tab B, and comes back to tab A by Ctrl+PageUp, where the
// waiting text goes in, then dictates there once more.
TEST_F(UsersPresent, EachTabSetsItsNextTextApartFromItsOwnLastOneAcrossTheWayBetweenThem) {
  heldRequest_ = 2;
  const xcb_window_t tabs = startTabs();
  if (HasFailure()) return;
  const auto hasWritten = [&](const char* name, const std::string& text) {
    return waitFor([&] { return written(name) == text; }, std::chrono::seconds(20));
  };
  dictate();
  ASSERT_TRUE(hasWritten("tabs-a.txt", kFirst)) << "tabs-a.txt: \"" << written("tabs-a.txt") << "\"\n"
                                                << program_->err();
  dictateThenGoToTabB(tabs);
  if (HasFatalFailure()) return;
  answer_.open();
  ASSERT_TRUE(waitFor([&] { return logged("was not pasted") == 1; })) << program_->err();
  dictate();
  ASSERT_TRUE(hasWritten("tabs-b.txt", kThird)) << "tabs-b.txt: \"" << written("tabs-b.txt") << "\"\n"
                                                << program_->err();
  typeInto("tabs-b.txt", "abc");
  switchTab(false);
  ASSERT_TRUE(shows(tabs, "Tab A"));
  const std::string both = std::string(kFirst) + " " + kSecond;
  EXPECT_TRUE(hasWritten("tabs-a.txt", both)) << "tabs-a.txt: \"" << written("tabs-a.txt") << "\"\n"
                                              << program_->err();
  dictate();
  EXPECT_TRUE(hasWritten("tabs-a.txt", both + " " + kThird)) << "tabs-a.txt: \"" << written("tabs-a.txt")
                                                              << "\"\n" << program_->err();
  EXPECT_EQ(written("tabs-b.txt"), std::string(kThird) + "abc");
}

// Quit while take 1's text for X waits, or while it is still at the server, and the user
// types in Y: X comes back, gets the text, and the program ends; nothing of the user's
// typing goes to X.
class QuitWithATextForX : public UsersPresent, public ::testing::WithParamInterface<bool> {};

TEST_P(QuitWithATextForX, QuitBringsTheTextsWindowBackAndPastesItBeforeItEnds) {
  const bool stillAtTheServer = GetParam();
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  clickInto(y_);
  if (HasFatalFailure()) return;
  if (!stillAtTheServer) {
    answer_.open();
    EXPECT_TRUE(waitFor([&] { return logged("was not pasted") == 1; }, std::chrono::seconds(20))) << program_->err();
  }
  typeInto("y.txt", "abc");
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Quit Kestrova"), "ok");
  EXPECT_TRUE(waitFor([&] { return logged("Quit waits for 1 ") == 1; })) << program_->err();
  answer_.open();
  EXPECT_EQ(program_->wait(std::chrono::seconds(60)), 0) << program_->err();
  EXPECT_EQ(written("x.txt"), kFirst) << program_->err();
  EXPECT_EQ(written("y.txt"), "abc");
  EXPECT_EQ(logged(stillAtTheServer ? "Quit waits for 1 take for \u201cTerminal X\u201d"
                                    : "Quit waits for 1 waiting text for \u201cTerminal X\u201d"),
            1u)
      << program_->err();
  EXPECT_EQ(logged("was not pasted"), stillAtTheServer ? 0u : 1u) << program_->err();
  EXPECT_EQ(logged("Quit: every take and every waiting text went in"), 1u) << program_->err();
}

// Quit while take 1's text waits for X and the user has the program's menu open (which
// holds the keyboard, so nothing goes in): Quit again ends at once and says that the
// waiting text is dropped, and it is: X never gets it.
TEST_F(UsersPresent, ASecondQuitEndsAtOnceAndSaysWhichWaitingTextItDrops) {
  const xcb_window_t icon = trayIcon();
  if (HasFailure()) return;
  ASSERT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == x_; }));
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  clickInto(y_);
  if (HasFatalFailure()) return;
  answer_.open();
  EXPECT_TRUE(waitFor([&] { return logged("was not pasted") == 1; }, std::chrono::seconds(20))) << program_->err();
  openMenu(icon);
  if (HasFailure()) return;

  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Quit Kestrova"), "ok");
  EXPECT_TRUE(waitFor([&] { return logged("waits until the menu is closed") == 1; })) << program_->err();
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Quit Kestrova"), "ok");
  EXPECT_EQ(program_->wait(std::chrono::seconds(20)), 1) << "an end that drops a text says so\n" << program_->err();
  EXPECT_EQ(logged("Quit drops 1 waiting text for \u201cTerminal X\u201d not yet in"), 1u) << program_->err();
  EXPECT_EQ(written("x.txt"), "") << program_->err();
  EXPECT_EQ(logged("pasted with"), 0u) << program_->err();
}

// The user went on to Y and then moved X to another desktop (as a pager does): Quit
// switches to X's desktop, brings X back and pastes its text, then ends, all in a few
// seconds.
TEST_F(UsersPresent, QuitBringsAWindowBackFromAnotherDesktop) {
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  clickInto(y_);
  if (HasFatalFailure()) return;
  answer_.open();
  EXPECT_TRUE(waitFor([&] { return logged("was not pasted") == 1; }, std::chrono::seconds(20))) << program_->err();
  moveToDesktop(x_, 1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(currentDesktop(), 0u);
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Quit Kestrova"), "ok");
  EXPECT_EQ(program_->wait(std::chrono::seconds(15)), 0) << program_->err();
  EXPECT_EQ(written("x.txt"), kFirst) << program_->err();
  EXPECT_EQ(currentDesktop(), 1u);
  EXPECT_EQ(logged("Quit: every take and every waiting text went in"), 1u) << program_->err();
}

// Take 1 for X fails at the server while Quit waits for it: the failure is told, and Quit
// does not end on it. It waits, saying so, until the user reprocesses the take (its text
// then goes into X and Quit ends by itself) or chooses Quit again (which says what it
// drops and ends with a status that says so). The log never says that everything went in
// when it did not.
class QuitMeetsAFailure : public UsersPresent, public ::testing::WithParamInterface<bool> {};

TEST_P(QuitMeetsAFailure, AFailedTakeIsToldAndQuitWaitsForTheUser) {
  const bool reprocess = GetParam();
  failFirst_ = true;
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Quit Kestrova"), "ok");
  EXPECT_TRUE(waitFor([&] { return logged("Quit waits for 1 take for \u201cTerminal X\u201d") == 1; }))
      << program_->err();
  answer_.open();
  EXPECT_TRUE(waitFor([&] { return logged("Quit waits for the user: 1 failed take for \u201cTerminal X\u201d"); },
                      std::chrono::seconds(20)))
      << program_->err();
  // The failure on its own line, Quit's wait on the title.
  const std::string waits = "Quit waits for you: 1 failed take for \u201cTerminal X\u201d is not in";
  EXPECT_TRUE(waitFor([&] {
    const auto shown = indicator();
    return shown.value("title", "").rfind(waits, 0) == 0 &&
           shown.value("failed", "").rfind("Transcription failed for the take in \u201cTerminal X\u201d: server "
                                           "error 500",
                                           0) == 0 &&
           shown.value("failed", "").find("Reprocess Previous Audio can retry it") != std::string::npos;
  })) << indicator().dump();
  EXPECT_EQ(program_->wait(std::chrono::seconds(3)), std::nullopt) << "Quit ended on a failed take";

  if (reprocess) {
    EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
    EXPECT_EQ(program_->wait(std::chrono::seconds(20)), 0) << program_->err();
    EXPECT_EQ(written("x.txt"), kSecond) << "the retried take's text";
    EXPECT_EQ(logged("Quit: every take and every waiting text went in"), 1u) << program_->err();
  } else {
    EXPECT_EQ(controlRequest(home_.control().string(), "trigger Quit Kestrova"), "ok");
    EXPECT_EQ(program_->wait(std::chrono::seconds(20)), 1) << program_->err();
    EXPECT_EQ(logged("Quit drops 1 failed take for \u201cTerminal X\u201d not yet in"), 1u) << program_->err();
    EXPECT_EQ(logged("every take and every waiting text went in"), 0u) << program_->err();
    EXPECT_EQ(written("x.txt"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(UsersPresent, QuitMeetsAFailure, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ReprocessedInX" : "QuitAgain";
                         });

INSTANTIATE_TEST_SUITE_P(UsersPresent, QuitWithATextForX, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "StillAtTheServer" : "Waiting";
                         });

}  // namespace
}  // namespace kestrova
