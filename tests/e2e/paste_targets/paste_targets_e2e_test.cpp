// Dictations into the applications people paste into, on a private desktop and sound
// server with the loopback HTTP engine: a <textarea> of chromium and of firefox (Ctrl+V),
// the VTE terminals xfce4-terminal, gnome-terminal and mate-terminal (Ctrl+Shift+V), an
// xterm running dash and a Tk field,
// beside the user's clipboard holding a password. Every take arrives whole, and the user's
// own paste right after gets the user's clipboard; where the user does not wait (a busy
// page, keys typed meanwhile), the outcome is the written rule's (docs/DICTATED_TEXT.md):
// the dictation, never the user's clipboard in its place. A window of a class no table
// knows that did not paste within 2 s is told, and gets its next texts typed.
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
constexpr const char* kMayNotHaveArrived = "The text may not have arrived \u2014 Paste Previous Dictation has it";
constexpr const char* kKeystrokePosted = "Ctrl+V posted into window";
constexpr std::uint32_t kControlL = 0xffe3, kShiftL = 0xffe1, kLetterV = 0x76, kTab = 0xff09, kEscape = 0xff1b,
                        kF9 = 0xffc6, kF10 = 0xffc7, kInsert = 0xff63, kReturn = 0xff0d;


class PasteTargets : public LoopbackDictation {
 protected:
  // The user's clipboard: another client offering the password as text of each name a
  // toolkit asks for.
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

  // What the program's own applications get as their environment: the private home.
  std::vector<std::string> applicationEnvironment() const { return home_.environment(server_.display()); }

  // The user presses Ctrl+V (with Shift for a terminal), as a keyboard would.
  void userPastes(bool shift) {
    const auto control = input_.keycodeFor(kControlL), shiftKey = input_.keycodeFor(kShiftL);
    input_.press(control);
    if (shift) input_.press(shiftKey);
    input_.tap(input_.keycodeFor(kLetterV));
    if (shift) input_.release(shiftKey);
    input_.release(control);
    input_.sync();
  }

  // The user taps a key, with Shift held when asked.
  void userTaps(std::uint32_t keysym, bool shift = false) {
    const auto shiftKey = input_.keycodeFor(kShiftL);
    if (shift) input_.press(shiftKey);
    input_.tap(input_.keycodeFor(keysym));
    if (shift) input_.release(shiftKey);
    input_.sync();
  }
  std::string notice() { return indicator().value("baseTitle", ""); }
  // A Tk field of a class no table knows whose Control+V does nothing: it pastes with
  // `pasteKey` (a read refused pastes nothing) and marks `name`.pasted after; it writes its
  // text to `name` at each paste and key. Once it has the focus.
  ChildProcess startTkField(const std::string& name, const std::string& pasteKey) {
    writeFile(file("field.tcl"),
              "lassign $argv out\nwm title . {Tk field}\n"
              "entry .e -width 60\npack .e -padx 20 -pady 20\n"
              "proc save {} { set f [open $::out.part w]; fconfigure $f -encoding utf-8;"
              " puts -nonewline $f [.e get]; close $f; file rename -force $::out.part $::out }\n"
              "bind .e <Control-v> { break }\n"
              "bind .e <" + pasteKey + "> { if {![catch {clipboard get} t]} { .e insert insert $t }; save;"
              " close [open $out.pasted w]; break }\n"
              "bind .e <KeyRelease> { save }\n"
              "bind .e <FocusIn> { if {![file exists $out.ready]} { close [open $out.ready w] } }\n"
              "focus -force .e\n");
    ChildProcess field = ChildProcess::spawn({"wish", file("field.tcl").string(), file(name).string()}, environment());
    EXPECT_TRUE(waitFor([&] { return fs::exists(file(name + ".ready")); }, 20s)) << "the field never got the focus";
    EXPECT_TRUE(waitFor([&] { return tree_.title(activeWindow(tree_.connection())) == "Tk field"; }, 20s));
    return field;
  }
  // The number of times the log holds `line`.
  std::size_t timesLogged(const std::string& line) {
    const std::string log = program_->err();
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }
};

