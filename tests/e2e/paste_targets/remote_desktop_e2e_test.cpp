// A remote desktop's viewer in front of the user (xtigervncviewer, full screen), its remote
// side a private VNC server of the check's own with a Tk field there, beside the user's
// clipboard holding a password. The viewer reads the local clipboard through a window of
// its own, naming the time the selection changed hands: it is the take's application, and
// it gets the dictation, never the user's clipboard. A remote side that keeps a clipboard
// of its own (x11vnc) pastes that one: the take is told as not arrived, and the viewer's
// next texts are typed.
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
constexpr const char* kTypedNext =
    "The window pasted a clipboard of its own \u2014 its next texts are typed; Paste Previous Dictation has this one";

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
  // Tk field focused there; then the viewer in full screen, the active window.
  bool startRemote(const std::string& server) {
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
    writeFile(file("field.tcl"), kRemoteField);
    field_.emplace(ChildProcess::spawn({"wish", file("field.tcl").string(), file("remote.txt").string()},
                                       {"DISPLAY=" + name}));
    if (!waitFor([&] { return fs::exists(file("remote.txt")); }, 30s)) return false;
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

  std::optional<ChildProcess> remote_, vnc_, field_, viewer_;
};

// Xtigervnc fetches the viewer's clipboard once a client on its side pastes: the viewer then
// reads the local clipboard naming the time the selection changed hands, before the
// keystroke. That read is the take's application's and gets the dictation, each take in
// turn; the user's password never reaches the remote side.
TEST_F(RemoteDesktop, AViewerOfATigerVncServerGetsEachTakeNeverTheUsersClipboard) {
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
  EXPECT_EQ(contents("remote.txt").find(kPassword), std::string::npos);
  EXPECT_EQ(clipboardText(), kPassword) << "the user's clipboard is everyone's here";
}

// x11vnc takes no clipboard from the viewer: the viewer hands the dictation on as the
// selection changes hands and fetches nothing for the paste, whose keystroke pastes the
// remote side's own clipboard. That take is told so, and the viewer's next texts are typed.
TEST_F(RemoteDesktop, AViewerWhoseRemoteSideKeepsItsOwnClipboardGetsItsNextTextsTyped) {
  for (const char* program : {"x11vnc", "xtigervncviewer", "wish"}) {
    if (!onPath(program)) {
      if (underCI()) FAIL() << program << " is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << program << " is not installed";
    }
  }
  ChildProcess owner = ownPassword();
  ASSERT_TRUE(startRemote("x11vnc")) << "the remote desktop never came up";
  answerWith("Into a remote side of its own.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return notice() == kTypedNext; }, 30s)) << notice() << "\n" << program_->err();
  EXPECT_EQ(contents("remote.txt").find(kPassword), std::string::npos) << contents("remote.txt");
  const std::string before = contents("remote.txt");
  answerWith("typed now");
  dictate();
  // Typed as the first text there: the take before it did not arrive, nothing to set apart.
  EXPECT_TRUE(waitFor([&] { return contents("remote.txt") == before + "typed now"; }, 30s))
      << "the remote field holds \"" << contents("remote.txt") << "\"\n" << program_->err();
  // The viewer takes the local clipboard itself once x11vnc sends the remote side's own; the
  // password never went to the remote side.
  EXPECT_EQ(contents("remote.txt").find(kPassword), std::string::npos) << contents("remote.txt");

  // A text too long to type cannot go in there by any way: said so, and the tray does not
  // offer Paste Previous Dictation for it.
  const std::string typed = contents("remote.txt");
  std::string tooLong;
  while (tooLong.size() <= 2000) tooLong += "Word after word. ";
  tooLong.pop_back();
  answerWith(tooLong);
  dictate();
  // Counted with the space that sets it apart from the text typed before it.
  const auto toldTooLong = [&] {
    const std::string told = notice();
    return told.starts_with("The window pastes a clipboard of its own and the text is too long to type (") &&
           told.ends_with(" characters, at most 2000) \u2014 dictate it there in shorter parts");
  };
  EXPECT_TRUE(waitFor(toldTooLong, 30s)) << notice() << "\n" << program_->err();
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Paste Previous Dictation"), "error: disabled");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(contents("remote.txt"), typed);
}

}  // namespace
}  // namespace kestrova
