// Dictated text beside the other clients of the clipboard, on a private desktop and sound
// server with the loopback HTTP engine: a clipboard manager that fetches every new owner's
// text at once (parcellite, and one of the test's own that also takes the clipboard over),
// a target that asks for the text 300 ms after the keystroke or 7 s later (while the user
// copies something else), two takes in a row into a busy window and another, a slow or
// silent owner of the user's clipboard, a requestor that never finishes, and a target
// closed mid-take whose window id a new client gets. The sentence arrives once and only in
// its window, and the user's clipboard comes back; where the text cannot be placed it stays
// on the clipboard with a notice.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "dictation_rig.h"
#include "kit/stt/text_inserting.h"
#include "kit/support/clock.h"
#include "platform/image/png_encoder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kUsersCopy = "the user's own words";
constexpr const char* kLeftNotice = "Couldn't reach the window \u2014 the text is on the clipboard";

class DictationClipboard : public LoopbackDictation {
 protected:
  // The user's clipboard: another client offering kUsersCopy (as plain UTF-8 text, with a
  // picture and a file reference), noting in `log` each format it is asked for.
  ChildProcess ownClipboard(const std::string& log = "owner-requests.txt") {
    ChildProcess owner = ChildProcess::spawn({clipboardPeer(), "own", kUsersCopy, file(log).string()}, environment());
    EXPECT_TRUE(waitFor([&] { return clipboardText("text/plain;charset=utf-8") == kUsersCopy; }))
        << "the user's clipboard never came";
    return owner;
  }

  std::string notice() {
    return controlJson(home_.control(), "indicator").value_or(json::object()).value("baseTitle", "");
  }
};

TEST_F(DictationClipboard, ParcelliteRunsBesideALateTargetAndTheUsersClipboardComesBack) {
  if (!onPath("parcellite")) {
    if (underCI()) FAIL() << "parcellite is missing (scripts/install-deps installs it)";
    GTEST_SKIP() << "parcellite is not installed";
  }
  ChildProcess owner = ownClipboard();
  ChildProcess manager =
      ChildProcess::spawn({"parcellite", "--no-icon"}, {"DISPLAY=" + server_.display(), "HOME=" + home_.dir.path().string()});
  // It fetches a new owner's text at once: the owner is asked for its text without any
  // paste.
  ASSERT_TRUE(waitFor([&] { return contents("owner-requests.txt").find("UTF8_STRING") != std::string::npos; }, 20s))
      << "parcellite never fetched the clipboard";
  {
    SCOPED_TRACE("an editor that asks 300 ms after Ctrl+V");
    ChildProcess editor;
    startEditor(editor, "editor.txt", 300);
    dictate();
    EXPECT_TRUE(waitFor([&] { return contents("editor.txt") == kSentence; }, 20s))
        << "pasted \"" << contents("editor.txt") << "\"\n" << program_->err();
    EXPECT_TRUE(waitFor([&] { return clipboardText("text/plain;charset=utf-8") == kUsersCopy; }))
        << "the user's clipboard is not back";
    EXPECT_EQ(contents("editor.txt"), kSentence) << "pasted once";
  }
  {
    SCOPED_TRACE("an xterm, which pastes PRIMARY");
    ChildProcess xterm = startXterm("xterm.txt");
    dictate();
    EXPECT_TRUE(waitFor([&] { return contents("xterm.txt") == kSentence; }, 20s))
        << "cat got \"" << contents("xterm.txt") << "\"\n" << program_->err();
    EXPECT_TRUE(waitFor([&] { return clipboardText("text/plain;charset=utf-8") == kUsersCopy; }))
        << "the user's clipboard is not back";
  }
}

