// The life of a paste in the real applications people dictate into, beside the user's
// clipboard holding a password: a paste counts as in when its application fetched the text
// to insert it (for chromium its page's fetch, not its window process's look at the
// keystroke), an application has one paste keystroke at a time, and once that paste is
// over the user's own paste right after gets the user's clipboard.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>

#include "accessibility_bus.h"
#include "dictation_rig.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using namespace std::chrono_literals;

constexpr const char* kPassword = "my-secret-password";
constexpr const char* kMayNotHaveArrived = "The text may not have arrived \u2014 Paste Previous Dictation has it";
constexpr std::uint32_t kControlL = 0xffe3, kLetterV = 0x76, kLetterY = 0x79, kLetterA = 0x61, kLetterC = 0x63,
                        kLetterX = 0x78, kLetterS = 0x73, kLetterL = 0x6c, kDigit1 = 0x31, kTab = 0xff09,
                        kReturn = 0xff0d;

// Whether `program` is there; a check whose application is missing fails under CI.
#define REQUIRE_INSTALLED(program)                                                          \
  if (!onPath(program)) {                                                                   \
    if (underCI()) FAIL() << program << " is missing (scripts/install-deps installs it)"; \
    GTEST_SKIP() << program << " is not installed";                                         \
  }

// A <textarea> that keeps its text in the window's title ("typed:TEXT:end", and after it
// " stray:" with each key other than those of Ctrl+V that reached the page once a Ctrl+V
// came, when the program may keep a busy paste alive: its key, code, key code, whether it
// was trusted, and how long the text was as it came; the dictation hotkey's own keys before
// it are the user's). Its Ctrl+V handler keeps the page busy for the next of the
// milliseconds the page's address lists after "#" (none: not at all) before the paste goes
// on; with "p" and milliseconds there, its `paste` listener reads the text and then works
// that long, with "q" it works that long and then reads the text, as rich editors do.
constexpr const char* kTextareaPage =
    "<!doctype html><title>typed::end</title><textarea id=t autofocus rows=8 cols=60></textarea>"
    "<script>const stray = [];"
    "const show = () => document.title = 'typed:' + t.value.replace(/\\n/g, '|') + ':end' +"
    " (stray.length ? ' stray:' + stray.join(',') : '');"
    "t.addEventListener('input', show);"
    "const busy = location.hash.slice(1).split(',').filter(w => /^[0-9]+$/.test(w)).map(Number);"
    "let pasting = false;"
    "addEventListener('keydown', e => { if (e.ctrlKey && e.key.toLowerCase() == 'v') pasting = true;"
    " if (!pasting || e.key == 'Control' || e.key.toLowerCase() == 'v') return;"
    " stray.push(JSON.stringify([e.key, e.code, e.keyCode, e.isTrusted, t.value.length])); show(); });"
    "t.addEventListener('keydown', e => { if (!e.ctrlKey || e.key.toLowerCase() != 'v' || !busy.length) return;"
    " const end = Date.now() + busy.shift(); while (Date.now() < end) {} });"
    "const listener = location.hash.match(/([pq])([0-9]+)/);"
    "t.addEventListener('paste', e => { if (!listener) return;"
    " if (listener[1] == 'p') e.clipboardData.getData('text/plain');"
    " const end = Date.now() + Number(listener[2]); while (Date.now() < end) {}"
    " if (listener[1] == 'q') e.clipboardData.getData('text/plain'); });</script>";

// The same <textarea> after a button that has the focus as the page loads.
constexpr const char* kButtonPage =
    "<!doctype html><title>typed::end</title><button id=b autofocus>Send</button>"
    "<textarea id=t rows=8 cols=60></textarea>"
    "<script>b.focus(); t.addEventListener('input', () => document.title = 'typed:' + t.value + ':end');</script>";

