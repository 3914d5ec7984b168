// The user's clipboard outlives the full edition: quit after a dictation, with no
// clipboard manager, beside copyq and clipit (which keep no CLIPBOARD_MANAGER selection)
// or xfsettingsd (which does), with a clipboard of words, pictures or an 80 MB text, and
// with a window still busy when Quit comes. What no manager takes whole a keeper process
// serves, byte for byte, until the user copies anew; a new start of the program reads it
// like any owner and leaves it alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation_rig.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using namespace std::chrono_literals;

constexpr const char* kUsersCopy = "the user's own words";


// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// A clipboard tool of the desktop, run beside the program for a check.
enum class Tool { none, copyq, clipit, xfsettingsd };

const char* nameOf(Tool tool) {
  switch (tool) {
    case Tool::none: return "no clipboard manager";
    case Tool::copyq: return "copyq";
    case Tool::clipit: return "clipit";
    case Tool::xfsettingsd: return "xfsettingsd";
  }
  return "";
}

class QuitClipboard : public LoopbackDictation {
 protected:
  // Starts `tool` with the home's own settings; false (with a skip or a failure) when it
  // is not installed. xfsettingsd keeps its settings in xfconfd, on a session bus of its
  // own; both are started here, so that they end with the check.
  bool startTool(Tool tool) {
    const char* command = tool == Tool::copyq ? "copyq" : tool == Tool::clipit ? "clipit" : "xfsettingsd";
    if (tool == Tool::none) return true;
    if (!onPath(command)) {
      if (underCI()) ADD_FAILURE() << command << " is missing (scripts/install-deps installs it)";
      std::cout << "[ skipped ] " << command << " is not installed\n";
      return false;
    }
    const std::string address = "unix:path=" + file("session-bus").string();
    const std::vector<std::string> environment{"DISPLAY=" + server_.display(), "HOME=" + home_.dir.path().string(),
                                               "XDG_CONFIG_HOME=" + file("tool-config").string(),
                                               "DBUS_SESSION_BUS_ADDRESS=" + address, "NO_AT_BRIDGE=1",
                                               "QT_QPA_PLATFORM=xcb"};
    if (!bus_.running()) {
      fs::remove(file("session-bus"));
      bus_ = ChildProcess::spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address});
      EXPECT_TRUE(waitFor([&] { return fs::exists(file("session-bus")); }));
    }
    switch (tool) {
      case Tool::copyq: tools_.push_back(ChildProcess::spawn({"copyq"}, environment)); break;
      case Tool::clipit: {
        tools_.push_back(ChildProcess::spawn({"clipit"}, environment));
        // Debian's clipit opens a dialog that it is deprecated, which takes the focus when it
        // comes; a dictation's text would wait for the user there. The user closes it first.
        if (waitFor([&] { return !tree_.viewable("Zenity").empty(); }, 10s)) {
          for (const auto& found : tree_.viewable("Zenity")) tree_.askToClose(found.window);
          EXPECT_TRUE(waitFor([&] { return tree_.viewable("Zenity").empty(); })) << "clipit's dialog stays";
        }
        break;
      }
      case Tool::xfsettingsd: {
        const char* xfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";
        if (fs::exists(xfconfd)) tools_.push_back(ChildProcess::spawn({xfconfd}, environment));
        tools_.push_back(ChildProcess::spawn({"xfsettingsd", "--no-daemon", "--disable-wm-check"}, environment));
        EXPECT_TRUE(waitFor([&] { return selectionOwner("CLIPBOARD_MANAGER") != XCB_NONE; }, 20s))
            << "xfsettingsd never took CLIPBOARD_MANAGER";
        break;
      }
      case Tool::none: break;
    }
    return true;
  }
  void stopTools() {
    tools_.clear();
    bus_ = ChildProcess();
  }

  // The user copies: the peer offering kUsersCopy with a picture and a file reference.
  ChildProcess userCopies(const std::string& text = kUsersCopy) {
    ChildProcess owner = ChildProcess::spawn({clipboardPeer(), "own", text}, environment());
    EXPECT_TRUE(waitFor([&] { return clipboardText("text/plain;charset=utf-8") == text; })) << "the copy never came";
    return owner;
  }
  // The types of the peer's "own" clipboard, with their bytes.
  static std::vector<std::pair<std::string, std::string>> ownTypes() {
    return {{"text/plain;charset=utf-8", kUsersCopy},
            {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17)},
            {"text/uri-list", "file:///tmp/holiday.png\r\n"}};
  }

  // A dictation pasted into a new editor; the user's clipboard given back.
  void dictateIntoEditor() {
    ChildProcess editor;
    fs::remove(file("editor.txt"));
    fs::remove(file("editor.txt.ready"));
    startEditor(editor, "editor.txt", 0);
    dictate();
    ASSERT_TRUE(waitFor([&] { return contents("editor.txt") == kSentence; }, 30s))
        << "pasted \"" << contents("editor.txt") << "\"\n" << program_->err();
  }

  // Ends the program as Quit does; its exit status.
  std::optional<int> quit() {
    program_->signal(SIGTERM);
    return program_->wait(30s);
  }
  // The user copies anew, which ends the keeper; the copy's owner.
  ChildProcess endKeeper(pid_t keeper, const std::string& copied = "copied after Quit") {
    ChildProcess copy = userCopies(copied);
    EXPECT_TRUE(waitFor([&] { return processEnded(keeper); })) << "the keeper outlived the user's copy";
    return copy;
  }
  // The keeper the program's log names; none.
  std::optional<pid_t> keeper() {
    const std::string err = program_ ? program_->err() : std::string();
    const std::string before = "the clipboard outlives the program: process ";
    const auto at = err.rfind(before);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<pid_t>(std::stol(err.substr(at + before.size())));
  }

  // Whether the window still exists.
  bool exists(xcb_window_t window) {
    xcb_connection_t* c = tree_.connection();
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    free(reply);
    return reply != nullptr;
  }

  ChildProcess bus_;
  std::vector<ChildProcess> tools_;
};