// A <textarea> that keeps its text in the window's title, where the check reads it. Its
// Ctrl+V handler keeps the page busy for the next of the milliseconds the page's address
// lists after "#" (none: not at all) before the paste goes on. With "button" listed, a
// button before it has the focus (Tab moves it to the textarea); the title ends with the
// focused element's id ("@t": the textarea).
constexpr const char* kTextareaPage =
    "<!doctype html><title>typed::end</title><button id=b>Send</button>"
    "<textarea id=t autofocus rows=8 cols=60></textarea>"
    "<script>const show = () => document.title = 'typed:' + t.value.replace(/\\n/g, '|') + ':end@' +"
    " document.activeElement.id;"
    "t.addEventListener('input', show); document.addEventListener('focusin', show);"
    "const listed = location.hash.slice(1).split(',');"
    "const busy = listed.filter(w => /^[0-9]+$/.test(w)).map(Number);"
    "if (listed.includes('button')) b.focus();"
    "if (listed.includes('download')) { const a = document.createElement('a');"
    " a.href = URL.createObjectURL(new Blob(['report'])); a.download = 'report.bin'; a.click(); }"
    "t.addEventListener('keydown', e => { if (!e.ctrlKey || e.key.toLowerCase() != 'v' || !busy.length) return;"
    " const end = Date.now() + busy.shift(); while (Date.now() < end) {} });</script>";

// Whether `program` is there; a check whose application is missing fails under CI.
#define REQUIRE_INSTALLED(program)                                                   \
  if (!onPath(program)) {                                                          \
    if (underCI()) FAIL() << program << " is missing (scripts/install-deps installs it)"; \
    GTEST_SKIP() << program << " is not installed";                                  \
  }

class BrowserTargets : public PasteTargets {
 protected:
  // The text the browser's <textarea> holds (its window's title tells it).
  std::string typedIn(xcb_window_t window) {
    const std::string title = tree_.title(window);
    const auto start = title.find("typed:"), end = title.find(":end");
    return start == std::string::npos || end == std::string::npos ? std::string() : title.substr(start + 6, end - start - 6);
  }
  // The browser's window, once its page has loaded.
  xcb_window_t loaded(const std::string& windowClass) {
    const xcb_window_t window = becomesActive(windowClass);
    EXPECT_TRUE(window != XCB_NONE && waitFor([&] { return tree_.title(window).find("typed:") != std::string::npos; }, 30s))
        << "the page never loaded: " << tree_.title(window);
    return window;
  }
  // Dictates `text`, and returns once the program's paste keystroke went out some `after`
  // ago, as its log says. A busy page tells nothing earlier.
  void dictatePastingBefore(const std::string& text, std::chrono::milliseconds after) {
    const std::size_t before = timesLogged(kKeystrokePosted);
    answerWith(text);
    dictate();
    ASSERT_TRUE(waitFor([&] { return timesLogged(kKeystrokePosted) > before; }, 20s)) << program_->err();
    std::this_thread::sleep_for(after);
  }
  // Two takes into a page whose first paste keeps it busy past the second take's text:
  // each arrives, in order (the second joins the first's paste, which has not landed, and
  // goes with its keystroke), and the user's own paste after them gets the user's clipboard.
  void twoTakesIntoABusyPageArriveInOrder(const std::string& windowClass) {
    const xcb_window_t window = loaded(windowClass);
    ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
    // The user's mouse rests over the page.
    const auto box = tree_.rootBox(window);
    input_.movePointer(box.x + box.width / 2, box.y + box.height / 2);
    // The second take's text comes some 5 s after the first's keystroke, the page busy 9 s.
    dictatePastingBefore("Take 1 into a busy page.", 600ms);
    answerWith("Take 2 into a busy page.");
    dictate();
    const std::string both = "Take 1 into a busy page. Take 2 into a busy page.";
    EXPECT_TRUE(waitFor([&] { return typedIn(window) == both; }, 30s))
        << "the textarea holds \"" << typedIn(window) << "\"\n" << program_->err();
    // Firefox's paste may still get a read to insert: the user's own paste chord ends it.
    if (windowClass == "Chromium") {
      ASSERT_TRUE(waitFor([&] { return timesLogged("has pasted its dictated text") >= 1; }, 20s)) << program_->err();
    }
    userPastes(false);
    EXPECT_TRUE(waitFor([&] { return typedIn(window) == both + kPassword; }, 20s)) << typedIn(window) << "\n" << program_->err();
  }
  // Takes into the browser's <textarea> (its window of class `windowClass`, its page busy
  // as the page's address says) each arrive, and the user's own paste once the last
  // take's paste was seen whole gets the user's clipboard.
  void everyTakeArrives(const std::string& windowClass, int takes = 2) {
    const xcb_window_t window = loaded(windowClass);
    ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
    const auto typed = [&] { return typedIn(window); };
    std::string expected;
    for (int take = 1; take <= takes; ++take) {
      const std::string text = "Take " + std::to_string(take) + " into the browser.";
      answerWith(text);
      dictate();
      // Set apart from the take before, as typed.
      expected += (expected.empty() ? "" : " ") + text;
      EXPECT_TRUE(waitFor([&] { return typed() == expected; }, 20s))
          << "the textarea holds \"" << typed() << "\"\n" << program_->err();
    }
    // Chromium names no time: its paste is seen whole once its window was quiet a while.
    // Firefox's may still get its read to insert (a page's listener may be working): the
    // user's own paste chord ends it at once.
    if (windowClass == "Chromium") {
      ASSERT_TRUE(waitFor([&] { return timesLogged("has pasted its dictated text") >= static_cast<std::size_t>(takes); },
                          20s))
          << program_->err();
    }
    userPastes(false);
    expected += kPassword;
    EXPECT_TRUE(waitFor([&] { return typed() == expected; }, 20s))
        << "the textarea holds \"" << typed() << "\"\n" << program_->err();
    EXPECT_EQ(clipboardText(), kPassword) << "the user's clipboard is everyone's";
  }