class PasteLife : public LoopbackDictation {
 protected:
  void SetUp() override {
    // Registered before the rig's own answer, which it takes the place of: each take gets
    // the next of the answers queued, after that answer's delay (the last one repeats), or
    // with none queued what answerWith() gave.
    peer_.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
      std::pair<std::string, std::chrono::milliseconds> next;
      {
        std::lock_guard lock(answersMutex_);
        if (!answers_.empty()) {
          next = answers_.front();
          if (answers_.size() > 1) answers_.pop_front();
        }
      }
      if (next.first.empty()) {
        std::lock_guard lock(mutex_);
        next = {answer_, 0ms};
      }
      std::this_thread::sleep_for(next.second);
      response.set_content(nlohmann::json{{"text", next.first}}.dump(), "application/json");
    });
    LoopbackDictation::SetUp();
  }

  // The next takes are answered with these texts, each after its delay.
  void answers(std::deque<std::pair<std::string, std::chrono::milliseconds>> queued) {
    std::lock_guard lock(answersMutex_);
    answers_ = std::move(queued);
  }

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

  std::vector<std::string> applicationEnvironment() const { return home_.environment(server_.display()); }

  // The user presses `key` with the modifiers given, as a keyboard would.
  void chord(std::initializer_list<std::uint32_t> modifiers, std::uint32_t key) {
    for (const std::uint32_t m : modifiers) input_.press(input_.keycodeFor(m));
    input_.tap(input_.keycodeFor(key));
    for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m) input_.release(input_.keycodeFor(*m));
    input_.sync();
  }
  std::string notice() { return indicator().value("baseTitle", ""); }
  std::size_t timesLogged(const std::string& line) {
    const std::string log = program_->err();
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }

  // Chromium with the page, and after it the pages of `otherTabs` each in a tab of its own.
  ChildProcess startChromium(const std::string& hash = "", const std::vector<std::string>& otherTabs = {},
                             const char* page = kTextareaPage) {
    writeFile(file("page.html"), page);
    return startChromiumAt("file://" + file("page.html").string() + "#" + hash, otherTabs);
  }
  ChildProcess startChromiumAt(const std::string& address, const std::vector<std::string>& otherTabs = {}) {
    std::vector<std::string> command{"chromium", "--no-sandbox", "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync", "--password-store=basic",
                                     "--user-data-dir=" + file("chromium").string()};
    command.insert(command.end(), chromiumFlags_.begin(), chromiumFlags_.end());
    command.push_back(address);
    for (const std::string& page : otherTabs) command.push_back("file://" + file(page).string());
    return ChildProcess::spawn(command, DictationDesk::withExtra(applicationEnvironment(), chromiumEnvironment_));
  }
  // What chromium's command line and environment add.
  std::vector<std::string> chromiumFlags_;
  std::vector<std::string> chromiumEnvironment_;
  ChildProcess startFirefox(const std::string& hash = "") {
    writeFile(file("page.html"), kTextareaPage);
    return startFirefoxAt("file://" + file("page.html").string() + "#" + hash);
  }
  ChildProcess startFirefoxAt(const std::string& address) {
    fs::create_directories(file("firefox"));
    writeFile(file("firefox/user.js"),
              "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
              "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
              "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
              "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
              "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n");
    return ChildProcess::spawn({"firefox-esr", "--no-remote", "--profile", file("firefox").string(), address},
                               DictationDesk::withExtra(applicationEnvironment(),
                                                        {"MOZ_DISABLE_CONTENT_SANDBOX=1", "NO_AT_BRIDGE=1"}));
  }
  // The text a browser's <textarea> holds, as its window's title tells it.
  std::string typedIn(xcb_window_t window) {
    const std::string title = tree_.title(window);
    const auto start = title.find("typed:"), end = title.find(":end");
    return start == std::string::npos || end == std::string::npos ? std::string() : title.substr(start + 6, end - start - 6);
  }
  // The pointer moves over the middle of the window's page, as a user's mouse rests.
  void pointerOverPage(xcb_window_t window) {
    const auto box = tree_.rootBox(window);
    input_.movePointer(box.x + box.width / 2, box.y + box.height / 2);
    input_.sync();
  }
  xcb_window_t loaded(const std::string& windowClass) {
    const xcb_window_t window = becomesActive(windowClass);
    EXPECT_TRUE(window != XCB_NONE && waitFor([&] { return tree_.title(window).find("typed:") != std::string::npos; }, 60s))
        << "the page never loaded: " << tree_.title(window);
    return window;
  }

 private:
  std::mutex answersMutex_;
  std::deque<std::pair<std::string, std::chrono::milliseconds>> answers_;
};

