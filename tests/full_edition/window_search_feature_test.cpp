/*
 * Checks window search from settings to effect: which backend settings yield a describer, what
 * that describer sends over HTTP, and how the feature runtime turns keyboard events into searches.
 * The describer tests build a configuration, pass it to the factory and, in the second, run a real
 * curl transport against a loopback server. The runtime test swaps the event tap, window list and
 * clash watcher for fakes, then plays events through the handler that the runtime gave the tap.
 * There the order of steps matters, because the last check compares the whole history of clash
 * checks.
 */
#include "full_edition/window_search_feature.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "kit/http/curl_http_transport.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using Backend = WindowSearchConfiguration::DescribeBackend;
using nlohmann::json;

// A describer needs both a base URL and a model name, and the local backend also needs a URL on
// this computer. The same https endpoint therefore yields none as localAPI but one as remoteAPI.
TEST(WindowSearchDescriber, OnlyTheAPIBackendsWithAnEndpointDescribe) {
  const APIEndpointConfig endpoint{"http://127.0.0.1:9/v1", "", "vision-model"};
  struct Case {
    Backend backend;
    APIEndpointConfig api;
    std::optional<std::string> label;  // none: no describer
  } cases[] = {
      {Backend::off, endpoint, std::nullopt},
      {Backend::ocrOnly, endpoint, std::nullopt},
      {Backend::onDeviceVLM, endpoint, std::nullopt},  // no on-device model runs here
      {Backend::localAPI, endpoint, "vision-model"},
      {Backend::remoteAPI, endpoint, "vision-model"},
      {Backend::remoteAPI, {"", "", "vision-model"}, std::nullopt},
      {Backend::localAPI, {"http://127.0.0.1:9/v1", "", ""}, std::nullopt},
      {Backend::localAPI, {"https://vision.example/v1", "", "vision-model"}, std::nullopt},  // not this computer
      {Backend::remoteAPI, {"https://vision.example/v1", "", "vision-model"}, "vision-model"},
  };
  for (const auto& c : cases) {
    WindowSearchConfiguration configuration;
    configuration.describeBackend = c.backend;
    configuration.api = c.api;
    const auto describer = makeWindowSearchDescriber(configuration);
    // Both sides are optionals, so one comparison covers a describer that should be absent, one
    // that should exist, and its label.
    EXPECT_EQ(describer ? std::optional(describer->label()) : std::nullopt, c.label)
        << rawValue(c.backend) << " " << c.api.baseURL;
  }
}

// The describer asks the endpoint's model with the prompt as the system message, the
// capture as the only image and the settings' token limit; a remote endpoint's key may
// come from OPENAI_API_KEY, a local one's only from the settings.
TEST(WindowSearchDescriber, AsksTheEndpointsModelWithThePromptAndTheImage) {
  // Guards the two vectors, which the server's handler fills on its own thread while the test runs
  // on another.
  std::mutex mutex;
  std::vector<json> bodies;
  std::vector<std::string> authorizations;
  testing::LoopbackServer server;
  server.routes().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      bodies.push_back(json::parse(request.body));
      authorizations.push_back(request.get_header_value("Authorization"));
    }
    // The whole answer comes in one streamed event. Its leading spaces and final newline are there
    // so that the exact text comparison below also proves trimming.
    const json chunk = {{"choices", {{{"delta", {{"content", "  A spreadsheet of invoices.\n"}}}}}}};
    response.set_content("data: " + chunk.dump() + "\n\ndata: [DONE]\n\n", "text/event-stream");
  });
  server.start();
  ::setenv("OPENAI_API_KEY", "from-environment", 1);

  CapturedImage image;
  image.handle = CapturedImage::ImageHandle::png({0x89, 'P', 'N', 'G'});
  // The order fixes the indexes used below: entry 0 is the remote request, entry 1 the local one.
  for (const Backend backend : {Backend::remoteAPI, Backend::localAPI}) {
    WindowSearchConfiguration configuration;
    configuration.describeBackend = backend;
    // The key is left empty for both backends, so any Authorization header can only come from the
    // environment.
    configuration.api = {server.url("/v1"), "", "describer"};
    configuration.vlmMaxTokens = 300;
    const auto describer = makeWindowSearchDescriber(configuration, std::make_shared<CurlHTTPTransport>());
    ASSERT_TRUE(describer);
    const WindowDescription description = describer->describe(image, "Describe the window.", std::stop_token{});
    EXPECT_EQ(description.text, "A spreadsheet of invoices.");
    // The reply carries no confidence, so this value is the describer's own.
    EXPECT_EQ(description.confidence, 0.8);
  }
  ::unsetenv("OPENAI_API_KEY");

  std::lock_guard lock(mutex);
  // Must stop the test on a mismatch, since the lines below index into the vector.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["model"], "describer");
  EXPECT_EQ(bodies[0]["max_tokens"], 300);
  EXPECT_EQ(bodies[0]["messages"][0]["role"], "system");
  EXPECT_EQ(bodies[0]["messages"][0]["content"][0]["text"], "Describe the window.");
  EXPECT_EQ(bodies[0]["messages"][1]["content"].size(), 1u) << "the image alone, no user text";
  EXPECT_EQ(bodies[0]["messages"][1]["content"][0]["type"], "image_url");
  // An absent header reads as an empty string, so the second entry means the local request sent no
  // key.
  EXPECT_EQ(authorizations, (std::vector<std::string>{"Bearer from-environment", ""}));
}