  ChildProcess startChromium(const std::string& busy = "") {
    writeFile(file("page.html"), kTextareaPage);
    return ChildProcess::spawn(
        {"chromium", "--no-sandbox", "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--password-store=basic", "--user-data-dir=" + file("chromium").string(),
         "file://" + file("page.html").string() + "#" + busy},
        applicationEnvironment());
  }
  ChildProcess startFirefox(const std::string& busy = "") {
    writeFile(file("page.html"), kTextareaPage);
    // A profile of its own that shows no first-run pages (the network is closed).
    fs::create_directories(file("firefox"));
    writeFile(file("firefox/user.js"),
              "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
              "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
              "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
              "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
              "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
              "user_pref(\"browser.download.folderList\", 2);\n"
              "user_pref(\"browser.download.dir\", \"" + file("downloads").string() + "\");\n");
    return ChildProcess::spawn(
        {"firefox-esr", "--no-remote", "--profile", file("firefox").string(),
         "file://" + file("page.html").string() + "#" + busy},
        DictationDesk::withExtra(applicationEnvironment(), {"MOZ_DISABLE_CONTENT_SANDBOX=1", "NO_AT_BRIDGE=1"}));
  }
};

// Chromium asks a dozen times per paste, with CurrentTime, and keeps its last answer.
TEST_F(BrowserTargets, ChromiumGetsEveryTakeAndTheUsersOwnPasteGetsTheUsersClipboard) {
  REQUIRE_INSTALLED("chromium");
  ChildProcess owner = ownPassword();
  ChildProcess chromium = startChromium();
  everyTakeArrives("Chromium");
}

// Chromium's window process fetches at the keystroke, its busy page pastes up to seconds
// later: each take's page gets the take, never the user's clipboard.
TEST_F(BrowserTargets, AChromiumPageBusyWhenItsPasteComesStillGetsTheDictation) {
  REQUIRE_INSTALLED("chromium");
  ChildProcess owner = ownPassword();
  ChildProcess chromium = startChromium("1000,1500,3000");
  everyTakeArrives("Chromium", 3);
}

// Firefox answers the ping from its main process while its page is busy, and names the
// time it pastes: the page still gets the dictation.
TEST_F(BrowserTargets, AFirefoxPageBusyWhenItsPasteComesStillGetsTheDictation) {
  REQUIRE_INSTALLED("firefox-esr");
  ChildProcess owner = ownPassword();
  ChildProcess firefox = startFirefox("3000");
  everyTakeArrives("firefox-esr", 1);
}

// Firefox asks with a time shortly after the keystroke's.
TEST_F(BrowserTargets, FirefoxGetsEveryTakeAndTheUsersOwnPasteGetsTheUsersClipboard) {
  REQUIRE_INSTALLED("firefox-esr");
  ChildProcess owner = ownPassword();
  ChildProcess firefox = startFirefox();
  everyTakeArrives("firefox-esr");
}

