// The screen inventory in the full edition, used as a user does: clicks on the panel's
// row buttons never pile "Run item action?" questions up, and closing or refreshing the
// panel takes its question away, so no late answer acts on a screen gone by; a scan the
// panel's close or a newer scan ended asks the model nothing more and says nothing. A
// loopback peer plays the LocateAnything model; openbox and trayer make the desktop; every
// click is a device's.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixture.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;

using Instant = std::chrono::steady_clock::time_point;

// The grounding model: it finds three numbered items at once, unless told to take its
// time or to find nothing. Notes when each question arrives.
class ModelPeer {
 public:
  ModelPeer() {
    server_.routes().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      arrivals_.push_back(std::chrono::steady_clock::now());
      const std::string answer = answer_;
      // As a slow model would; the peer's end cuts the wait short.
      changed_.wait_for(lock, delay_, [&] { return ending_; });
      lock.unlock();
      answerChatCompletion(request, response, answer);
    });
    server_.beforeStop([this] {
      std::lock_guard lock(mutex_);
      ending_ = true;
      changed_.notify_all();
    });
    server_.start();
  }
  std::string url() const { return server_.url("/v1"); }
  // Every later question is answered after `delay` with `answer`.
  void answerAfter(std::chrono::milliseconds delay, std::string answer) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
    answer_ = std::move(answer);
  }
  std::vector<Instant> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Instant> arrivals_;
  std::chrono::milliseconds delay_{0};
  std::string answer_ =
      "<ref>Menu</ref><box>10 10 40 30</box><ref>Tab</ref><box>100 10 140 30</box><ref>Field</ref><box>300 300 600 340</box>";
  bool ending_ = false;
  LoopbackServer server_;
};

class InventoryQuestionE2E : public ::testing::Test {
 protected:
  InventoryQuestionE2E()
      : windowManager(server.display()),
        tree(server.display()),
        tray(startTray(server.display())),
        input(server.display()),
        pointer(server.display()) {}

  void SetUp() override {
    // The tray first, as on a desktop: an icon shown before a tray is there is made anew
    // when one comes.
    ASSERT_TRUE(waitFor([&] { return tree.selectionOwned("_NET_SYSTEM_TRAY_S0"); })) << "trayer did not start";
    const json configuration = {
        {"agent",
         {{"enabled", true},
          {"vlmPlanner",
           {{"backend", "localAPI"},
            {"nativeTools", "off"},
            {"conversational", false},
            {"api", {{"baseURL", peer.url()}, {"apiKey", ""}, {"model", "planner-model"}}}}}}}};
    writeFile(home.dir.path() / "config" / "kestrova" / "config.json", configuration.dump());
    program = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{},
                                               home.environment(server.display()), home.dir.path().string());
    ASSERT_TRUE(waitFor([&] {
      for (const auto& found : tree.viewable("kestrova")) {
        if (found.insideTray) icon = found.window;
      }
      return icon.has_value();
    })) << program->err();
    // The tray lays a new icon out after it embeds it: the icon is clicked once it stays put.
    ASSERT_TRUE(waitFor([&] {
      const auto before = tree.rootBox(*icon);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return before == tree.rootBox(*icon) && before.width >= 16;
    })) << [&] {
      const auto box = tree.rootBox(*icon);
      return std::to_string(box.x) + "," + std::to_string(box.y) + " " + std::to_string(box.width) + "x" +
             std::to_string(box.height);
    }() << "\n" << program->err();
    ASSERT_TRUE(waitFor([&] {
      const auto state = controlJson(home.control(), "state");
      return state && state->at("runningFeatures").dump().find("\"agent\"") != std::string::npos;
    })) << program->err();
  }

  // The program's windows whose title begins so.
  std::vector<xcb_window_t> shown(const std::string& title) {
    std::vector<xcb_window_t> windows;
    for (const auto& found : tree.viewable("kestrova")) {
      if (!found.insideTray && tree.title(found.window).rfind(title, 0) == 0) windows.push_back(found.window);
    }
    return windows;
  }
  std::size_t questions() { return shown("Run item action?").size(); }

  // The tray's "Show Screen Inventory", which starts a scan; empty once clicked, else
  // what was not there.
  // The panel of the scan asked for before comes up, and takes the keyboard, when it is
  // ready: a menu opened just then closes, as it would for a user, who opens it again.
  std::string askForInventory() {
    const auto box = tree.rootBox(*icon);
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
      clickButton(input, 1);
      opened = clickOnWidget(home.control(), input, pointer, "Agent (experimental)");
    }
    if (!opened) return "no menu row Agent (experimental)";
    if (!clickOnWidget(home.control(), input, pointer, "Show Screen Inventory")) return "no menu row Show Screen Inventory";
    return "";
  }
  // Empty once the inventory lists its items, else what did not come.
  std::string showInventory() {
    if (auto missing = askForInventory(); !missing.empty()) return missing;
    const bool listed = waitFor([&] {
      const auto at = controlJson(home.control(), "widget Right Click");
      return at && at->is_object();
    }, std::chrono::seconds(30));
    return listed ? "" : "no items listed";
  }
  // A row button of the panel's first item.
  bool click(const std::string& button) { return clickOnWidget(home.control(), input, pointer, button); }

  // Whether, until `until`, no question reaches the model after `closed` and neither the
  // panel nor the "Screen inventory unavailable" alert shows.
  bool staysQuiet(Instant closed, Instant until) {
    return !waitFor([&] {
      const auto arrivals = peer.arrivals();
      return std::any_of(arrivals.begin(), arrivals.end(), [&](Instant at) { return at > closed; }) ||
             !shown("Screen Inventory").empty() || !shown("Screen inventory unavailable").empty();
    }, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
  }

  std::size_t actionsLogged() {
    const std::string log = program->err();
    std::size_t count = 0;
    for (auto at = log.find("screen inventory panel command "); at != std::string::npos;
         at = log.find("screen inventory panel command ", at + 1)) {
      if (log.compare(at, 34, "screen inventory panel command ran") == 0 ||
          log.compare(at, 38, "screen inventory panel command blocked") == 0) {
        ++count;
      }
    }
    return count;
  }

  XvfbServer server;
  OpenboxSession windowManager;
  WindowTree tree;
  ChildProcess tray;
  XTestInput input;
  RelativePointer pointer;
  ModelPeer peer;
  DesktopHome home;
  std::unique_ptr<ProgramProcess> program;
  std::optional<xcb_window_t> icon;
};