// Windows of an application the program knows (LibreOffice busy loading): one of a class no
// table knows is given up 2 s after its keystroke (the paste targets' checks).
TEST_F(DictationClipboard, ATargetSlowerThanTheDeadlineGetsTheDictationAndNobodyElseEverDoes) {
  // A clipboard manager that fetches every new owner's text, and the user's clipboard.
  ChildProcess manager = startClipboardPeer({"manager", file("fetched.txt").string()}, "fetched.txt");
  writeFile(file("own.txt"), kUsersCopy);
  writeFile(file("copied.txt"), "words copied meanwhile");
  const struct {
    const char* name;
    bool tk;
    bool copiesMeanwhile;  // the user copies other words while the field is busy
  } cases[] = {
      {"a client that asks for UTF8_STRING", false, false},
      {"a Tk field, whose paste asks for STRING", true, false},
      {"a Tk field, the user copying meanwhile", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool tk = c.tk;
    ChildProcess owner =
        startClipboardPeer({"own-files", "0", file("owner").string(), "UTF8_STRING=" + file("own.txt").string()}, "owner");
    ASSERT_TRUE(waitFor([&] { return contents("fetched.txt").find(kUsersCopy) != std::string::npos; }));
    const std::string name = tk ? "tk.txt" : "editor.txt";
    fs::remove(file(name));
    fs::remove(file(name + ".ready"));
    ChildProcess editor;
    if (tk) {
      editor = ChildProcess::spawn({"wish", KESTROVA_SOURCE_DIR "/tests/e2e/dictation/peers/busy_tk_target.tcl",
                                    "-name", kKnownBusyClass, file(name).string(), "7"},
                                   environment());
      ASSERT_TRUE(waitFor([&] { return fs::exists(file(name + ".ready")); }, 20s)) << "the Tk field never had the focus";
      becomesActive("Libreoffice-writer");  // Tk capitalises the name for the class
    } else {
      startEditor(editor, name, 7000, kKnownBusyClass);
    }
    fs::remove(file(name + ".pressed"));
    dictate();
    // The window has its keystroke (the paste peer writes its mark as it asks).
    ASSERT_TRUE(waitFor([&] { return fs::exists(file(name + ".pressed")); }, 20s)) << program_->err();
    ChildProcess copier;
    if (c.copiesMeanwhile) {
      copier = startClipboardPeer(
          {"own-files", "0", file("copier").string(), "UTF8_STRING=" + file("copied.txt").string()}, "copier");
    }
    const std::string users = c.copiesMeanwhile ? "words copied meanwhile" : kUsersCopy;
    // Until the field asks, 7 s after its Ctrl+V, any other client reads the user's words.
    int reads = 0;
    while (contents(name).empty() && reads < 200) {
      EXPECT_EQ(clipboardText(), users) << "read " << reads;
      ++reads;
      std::this_thread::sleep_for(100ms);
    }
    std::cout << "[ figure ] " << reads << " reads by another client while the field waited\n";
    EXPECT_TRUE(waitFor([&] { return contents(name) == kSentence; }, 20s))
        << "pasted \"" << contents(name) << "\"\n" << program_->err();
    EXPECT_EQ(contents("fetched.txt").find(kSentence), std::string::npos) << "the manager's history has the dictation";
    EXPECT_EQ(clipboardText(), users);
    EXPECT_TRUE(waitFor([&] { return logged("fetched the dictated text after all"); })) << program_->err();
  }
}

// The second take starts while the first one's window is still busy: each window pastes its
// own sentence, the busy one too once it asks, and nobody else gets either.
TEST_F(DictationClipboard, TwoTakesInARowReachTheirOwnWindowsWhileTheFirstIsBusy) {
  ChildProcess owner = ownClipboard();
  ChildProcess busy = ChildProcess::spawn(
      {"wish", KESTROVA_SOURCE_DIR "/tests/e2e/dictation/peers/busy_tk_target.tcl", "-name", kKnownBusyClass,
       file("busy.txt").string(), "6"},
      environment());
  ASSERT_TRUE(waitFor([&] { return fs::exists(file("busy.txt.ready")); }, 20s)) << "the Tk field never had the focus";
  becomesActive("Libreoffice-writer");
  answerWith("Words for the busy field.");
  dictate();
  // The busy field has its Ctrl+V.
  ASSERT_TRUE(waitFor([&] { return fs::exists(file("busy.txt.pressed")); }, 20s)) << program_->err();
  ChildProcess editor;
  startEditor(editor, "editor.txt", 0);
  answerWith("Words for the editor.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return contents("editor.txt") == "Words for the editor."; }, 20s))
      << "the editor pasted \"" << contents("editor.txt") << "\"\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return contents("busy.txt") == "Words for the busy field."; }, 20s))
      << "the busy field pasted \"" << contents("busy.txt") << "\"\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return clipboardText("text/plain;charset=utf-8") == kUsersCopy; }))
      << "the user's clipboard is not back";
}

TEST_F(DictationClipboard, ASlowOwnerGetsEveryTypeBackOrIsLeftAloneAndTheTakeArrivesWithoutFreezing) {
  // The user's clipboard: text, HTML and a real picture.
  image::RGBImage drawn{48, 32, {}};
  for (int i = 0; i < drawn.width * drawn.height; ++i) {
    drawn.pixels.insert(drawn.pixels.end(), {static_cast<std::uint8_t>(i % 251), static_cast<std::uint8_t>(i / 7), 60});
  }
  const std::vector<std::pair<std::string, std::string>> types{
      {"UTF8_STRING", kUsersCopy}, {"text/html", "<i>the user's</i> own words"}, {"image/png", ""}};
  const auto png = image::encodePNG(drawn);
  ASSERT_TRUE(png);
  writeFile(file("own.png"), std::string(png->begin(), png->end()));
  writeFile(file("own.txt"), types[0].second);
  writeFile(file("own.html"), types[1].second);
  const struct {
    const char* name;
    const char* listDelay;
    const char* textDelay;
    const char* pictureDelay;
    bool givenBack;  // else the owner is left alone and the take is typed
    const char* logged;
  } cases[] = {
      {"a picture answered in 450 ms", "0", "0", "450", true, "the clipboard's owner answered slowly: image/png ("},
      {"every type and the list answered in 400 ms", "400", "400", "400", true,
       "the clipboard's owner answered slowly: UTF8_STRING ("},
      {"a picture never answered", "0", "0", "never", false,
       "the clipboard's owner did not hand over image/png in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess owner = startClipboardPeer({"own-files", c.listDelay, file("owner").string(),
                                             "UTF8_STRING=" + file("own.txt").string() + "@" + c.textDelay,
                                             "text/html=" + file("own.html").string() + "@" + c.textDelay,
                                             "image/png=" + file("own.png").string() + "@" + c.pictureDelay},
                                            "owner");
    const auto ownerWindow = static_cast<xcb_window_t>(std::stoul(contents("owner.ready")));
    ChildProcess editor;
    fs::remove(file("editor.txt"));
    fs::remove(file("editor.txt.ready"));
    startEditor(editor, "editor.txt", 0);
    // The main thread answers the control socket; it is asked every 50 ms during the take.
    std::atomic<bool> probing = true;
    std::atomic<long long> slowest = 0;
    std::thread probe([&] {
      while (probing) {
        const auto asked = std::chrono::steady_clock::now();
        controlRequest(home_.control().string(), "state");
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        slowest = std::max<long long>(slowest, took.count());
        std::this_thread::sleep_for(50ms);
      }
    });
    dictate();
    EXPECT_TRUE(waitFor([&] { return contents("editor.txt") == kSentence; }, 20s))
        << "got \"" << contents("editor.txt") << "\"\n" << program_->err();
    probing = false;
    probe.join();
    std::cout << "[ figure ] " << c.name << ": slowest main-thread answer during the take " << slowest << " ms\n";
    EXPECT_LT(slowest, 1000) << "the main thread waited for the slow owner";
    EXPECT_TRUE(loggedSoon(c.logged)) << program_->err();
    if (c.givenBack) {
      EXPECT_TRUE(waitFor([&] { return selectionOwner("CLIPBOARD") != ownerWindow; })) << "never replaced";
      for (const auto& [type, bytes] : types) {
        const std::string expected = type == "image/png" ? contents("own.png") : bytes;
        EXPECT_TRUE(waitFor([&] { return clipboardText(type) == expected; })) << type << " is not offered again whole";
      }
    } else {
      EXPECT_TRUE(waitFor([&] { return logged("the text was typed, the clipboard left alone"); })) << program_->err();
      EXPECT_EQ(selectionOwner("CLIPBOARD"), ownerWindow) << "the owner was replaced";
    }
    EXPECT_EQ(contents("editor.txt"), kSentence) << "arrived once";
  }
}

// A window of an application the program knows: told at the deadline.
TEST_F(DictationClipboard, AWindowThatNeverFetchesTheTextIsToldAtTheDeadlineAndNobodyElseGetsIt) {
  const auto deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
      durationFromSeconds(ClipboardInsertionCoordinator::defaultRestoreDeadline));
  ChildProcess owner = ownClipboard();
  ChildProcess editor;
  startEditor(editor, "editor.txt", "never", kKnownBusyClass);
  dictate();
  ASSERT_TRUE(waitFor([&] { return fs::exists(file("editor.txt.pressed")); }, 20s)) << program_->err();
  const auto pressed = std::chrono::steady_clock::now();
  EXPECT_EQ(clipboardText("text/plain;charset=utf-8"), kUsersCopy) << "anyone but the window reads the user's words";
  EXPECT_TRUE(waitFor([&] { return notice() == noticeText(InsertionOutcome::unfetched); }, deadline + 10s)) << notice();
  const auto told = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
  std::cout << "[ figure ] told " << told.count() << " ms after the keystroke\n";
  EXPECT_GE(told, deadline - 500ms) << "told before the deadline";
  EXPECT_EQ(clipboardText("text/plain;charset=utf-8"), kUsersCopy);
  EXPECT_TRUE(loggedSoon("did not fetch the dictated text within 5 s; it may not have arrived")) << program_->err();
  EXPECT_EQ(contents("editor.txt"), "");
}