// A server slower than the user's next take: take 1 answered after 2.8 s, take 2 spoken
// right after take 1's release. Chromium's page inserts what it fetches, and what it
// fetched first under one ownership for every paste: the second keystroke goes out only
// once the first paste landed, under a new ownership, and each take goes in once.
TEST_F(PasteLife, ChromiumGetsTwoTakesFromASlowServerOnceEachInTheOrderSpoken) {
  REQUIRE_INSTALLED("chromium");
  ChildProcess owner = ownPassword();
  ChildProcess chromium = startChromium();
  const xcb_window_t window = loaded("Chromium");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  answers({{"Take one came slowly.", 2800ms}, {"Take two came at once.", 0ms}});
  dictate();
  dictate();
  const std::string both = "Take one came slowly. Take two came at once.";
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == both; }, 30s)) << typedIn(window) << "\n" << program_->err();
  // Nothing more comes: no take twice.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(typedIn(window), both);
  EXPECT_FALSE(timesLogged("may not have arrived")) << program_->err();
}

// The user's own paste at an everyday pace right after a dictation went in (half a second
// after its application fetched it, 0.3 s in chromium) gets the user's clipboard: the
// dictation's paste ended with its application's own fetch and a short quiet measured for
// that application.
struct OwnPaste {
  const char* name;
  const char* program;
  // How long after the application fetched the dictation the user pastes.
  std::chrono::milliseconds after = 500ms;
};

class OwnPasteRightAfter : public PasteLife, public ::testing::WithParamInterface<OwnPaste> {};

TEST_P(OwnPasteRightAfter, GetsTheUsersClipboard) {
  const OwnPaste& app = GetParam();
  REQUIRE_INSTALLED(app.program);
  ChildProcess owner = ownPassword();
  ChildProcess target;
  // What the application holds, read as its user would see it.
  std::function<std::string()> holds;
  std::function<void()> userPastes = [&] { chord({kControlL}, kLetterV); };
  xcb_window_t window = XCB_NONE;
  const std::string name = app.name;
  if (name == "chromium" || name == "firefox") {
    target = name == "chromium" ? startChromium() : startFirefox();
    window = loaded(name == "chromium" ? "Chromium" : "firefox-esr");
    holds = [&] { return typedIn(window); };
  } else if (name == "emacs") {
    target = ChildProcess::spawn({"emacs", "-Q", file("emacs.txt").string()}, applicationEnvironment());
    window = becomesActive("Emacs");
    // Saved with C-x C-s; a text file ends its last line.
    holds = [&] {
      chord({kControlL}, kLetterX);
      chord({kControlL}, kLetterS);
      std::this_thread::sleep_for(1s);
      std::string saved = contents("emacs.txt");
      if (!saved.empty() && saved.back() == '\n') saved.pop_back();
      return saved;
    };
    userPastes = [&] { chord({kControlL}, kLetterY); };  // emacs' own yank: no paste chord
  } else {
    target = ChildProcess::spawn({"soffice", "--writer", "--norestore", "--nologo",
                                  "-env:UserInstallation=file://" + file("libreoffice").string()},
                                 applicationEnvironment());
    // Its first start sets up a profile: longer than other applications take.
    waitFor([&] { return !tree_.viewable("libreoffice-writer").empty(); }, 120s);
    window = becomesActive("libreoffice-writer");
    // Selected whole and copied, as the user would, then read from the clipboard.
    holds = [&] {
      chord({kControlL}, kLetterA);
      chord({kControlL}, kLetterC);
      std::string copied;
      waitFor([&] { return !(copied = clipboardText()).empty() && copied != kPassword; }, 10s);
      while (!copied.empty() && (copied.back() == '\n' || copied.back() == '\r')) copied.pop_back();
      return copied;
    };
  }
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  // An application that takes a moment to show its field after its window maps.
  std::this_thread::sleep_for(2s);
  const std::size_t pasted = timesLogged("pasted with");
  answerWith("Dictated first.");
  dictate();
  ASSERT_TRUE(waitFor([&] { return timesLogged("pasted with") > pasted; }, 30s)) << program_->err();
  std::this_thread::sleep_for(app.after);
  userPastes();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(holds(), std::string("Dictated first.") + kPassword) << program_->err();
}

