// A remote desktop's viewer in front of the user (xtigervncviewer, full screen), its remote
// side a private VNC server of the check's own with a Tk field or a bash there, beside the
// user's clipboard holding a password and the remote side's own holding a secret of its
// own. What is at the far end of a viewer is unknown (its paste key, the clipboard it
// pastes, whether a Return runs a line): a viewer known by its class gets its texts typed
// from the first take, neither machine's clipboard changes, and a line break is never
// typed as Return there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "dictation_rig.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using namespace std::chrono_literals;

constexpr const char* kPassword = "my-secret-password";
constexpr const char* kRemoteSecret = "the-remote-users-secret";
constexpr const char* kLinesRefused =
    "Not typed into the remote desktop, which would run each line in a remote terminal \u2014 dictate it one line at "
    "a time";
constexpr std::uint32_t kReturn = 0xff0d;

// A Tk field that writes what it holds to the file named first whenever it changes.
constexpr const char* kRemoteField =
    "lassign $argv out\nwm title . {Remote field}\nentry .e -width 60 -textvariable held\n"
    "pack .e -padx 20 -pady 20\n"
    "proc save {args} { set f [open $::out.part w]; fconfigure $f -encoding utf-8;"
    " puts -nonewline $f $::held; close $f; file rename -force $::out.part $::out }\n"
    "trace add variable held write save\nset held {}\nfocus -force .e\n";

class RemoteDesktop : public LoopbackDictation {
 protected:
  void TearDown() override {
    // The viewer goes before the server it shows.
    viewer_.reset();
    field_.reset();
    remoteOwner_.reset();
    remote_.reset();
    vnc_.reset();
    LoopbackDictation::TearDown();
  }

  // The user's clipboard: another client offering the password as text.
  ChildProcess ownPassword() {
    writeFile(file("password.txt"), kPassword);
    const std::string text = file("password.txt").string();
    ChildProcess owner = startClipboardPeer({"own-files", "0", file("owner.txt").string(), "UTF8_STRING=" + text,
                                             "text/plain;charset=utf-8=" + text, "text/plain=" + text,
                                             "STRING=" + text},
                                            "owner.txt");
    EXPECT_TRUE(waitFor([&] { return clipboardText() == kPassword; })) << "the user's clipboard never came";
    return owner;
  }

  // A free display number for the remote side.
  static int freeDisplay() {
    for (int n = 300 + ::getpid() % 200;; ++n) {
      if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        return n;
    }
  }

  // The remote side: `server` "tigervnc" (Xtigervnc, which keeps both clipboards in step)
  // or "x11vnc" (over an Xvfb of its own; it takes no clipboard from the viewer), with the
  // Tk field focused there (or, with `bash`, an xterm running bash, focused), and the remote
  // user's secret on its clipboard; then the viewer in full screen, the active window.
  bool startRemote(const std::string& server, bool bash = false) {
    const int display = freeDisplay();
    const std::string name = ":" + std::to_string(display), port = std::to_string(20000 + display);
    if (server == "tigervnc") {
      remote_.emplace(ChildProcess::spawn({"Xtigervnc", name, "-SecurityTypes", "None", "-localhost", "-rfbport", port,
                                           "-geometry", "1024x700", "-depth", "24"},
                                          {}));
    } else {
      remote_.emplace(ChildProcess::spawn({"Xvfb", name, "-screen", "0", "1024x700x24", "-nolisten", "tcp"}, {}));
    }
    if (!waitFor([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(display)); }, 30s)) return false;
    if (server == "x11vnc") {
      vnc_.emplace(ChildProcess::spawn(
          {"x11vnc", "-display", name, "-localhost", "-nopw", "-forever", "-shared", "-rfbport", port}, {}));
    }
    remoteDisplay_ = name;
    if (bash) {
      // Focused once mapped: no window manager runs there.
      field_.emplace(ChildProcess::spawn(
          {"xterm", "-geometry", "80x24+0+0", "-e", "bash", "--norc", "-c",
           "xdotool search --sync --onlyvisible --class XTerm windowfocus && touch '" + file("remote.txt").string() +
               "' && exec bash --norc -i"},
          {"DISPLAY=" + name, "HOME=" + file("").string(), "PS1=$ "}));
    } else {
      writeFile(file("field.tcl"), kRemoteField);
      field_.emplace(ChildProcess::spawn({"wish", file("field.tcl").string(), file("remote.txt").string()},
                                         {"DISPLAY=" + name}));
    }
    if (!waitFor([&] { return fs::exists(file("remote.txt")); }, 30s)) return false;
    // The remote user's own clipboard.
    writeFile(file("remote-secret.txt"), kRemoteSecret);
    fs::remove(file("remote-owner.txt.ready"));
    remoteOwner_.emplace(ChildProcess::spawn({clipboardPeer(), "own-files", "0", file("remote-owner.txt").string(),
                                              "UTF8_STRING=" + file("remote-secret.txt").string(),
                                              "STRING=" + file("remote-secret.txt").string()},
                                             {"DISPLAY=" + name}));
    if (!waitFor([&] { return fs::exists(file("remote-owner.txt.ready")); })) return false;
    // The server listens once it has started; the viewer tries again until it connects.
    const auto connected = [&] {
      viewer_.emplace(ChildProcess::spawn(
          {"xtigervncviewer", "-SecurityTypes", "None", "-FullScreen", "localhost::" + port}, environment()));
      return waitFor([&] { return !tree_.viewable("TigerVNC Viewer").empty(); }, 10s);
    };
    for (int tries = 0; tries < 5 && !connected(); ++tries) std::this_thread::sleep_for(1s);
    return becomesActive("TigerVNC Viewer") != XCB_NONE;
  }

  std::string notice() { return indicator().value("baseTitle", ""); }

  // The remote side's clipboard text as a client there reads it now.
  std::string remoteClipboardText() {
    const fs::path out = file("remote-clipboard.txt");
    fs::remove(out);
    ChildProcess reader = ChildProcess::spawn({KESTROVA_PASTE_PEER, "read", out.string(), "UTF8_STRING"},
                                              {"DISPLAY=" + remoteDisplay_});
    reader.wait(10s);
    return fs::exists(out) ? readFile(out) : std::string();
  }

  // Each remote clipboard's text as its user left it.
  void expectBothClipboardsUntouched() {
    EXPECT_EQ(clipboardText(), kPassword) << "the local user's clipboard changed";
    EXPECT_EQ(remoteClipboardText(), kRemoteSecret) << "the remote user's clipboard changed";
  }

  // The user presses a key, as a keyboard would.
  void press(std::uint32_t keysym) {
    input_.tap(input_.keycodeFor(keysym));
    input_.sync();
  }

  void expectUnknownViewerTyped(const std::string& server);

  std::string remoteDisplay_;
  std::optional<ChildProcess> remote_, vnc_, field_, viewer_, remoteOwner_;
};