TEST_F(DictationClipboard, QuittingAfterADictationHandsTheUsersClipboardToAClipboardManager) {
  ChildProcess owner = ownClipboard();
  ChildProcess manager = startClipboardPeer({"save-manager", file("saved.txt").string()}, "saved.txt");
  ChildProcess editor;
  startEditor(editor, "editor.txt", 0);
  dictate();
  ASSERT_TRUE(waitFor([&] { return contents("editor.txt") == kSentence; }, 20s)) << program_->err();
  // Given back: the program offers the user's clipboard now.
  const std::vector<std::pair<std::string, std::string>> types{
      {"text/plain;charset=utf-8", kUsersCopy},
      {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17)},
      {"text/uri-list", "file:///tmp/holiday.png\r\n"}};
  ASSERT_TRUE(waitFor([&] { return clipboardText(types[0].first) == kUsersCopy; })) << program_->err();
  program_->signal(SIGTERM);
  EXPECT_EQ(program_->wait(20s), 0) << program_->err();
  EXPECT_EQ(contents("saved.txt"), "saved 3\n") << program_->err();
  for (const auto& [type, bytes] : types) EXPECT_EQ(clipboardText(type), bytes) << type << " did not outlive the program";
  EXPECT_TRUE(logged("the clipboard was handed to the clipboard manager")) << program_->err();
}