// Without a manager, or beside copyq and clipit, which own no CLIPBOARD_MANAGER: every
// type of the user's clipboard outlives the program, served by the keeper, whose end
// comes with the user's next copy.
TEST_F(QuitClipboard, TheUsersClipboardOutlivesTheProgramWhereNoManagerTakesIt) {
  for (const Tool tool : {Tool::none, Tool::copyq, Tool::clipit}) {
    SCOPED_TRACE(nameOf(tool));
    if (!program_) startLoopbackProgram({});
    ChildProcess owner = userCopies();
    if (!startTool(tool)) continue;
    dictateIntoEditor();
    ASSERT_TRUE(waitFor([&] { return clipboardText("text/plain;charset=utf-8") == kUsersCopy; }))
        << "the user's clipboard is not back\n" << program_->err();
    owner.kill();  // the application the user copied from is closed
    EXPECT_EQ(quit(), 0) << program_->err();
    for (const auto& [type, bytes] : ownTypes()) {
      EXPECT_EQ(clipboardText(type), bytes) << type << " did not outlive the program";
    }
    const auto pid = keeper();
    ASSERT_TRUE(pid.has_value()) << program_->err();
    const xcb_window_t kept = selectionOwner("CLIPBOARD");
    ChildProcess copy = endKeeper(*pid);
    EXPECT_TRUE(waitFor([&] { return !exists(kept); })) << "the keeper's window outlived it";
    program_.reset();
    stopTools();
  }
}