TEST_F(InventoryQuestionE2E, OneQuestionPerPanelWithdrawnWhenThePanelCloses) {
  ASSERT_EQ(showInventory(), "") << program->err();

  // The same button twice, then another: one question, about the latest click.
  ASSERT_TRUE(click("Click"));
  ASSERT_TRUE(waitFor([&] { return questions() == 1; })) << program->err();
  ASSERT_TRUE(click("Click"));
  ASSERT_TRUE(click("Right Click"));
  EXPECT_FALSE(waitFor([&] { return questions() > 1; }, std::chrono::seconds(1)));
  EXPECT_EQ(questions(), 1u);

  // Closing the panel takes the question with it; nothing acts.
  const auto panel = shown("Screen Inventory");
  ASSERT_EQ(panel.size(), 1u);
  tree.askToClose(panel[0]);
  EXPECT_TRUE(waitFor([&] { return questions() == 0; })) << program->err();

  // Shown again, a refresh takes the open question away too.
  ASSERT_EQ(showInventory(), "") << program->err();
  ASSERT_TRUE(click("Double Click"));
  ASSERT_TRUE(waitFor([&] { return questions() == 1; })) << program->err();
  ASSERT_TRUE(click("Refresh"));
  EXPECT_TRUE(waitFor([&] { return questions() == 0; })) << program->err();
  if (logsToStandardError()) {
    EXPECT_EQ(actionsLogged(), 0u) << program->err();
  }

  // A question answered while its inventory is listed acts, once.
  ASSERT_TRUE(waitFor([&] {
    const auto at = controlJson(home.control(), "widget Move");
    return at && at->is_object();
  }, std::chrono::seconds(30)));
  ASSERT_TRUE(click("Move"));
  ASSERT_TRUE(waitFor([&] { return questions() == 1; })) << program->err();
  ASSERT_TRUE(click("Run"));
  EXPECT_TRUE(waitFor([&] { return questions() == 0; })) << program->err();
  if (logsToStandardError()) {
    EXPECT_TRUE(waitFor([&] { return actionsLogged() == 1; })) << program->err();
  }
}

// The model takes 5 s per question. The panel closed 2.5 s after it opened: its scan asks
// nothing more (it asked three questions in all, the last two after the close), and
// nothing of it comes back, neither the panel nor an alert.
TEST_F(InventoryQuestionE2E, AScanClosedBeforeItEndsAsksTheModelNothingMore) {
  peer.answerAfter(std::chrono::seconds(5), "<ref>Menu</ref><box>10 10 40 30</box>");
  ASSERT_EQ(askForInventory(), "") << program->err();
  const Instant opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return shown("Screen Inventory").size() == 1; })) << program->err();
  std::this_thread::sleep_until(opened + std::chrono::milliseconds(2500));  // the user's pace
  tree.askToClose(shown("Screen Inventory")[0]);
  const Instant closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return shown("Screen Inventory").empty(); })) << program->err();

  // A question asked before the close is answered 5 s after it came, and the next one
  // would follow at once: nothing may arrive until well past that.
  const auto arrivals = peer.arrivals();
  EXPECT_TRUE(staysQuiet(closed, std::max(closed, arrivals.empty() ? closed : arrivals.front()) + std::chrono::seconds(7)))
      << peer.arrivals().size() << " questions\n" << program->err();
  EXPECT_LE(peer.arrivals().size(), 1u);
}

// The model takes 5 s per question and finds nothing, which a scan that ended in sight
// would say in an alert. Asked for twice more while the first scan runs (the panel's
// Refresh waits for a running scan, the tray's row does not), then closed: the scans the
// new ones replaced and the one the close ended say nothing, and ask nothing more.
TEST_F(InventoryQuestionE2E, ScansReplacedByRefreshesAndEndedByTheCloseSayNothing) {
  peer.answerAfter(std::chrono::seconds(5), "");
  for (int scan = 0; scan < 3; ++scan) {
    ASSERT_EQ(askForInventory(), "") << scan << "\n" << program->err();
    ASSERT_TRUE(waitFor([&] { return shown("Screen Inventory").size() == 1; })) << program->err();
  }
  tree.askToClose(shown("Screen Inventory")[0]);
  const Instant closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return shown("Screen Inventory").empty(); })) << program->err();

  const auto arrivals = peer.arrivals();
  const Instant last = arrivals.empty() ? closed : std::max(closed, *std::max_element(arrivals.begin(), arrivals.end()));
  EXPECT_TRUE(staysQuiet(closed, last + std::chrono::seconds(7))) << peer.arrivals().size() << " questions\n"
                                                                  << program->err();
  EXPECT_TRUE(shown("Screen inventory unavailable").empty()) << program->err();
}

}  // namespace
}  // namespace kestrova