TEST_F(DictationClipboard, QuittingWhileAPasteWaitsLetsTheWindowFetchItThenHandsTheClipboardOver) {
  struct Case {
    const char* name;
    bool manager;
    bool secondSignal;  // a second SIGTERM ends the program at once
  };
  const Case cases[] = {
      {"with a clipboard manager", true, false},
      {"without one", false, false},
      {"a second signal", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!program_) startLoopbackProgram({});
    ChildProcess owner = ownClipboard();
    fs::remove(file("saved.txt"));
    ChildProcess manager;
    if (c.manager) manager = startClipboardPeer({"save-manager", file("saved.txt").string()}, "saved.txt");
    ChildProcess editor;
    fs::remove(file("editor.txt"));
    fs::remove(file("editor.txt.ready"));
    fs::remove(file("editor.txt.pressed"));
    startEditor(editor, "editor.txt", 4000, kKnownBusyClass);
    dictate();
    ASSERT_TRUE(waitFor([&] { return fs::exists(file("editor.txt.pressed")); }, 20s)) << program_->err();
    const auto signalled = std::chrono::steady_clock::now();
    program_->signal(SIGTERM);
    if (c.secondSignal) {
      std::this_thread::sleep_for(300ms);
      program_->signal(SIGTERM);
    }
    const std::optional<int> status = program_->wait(20s);
    const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    std::cout << "[ figure ] " << c.name << ": the program ended " << ended.count() << " ms after the signal\n";
    const std::string err = program_->err();
    if (c.secondSignal) {
      EXPECT_NE(status, std::optional<int>(0));
      EXPECT_LT(ended, 3s) << "the second signal waited for the paste";
    } else {
      EXPECT_EQ(status, std::optional<int>(0)) << err;
      EXPECT_TRUE(waitFor([&] { return contents("editor.txt") == kSentence; }, 10s))
          << "pasted \"" << contents("editor.txt") << "\"\n" << err;
      EXPECT_NE(err.find("window " + contents("editor.txt.ready") + " fetched the dictated text"), std::string::npos)
          << err;
    }
    if (c.manager) {
      EXPECT_EQ(contents("saved.txt"), "saved 3\n") << err;
      EXPECT_EQ(clipboardText("text/plain;charset=utf-8"), kUsersCopy) << "the user's clipboard did not outlive the program";
    }
    program_.reset();
  }
}

TEST_F(DictationClipboard, ARequestorThatNeverFinishesBlocksNeitherThePasteNorTheRestore) {
  std::string large;
  while (large.size() < 600 * 1024) large += std::string(kSentence) + " ";
  large.pop_back();
  answerWith(large);
  // The user's words, as large: a requestor other than the target is sent those.
  std::string users;
  while (users.size() < 600 * 1024) users += std::string(kUsersCopy) + " ";
  writeFile(file("own.txt"), users);
  ChildProcess owner =
      startClipboardPeer({"own-files", "0", file("owner").string(), "UTF8_STRING=" + file("own.txt").string()}, "owner");
  ChildProcess staller = startClipboardPeer({"stall", file("stalled.txt").string()}, "stalled.txt");
  ChildProcess editor;
  startEditor(editor, "editor.txt", 300);
  dictate();
  EXPECT_TRUE(waitFor([&] { return contents("editor.txt").size() >= large.size(); }, 30s))
      << contents("editor.txt").size() << " bytes pasted\n" << program_->err();
  EXPECT_EQ(contents("editor.txt"), large) << "pasted once, whole";
  EXPECT_NE(contents("stalled.txt").find("stalled"), std::string::npos) << "the requestor never stalled a transfer";
  EXPECT_TRUE(waitFor([&] { return clipboardText() == users; })) << "the user's clipboard is not served whole";
  EXPECT_TRUE(waitFor([&] { return logged("a selection requestor stopped taking the text; transfer given up"); }, 20s))
      << program_->err();
}

TEST_F(DictationClipboard, AWindowIdHandedToANewClientMidTakeGetsNothing) {
  ChildProcess xterm = startXterm("xterm.txt");
  ChildProcess editor;
  const xcb_window_t chosen = startEditor(editor, "editor.txt", 0);
  pressHotkey();
  ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << program_->err();
  editor.kill();
  // The closed client's slot goes to a new client, whose window gets the same id and the
  // focus.
  ASSERT_TRUE(waitFor([&] { return tree_.viewable("Gedit").empty(); }));
  SlotHeir heir(server_.display(), chosen);
  ASSERT_EQ(heir.id(), chosen) << "the id was not handed on; the check proves nothing";
  heir.mapAndFocus();
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();

  EXPECT_TRUE(waitFor([&] {
    return notice() == "\u201cpaste peer Gedit\u201d is closed \u2014 Paste Previous Dictation has the text";
  }, 20s)) << notice() << "\n" << program_->err();
  EXPECT_EQ(heir.keyPresses(), 0) << "a keystroke reached the new client";
  EXPECT_EQ(contents("xterm.txt"), "");
  EXPECT_NE(clipboardText(), kSentence) << "the text is not left on the clipboard";
  EXPECT_TRUE(loggedSoon("was not pasted (the window is gone)")) << program_->err();
}

// The program never gets PRIMARY: a stand-in at the selection seam, preloaded into it,
// sends its requests for PRIMARY elsewhere. A program built with the address sanitizer
// refuses to start when a preloaded library comes before the sanitizer's runtime; the
// stand-in touches no memory the sanitizer watches, so that check is off.
class DictationPrimaryRefused : public DictationClipboard {
 protected:
  std::vector<std::string> programEnvironment() const override {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string kept = sanitizer && *sanitizer ? std::string(sanitizer) + ":" : "";
    return {std::string("LD_PRELOAD=") + KESTROVA_PRIMARY_REFUSAL, "ASAN_OPTIONS=" + kept + "verify_asan_link_order=0"};
  }
};

TEST_F(DictationPrimaryRefused, AnXtermGetsNoKeystrokeAndTheTextStaysOnTheClipboard) {
  ChildProcess owner = ownClipboard();
  ChildProcess xterm = startXterm("xterm.txt");
  dictate();
  EXPECT_TRUE(waitFor([&] { return notice() == kLeftNotice; }, 20s)) << notice() << "\n" << program_->err();
  EXPECT_TRUE(loggedSoon("the PRIMARY selection could not be taken; no Shift+Insert posted")) << program_->err();
  EXPECT_EQ(clipboardText(), kSentence) << "the text waits on the clipboard";
  // Whatever PRIMARY held would have gone into the shell; nothing did.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(contents("xterm.txt"), "");
}

}  // namespace
}  // namespace kestrova
