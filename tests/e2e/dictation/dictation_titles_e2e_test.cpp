// Titles that change by themselves, in a real browser: a page whose title ticks each second
// is one place however a click or shortcut there is answered by its next tick. A click into
// its field right before the hotkey, and a return to it by a click from another window, put
// the text in; two tabs whose ticking titles differ in one digit stay two places: a text
// spoken in one waits while the other shows, and goes in once its own tab is back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictation_rig.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using namespace std::chrono_literals;

constexpr std::uint32_t kControlL = 0xffe3, kShiftL = 0xffe1, kTab = 0xff09;

// A <textarea> over the whole page; the title is the page's name (after "#"), the time of
// day, which ticks each second, and the textarea's text ("typed:TEXT:end").
constexpr const char* kClockPage =
    "<!doctype html><style>textarea{position:fixed;inset:0;width:100%;height:100%}</style>"
    "<textarea id=t autofocus></textarea>"
    "<script>const name = decodeURIComponent(location.hash.slice(1));"
    "const show = () => document.title = (name ? name + ' ' : '') + new Date().toLocaleTimeString('en-US') +"
    " ' typed:' + t.value + ':end';"
    "show(); setInterval(show, 1000); t.addEventListener('input', show);</script>";

class TitlesThatChange : public LoopbackDictation {
 protected:
  void SetUp() override {
    // Each take's answer waits for the check to let it go, when held.
    peer_.beforeStop([&] { release(); });
    peer_.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
      std::shared_ptr<Gate> gate, asked;
      std::string text;
      {
        std::lock_guard lock(mutex_);
        gate = held_;
        asked = asked_;
        text = answer_;
      }
      asked->open();
      if (gate) gate->waitOpen(120s);
      response.set_content(nlohmann::json{{"text", text}}.dump(), "application/json");
    });
    LoopbackDictation::SetUp();
  }

  // The next take is answered with `text` once release() lets it go.
  void holdNext(const std::string& text) {
    std::lock_guard lock(mutex_);
    answer_ = text;
    held_ = std::make_shared<Gate>();
    asked_ = std::make_shared<Gate>();
  }
  // The next take reached the server.
  bool asked() {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(mutex_);
      gate = asked_;
    }
    return gate->waitOpen(20s);
  }
  void release() {
    std::lock_guard lock(mutex_);
    if (held_) held_->open();
  }

  // The textarea's text in the tab shown, as the window's title tells it.
  std::string typedIn(xcb_window_t window) {
    const std::string title = tree_.title(window);
    const auto start = title.find("typed:"), end = title.rfind(":end");
    return start == std::string::npos || end == std::string::npos ? std::string()
                                                                  : title.substr(start + 6, end - start - 6);
  }
  bool showsPage(xcb_window_t window, const std::string& name) {
    return waitFor([&] {
      const std::string title = tree_.title(window);
      return title.rfind(name, 0) == 0 && title.find("typed:") != std::string::npos;
    }, 60s);
  }
  // The pointer to the middle of the window, as the user's mouse moves.
  void pointAt(xcb_window_t window) {
    const auto box = tree_.rootBox(window);
    RelativePointer pointer(server_.display());
    pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
  }
  // A real click into the middle of the window, as the user goes there.
  void clickInto(xcb_window_t window) {
    pointAt(window);
    clickButton(input_, 1);
    ASSERT_TRUE(waitFor([&] { return activeWindow(tree_.connection()) == window; })) << "the click never got there";
  }
  // Right after the window's title ticks.
  void afterATick(xcb_window_t window) {
    const std::string before = tree_.title(window);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (tree_.title(window) == before && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_NE(tree_.title(window), before) << "the title never ticked";
  }
  void chord(std::initializer_list<std::uint32_t> modifiers, std::uint32_t key) {
    for (const std::uint32_t m : modifiers) input_.press(input_.keycodeFor(m));
    input_.tap(input_.keycodeFor(key));
    for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m) input_.release(input_.keycodeFor(*m));
    input_.sync();
  }

  std::shared_ptr<Gate> held_, asked_ = std::make_shared<Gate>();
};

