// Takes dictated into the real emacs and gvim, as Debian installs them, on a private
// desktop and sound server with the loopback HTTP engine: two takes in a row land at the
// cursor in order, set apart by a space, the file the editor then saves holds exactly
// them, and the user's clipboard is back afterwards. A take dictated into a saved file in
// mousepad, with the user typing on right after the release (the editor's title gains its
// modified mark), goes in where the user types; a take ending in a spoken "new line" ends
// its line there, and the next one starts the next line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "dictation_rig.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using namespace std::chrono_literals;

constexpr const char* kUsersCopy = "the user's own words";
constexpr const char* kNewCopy = "copied later";
constexpr const char* kText = "text/plain;charset=utf-8";  // as the user's clipboard offers it
constexpr const char* kFirst = "Please send the report to Anna today.";
constexpr const char* kSecond = "Then call Bob.";  // set apart from the first by the program
constexpr std::uint32_t kControlL = 0xffe3, kShiftL = 0xffe1, kEscape = 0xff1b, kReturn = 0xff0d;

class DictationEditors : public LoopbackDictation {
 protected:
  // The editor's command, found on PATH; a check of an editor that is not installed fails
  // under CI and is skipped elsewhere.
  bool installed(const std::string& command) {
    if (onPath(command)) return true;
    if (underCI()) ADD_FAILURE() << command << " is missing (scripts/install-deps installs it)";
    return false;
  }

  // The editor on `name` in the home, with the home as its own (no settings of the user's:
  // what a user who installed the package gets), once it is the active window.
  ChildProcess startEditor(std::vector<std::string> command, const std::string& applicationClass) {
    ChildProcess editor = ChildProcess::spawn(
        command, {"DISPLAY=" + server_.display(), "HOME=" + home_.dir.path().string()});
    becomesActive(applicationClass);
    return editor;
  }

  // The user's clipboard: another client offering kUsersCopy.
  ChildProcess ownClipboard() {
    ChildProcess owner = ChildProcess::spawn(
        {KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_clipboard_peer", "own", kUsersCopy}, environment());
    EXPECT_TRUE(waitFor([&] { return clipboardText(kText) == kUsersCopy; })) << "the user's clipboard never came";
    return owner;
  }

  // Dictates kFirst, then kSecond, each once the last one's paste has been settled.
  void dictateTwice() {
    std::size_t pasted = 0;
    for (const char* words : {kFirst, kSecond}) {
      answerWith(words);
      dictate();
      ++pasted;
      ASSERT_TRUE(waitFor([&] { return logged("pasted with Shift+Insert") == pasted; }, 20s)) << program_->err();
    }
  }

  void chord(std::uint32_t modifier, std::uint32_t key) {
    input_.press(input_.keycodeFor(modifier));
    input_.tap(input_.keycodeFor(key));
    input_.release(input_.keycodeFor(modifier));
    input_.sync();
  }

  std::size_t logged(const std::string& line) {
    const std::string err = program_->err();
    std::size_t count = 0;
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
    return count;
  }
};

// emacs scrolls on Ctrl+V; Shift+Insert yanks CLIPBOARD at point. Once a take's paste is
// over, the user's own C-y (no paste chord of the program's) yanks the user's clipboard,
// and a copy the user makes later in another program is what the next C-y yanks.
TEST_F(DictationEditors, EmacsGetsEachTakeAtPointAndTheUsersYankGetsTheUsersClipboard) {
  if (!installed("emacs")) GTEST_SKIP() << "emacs is not installed";
  ChildProcess owner = ownClipboard();
  ChildProcess emacs = startEditor({"emacs", file("emacs.txt").string()}, "Emacs");
  dictateTwice();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return logged("has pasted its dictated text") == 2; }, 20s)) << program_->err();
  // The file as the editor saves it (a text file ends its last line).
  const auto saves = [&](const std::string& expected) {
    chord(kControlL, 'x');
    chord(kControlL, 's');
    EXPECT_TRUE(waitFor([&] { return contents("emacs.txt") == expected + "\n"; }, 10s))
        << "saved \"" << contents("emacs.txt") << "\"\n" << program_->err();
  };
  saves(std::string(kFirst) + " " + kSecond);
  chord(kControlL, 'y');
  saves(std::string(kFirst) + " " + kSecond + kUsersCopy);
  // The user copies in another program, which offers its text as UTF-8 (what emacs asks).
  writeFile(file("copied.txt"), kNewCopy);
  ChildProcess later = startClipboardPeer(
      {"own-files", "0", file("copier").string(), "UTF8_STRING=" + file("copied.txt").string()}, "copier");
  ASSERT_TRUE(waitFor([&] { return clipboardText() == kNewCopy; })) << "the copy never came";
  chord(kControlL, 'y');
  saves(std::string(kFirst) + " " + kSecond + kUsersCopy + kNewCopy);
  EXPECT_EQ(clipboardText(), kNewCopy);
  EXPECT_EQ(logged("another client took the selection"), 0u) << "the user's copy was taken over";
}