// Chromium's window process fetches at each keystroke, its page when it pastes, and a page
// busy past 5 s drops its paste unless a key keeps it alive: the first take's paste is kept
// alive, the second take's text joins it (no second keystroke under one ownership), and
// both arrive in order.
TEST_F(BrowserTargets, TwoTakesIntoABusyChromiumPageArriveInOrder) {
  REQUIRE_INSTALLED("chromium");
  ChildProcess owner = ownPassword();
  ChildProcess chromium = startChromium("9000");
  twoTakesIntoABusyPageArriveInOrder("Chromium");
}

TEST_F(BrowserTargets, TwoTakesIntoABusyFirefoxPageArriveInOrder) {
  REQUIRE_INSTALLED("firefox-esr");
  ChildProcess owner = ownPassword();
  ChildProcess firefox = startFirefox("9000");
  twoTakesIntoABusyPageArriveInOrder("firefox-esr");
}

// Where the user does not wait in chromium, each outcome is the rule's:
//  - a button had the focus: chromium's window process looked at the keystroke, its page
//    handled it and fetched nothing, and the indicator says the text may not have arrived
//    (Paste Previous Dictation has it); the user's own Ctrl+V in the textarea after that is
//    the user's own paste, and gets the user's clipboard;
//  - its context menu was open (the keystroke went to the menu; told the same) and the
//    user's own Ctrl+V comes seconds later: the dictation again;
//  - letters typed into a page still busy with the program's paste hand it nothing: a
//    letter cannot paste, and the page gets the dictation, then the letters.
TEST_F(BrowserTargets, WhereTheUserDoesNotWaitChromiumGetsTheDictationNeverTheUsersClipboard) {
  REQUIRE_INSTALLED("chromium");
  ChildProcess owner = ownPassword();
  ChildProcess chromium = startChromium("button,0,0,7000");
  const xcb_window_t window = loaded("Chromium");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  std::string expected;

  answerWith("Into a button.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return notice() == kMayNotHaveArrived; }, 20s)) << notice() << "\n" << program_->err();
  EXPECT_FALSE(logged("has pasted its dictated text")) << program_->err();
  userTaps(kTab);
  ASSERT_TRUE(waitFor([&] { return tree_.title(window).find(":end@t") != std::string::npos; }, 10s))
      << tree_.title(window);
  userPastes(false);
  expected += kPassword;
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == expected; }, 20s)) << typedIn(window) << "\n" << program_->err();
  EXPECT_EQ(timesLogged("its page handled the keystroke and nothing took the text"), 1u) << program_->err();

  userTaps(kF10, true);  // the textarea's context menu
  answerWith("Into a menu.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return notice() == kMayNotHaveArrived; }, 20s)) << notice() << "\n" << program_->err();
  userTaps(kEscape);
  userPastes(false);
  expected += "Into a menu.";
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == expected; }, 20s)) << typedIn(window) << "\n" << program_->err();
  ASSERT_TRUE(waitFor([&] { return timesLogged("has pasted its dictated text") >= 1; }, 20s)) << program_->err();

  // The page's third Ctrl+V keeps it busy 7 s; the letters come 3 s after the keystroke.
  dictatePastingBefore("Into a busy page.", 3s);
  userTaps(0x61);
  userTaps(0x62);
  expected += "Into a busy page.ab";
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == expected; }, 20s)) << typedIn(window) << "\n" << program_->err();
  EXPECT_EQ(clipboardText(), kPassword) << "the user's clipboard is everyone's";
}

