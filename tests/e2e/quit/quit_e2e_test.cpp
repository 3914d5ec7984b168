// Quit chosen with real clicks in the tray icon's menu ends the full edition (status 0,
// within 2 s) whatever was shown before: the screen inventory shown and closed or left
// open, About, the goal prompt, the "Agent finished" result. A loopback peer plays the
// LocateAnything model and the agent's planner; openbox and trayer make the desktop.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;

// The agent's models: the grounding model finds three numbered items, the planner says
// the goal is done at once.
class ModelPeer {
 public:
  static constexpr const char* kPlannerModel = "planner-model";

  ModelPeer() {
    server_.routes().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
      const json body = json::parse(request.body, nullptr, false);
      const bool planner = body.is_object() && body.value("model", "") == kPlannerModel;
      const std::string reply =
          planner ? R"({"action": "done", "text": "nothing left to do"})"
                  : "<ref>Menu</ref><box>10 10 40 30</box><ref>Tab</ref><box>100 10 140 30</box>"
                    "<ref>Field</ref><box>300 300 600 340</box>";
      kestrova::testing::answerChatCompletion(request, response, reply);
    });
    server_.start();
  }
  std::string url() const { return server_.url("/v1"); }

 private:
  LoopbackServer server_;
};

enum class Before { inventoryClosed, inventoryOpen, about, goalPrompt, agentFinished };

struct Row {
  const char* name;
  Before before;
  int tries;
};

class QuitE2E : public ::testing::TestWithParam<Row> {
 protected:
  QuitE2E()
      : windowManager(server.display()),
        tree(server.display()),
        tray(startTray(server.display())),
        input(server.display()),
        pointer(server.display()) {}

  // The program with the agent on, its models at the peer; past the welcome.
  std::unique_ptr<ProgramProcess> launch(const DesktopHome& home) {
    const json configuration = {
        {"aiEnabled", true},
        {"agent",
         {{"enabled", true},
          {"vlmPlanner",
           {{"backend", "localAPI"},
            {"nativeTools", "off"},
            {"conversational", false},
            {"api", {{"baseURL", peer.url()}, {"apiKey", ""}, {"model", ModelPeer::kPlannerModel}}}}}}}};
    writeFile(home.dir.path() / "config" / "kestrova" / "config.json", configuration.dump());
    return std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{},
                                            home.environment(server.display()), home.dir.path().string());
  }

  // The window of the program whose title begins so, if one shows.
  std::optional<xcb_window_t> shownWindow(const std::string& title) {
    for (const auto& found : tree.viewable("kestrova")) {
      if (!found.insideTray && tree.title(found.window).rfind(title, 0) == 0) return found.window;
    }
    return std::nullopt;
  }

  XvfbServer server;
  OpenboxSession windowManager;
  WindowTree tree;
  ChildProcess tray;
  XTestInput input;
  RelativePointer pointer;
  ModelPeer peer;
};

