#include "kit/stt/pasted_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "followed_window.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Verdict = PastedPage::Verdict;

const PastedPage::Instant t0{};

// The window's title changed with nothing of the user's before it, and nothing learned of it.
void changes(FollowedWindow& window, const char* title) {
  window.push(WindowEvent::Kind::title, title);
  window.presence.title = title;
}

// What happens in the window after the paste into its page is over, each step read at its
// time: the verdict once the last step is read, and the title that took the page's place.
TEST(PastedPage, ANextPageNoInputOfTheUsersCameBeforeIsThePageLeftUnderTheText) {
  struct Step {
    std::chrono::milliseconds at;
    void (*happens)(FollowedWindow&);
    bool readAgain = false;  // the browser reads the text again then, to insert it
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Verdict verdict;
    std::optional<std::string> next;
    const char* title = "Page A";  // the page's title as the paste is over
  };
  const Case cases[] = {
      {"nothing happens", {{500ms, [](FollowedWindow&) {}}}, Verdict::watching, std::nullopt},
      {"the next page comes", {{2500ms, [](FollowedWindow& w) { changes(w, "Page B"); }}}, Verdict::left, "Page B"},
      {"the next page comes through the browser's untitled page",
       {{2500ms, [](FollowedWindow& w) { changes(w, ""); }}, {2530ms, [](FollowedWindow& w) { changes(w, "Page B"); }}},
       Verdict::left, ""},
      {"the next page comes with the user away",
       {{1500ms, [](FollowedWindow& w) { w.leaves(); }}, {2500ms, [](FollowedWindow& w) { changes(w, "Page B"); }}},
       Verdict::left, "Page B"},
      {"the page answers the paste, and stays",
       {{100ms, [](FollowedWindow& w) { changes(w, "Page A: pasted words"); }}, {3000ms, [](FollowedWindow&) {}}},
       Verdict::watching, std::nullopt},
      {"the page answers the paste, then the next page comes",
       {{100ms, [](FollowedWindow& w) { changes(w, "Page A: pasted words"); }},
        {2500ms, [](FollowedWindow& w) { changes(w, "Page B"); }}},
       Verdict::left, "Page B"},
      {"the page's paste listener works a second before the browser inserts the text",
       {{1400ms, [](FollowedWindow&) {}, true}, {1500ms, [](FollowedWindow& w) { changes(w, "Page A: pasted words"); }},
        {4000ms, [](FollowedWindow&) {}}},
       Verdict::watching, std::nullopt},
      {"the user presses Return in the page, which goes on",
       {{1500ms, [](FollowedWindow& w) { w.types(); }}, {2500ms, [](FollowedWindow& w) { changes(w, "Page B"); }}},
       Verdict::stayed, std::nullopt},
      {"the user clicks a link", {{1500ms, [](FollowedWindow& w) { w.clicksTab("Page B"); }}}, Verdict::stayed,
       std::nullopt},
      {"the user's key is told with the change it came before",
       {{2500ms, [](FollowedWindow& w) { changes(w, "Page B"); w.types(); }}}, Verdict::stayed, std::nullopt},
      {"the page's clock ticks, as it was seen doing before",
       {{2500ms, [](FollowedWindow& w) { changes(w, "Page A 10:03"); }}}, Verdict::watching, std::nullopt,
       "Page A 10:02"},
      {"the watch's while passes", {{10000ms, [](FollowedWindow&) {}}, {11000ms, [](FollowedWindow& w) {
                                      changes(w, "Page B"); }}},
       Verdict::stayed, std::nullopt},
      {"the window is closed", {{2500ms, [](FollowedWindow& w) { w.presence.destroyed = true; }}}, Verdict::stayed,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FollowedWindow window(c.title);
    window.presence.titleDrift.changedByItself("Page A 10:01", "Page A 10:02");
    PastedPage page = PastedPage::over(window.presence, t0);
    Verdict verdict = Verdict::watching;
    for (const Step& step : c.steps) {
      if (step.readAgain) page.fetchedAgain(window.presence, t0 + step.at);
      step.happens(window);
      verdict = page.follow(window.presence, t0 + step.at);
    }
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(page.next(), c.next);
  }
}

// The events that came before the paste was over are the paste's; events the follower let
// go unread leave the page not known, which tells nothing.
TEST(PastedPage, OnlyWhatComesAfterThePasteCountsAndEventsLostTellNothing) {
  FollowedWindow window("Page A");
  changes(window, "Page A: pasted words");
  PastedPage page = PastedPage::over(window.presence, t0);
  EXPECT_EQ(page.page(), std::optional<std::string>("Page A: pasted words"));
  EXPECT_EQ(page.follow(window.presence, t0 + 2s), Verdict::watching);

  const std::uint64_t last = window.presence.lastSerial();
  window.presence.events = {WindowEvent{last + 2, WindowEvent::Kind::title, "Page B"}};
  window.presence.title = "Page B";
  EXPECT_EQ(page.follow(window.presence, t0 + 3s), Verdict::stayed);
}

}  // namespace
}  // namespace kestrova
