// The screen inventory's "Run item action?" question in the full edition: clicks on the
// panel's row buttons never pile questions up, and closing or refreshing the panel takes
// its question away, so no late answer acts on a screen gone by. A loopback peer plays the
// LocateAnything model; openbox and trayer make the desktop; every click is a device's.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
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

// The grounding model finds three numbered items.
class ModelPeer {
 public:
  ModelPeer() {
    server_.routes().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
      answerChatCompletion(request, response,
                           "<ref>Menu</ref><box>10 10 40 30</box><ref>Tab</ref><box>100 10 140 30</box>"
                           "<ref>Field</ref><box>300 300 600 340</box>");
    });
    server_.start();
  }
  std::string url() const { return server_.url("/v1"); }

 private:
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

  // Empty once the inventory lists its items, else what did not come.
  std::string showInventory() {
    const auto box = tree.rootBox(*icon);
    pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
    clickButton(input, 1);
    for (const char* text : {"Agent (experimental)", "Show Screen Inventory"}) {
      if (!clickOnWidget(home.control(), input, pointer, text)) return std::string("no menu row ") + text;
    }
    const bool listed = waitFor([&] {
      const auto at = controlJson(home.control(), "widget Right Click");
      return at && at->is_object();
    }, std::chrono::seconds(30));
    return listed ? "" : "no items listed";
  }
  // A row button of the panel's first item.
  bool click(const std::string& button) { return clickOnWidget(home.control(), input, pointer, button); }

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

}  // namespace
}  // namespace kestrova