// A take onto a focused button in firefox goes nowhere and is told so; the user's own Ctrl+V
// in the textarea after that line is the user's paste, and gets the user's clipboard. A take
// while firefox's downloads panel is open (the page downloaded a file) goes to the panel, not
// the page: told, never logged as pasted, and the textarea is left as it was.
TEST_F(BrowserTargets, AfterATakeFirefoxToldAsNotArrivedTheUsersOwnPasteGetsTheUsersClipboard) {
  REQUIRE_INSTALLED("firefox-esr");
  ChildProcess owner = ownPassword();
  ChildProcess firefox = startFirefox("button,download");
  const xcb_window_t window = loaded("firefox-esr");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  answerWith("Into a button.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return notice() == kMayNotHaveArrived; }, 20s)) << notice() << "\n" << program_->err();
  userTaps(kTab);
  ASSERT_TRUE(waitFor([&] { return tree_.title(window).find(":end@t") != std::string::npos; }, 10s))
      << tree_.title(window);
  userPastes(false);
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == kPassword; }, 20s)) << typedIn(window) << "\n" << program_->err();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(typedIn(window), kPassword) << program_->err();

  // The downloads button sits at the toolbar's right end; a click opens its panel.
  const auto box = tree_.rootBox(window);
  input_.movePointer(box.x + box.width - 133, box.y + 65);
  clickButton(input_, 1);
  std::this_thread::sleep_for(1s);
  answerWith("Into the panel.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return logged("its keystroke went to a panel of the browser's own"); }, 20s)) << program_->err();
  EXPECT_TRUE(waitFor([&] { return logged("did not fetch the dictated text and its paste is given up"); }, 20s))
      << program_->err();
  EXPECT_FALSE(logged("has pasted its dictated text")) << program_->err();
  userTaps(kEscape);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(typedIn(window), kPassword) << program_->err();
}

// Firefox names the time it handles the paste: a letter the user types while its page is
// busy with the program's paste (busy 3 s, the letter some 0.4 s after the keystroke) is
// older than that paste's request, which still gets the dictation, the letter after it.
TEST_F(BrowserTargets, ALetterTypedIntoABusyFirefoxPageLeavesItTheDictation) {
  REQUIRE_INSTALLED("firefox-esr");
  ChildProcess owner = ownPassword();
  ChildProcess firefox = startFirefox("3000");
  const xcb_window_t window = loaded("firefox-esr");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  dictatePastingBefore("Into a busy page.", 600ms);
  userTaps(0x61);
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == "Into a busy page.a"; }, 20s))
      << typedIn(window) << "\n" << program_->err();
}

// The take's paste into a Tk field whose Control+V does something else (a class no table
// knows), unfetched 2 s after its keystroke, is given up and told; Paste Previous Dictation
// there types it, no second Control+V; the user's own paste there then gets the user's
// clipboard, never the dictation late; and the next take goes in typed.
TEST_F(PasteTargets, AWindowOfAClassNoTableKnowsThatDidNotPasteIsToldAndGetsItsNextTakesTyped) {
  REQUIRE_INSTALLED("wish");
  ChildProcess owner = ownPassword();
  ChildProcess field = startTkField("field.txt", "Shift-Insert");
  answerWith("First take.");
  dictate();
  ASSERT_TRUE(waitFor([&] { return notice() == kMayNotHaveArrived; }, 20s)) << notice() << "\n" << program_->err();
  EXPECT_TRUE(logged("fetched nothing in time after the keystroke")) << program_->err();
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Paste Previous Dictation"), "ok");
  EXPECT_TRUE(waitFor([&] { return contents("field.txt") == "First take."; }, 20s))
      << "the field holds \"" << contents("field.txt") << "\"\n" << program_->err();

  userTaps(kInsert, true);
  EXPECT_TRUE(waitFor([&] { return contents("field.txt") == std::string("First take.") + kPassword; }, 20s))
      << "the field holds \"" << contents("field.txt") << "\"\n" << program_->err();

  answerWith("Second take.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return contents("field.txt") == std::string("First take.") + kPassword + "Second take."; },
                      20s))
      << "the field holds \"" << contents("field.txt") << "\"\n" << program_->err();
  EXPECT_EQ(timesLogged(kKeystrokePosted), 1u) << program_->err();
  EXPECT_EQ(clipboardText(), kPassword);
}