// The user selected words (PRIMARY), then dictated into an xterm, whose Shift+Insert
// pastes PRIMARY: the program served PRIMARY for that paste and gave the selection back.
// At Quit, with the selecting application closed, PRIMARY is still the user's selected
// words, not empty and not the dictation.
TEST_F(QuitClipboard, TheUsersSelectionOutlivesTheProgramAfterADictationIntoAnXterm) {
  for (const char* program : {"xterm", "xclip"}) {
    if (!onPath(program)) {
      if (underCI()) FAIL() << program << " is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << program << " is not installed";
    }
  }
  constexpr const char* kSelected = "words the user selected";
  const auto primaryText = [&] {
    fs::remove(file("primary.txt"));
    ChildProcess reader = ChildProcess::spawn(
        {"sh", "-c", "xclip -o -selection primary > '" + file("primary.txt").string() + "'"}, environment());
    reader.wait(10s);
    return contents("primary.txt");
  };
  writeFile(file("selected.txt"), kSelected);
  ChildProcess selection =
      ChildProcess::spawn({"xclip", "-quiet", "-selection", "primary", "-i", file("selected.txt").string()}, environment());
  ASSERT_TRUE(waitFor([&] { return primaryText() == kSelected; })) << "the selection never came";
  ChildProcess xterm = startXterm("xterm.txt");
  dictate();
  ASSERT_TRUE(waitFor([&] { return contents("xterm.txt") == kSentence; }, 30s))
      << "cat got \"" << contents("xterm.txt") << "\"\n" << program_->err();
  ASSERT_TRUE(waitFor([&] { return primaryText() == kSelected; }, 10s))
      << "PRIMARY holds \"" << primaryText() << "\"\n" << program_->err();
  selection.kill();  // the application the user selected in is closed
  EXPECT_EQ(quit(), 0) << program_->err();
  EXPECT_EQ(primaryText(), kSelected) << program_->err();
}

// Too large for a manager to take within the end's wait: kept whole by the keeper, beside
// xfsettingsd too; a small clipboard xfsettingsd takes whole, with no keeper.
TEST_F(QuitClipboard, WhatAManagerCannotTakeWholeIsKeptWhole) {
  std::string text;
  while (text.size() < (80u << 20)) text += "Eighty megabytes of the user's own words, copied from a log. ";
  writeFile(file("large.txt"), text);
  writeFile(file("own.txt"), kUsersCopy);
  writeFile(file("own.png"), std::string(12u << 20, '\x5a'));
  writeFile(file("own.bmp"), std::string(12u << 20, '\x42'));
  writeFile(file("own.tiff"), std::string(12u << 20, '\x49'));
  const std::vector<std::string> pictures{"UTF8_STRING=" + file("own.txt").string(),
                                          "image/png=" + file("own.png").string(),
                                          "image/bmp=" + file("own.bmp").string(),
                                          "image/tiff=" + file("own.tiff").string()};
  if (!onPath("xclip")) {
    if (underCI()) FAIL() << "xclip is missing (scripts/install-deps installs it)";
    GTEST_SKIP() << "xclip is not installed";
  }
  const std::string large = "UTF8_STRING=" + file("large.txt").string();
  const struct {
    const char* name;
    Tool tool;
    std::vector<std::string> types;  // TYPE=FILE of the user's clipboard
    bool keeper;
  } cases[] = {
      {"an 80 MB text, no manager", Tool::none, {large}, true},
      {"an 80 MB text beside xfsettingsd", Tool::xfsettingsd, {large}, true},
      {"words and 36 MB of pictures beside xfsettingsd", Tool::xfsettingsd, pictures, true},
      {"words beside xfsettingsd", Tool::xfsettingsd, {"UTF8_STRING=" + file("own.txt").string()}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!program_) startLoopbackProgram({});
    // The 80 MB come from xclip, which sends them incrementally, as a real copy would; the
    // clipboard peer sends each type in one piece, which the X server takes up to 16 MB.
    ChildProcess owner;
    if (c.types.front() == large) {
      owner = ChildProcess::spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i",
                                   file("large.txt").string()},
                                  environment());
      ASSERT_TRUE(waitFor([&] { return clipboardText().size() == text.size(); }, 30s)) << "xclip never offered the text";
    } else {
      std::vector<std::string> arguments{"own-files", "0", file("owner").string()};
      arguments.insert(arguments.end(), c.types.begin(), c.types.end());
      owner = startClipboardPeer(arguments, "owner");
    }
    if (!startTool(c.tool)) continue;
    dictateIntoEditor();
    owner.kill();
    EXPECT_EQ(quit(), 0) << program_->err();
    EXPECT_EQ(keeper().has_value(), c.keeper) << program_->err();
    if (!c.keeper) {
      EXPECT_TRUE(logged("the clipboard was handed to the clipboard manager")) << program_->err();
    }
    for (const std::string& type : c.types) {
      const auto equals = type.find('=');
      const std::string name = type.substr(0, equals), expected = readFile(type.substr(equals + 1));
      std::string got;
      EXPECT_TRUE(waitFor([&] { return (got = clipboardText(name)).size() == expected.size(); }))
          << name << ": " << got.size() << " bytes of " << expected.size();
      EXPECT_TRUE(got == expected) << name << " is not kept byte for byte";
    }
    if (const auto pid = keeper()) endKeeper(*pid);
    program_.reset();
    stopTools();
  }
}