INSTANTIATE_TEST_SUITE_P(Applications, OwnPasteRightAfter,
                         ::testing::Values(OwnPaste{"chromium", "chromium", 300ms}, OwnPaste{"firefox", "firefox-esr"},
                                           OwnPaste{"emacs", "emacs"}, OwnPaste{"libreoffice", "soffice"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page whose `paste` listener works a second (firefox: six seconds too), reading the text
// before or after its work, before the browser inserts it: firefox reads the text again then,
// chromium checks that the selection's owner is still the one its page read (and drops the
// paste when not). The paste is over only after that. The take arrives, never the user's password in its place; the
// user's own paste chord right after the sentence appeared gets the password.
struct SlowListener {
  const char* browser;
  const char* page;  // the page's address after "#"
};

class SlowPasteListener : public PasteLife, public ::testing::WithParamInterface<SlowListener> {};

TEST_P(SlowPasteListener, GetsTheTakeAndTheUsersOwnPasteRightAfterGetsTheUsersClipboard) {
  const std::string name = GetParam().browser;
  const char* program = name == "chromium" ? "chromium" : "firefox-esr";
  REQUIRE_INSTALLED(program);
  ChildProcess owner = ownPassword();
  ChildProcess browser = name == "chromium" ? startChromium(GetParam().page) : startFirefox(GetParam().page);
  const xcb_window_t window = loaded(name == "chromium" ? "Chromium" : "firefox-esr");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  std::this_thread::sleep_for(1s);
  const std::string text = "Through a slow paste listener.";
  answerWith(text);
  dictate();
  ASSERT_TRUE(waitFor([&] { return !typedIn(window).empty(); }, 30s)) << program_->err();
  EXPECT_EQ(typedIn(window), text) << program_->err();
  std::this_thread::sleep_for(200ms);
  chord({kControlL}, kLetterV);
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == text + kPassword; }, 10s))
      << typedIn(window) << "\n" << program_->err();
  EXPECT_FALSE(timesLogged("may not have arrived")) << program_->err();
}

INSTANTIATE_TEST_SUITE_P(Browsers, SlowPasteListener,
                         ::testing::Values(SlowListener{"firefox", "p1000"}, SlowListener{"firefox", "p6000"},
                                           SlowListener{"chromium", "p1000"},
                                           SlowListener{"chromium", "q800"}),
                         [](const auto& info) { return std::string(info.param.browser) + "_" + info.param.page; });

// A chromium page whose `paste` listener reads the text and then works 5 s, on a desktop
// whose accessibility is on (chromium started with its accessibility forced): the program
// gives the clipboard back before the listener returns, and chromium, checking the owner
// then, drops the paste. Its field shows no change: nothing goes into the page (never the
// user's password), the take is told as maybe not arrived, Paste Previous Dictation having
// it, and never logged as pasted.
TEST_F(PasteLife, AChromiumPageThatReadsThePasteAndWorksOnIsToldWhenItsFieldDidNotChange) {
  REQUIRE_INSTALLED("chromium");
  AccessibilityBus bus(server_.display(), file("a11y"));
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(bus.switchOn());
  startLoopbackProgram({bus.sessionBus()});
  ChildProcess owner = ownPassword();
  chromiumEnvironment_ = {bus.sessionBus()};
  chromiumFlags_ = {"--force-renderer-accessibility"};
  ChildProcess chromium = startChromium("p5000");
  const xcb_window_t window = loaded("Chromium");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  ASSERT_TRUE(waitFor([&] { return bus.hasApplications(1); }, 30s)) << "chromium never joined the accessibility bus";
  std::this_thread::sleep_for(1s);
  answerWith("Read and dropped.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return notice() == kMayNotHaveArrived; }, 30s)) << notice() << "\n" << program_->err();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(typedIn(window), "") << program_->err();
  EXPECT_EQ(timesLogged("pasted with"), 0u) << program_->err();
}

// The user dictates into a firefox page whose `paste` listener reads the text and works 6 s,
// and goes to a terminal (by its pager) and types there meanwhile: firefox's read to insert the
// text once the listener returned is refused, nothing goes into the page (never the user's
// password), and the indicator says the text may not have arrived.
TEST_F(PasteLife, AFirefoxPasteLeftForAnotherApplicationWhileItsListenerWorksGetsNothingAndIsTold) {
  REQUIRE_INSTALLED("firefox-esr");
  REQUIRE_INSTALLED("xterm");
  ChildProcess owner = ownPassword();
  ChildProcess xterm = startXterm("xterm.txt");
  const auto terminals = tree_.viewable("XTerm");
  ASSERT_EQ(terminals.size(), 1u);
  ChildProcess firefox = startFirefox("p6000");
  const xcb_window_t window = loaded("firefox-esr");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  std::this_thread::sleep_for(1s);
  const std::size_t posted = timesLogged("posted into window");
  answerWith("Left for the terminal.");
  dictate();
  ASSERT_TRUE(waitFor([&] { return timesLogged("posted into window") > posted; }, 20s)) << program_->err();
  std::this_thread::sleep_for(1s);
  askActive(tree_.connection(), terminals[0].window, window);
  ASSERT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == terminals[0].window; }, 10s))
      << "the terminal never came to the front";
  input_.tap(input_.keycodeFor(kLetterA));
  input_.sync();
  EXPECT_TRUE(waitFor([&] { return notice() == kMayNotHaveArrived; }, 20s)) << notice() << "\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return contents("xterm.txt") == "a"; }, 10s)) << contents("xterm.txt");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(typedIn(window), "") << program_->err();
}