// A Tk field that pastes with F9 of its own, its Control+V doing nothing: its read by the
// user's F9 (no press the program watches) after the take's paste was given up is refused,
// neither the dictation late nor the user's clipboard, and the next take goes in typed.
TEST_F(PasteTargets, AGivenUpPasteIsRefusedToALateReadAndTheNextTakeIsTyped) {
  REQUIRE_INSTALLED("wish");
  ChildProcess owner = ownPassword();
  ChildProcess field = startTkField("field.txt", "F9");
  answerWith("The older take.");
  dictate();
  ASSERT_TRUE(waitFor([&] { return notice() == kMayNotHaveArrived; }, 20s)) << notice() << "\n" << program_->err();
  userTaps(kF9);
  ASSERT_TRUE(waitFor([&] { return fs::exists(file("field.txt.pasted")); }, 20s))
      << "the field never read\n" << program_->err();
  EXPECT_EQ(contents("field.txt"), "") << program_->err();

  answerWith("The newer take.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return contents("field.txt") == "The newer take."; }, 20s))
      << "the field holds \"" << contents("field.txt") << "\"\n" << program_->err();
  EXPECT_EQ(timesLogged(kKeystrokePosted), 1u) << program_->err();
}

class TerminalTargets : public PasteTargets {
 protected:
  // The terminal's command: a shell that writes every byte it is given to `name` (the
  // terminal raw, so no line has to end first).
  std::vector<std::string> catInto(const std::string& name) { return {"sh", "-c", vteCatInto(file(name))}; }

  // `command` followed by catInto(`name`), under a session bus of the check's own, started
  // into `bus` (gnome-terminal's window lives in gnome-terminal-server, which the bus
  // starts with the bus's environment; mate-terminal reads its settings through it).
  ChildProcess startOnSessionBus(std::vector<std::string> command, const std::string& name, ChildProcess& bus) {
    const std::string address = "unix:path=" + file(name + ".bus").string();
    const auto environment = DictationDesk::withExtra(
        applicationEnvironment(), {"DBUS_SESSION_BUS_ADDRESS=" + address, "NO_AT_BRIDGE=1", "LANG=C.UTF-8"});
    bus = ChildProcess::spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address}, environment);
    EXPECT_TRUE(waitFor([&] { return fs::exists(file(name + ".bus")); })) << "the session bus never started";
    for (auto& word : catInto(name)) command.push_back(word);
    return ChildProcess::spawn(command, environment);
  }

  // Two takes into the terminal (its window of class `windowClass`, its shell writing to
  // `name`) each arrive, and the user's own paste right after gets the user's clipboard.
  void everyTakeArrives(const std::string& windowClass, const std::string& name) {
    ASSERT_NE(becomesActive(windowClass), static_cast<xcb_window_t>(XCB_NONE));
    ASSERT_TRUE(waitFor([&] { return fs::exists(file(name)); }, 20s)) << "cat never started";
    std::string expected;
    for (const char* take : {"First take into the terminal.", "Second take into the terminal."}) {
      answerWith(take);
      dictate();
      expected += (expected.empty() ? "" : " ") + std::string(take);
      EXPECT_TRUE(waitFor([&] { return contents(name) == expected; }, 20s))
          << "cat got \"" << contents(name) << "\"\n" << program_->err();
    }
    // Right after: VTE names the time of the user's keystroke, after the program's.
    userPastes(true);
    expected += kPassword;
    EXPECT_TRUE(waitFor([&] { return contents(name) == expected; }, 20s))
        << "cat got \"" << contents(name) << "\"\n" << program_->err();
  }
};

// The toolkit terminals paste on Ctrl+Shift+V (VTE asks twice per paste, with the
// keystroke's time); a Ctrl+V there would reach the shell as its quoted-insert key.
// gnome-terminal's window lives in gnome-terminal-server, which a session bus of the
// check's own starts (and ends with it); mate-terminal reads its settings through one.
TEST_F(TerminalTargets, ToolkitTerminalsGetEveryTakeAndTheUsersOwnPasteRightAfterGetsTheUsersClipboard) {
  const struct {
    const char* program;
    std::vector<std::string> command;  // followed by the shell
    bool onSessionBus;
    const char* windowClass;
  } terminals[] = {
      {"xfce4-terminal", {"xfce4-terminal", "--disable-server", "-x"}, false, "Xfce4-terminal"},
      {"gnome-terminal", {"gnome-terminal", "--wait", "--"}, true, "Gnome-terminal"},
      {"mate-terminal", {"mate-terminal", "--disable-factory", "-x"}, true, "Mate-terminal"},
  };
  ChildProcess owner = ownPassword();
  for (const auto& t : terminals) {
    SCOPED_TRACE(t.program);
    if (!onPath(t.program)) {
      if (underCI()) ADD_FAILURE() << t.program << " is missing (scripts/install-deps installs it)";
      continue;
    }
    const std::string name = std::string(t.program) + ".txt";
    ChildProcess bus;
    std::vector<std::string> command = t.command;
    if (!t.onSessionBus) {
      for (auto& word : catInto(name)) command.push_back(word);
    }
    ChildProcess terminal =
        t.onSessionBus ? startOnSessionBus(command, name, bus) : ChildProcess::spawn(command, applicationEnvironment());
    everyTakeArrives(t.windowClass, name);
  }
}

// A shell that did not ask for bracketed paste (dash) runs a pasted line as its line break
// comes: a take with lines is not pasted into the terminal by itself, nothing of it runs,
// and the user's clipboard stays. The user's own Paste Previous Dictation pastes it as it is.
TEST_F(TerminalTargets, ATakeWithLinesRunsNothingInATerminalAndPastePreviousPastesItAsItIs) {
  REQUIRE_INSTALLED("dash");
  ChildProcess owner = ownPassword();
  const fs::path marker = file("ran-marker");
  ChildProcess xterm = ChildProcess::spawn(
      {"xterm", "-e", "sh", "-c", "touch '" + file("shell-started").string() + "'; exec dash -i"}, environment());
  ASSERT_NE(becomesActive("XTerm"), static_cast<xcb_window_t>(XCB_NONE));
  ASSERT_TRUE(waitFor([&] { return fs::exists(file("shell-started")); }, 20s)) << "the shell never started";
  answerWith("touch " + marker.string() + "\necho done");
  dictate();
  EXPECT_EQ(noticeStartingWith("Not pasted into the terminal"),
            "Not pasted into the terminal, which could run the first line by itself \u2014 Paste Previous Dictation "
            "pastes it as it is")
      << program_->err();
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(fs::exists(marker)) << "a line of the take ran\n" << program_->err();
  EXPECT_FALSE(logged("posted into window")) << program_->err();
  EXPECT_EQ(clipboardText(), kPassword) << "the user's clipboard is everyone's";

  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Paste Previous Dictation"), "ok");
  EXPECT_TRUE(waitFor([&] { return fs::exists(marker); }, 20s))
      << "Paste Previous Dictation did not paste the text\n" << program_->err();
}

// xfce4-terminal asks before it pastes lines ("Potentially Unsafe Paste"); answered with
// Paste, it puts what it pastes on CLIPBOARD itself. That is not the user's copy: the
// user's clipboard is offered again once the dictated text is in. A take spoken while the
// dialog is up goes neither into the dialog nor, through it, into the shell: it is the
// terminal's, and goes in once the dialog is answered and the user is back there.
TEST_F(TerminalTargets, Xfce4TerminalsUnsafePasteDialogLeavesTheUserTheirClipboardAndItsTakeWaitsForTheTerminal) {
  REQUIRE_INSTALLED("xfce4-terminal");
  ChildProcess owner = ownPassword();
  std::vector<std::string> command{"xfce4-terminal", "--disable-server", "-x"};
  for (auto& word : catInto("terminal.txt")) command.push_back(word);
  ChildProcess terminal = ChildProcess::spawn(command, applicationEnvironment());
  ASSERT_NE(becomesActive("Xfce4-terminal"), static_cast<xcb_window_t>(XCB_NONE));
  ASSERT_TRUE(waitFor([&] { return fs::exists(file("terminal.txt")); }, 20s)) << "cat never started";
  answerWith("echo one\necho two");
  dictate();
  ASSERT_EQ(noticeStartingWith("Not pasted into the terminal"),
            "Not pasted into the terminal, which could run the first line by itself \u2014 Paste Previous Dictation "
            "pastes it as it is")
      << program_->err();
  // Asked for by the user, it is pasted as it is, and the terminal asks first.
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Paste Previous Dictation"), "ok");
  ASSERT_TRUE(waitFor([&] { return tree_.title(activeWindow(tree_.connection())) == "Warning: Potentially Unsafe Paste"; },
                      20s))
      << "the terminal's dialog never came\n" << program_->err();
  const std::size_t keystrokes = timesLogged("posted into window");
  answerWith("echo three");
  dictate();
  ASSERT_TRUE(waitFor([&] { return logged("is a dialog of") || timesLogged("posted into window") > keystrokes; }, 20s))
      << program_->err();
  EXPECT_EQ(timesLogged("posted into window"), keystrokes) << "a paste keystroke went into the dialog\n"
                                                           << program_->err();
  EXPECT_EQ(tree_.title(activeWindow(tree_.connection())), "Warning: Potentially Unsafe Paste");
  userTaps(kReturn);
  EXPECT_TRUE(waitFor([&] { return contents("terminal.txt") == "echo one\recho two echo three"; }, 20s))
      << "cat got \"" << contents("terminal.txt") << "\"\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return clipboardText() == kPassword; }, 20s))
      << "the clipboard holds \"" << clipboardText() << "\"\n" << program_->err();
  // The user's own paste there gets the user's clipboard.
  userPastes(true);
  EXPECT_TRUE(waitFor([&] { return contents("terminal.txt") == std::string("echo one\recho two echo three") + kPassword; },
                      20s))
      << "cat got \"" << contents("terminal.txt") << "\"\n" << program_->err();
}