// The window is busy when Quit comes, and asks 6 s after its Ctrl+V: the program waits
// out the paste's deadline, and the keeper hands the window its dictation, beside
// xfsettingsd too; anyone else gets the user's clipboard before and after.
TEST_F(QuitClipboard, AWindowBusyWhenQuitComesGetsItsDictationFromTheKeeper) {
  for (const Tool tool : {Tool::none, Tool::xfsettingsd}) {
    SCOPED_TRACE(nameOf(tool));
    if (!program_) startLoopbackProgram({});
    ChildProcess owner = userCopies();
    if (!startTool(tool)) continue;
    fs::remove(file("busy.txt"));
    fs::remove(file("busy.txt.ready"));
    fs::remove(file("busy.txt.pressed"));
    ChildProcess busy = ChildProcess::spawn(
        {"wish", KESTROVA_SOURCE_DIR "/tests/e2e/dictation/peers/busy_tk_target.tcl", "-name", kKnownBusyClass,
         file("busy.txt").string(), "6"},
        environment());
    ASSERT_TRUE(waitFor([&] { return fs::exists(file("busy.txt.ready")); }, 20s)) << "the Tk field never had the focus";
    becomesActive("Libreoffice-writer");  // Tk capitalises the name for the class
    dictate();
    // The field has its Ctrl+V; Quit comes right after.
    ASSERT_TRUE(waitFor([&] { return fs::exists(file("busy.txt.pressed")); }, 20s)) << program_->err();
    owner.kill();
    EXPECT_EQ(quit(), 0) << program_->err();
    EXPECT_EQ(clipboardText("text/plain;charset=utf-8"), kUsersCopy) << "another client reads the dictation";
    EXPECT_TRUE(waitFor([&] { return contents("busy.txt") == kSentence; }, 20s))
        << "the busy field pasted \"" << contents("busy.txt") << "\"\n" << program_->err();
    EXPECT_EQ(clipboardText("text/plain;charset=utf-8"), kUsersCopy);
    const auto pid = keeper();
    EXPECT_TRUE(pid.has_value()) << program_->err();
    if (pid) endKeeper(*pid);
    program_.reset();
    stopTools();
  }
}

// A new start finds the keeper's clipboard like any other, leaves the keeper alone until
// a dictation takes the clipboard, gives the clipboard back whole, and keeps it at Quit.
TEST_F(QuitClipboard, ANewStartReadsTheKeepersClipboardLikeAnyOwners) {
  {
    ChildProcess owner = userCopies();
    dictateIntoEditor();
    owner.kill();
  }
  EXPECT_EQ(quit(), 0) << program_->err();
  EXPECT_EQ(clipboardText("text/plain;charset=utf-8"), kUsersCopy) << "the user's clipboard did not outlive the program";
  const auto first = keeper();
  ASSERT_TRUE(first.has_value()) << program_->err();
  const xcb_window_t kept = selectionOwner("CLIPBOARD");
  program_.reset();

  startLoopbackProgram({});
  EXPECT_FALSE(processEnded(*first)) << "the new start ended the keeper";
  EXPECT_EQ(selectionOwner("CLIPBOARD"), kept);
  dictateIntoEditor();
  for (const auto& [type, bytes] : ownTypes()) {
    EXPECT_TRUE(waitFor([&] { return clipboardText(type) == bytes; })) << type << " did not come back whole";
  }
  EXPECT_TRUE(waitFor([&] { return processEnded(*first); })) << "the first keeper serves nothing but runs on";
  EXPECT_EQ(quit(), 0) << program_->err();
  const auto second = keeper();
  ASSERT_TRUE(second.has_value()) << program_->err();
  EXPECT_NE(*second, *first);
  for (const auto& [type, bytes] : ownTypes()) EXPECT_EQ(clipboardText(type), bytes) << type;
}

}  // namespace
}  // namespace kestrova