// Two takes into firefox, the second's text ready as the first's paste lands (a server slower
// than the user's next take): where the page's `paste` listener reads the text and works on,
// firefox reads it again to insert it once the listener returned, and a second paste staged
// before that read would hand it the second take in place of the first. The second paste
// waits for that read, or, with no listener, for as long as one may take: each take goes in
// once, in order, and the user's own paste right after gets the user's clipboard.
class QuickTakesIntoFirefox : public PasteLife, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuickTakesIntoFirefox, EachGoesInOnceAndTheUsersOwnPasteGetsTheUsersClipboard) {
  REQUIRE_INSTALLED("firefox-esr");
  ChildProcess owner = ownPassword();
  ChildProcess firefox = startFirefox(GetParam());
  const xcb_window_t window = loaded("firefox-esr");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  // The second take is spoken right after the first and answered at once: it waits for the
  // first, answered later, and comes as the first's paste lands.
  answers({{"Take one.", 4000ms}, {"Take two.", 0ms}});
  const std::size_t released = timesLogged("microphone lease released");
  dictate();
  ASSERT_TRUE(waitFor([&] { return timesLogged("microphone lease released") > released; })) << program_->err();
  dictate();
  const std::string both = "Take one. Take two.";
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == both; }, 30s)) << typedIn(window) << "\n" << program_->err();
  std::this_thread::sleep_for(300ms);
  chord({kControlL}, kLetterV);
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == both + kPassword; }, 10s))
      << typedIn(window) << "\n" << program_->err();
  EXPECT_FALSE(timesLogged("may not have arrived")) << program_->err();
}

INSTANTIATE_TEST_SUITE_P(Pages, QuickTakesIntoFirefox, ::testing::Values("p1500", ""),
                         [](const auto& info) { return std::string(*info.param ? "PasteListener" : "NoListener"); });