TEST_F(TitlesThatChange, ATickingPageIsOnePlaceAndTabsOneDigitApartAreTwo) {
  if (!onPath("chromium")) {
    if (underCI()) FAIL() << "chromium is missing (scripts/install-deps installs it)";
    GTEST_SKIP() << "chromium is not installed";
  }
  // The window the user leaves for, on the right; chromium on the left.
  ChildProcess xterm = ChildProcess::spawn({"xterm", "-geometry", "40x10+700+40"}, environment());
  const xcb_window_t elsewhere = becomesActive("XTerm");
  writeFile(file("clock.html"), kClockPage);
  ChildProcess chromium = ChildProcess::spawn(
      {"chromium", "--no-sandbox", "--no-first-run", "--disable-background-networking", "--disable-component-update",
       "--disable-sync", "--password-store=basic", "--user-data-dir=" + file("chromium").string(),
       "--window-position=0,0", "--window-size=640,480", "file://" + file("clock.html").string() + "#",
       "file://" + file("clock.html").string() + "#Chapter%201", "file://" + file("clock.html").string() + "#Chapter%202"},
      home_.environment(server_.display()));
  const xcb_window_t browser = becomesActive("Chromium");
  ASSERT_NE(browser, static_cast<xcb_window_t>(XCB_NONE));
  ASSERT_NE(elsewhere, static_cast<xcb_window_t>(XCB_NONE));
  ASSERT_TRUE(showsPage(browser, "")) << tree_.title(browser);
  // The program sees the page's clock tick by itself for a while.
  std::this_thread::sleep_for(3s);

  // A click into the field right after a tick, 0.4 s before the hotkey: the next tick comes
  // right after the press.
  holdNext("Clicked in first.");
  release();
  pointAt(browser);
  afterATick(browser);
  clickButton(input_, 1);
  std::this_thread::sleep_for(400ms);
  dictate();
  EXPECT_TRUE(waitFor([&] { return typedIn(browser) == "Clicked in first."; }, 20s))
      << tree_.title(browser) << "\n" << program_->err();

  // Away by a click while the take is transcribed, back by a click once its text waits.
  holdNext("Back by a click.");
  dictate();
  ASSERT_TRUE(asked()) << program_->err();
  clickInto(elsewhere);
  release();
  EXPECT_NE(waitingLine().find(" wait"), std::string::npos) << program_->err();
  clickInto(browser);
  EXPECT_TRUE(waitFor([&] {
    const std::string typed = typedIn(browser);
    return typed.starts_with("Clicked in first.") && typed.ends_with("Back by a click.");
  }, 20s))
      << tree_.title(browser) << "\n" << program_->err();

  // Tabs "Chapter 1" and "Chapter 2", both ticking: spoken in the first, the text waits
  // while the second shows, and goes into the first once it is back, showing another time.
  chord({kControlL}, kTab);
  ASSERT_TRUE(showsPage(browser, "Chapter 1 ")) << tree_.title(browser);
  std::this_thread::sleep_for(3s);
  holdNext("Chapter one only.");
  dictate();
  ASSERT_TRUE(asked()) << program_->err();
  chord({kControlL}, kTab);
  ASSERT_TRUE(showsPage(browser, "Chapter 2 ")) << tree_.title(browser);
  release();
  const std::string waits = waitingLine();
  EXPECT_NE(waits.find("\u201cChapter 1 "), std::string::npos) << waits << "\n" << program_->err();
  // A few ticks of the other tab take nothing there.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(typedIn(browser), "") << program_->err();
  chord({kControlL, kShiftL}, kTab);
  ASSERT_TRUE(showsPage(browser, "Chapter 1 ")) << tree_.title(browser);
  EXPECT_TRUE(waitFor([&] { return typedIn(browser) == "Chapter one only."; }, 20s))
      << tree_.title(browser) << "\n" << program_->err();
}

}  // namespace
}  // namespace kestrova
