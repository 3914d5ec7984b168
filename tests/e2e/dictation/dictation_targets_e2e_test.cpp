// Where dictated text goes, on a private desktop and sound server with the loopback HTTP
// engine: into the window that had the focus when the take started, by the keystroke its
// class pastes with (an xterm running cat, a Ctrl+Shift+V terminal of the test's own), into
// a window that names no process, never into another window; onto the clipboard with a
// notice when the window is gone; a text of 200 KB whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include "dictation_rig.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint32_t kReturn = 0xff0d;

// Counts every change of _NET_ACTIVE_WINDOW the window manager announces, on a connection
// of its own.
class ActiveWindowWatch {
 public:
  explicit ActiveWindowWatch(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    active_ = internAtom(c_, "_NET_ACTIVE_WINDOW");
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // selected from here on
  }
  ~ActiveWindowWatch() { xcb_disconnect(c_); }
  // The changes announced since the last call.
  int changes() {
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // everything sent so far is in
    int count = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
      if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == root_ && notify->atom == active_) ++count;
      free(e);
    }
    return count;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t active_ = 0;
};

class DictationTargets : public LoopbackDictation {
 protected:
  // The test's own client of `applicationClass` that pastes on `keystroke` only.
  ChildProcess startPeer(const std::string& applicationClass, const std::string& keystroke, bool namesProcess,
                         const std::string& name) {
    ChildProcess peer = ChildProcess::spawn(
        {KESTROVA_PASTE_PEER, applicationClass, keystroke, namesProcess ? "pid" : "none", file(name).string()},
        environment());
    EXPECT_TRUE(waitFor([&] { return fs::exists(file(name).string() + ".ready"); })) << "the peer never mapped";
    becomesActive(applicationClass);
    return peer;
  }
};

TEST_F(DictationTargets, ATerminalGetsTheTextByTheKeystrokeItPastesWith) {
  // The xterm pastes PRIMARY on Shift+Insert; the stand-in terminal only on Ctrl+Shift+V
  // (Ctrl+V types ^V there, as in a real terminal).
  {
    SCOPED_TRACE("xterm running cat");
    ChildProcess xterm = startXterm("xterm.txt");
    dictate();
    EXPECT_TRUE(waitFor([&] { return contents("xterm.txt") == kSentence; }, 20s))
        << "cat got \"" << contents("xterm.txt") << "\"\n" << program_->err();
    // Logged once the paste is settled, which may be after the text is in.
    EXPECT_TRUE(waitFor([&] { return program_->err().find("pasted with Shift+Insert") != std::string::npos; }))
        << program_->err();
  }
  {
    SCOPED_TRACE("a Ctrl+Shift+V terminal");
    ChildProcess terminal = startPeer("kitty", "ctrl-shift-v", true, "kitty.txt");
    dictate();
    EXPECT_TRUE(waitFor([&] { return contents("kitty.txt") == kSentence; }, 20s))
        << "pasted \"" << contents("kitty.txt") << "\"\n" << program_->err();
  }
}

TEST_F(DictationTargets, AWindowThatNamesNoProcessGetsTheTextAndNoOtherWindowIs) {
  ChildProcess xterm = startXterm("xterm.txt");
  ChildProcess tk = startPeer("Tk", "ctrl-v", false, "tk.txt");
  ActiveWindowWatch watch(server_.display());
  dictate();
  EXPECT_TRUE(waitFor([&] { return contents("tk.txt") == kSentence; }, 20s))
      << "pasted \"" << contents("tk.txt") << "\"\n" << program_->err();
  EXPECT_EQ(watch.changes(), 0) << "the active window changed during the take";
  EXPECT_EQ(contents("xterm.txt"), "") << "nothing goes into the xterm";
}

TEST_F(DictationTargets, AWindowClosedDuringTheTakeGetsNothingAndItsTextWaitsForPastePreviousDictation) {
  ChildProcess xterm = startXterm("xterm.txt");
  ChildProcess gone = startPeer("Gedit", "ctrl-v", true, "gone.txt");
  pressHotkey();
  ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << program_->err();
  gone.kill();
  // The window manager picks the next active window itself; the program picks none.
  const xcb_window_t after = becomesActive("XTerm");
  ActiveWindowWatch watch(server_.display());
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();

  EXPECT_TRUE(waitFor([&] {
    return indicator().value("baseTitle", "") ==
           "\u201cpaste peer Gedit\u201d is closed \u2014 Paste Previous Dictation has the text";
  }, 20s)) << indicator().dump() << "\n" << program_->err();
  EXPECT_EQ(watch.changes(), 0) << "no window was activated";
  EXPECT_EQ(activeWindow(tree_.connection()), after);
  EXPECT_EQ(contents("xterm.txt"), "");
  EXPECT_NE(clipboardText(), kSentence) << "the text is not left on the clipboard";
  EXPECT_TRUE(loggedSoon("was not pasted (the window is gone)")) << program_->err();

  // Asked for, it goes where the user is.
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Paste Previous Dictation"), "ok");
  EXPECT_TRUE(waitFor([&] { return contents("xterm.txt") == kSentence; }, 20s))
      << "xterm: \"" << contents("xterm.txt") << "\"\n" << program_->err();
}

TEST_F(DictationTargets, ALongTextIsPastedWhole) {
  std::string large;
  while (large.size() < 200 * 1024) large += std::string(kSentence) + " ";
  large.pop_back();
  answerWith(large);
  ChildProcess editor = startPeer("Gedit", "ctrl-v", true, "editor.txt");
  dictate();
  EXPECT_TRUE(waitFor([&] { return contents("editor.txt").size() >= large.size(); }, 30s))
      << contents("editor.txt").size() << " bytes pasted\n" << program_->err();
  EXPECT_EQ(contents("editor.txt"), large);
}

}  // namespace
}  // namespace kestrova