// A take onto the focused button goes nowhere: the page handled its keystroke and nothing
// took the text, which is told as not arrived, for that reason. The user moves on to the
// field (Tab) and dictates again at once: the paste that went nowhere holds the next take
// only until then, not for its whole refusal, and the next take goes into the field, once.
// Chromium's own fields paste with their read alone: two takes into the address bar then go
// in set apart, each told as arrived, as the user's own copy of the address bar shows.
TEST_F(PasteLife, ChromiumTellsATakeOntoAButtonAsNotArrivedAndTakesIntoItsAddressBarAsArrived) {
  REQUIRE_INSTALLED("chromium");
  ChildProcess owner = ownPassword();
  ChildProcess chromium = startChromium("", {}, kButtonPage);
  const xcb_window_t window = loaded("Chromium");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  std::this_thread::sleep_for(1s);
  answerWith("Onto the button.");
  dictate();
  ASSERT_TRUE(waitFor([&] { return timesLogged("Ctrl+V posted into window") > 0; }, 20s)) << program_->err();
  chord({}, kTab);
  answerWith("Into the field.");
  dictate();
  // Held for the refusal, it would come 30 s after the first keystroke.
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == "Into the field."; }, 15s))
      << typedIn(window) << "\n" << program_->err();
  EXPECT_EQ(timesLogged("its page handled the keystroke and nothing took the text"), 1u) << program_->err();
  EXPECT_EQ(timesLogged("did not fetch the dictated text and its paste is given up"), 1u) << program_->err();

  chord({kControlL}, kLetterL);
  const std::size_t toldBefore = timesLogged("may not have arrived") + timesLogged("paste is given up");
  answers({{"First part.", 0ms}, {"Second part.", 0ms}});
  dictate();
  dictate();
  EXPECT_TRUE(waitFor([&] { return timesLogged("read the dictated text and asked nothing more") == 2; }, 20s))
      << program_->err();
  EXPECT_EQ(timesLogged("may not have arrived") + timesLogged("paste is given up"), toldBefore) << program_->err();
  chord({kControlL}, kLetterA);
  chord({kControlL}, kLetterC);
  EXPECT_TRUE(waitFor([&] { return clipboardText() == "First part. Second part."; }))
      << clipboardText() << "\n" << program_->err();
  EXPECT_EQ(typedIn(window), "Into the field.");
}

// A chromium page busy 7 s with the program's paste: chromium drops a paste its page makes
// more than 5 s after the last input it saw, so a button no application uses is clicked
// over the page while its window has the focus and the user presses nothing. The user's key
// binder has that button bound (grabbed on the root, whatever the modifiers): the binding
// never runs, the take arrives, no key reached the page's keydown listeners (a page's
// shortcuts would see it), and the "may not have arrived" told after 5 s is taken back.
TEST_F(PasteLife, OneTakeIntoAChromiumPageBusySevenSecondsArrives) {
  REQUIRE_INSTALLED("chromium");
  ChildProcess owner = ownPassword();
  ChildProcess chromium = startChromium("7000");
  const xcb_window_t window = loaded("Chromium");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  pointerOverPage(window);
  xcb_connection_t* binder = xcb_connect(server_.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(binder), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(binder)).data->root;
  constexpr std::uint8_t kBoundButton = 10;
  ASSERT_EQ(xcb_request_check(binder, xcb_grab_button_checked(binder, 0, root, XCB_EVENT_MASK_BUTTON_PRESS,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                                              XCB_NONE, kBoundButton, XCB_MOD_MASK_ANY)),
            nullptr);
  answerWith("Into a page busy seven seconds.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == "Into a page busy seven seconds."; }, 30s))
      << typedIn(window) << "\n" << program_->err();
  EXPECT_EQ(tree_.title(window).find(" stray"), std::string::npos) << tree_.title(window) << "\n" << program_->err();
  // A round trip: every press the binder was given is in.
  free(xcb_get_input_focus_reply(binder, xcb_get_input_focus(binder), nullptr));
  int bindingsRun = 0;
  while (xcb_generic_event_t* event = xcb_poll_for_event(binder)) {
    if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) ++bindingsRun;
    free(event);
  }
  xcb_disconnect(binder);
  EXPECT_EQ(bindingsRun, 0) << "the user's binding of mouse button 10 ran";
  EXPECT_TRUE(waitFor([&] { return timesLogged("after all") > 0; }, 10s)) << program_->err();
  // Taken back: gone from the screen (a hidden indicator keeps the words it last showed).
  EXPECT_TRUE(waitFor([&] {
    const auto shown = indicator();
    return !shown.value("visible", true) || shown.value("baseTitle", "") != kMayNotHaveArrived;
  })) << indicator().dump() << "\n" << program_->err();
}

// A chromium page busy longer than the program keeps its paste alive (12 s): the paste is
// given up and told, and the page's late paste gets nothing, never the user's clipboard;
// the user's own paste there afterwards gets it.
TEST_F(PasteLife, AChromiumPageBusyLongerThanThePasteIsKeptAliveGetsNothingOfTheUsers) {
  REQUIRE_INSTALLED("chromium");
  ChildProcess owner = ownPassword();
  ChildProcess chromium = startChromium("15000");
  const xcb_window_t window = loaded("Chromium");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  pointerOverPage(window);
  answerWith("Into a page busy fifteen seconds.");
  dictate();
  ASSERT_TRUE(waitFor([&] { return timesLogged("given up") > 0; }, 30s)) << program_->err();
  EXPECT_TRUE(waitFor([&] { return notice() == kMayNotHaveArrived; })) << indicator().dump();
  // The page pastes once it is done, some seconds later.
  std::this_thread::sleep_for(8s);
  EXPECT_EQ(typedIn(window), "") << program_->err();
  chord({kControlL}, kLetterV);
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == kPassword; }, 10s)) << typedIn(window) << "\n" << program_->err();
}

// A lone left Shift switches between two layouts here, as it switches an input method's
// mode on some desktops: what keeps the busy page's paste alive types nothing and switches
// nothing. The layout stays the first all through the take, and the user's next
// letter after it is a Latin one.
TEST_F(PasteLife, TheKeysKeepingABusyChromiumPasteAliveSwitchNoLayout) {
  REQUIRE_INSTALLED("chromium");
  REQUIRE_INSTALLED("setxkbmap");
  ChildProcess layouts = ChildProcess::spawn({"setxkbmap", "-layout", "us,ru", "-option", "grp:lshift_toggle"},
                                             applicationEnvironment());
  ASSERT_TRUE(layouts.wait(10s) == 0) << "setxkbmap failed";
  ChildProcess owner = ownPassword();
  ChildProcess chromium = startChromium("7000");
  const xcb_window_t window = loaded("Chromium");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  ASSERT_EQ(keyboardGroup(tree_.connection()), 0);
  pointerOverPage(window);
  const std::string text = "Into a page busy seven seconds.";
  answerWith(text);
  dictate();
  int group = 0;
  EXPECT_TRUE(waitFor([&] {
    if (group == 0) group = keyboardGroup(tree_.connection());
    return typedIn(window) == text;
  }, 30s)) << typedIn(window) << "\n" << program_->err();
  EXPECT_EQ(group, 0) << "the layout was switched during the take";
  EXPECT_EQ(keyboardGroup(tree_.connection()), 0);
  chord({}, kLetterA);
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == text + "a"; }, 10s)) << typedIn(window);
}

// A page busy 7 s that the user leaves for another tab, dictating there: chromium might
// still paste in the busy page long after its last key. Its paste is given up 5 s after
// the user's last key there and refused from then on: the busy page never gets the user's
// clipboard nor the other tab's take; the other tab's take waits until the busy page's
// paste is over, told, and then goes in there.
// The other tab is open from the start: an address typed into a new tab while chromium
// still loads its new tab page is dropped when that page comes (the program not running at
// all), which is no user's everyday pace and nothing the program does.
TEST_F(PasteLife, ABusyChromiumPageLeftForAnotherTabGetsNeitherTheUsersClipboardNorTheOtherTake) {
  REQUIRE_INSTALLED("chromium");
  ChildProcess owner = ownPassword();
  // The other tab's page is the same, its title telling it apart.
  std::string other = kTextareaPage;
  for (const std::string from : {"<title>typed:", "document.title = 'typed:"}) {
    other.replace(other.find(from), from.size(), from.substr(0, from.size() - 6) + "other typed:");
  }
  writeFile(file("other.html"), other);
  ChildProcess chromium = startChromium("7000", {"other.html"});
  const xcb_window_t window = loaded("Chromium");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  const auto showsBusyPage = [&] { return tree_.title(window).rfind("typed:", 0) == 0; };
  const auto showsOtherTab = [&] { return tree_.title(window).rfind("other typed:", 0) == 0; };
  if (!showsBusyPage()) chord({kControlL}, kDigit1);
  ASSERT_TRUE(waitFor(showsBusyPage, 30s)) << tree_.title(window);
  answerWith("Into the busy page.");
  dictate();
  ASSERT_TRUE(waitFor([&] { return timesLogged("Ctrl+V posted into window") > 0; }, 20s)) << program_->err();
  // The user goes on to the other tab at once, while the page is busy.
  chord({kControlL}, kTab);
  ASSERT_TRUE(waitFor(showsOtherTab, 30s)) << tree_.title(window) << "\n" << program_->err();
  answerWith("Into the other tab.");
  dictate();
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == "Into the other tab."; }, 60s))
      << typedIn(window) << "\n" << program_->err();
  // Back in the busy page's tab: nothing of the user's clipboard, nothing of the other take.
  chord({kControlL}, kDigit1);
  EXPECT_TRUE(waitFor(showsBusyPage, 10s)) << tree_.title(window);
  // Nothing comes once the user is back there either.
  std::this_thread::sleep_for(2s);
  const std::string busyPage = typedIn(window);
  EXPECT_TRUE(busyPage.empty() || busyPage == "Into the busy page.") << busyPage << "\n" << program_->err();
  EXPECT_EQ(clipboardText(), kPassword);
}

// A search form whose field keeps its text in the window's title, and the page it leads to
// (a <textarea> of its own, its text in the title after "Page B "), which the loopback
// peer answers only once the check lets it.
constexpr const char* kSearchPage =
    "<!doctype html><title>typed::end</title><form action=/next><input id=t name=q autofocus size=60></form>"
    "<script>t.addEventListener('input', () => document.title = 'typed:' + t.value + ':end');</script>";
constexpr const char* kNextPage =
    "<!doctype html><title>Page B typed::end</title><textarea id=t autofocus rows=8 cols=60></textarea>"
    "<script>t.addEventListener('input', () => document.title = 'Page B typed:' + t.value + ':end');</script>";

class PageLeftAsTheNextLoads : public PasteLife, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    peer_.routes().Get("/search", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kSearchPage, "text/html");
    });
    peer_.routes().Get("/next", [this](const httplib::Request&, httplib::Response& response) {
      asked_.open();
      nextMayCome_.waitOpen(std::chrono::seconds(60));
      response.set_content(kNextPage, "text/html");
    });
    peer_.beforeStop([this] { nextMayCome_.open(); });
    PasteLife::SetUp();
  }

  Gate asked_, nextMayCome_;
};

// The user submits a search whose next page is slow to come, and dictates as it loads: the
// browser pastes the take into the field of the page it still shows, which the next page
// then takes the place of, the text with it. Nothing the browser read says so; its title
// does. The user is told that the text may not have arrived, and Paste Previous Dictation
// puts it into the next page.
TEST_P(PageLeftAsTheNextLoads, IsToldAndPastePreviousHasTheText) {
  const std::string name = GetParam();
  const char* program = name == "chromium" ? "chromium" : "firefox-esr";
  REQUIRE_INSTALLED(program);
  ChildProcess owner = ownPassword();
  ChildProcess browser = name == "chromium" ? startChromiumAt(peer_.url("/search")) : startFirefoxAt(peer_.url("/search"));
  const xcb_window_t window = loaded(name == "chromium" ? "Chromium" : "firefox-esr");
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  std::this_thread::sleep_for(1s);
  chord({}, kReturn);
  ASSERT_TRUE(asked_.waitOpen(std::chrono::seconds(20))) << "the form was never sent";
  const std::string text = "Spoken as the next page loaded.";
  answerWith(text);
  dictate();
  ASSERT_TRUE(waitFor([&] { return typedIn(window) == text; }, 30s)) << typedIn(window) << "\n" << program_->err();
  // The next page comes a while after the paste, as a slow server's does.
  std::this_thread::sleep_for(2s);
  nextMayCome_.open();
  ASSERT_TRUE(waitFor([&] { return tree_.title(window).rfind("Page B", 0) == 0; }, 30s)) << tree_.title(window);
  EXPECT_TRUE(waitFor([&] { return logged("that page was left"); }, 15s)) << program_->err();
  EXPECT_EQ(noticeStartingWith("The text may not have arrived: the page it went into was left", 15s),
            "The text may not have arrived: the page it went into was left \u2014 Paste Previous Dictation has it");
  EXPECT_TRUE(waitFor([&] {
    return controlRequest(home_.control().string(), "trigger Paste Previous Dictation") == "ok";
  })) << "nothing is held";
  EXPECT_TRUE(waitFor([&] { return typedIn(window) == text; }, 20s)) << tree_.title(window) << "\n" << program_->err();
  EXPECT_EQ(clipboardText(), kPassword);
}

INSTANTIATE_TEST_SUITE_P(Browsers, PageLeftAsTheNextLoads, ::testing::Values("firefox", "chromium"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kestrova