// Each take is typed into the viewer from the first one, set apart as between takes; a
// text too long to type there is refused at once, with a way out. Neither the local nor
// the remote user's clipboard changes, and the local password never reaches the far end.
TEST_F(RemoteDesktop, AViewerGetsItsTextsTypedFromTheFirstTakeAndNeitherClipboardChanges) {
  for (const char* program : {"Xtigervnc", "xtigervncviewer", "wish"}) {
    if (!onPath(program)) {
      if (underCI()) FAIL() << program << " is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << program << " is not installed";
    }
  }
  ChildProcess owner = ownPassword();
  ASSERT_TRUE(startRemote("tigervnc")) << "the remote desktop never came up";
  answerWith("Into the remote desktop.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return contents("remote.txt") == "Into the remote desktop."; }, 30s))
      << "the remote field holds \"" << contents("remote.txt") << "\"\n" << program_->err();
  answerWith("And once more.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return contents("remote.txt") == "Into the remote desktop. And once more."; }, 30s))
      << "the remote field holds \"" << contents("remote.txt") << "\"\n" << program_->err();
  EXPECT_FALSE(logged("posted into window")) << "a paste keystroke went to the viewer\n" << program_->err();
  expectBothClipboardsUntouched();

  // A text too long to type cannot be typed there: said so. It stays with Paste Previous
  // Dictation, which, chosen in the viewer, says so again and types nothing there (chosen
  // in a local window, it goes there).
  const std::string typed = contents("remote.txt");
  std::string tooLong;
  while (tooLong.size() <= 2000) tooLong += "Word after word. ";
  tooLong.pop_back();
  answerWith(tooLong);
  dictate();
  // Counted with the space that sets it apart from the text typed before it.
  const auto toldTooLong = [&] {
    const std::string told = notice();
    return told.starts_with("Texts are typed into a remote desktop and the text is too long to type (") &&
           told.ends_with(" characters, at most 2000) \u2014 dictate it there in shorter parts");
  };
  EXPECT_TRUE(waitFor(toldTooLong, 30s)) << notice() << "\n" << program_->err();
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Paste Previous Dictation"), "ok");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(contents("remote.txt"), typed);
  // The refusal typed nothing: the next take is set apart from the last one that went in.
  answerWith("After the refusal.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return contents("remote.txt") == typed + " After the refusal."; }, 30s))
      << "the remote field holds \"" << contents("remote.txt") << "\"\n" << program_->err();
}

// A bash in the remote desktop (x11vnc, whose remote side keeps a clipboard of its own): a
// take with a line break is refused with its reason, and no line of it runs; it stays with
// Paste Previous Dictation, which, chosen by the user in the viewer, types it as asked, its
// line break as Return. A take of one line is typed from the first take, without a Return,
// and runs only when the user presses Return.
TEST_F(RemoteDesktop, ALineBreakIsTypedAsReturnIntoAViewerOnlyAtTheUsersRequest) {
  for (const char* program : {"x11vnc", "xtigervncviewer", "xterm", "xdotool"}) {
    if (!onPath(program)) {
      if (underCI()) FAIL() << program << " is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << program << " is not installed";
    }
  }
  ChildProcess owner = ownPassword();
  ASSERT_TRUE(startRemote("x11vnc", true)) << "the remote desktop never came up";
  const std::string first = file("ran-first").string(), second = file("ran-second").string(),
                    single = file("ran-single").string();
  answerWith("touch " + first + "\ntouch " + second);
  dictate();
  EXPECT_TRUE(waitFor([&] { return notice() == kLinesRefused; }, 30s)) << notice() << "\n" << program_->err();
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(fs::exists(first) || fs::exists(second)) << "a dictated line ran in the remote terminal";
  // Its row says why it was refused.
  EXPECT_NE(controlRequest(home_.control().string(), "menu").find("Paste Previous Dictation (refused: it has line breaks)"),
            std::string::npos)
      << controlRequest(home_.control().string(), "menu");

  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Paste Previous Dictation"), "ok");
  EXPECT_TRUE(waitFor([&] { return fs::exists(first); }, 30s))
      << "Paste Previous Dictation did not type the text\n" << program_->err();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(second)) << "the last line ran without the user's Return";
  press(kReturn);
  EXPECT_TRUE(waitFor([&] { return fs::exists(second); }, 10s)) << program_->err();

  answerWith("touch " + single);
  dictate();
  ASSERT_TRUE(waitFor([&] { return logged("the text was typed"); }, 30s)) << program_->err();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(single)) << "the typed line ran without the user's Return";
  press(kReturn);
  EXPECT_TRUE(waitFor([&] { return fs::exists(single); }, 10s))
      << "the typed line never reached the remote bash whole\n" << program_->err();
  expectBothClipboardsUntouched();
}

// A viewer the program does not know by its class (xtigervncviewer under another class),
// met for the first time: it asks for the text as the clipboard changes hands, before any
// paste keystroke, to carry it to its remote side. That read is refused and the text is
// typed, told as arrived, and so are the texts after it, set apart; whether the remote
// side takes the clipboard (Xtigervnc) or keeps its own (x11vnc), neither the dictation
// nor the local user's password reaches the remote clipboard or field.
void RemoteDesktop::expectUnknownViewerTyped(const std::string& server) {
  for (const char* program : {server == "tigervnc" ? "Xtigervnc" : "x11vnc", "xtigervncviewer", "wish", "xdotool"}) {
    if (!onPath(program)) {
      if (underCI()) FAIL() << program << " is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << program << " is not installed";
    }
  }
  ChildProcess owner = ownPassword();
  ASSERT_TRUE(startRemote(server)) << "the remote desktop never came up";
  const xcb_window_t viewer = becomesActive("TigerVNC Viewer");
  ChildProcess rename = ChildProcess::spawn(
      {"xdotool", "set_window", "--class", "Farviewer", "--classname", "farviewer", std::to_string(viewer)},
      environment());
  ASSERT_EQ(rename.wait(10s), 0);
  answerWith("Into the remote desktop.");
  dictate();
  ASSERT_TRUE(waitFor([&] { return logged("the text was typed"); }, 30s)) << program_->err();
  EXPECT_TRUE(waitFor([&] { return contents("remote.txt") == "Into the remote desktop."; }, 10s))
      << "the remote field holds \"" << contents("remote.txt") << "\"\n" << program_->err();
  answerWith("And once more.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return contents("remote.txt") == "Into the remote desktop. And once more."; }, 30s))
      << "the remote field holds \"" << contents("remote.txt") << "\"\n" << program_->err();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(contents("remote.txt"), "Into the remote desktop. And once more.");
  EXPECT_FALSE(logged("posted into window")) << "a paste keystroke went to the viewer\n" << program_->err();
  EXPECT_FALSE(logged("it may not have arrived")) << program_->err();
  EXPECT_EQ(clipboardText(), kPassword) << "the local user's clipboard changed";
  const std::string remote = remoteClipboardText();
  EXPECT_TRUE(remote.find("remote desktop") == std::string::npos && remote != kPassword)
      << "the remote clipboard holds \"" << remote << "\"";
}

TEST_F(RemoteDesktop, AViewerNotKnownByItsClassGetsItsFirstTextTypedAgainstXtigervnc) {
  expectUnknownViewerTyped("tigervnc");
}

TEST_F(RemoteDesktop, AViewerNotKnownByItsClassGetsItsFirstTextTypedAgainstX11vnc) {
  expectUnknownViewerTyped("x11vnc");
}

}  // namespace
}  // namespace kestrova