// gvim inserts the next key literally on Ctrl+V; in Insert mode, Debian's Shift+Insert
// (the middle button) puts PRIMARY at the cursor.
TEST_F(DictationEditors, GvimGetsEachTakeAtTheCursorInInsertMode) {
  if (!installed("gvim")) GTEST_SKIP() << "gvim is not installed";
  ChildProcess owner = ownClipboard();
  ChildProcess gvim = startEditor({"gvim", "-f", file("gvim.txt").string()}, "Gvim");
  input_.tap(input_.keycodeFor('i'));
  input_.sync();
  dictateTwice();
  if (HasFatalFailure()) return;
  input_.tap(input_.keycodeFor(kEscape));
  chord(kShiftL, ';');
  input_.tap(input_.keycodeFor('w'));
  input_.tap(input_.keycodeFor(kReturn));
  input_.sync();
  EXPECT_TRUE(waitFor([&] { return contents("gvim.txt") == std::string(kFirst) + " " + kSecond + "\n"; }, 10s))
      << "saved \"" << contents("gvim.txt") << "\"\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return clipboardText(kText) == kUsersCopy; })) << "the user's clipboard is not back";
}

// The next take's answer waits for the check to let it go.
class EditorsTypedOn : public DictationEditors {
 protected:
  void SetUp() override {
    peer_.beforeStop([&] { answer_.open(); });
    peer_.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
      asked_.open();
      answer_.waitOpen(120s);
      response.set_content(nlohmann::json{{"text", kFirst}}.dump(), "application/json");
    });
    DictationEditors::SetUp();
  }
  Gate asked_, answer_;
};

// The user clicks into a saved file, dictates there and types on right after the release,
// while the take is transcribed: the first key gives the title its "*", which is the file
// being edited, not another file, however long before the click came. The text goes in after the typing pauses, set apart from it, and the file the
// user then saves holds both.
TEST_F(EditorsTypedOn, TypingOnInASavedFileKeepsTheTakesPlace) {
  if (!installed("mousepad")) GTEST_SKIP() << "mousepad is not installed";
  writeFile(file("notes.txt"), "");
  ChildProcess mousepad = startEditor({"mousepad", "--disable-server", file("notes.txt").string()}, "Mousepad");
  const xcb_window_t window = activeWindow(tree_.connection());
  // Saved: the file's name without the mark ("/…/notes.txt - Mousepad").
  ASSERT_TRUE(waitFor([&] {
    const std::string title = tree_.title(window);
    return title.find("notes.txt") != std::string::npos && title.find('*') == std::string::npos;
  }, 20s))
      << "the title: \"" << tree_.title(window) << "\"";
  // The user clicks into the text, as one does in an editor just opened.
  const auto box = tree_.rootBox(window);
  RelativePointer pointer(server_.display());
  pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
  clickButton(input_, 1);
  dictate();
  ASSERT_TRUE(asked_.waitOpen(20s)) << program_->err();
  const std::string typed = "the quick brown";
  for (const char key : typed) input_.tap(input_.keycodeFor(key == ' ' ? 0x20u : static_cast<std::uint32_t>(key)));
  input_.sync();
  ASSERT_TRUE(waitFor([&] { return tree_.title(window).find('*') != std::string::npos; }, 10s))
      << "the title never gained its mark: \"" << tree_.title(window) << "\"";
  // The user stops typing before the text comes: it is set apart from the user's word all
  // the same.
  std::this_thread::sleep_for(1500ms);
  answer_.open();
  ASSERT_TRUE(waitFor([&] { return logged("has pasted its dictated text") == 1; }, 20s)) << program_->err();
  EXPECT_EQ(logged("shows another tab"), 0u) << program_->err();
  chord(kControlL, 's');
  EXPECT_TRUE(waitFor([&] { return contents("notes.txt").rfind(typed + " " + kFirst, 0) == 0; }, 10s))
      << "saved \"" << contents("notes.txt") << "\"\n" << program_->err();
}

// Spoken punctuation on: a take that ends with a spoken "new line" ends its line in the
// editor, and the next take starts the new one with nothing before it (no space between).
class EditorsLineBreak : public DictationEditors {
 protected:
  nlohmann::json speechSettings() const override { return {{"transforms", {{"spokenPunctuation", true}}}}; }
};

TEST_F(EditorsLineBreak, ATakeEndingInANewLineEndsItsLineAndTheNextTakeStartsTheNext) {
  if (!installed("mousepad")) GTEST_SKIP() << "mousepad is not installed";
  writeFile(file("lines.txt"), "");
  ChildProcess mousepad = startEditor({"mousepad", "--disable-server", file("lines.txt").string()}, "Mousepad");
  std::size_t pasted = 0;
  for (const char* words : {"First line new line", "Second line."}) {
    answerWith(words);
    dictate();
    ++pasted;
    ASSERT_TRUE(waitFor([&] { return logged("has pasted its dictated text") == pasted; }, 20s)) << program_->err();
  }
  chord(kControlL, 's');
  EXPECT_TRUE(waitFor([&] { return contents("lines.txt") == "First line\nSecond line."; }, 10s))
      << "saved \"" << contents("lines.txt") << "\"\n" << program_->err();
}

}  // namespace
}  // namespace kestrova