// Stands in for the keyboard: it keeps the runtime's handler so the test can call it directly, and
// drops it on stop so the test can see that the tap was stopped.
struct FakeTap final : EventTapping {
  Handler handler;
  bool start(Handler h) override {
    handler = std::move(h);
    return true;
  }
  void stop() override { handler = nullptr; }
};

struct NoWindows final : WindowEnumerating {
  std::vector<WindowInfo> windows() override { return {}; }
};

// Notes each list of hotkeys it is asked to check.
struct ClashChecks final : HotkeyClashWatching {
  std::vector<std::vector<HotKey>> checked;
  void watchForClashes(std::vector<HotKey> hotkeys) override { checked.push_back(std::move(hotkeys)); }
  std::vector<HotKey> clashes() const override { return {}; }
  void setOnClashesChanged(std::function<void()>) override {}
};

TEST(WindowSearchFeatureRuntime, TheSearchHotkeysOfTheLatestSettingsReachTheShell) {
  const Modifier ctrlAlt = Modifier::control | Modifier::option;
  Configuration configuration = Configuration::default_();
  configuration.windowSearch.enabled = true;
  configuration.windowSearch.textSearchHotkey = {KeyCode::t, ctrlAlt};
  // With no key, this hotkey is the modifiers alone: holding all three is the press, and letting
  // go is the release.
  configuration.windowSearch.voiceSearchHotkey = {std::nullopt, ctrlAlt | Modifier::shift};

  WindowSearchRuntimeSeams seams;
  seams.enumerator = std::make_shared<NoWindows>();
  auto tap = std::make_shared<FakeTap>();
  // The callbacks capture these locals by reference, so they are declared before the runtime and
  // outlive it.
  int textQueries = 0;
  std::vector<MicActivationPolicy::Trigger> triggers;
  bool prepared = false;
  auto clashes = std::make_shared<ClashChecks>();
  WindowSearchFeatureRuntime runtime(
      std::make_shared<WindowSearchRuntime>(std::move(seams), configuration), tap, configuration,
      [&] { ++textQueries; }, [&](MicActivationPolicy::Trigger trigger) { triggers.push_back(trigger); },
      [&] { prepared = true; }, nullptr, clashes);
  ASSERT_TRUE(runtime.start());
  EXPECT_TRUE(prepared) << "the drivers are readied when the feature starts";
  ASSERT_TRUE(tap->handler);

  tap->handler(InputEvent::keyDown(KeyCode::t, ctrlAlt));
  tap->handler(InputEvent::keyUp(KeyCode::t, ctrlAlt));
  tap->handler(InputEvent::modifiersChanged(ctrlAlt | Modifier::shift, {}));
  tap->handler(InputEvent::modifiersChanged({}, {}));
  EXPECT_EQ(textQueries, 1);
  EXPECT_EQ(triggers, (std::vector{MicActivationPolicy::Trigger::keyDown, MicActivationPolicy::Trigger::keyUp}));

  configuration.windowSearch.textSearchHotkey = {KeyCode::u, ctrlAlt};
  runtime.apply(configuration);
  // Applying equal settings again must not add another clash check; the history at the end would
  // show it.
  runtime.apply(configuration);
  tap->handler(InputEvent::keyDown(KeyCode::t, ctrlAlt));
  tap->handler(InputEvent::keyDown(KeyCode::u, ctrlAlt));
  EXPECT_EQ(textQueries, 2) << "only the new hotkey opens the query";

  runtime.stop();
  EXPECT_FALSE(tap->handler);
  // Both hotkeys are checked for another program's grab as the feature starts, at each use
  // (a program started since may have taken one), when they change, and no longer once it
  // stops.
  const std::vector<HotKey> first{{KeyCode::t, ctrlAlt}, {std::nullopt, ctrlAlt | Modifier::shift}},
      changed{{KeyCode::u, ctrlAlt}, {std::nullopt, ctrlAlt | Modifier::shift}};
  // In order: start, the text hotkey's use, the voice hotkey's use, the first apply, the new text
  // hotkey's use, and stop with an empty list. The old hotkey's press after the change adds
  // nothing.
  EXPECT_EQ(clashes->checked, (std::vector<std::vector<HotKey>>{first, first, first, changed, changed, {}}));
}

}  // namespace
}  // namespace kestrova