// A window of a class no table knows whose Ctrl+V is no paste (it types "^V") although it
// answers the ping sent behind the keystroke, as a busy browser's window process does: it is
// no browser, so its paste is given up 2 s after the keystroke, and the user's own paste
// there gets the user's clipboard.
TEST_F(PasteTargets, AKeystrokeThatDidNotPasteLeavesTheUsersNextPasteThereTheUsersClipboard) {
  ChildProcess owner = ownPassword();
  ChildProcess editor = ChildProcess::spawn({KESTROVA_PASTE_PEER, "Gedit", "ctrl-shift-v", "pid", file("editor.txt").string()},
                                            DictationDesk::withExtra(environment(), {"KESTROVA_PEER_ANSWERS_PINGS=1"}));
  ASSERT_TRUE(waitFor([&] { return fs::exists(file("editor.txt").string() + ".ready"); })) << "the editor never mapped";
  const auto window = static_cast<xcb_window_t>(std::stoul(contents("editor.txt.ready")));
  ASSERT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == window; }, 20s));

  dictate();
  ASSERT_TRUE(waitFor([&] { return notice() == kMayNotHaveArrived; }, 20s)) << notice() << "\n" << program_->err();
  EXPECT_EQ(contents("editor.txt"), "^V");
  userPastes(true);
  EXPECT_TRUE(waitFor([&] { return contents("editor.txt") == std::string("^V") + kPassword; }, 20s))
      << "the editor holds \"" << contents("editor.txt") << "\"\n" << program_->err();
}

// autocutsel keeps CLIPBOARD, and a second one PRIMARY, in step with the cut buffer: it
// reads the program's clipboard every half second like any client. Beside both, a take
// into a window busy for 1.5 s (of LibreOffice, which the program knows) and one into an
// xterm (Shift+Insert, PRIMARY) arrive, and the user's clipboard stays everyone's.
TEST_F(PasteTargets, AClipboardKeeperNeverCostsTheTake) {
  REQUIRE_INSTALLED("autocutsel");
  ChildProcess owner = ownPassword();
  ChildProcess keeper = ChildProcess::spawn({"autocutsel"}, applicationEnvironment());
  ChildProcess primaryKeeper = ChildProcess::spawn({"autocutsel", "-selection", "PRIMARY"}, applicationEnvironment());
  {
    ChildProcess editor =
        ChildProcess::spawn({KESTROVA_PASTE_PEER, "libreoffice-writer", "ctrl-v", "pid", file("editor.txt").string(), "1500"},
                            environment());
    ASSERT_TRUE(waitFor([&] { return fs::exists(file("editor.txt").string() + ".ready"); })) << "the editor never mapped";
    const auto window = static_cast<xcb_window_t>(std::stoul(contents("editor.txt.ready")));
    ASSERT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == window; }, 20s));
    answerWith("A take into a busy window.");
    dictate();
    EXPECT_TRUE(waitFor([&] { return contents("editor.txt") == "A take into a busy window."; }, 20s))
        << "the editor holds \"" << contents("editor.txt") << "\"\n" << program_->err();
  }
  ChildProcess xterm = startXterm("xterm.txt");
  answerWith("A take into the terminal.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return contents("xterm.txt") == "A take into the terminal."; }, 20s))
      << "cat got \"" << contents("xterm.txt") << "\"\n" << program_->err();
  EXPECT_EQ(clipboardText(), kPassword) << "the user's clipboard is everyone's\n" << program_->err();
  EXPECT_FALSE(logged("keeps changing hands")) << program_->err();
}

}  // namespace
}  // namespace kestrova