// Each try is a new launch: Quit ends it. Before the fix a close refused by the inventory
// panel lost about every other Quit, and a result alert kept the menu from opening at all.
TEST_P(QuitE2E, QuitFromTheTrayEndsTheProgram) {
  const Row& row = GetParam();
  ASSERT_TRUE(waitFor([&] { return tree.selectionOwned("_NET_SYSTEM_TRAY_S0"); })) << "trayer did not start";
  for (int attempt = 1; attempt <= row.tries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    DesktopHome home;
    auto program = launch(home);
    std::optional<xcb_window_t> icon;
    ASSERT_TRUE(waitFor([&] {
      for (const auto& found : tree.viewable("kestrova")) {
        if (found.insideTray) icon = found.window;
      }
      return icon.has_value();
    })) << program->err();
    ASSERT_TRUE(waitFor([&] {
      const auto state = controlJson(home.control(), "state");
      return state && state->at("runningFeatures").dump().find("\"agent\"") != std::string::npos;
    })) << program->err();

    // Each row of `path` in turn, from the icon's menu; false when one does not show.
    const auto choose = [&](const std::vector<std::string>& path) {
      const auto box = tree.rootBox(*icon);
      pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
      clickButton(input, 1);
      for (const std::string& text : path) {
        if (!clickOnWidget(home.control(), input, pointer, text)) return false;
      }
      return true;
    };
    const auto shows = [&](const std::string& text) {
      return waitFor([&] {
        const auto at = controlJson(home.control(), "widget " + text);
        return at && at->is_object();
      });
    };

    switch (row.before) {
      case Before::inventoryClosed:
      case Before::inventoryOpen:
        ASSERT_TRUE(choose({"Agent (experimental)", "Show Screen Inventory"})) << program->err();
        ASSERT_TRUE(shows("Right Click")) << "the inventory lists its items\n" << program->err();
        if (row.before == Before::inventoryClosed) {
          const auto panel = shownWindow("Screen Inventory");
          ASSERT_TRUE(panel.has_value());
          tree.askToClose(*panel);
          ASSERT_TRUE(waitFor([&] { return !shownWindow("Screen Inventory"); })) << program->err();
        }
        break;
      case Before::about: {
        const auto menu = controlJson(home.control(), "menu");
        ASSERT_TRUE(menu.has_value());
        std::string about;
        for (const auto& item : *menu) {
          if (item.at("text").get<std::string>().rfind("About ", 0) == 0) about = item.at("text");
        }
        ASSERT_TRUE(choose({about})) << program->err();
        ASSERT_TRUE(waitFor([&] { return shownWindow("About Kestrova").has_value(); })) << program->err();
        break;
      }
      case Before::goalPrompt:
        ASSERT_TRUE(choose({"Agent (experimental)", "Run Agent Goal\u2026"})) << program->err();
        ASSERT_TRUE(waitFor([&] { return shownWindow("Run Agent Goal").has_value(); })) << program->err();
        break;
      case Before::agentFinished:
        ASSERT_TRUE(choose({"Agent (experimental)", "Run Agent Goal\u2026"})) << program->err();
        ASSERT_TRUE(shows("Run")) << program->err();
        // The prompt's field has the keyboard focus, and the server sends keys to its window:
        // Qt names its focus widget before the window manager has focused the window.
        ASSERT_TRUE(waitFor([&] {
          const auto focus = controlJson(home.control(), "focus");
          const auto prompt = shownWindow("Run Agent Goal");
          return focus && focus->is_object() && focus->at("text").is_string() && prompt &&
                 inputFocus(tree.connection()) == *prompt;
        })) << program->err();
        for (const char key : std::string("wait")) input.tap(input.keycodeFor(static_cast<uint32_t>(key)));
        input.sync();
        ASSERT_TRUE(waitFor([&] {
          const auto focus = controlJson(home.control(), "focus");
          return focus && focus->is_object() && focus->value("text", nlohmann::json()) == "wait";
        })) << "the goal's field did not show the typed goal\n" << program->err();
        ASSERT_TRUE(clickOnWidget(home.control(), input, pointer, "Run")) << program->err();
        ASSERT_TRUE(waitFor([&] { return shownWindow("Agent finished").has_value(); }, std::chrono::seconds(30)))
            << program->err();
        break;
    }

    ASSERT_TRUE(choose({"Quit Kestrova"})) << "the tray menu did not offer Quit\n" << program->err();
    EXPECT_EQ(program->wait(std::chrono::seconds(2)), 0) << program->err();
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(WhateverWasShownBefore, QuitE2E,
                         ::testing::Values(Row{"InventoryShownAndClosed", Before::inventoryClosed, 10},
                                           Row{"InventoryLeftOpen", Before::inventoryOpen, 10},
                                           Row{"AboutOpen", Before::about, 10},
                                           Row{"GoalPromptOpen", Before::goalPrompt, 10},
                                           Row{"AgentFinishedOpen", Before::agentFinished, 3}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova
