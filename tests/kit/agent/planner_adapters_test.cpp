/*
 * Checks the JSON and native tool planner adapters without a model or a network. One half builds a
 * WireRequest from an observation and settings, and the other feeds hand-written WireResponse
 * values to parse and compares the decoded actions or the error. Both adapters share the same
 * fixtures: one scaled display, one window and a parse context with or without that display.
 * Failures are reduced to strings by errorOf, so a table can mix planning and adapter errors and
 * also show which check runs first.
 */
#include "kit/agent/planner_adapters.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/agent/agent_tool_catalog.h"
#include "kit/agent/planning_error.h"
#include "kit/inference/agent_planner_prompt.h"
#include "kit/support/log.h"
#include "test_support.h"

namespace kestrova {
namespace {

using A = AgentAction;

// A 1000 × 500 point display at (100, 50), captured at scale 2: model pixel (512, 300)
// is the desktop point (356, 200).
AgentObservation observation() {
  AgentObservation o;
  o.imageData = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
  o.pixelSize = {2000, 1000};
  o.displayBounds = Rect(100, 50, 1000, 500);
  o.scaleFactor = 2;
  return o;
}

// The expected points follow from this context: 512 / 2 + 100 = 356 across and 300 / 2 + 50 = 200
// down.
ParseContext mapped() { return {ModelCoordinateSpace::imagePixels(), observation()}; }
// Without an observation there is no display to map pixels onto, so a parse that gets as far as
// mapping must fail with missingMapping.
ParseContext unmapped() { return {ModelCoordinateSpace::imagePixels(), std::nullopt}; }

// The outcome is the feedback on the previous action. Leaving it out stands for a first step,
// where the user text gets no feedback line.
InferenceObservation step(std::optional<OutcomeFeedback> outcome = std::nullopt) {
  WindowInfo w;
  w.appName = "Terminal";
  w.title = "~";
  return {InferenceObservation::Agent{"open a tab", observation(), {w}, std::move(outcome)}};
}

ResolvedSettings settings(std::string prompt) {
  ResolvedSettings s;
  s.systemPrompt = std::move(prompt);
  s.maxTokens = 321;
  return s;
}

template <class Call>
std::string errorOf(Call call) {
  try {
    call();
  } catch (const PlanningError& error) {
    return error.what();
  } catch (const AdapterError& error) {
    // Only missingMapping gets its own name, so another adapter error can't pass for it in a
    // table.
    return error.kind() == AdapterError::Kind::missingMapping ? "missingMapping" : "other adapter error";
  }
  return "no error";
}

// std::get throws if the output holds another alternative, so a wrong kind of result fails the
// test instead of reading as an empty list.
std::vector<A> actions(const ModelOutput& output) { return std::get<ModelOutput::Actions>(output.value).actions; }

TEST(PlannerAdapters, DescribeThemselves) {
  // The two specs differ only in id, name and the last flag.
  const CapabilitySet planAndAct{CapabilitySet::plan, CapabilitySet::act};
  EXPECT_EQ(JSONToolPlannerAdapter::staticSpec(),
            (ModelAdapterSpec{"planner.json", "JSON Tool Planner", ModelModality::planner, planAndAct, false, false}));
  EXPECT_EQ(NativeToolPlannerAdapter::staticSpec(), (ModelAdapterSpec{"planner.native-tools", "Native Tool Planner",
                                                                      ModelModality::planner, planAndAct, false, true}));
}

TEST(PlannerAdapters, AssembleTheAgentsPrompts) {
  const OutcomeFeedback outcome{"left click @ (1, 2)", true, "ok", std::nullopt, std::nullopt};
  // Built with the prompt code itself, so the test pins where the line goes, ahead of the user
  // text, and not its wording.
  const std::string feedback = AgentPlannerPrompt::outcomeLine(outcome);
  const std::vector<WindowInfo> windows = std::get<InferenceObservation::Agent>(step().value).context;

  const WireRequest json = JSONToolPlannerAdapter().assemblePrompt(step(outcome), settings(""));
  // The JSON planner passes an empty system prompt on as it is, while the native planner puts its
  // own prompt in its place.
  EXPECT_EQ(json.systemPrompt, "");
  EXPECT_EQ(json.userText, feedback + AgentPlannerPrompt::user("open a tab", windows));
  EXPECT_EQ(json.image, observation().imageData);
  EXPECT_EQ(json.maxTokens, 321);
  EXPECT_EQ(json.toolSpecs, std::nullopt);
  EXPECT_EQ(json.outcome, outcome);
  EXPECT_EQ(json.temperature, std::nullopt);

  const WireRequest native = NativeToolPlannerAdapter().assemblePrompt(step(), settings("custom"));
  EXPECT_EQ(native.userText, AgentPlannerPrompt::toolFirstUser("open a tab", windows));
  EXPECT_EQ(native.toolSpecs, AgentToolSpecs::all());
  EXPECT_EQ(native.image, observation().imageData);
  EXPECT_EQ(native.maxTokens, 321);

  // The native planner treats the JSON planner's stock prompt like an empty one and replaces it.
  // Any other text is kept and added after its own prompt, with a blank line between.
  const struct {
    std::string configured;
    std::string sent;
  } prompts[] = {
      {"", AgentPlannerPrompt::toolFirstSystem()},
      {AgentPlannerPrompt::system(), AgentPlannerPrompt::toolFirstSystem()},
      {"Be careful.", AgentPlannerPrompt::toolFirstSystem() + "\n\nBe careful."},
  };
  for (const auto& p : prompts) {
    EXPECT_EQ(NativeToolPlannerAdapter().assemblePrompt(step(), settings(p.configured)).systemPrompt, p.sent);
  }

  const InferenceObservation window{InferenceObservation::Window{}};
  for (const ModelAdapter* adapter : std::initializer_list<const ModelAdapter*>{
           new JSONToolPlannerAdapter(), new NativeToolPlannerAdapter()}) {
    // Takes over the raw pointer at the start of the pass, so the adapter is freed whether
    // assemblePrompt throws or returns.
    std::unique_ptr<const ModelAdapter> owned(adapter);
    try {
      adapter->assemblePrompt(window, settings(""));
      ADD_FAILURE() << adapter->spec().id << " took a window observation";
    } catch (const AdapterError& error) {
      EXPECT_EQ(error.kind(), AdapterError::Kind::wrongObservation);
    }
  }
}

TEST(PlannerAdapters, JSONPlannerReadsOneActionFromTheText) {
  const JSONToolPlannerAdapter adapter;
  // The response also carries a done call. The JSON planner must ignore it and read the click from
  // the text, even with prose on both sides.
  const WireResponse answer{"I'll click. {\"action\":\"left_click\",\"coordinate\":[512,300]} done?",
                            std::vector<WireToolCall>{{"done", "{}"}}};
  EXPECT_EQ(actions(adapter.parse(answer, mapped())), (std::vector<A>{A{A::Click{{356, 200}, MouseButton::left}}}));

  // The first two rows share an unmapped context, so the error that comes out shows the order:
  // unreadable text is reported before the missing mapping, and the missing mapping before any
  // decoding. In the third row x = 5000 lies beyond the 2000-pixel image.
  const struct {
    const char* name;
    std::string text;
    ParseContext context;
    std::string error;
  } cases[] = {
      {"extractor before mapping", "no json here", unmapped(), "malformedToolOutput(\"no JSON object in model output: no json here\")"},
      {"mapping before decoding", "{\"action\":\"left_click\",\"coordinate\":[512,300]}", unmapped(), "missingMapping"},
      {"decoder errors pass", "{\"action\":\"left_click\",\"coordinate\":[5000,300]}", mapped(), "coordinatesOutOfBounds"},
      {"unknown tools", "{\"action\":\"fly\"}", mapped(), "malformedToolOutput(\"unsupported action: fly\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { adapter.parse({c.text, std::nullopt}, c.context); }), c.error) << c.name;
  }
}

TEST(PlannerAdapters, NativePlannerDecodesToolCallsUpToTheFirstDone) {
  const NativeToolPlannerAdapter adapter;
  // The third call has no coordinate. The expected list ends at done, so neither an action nor an
  // error may come from what follows it.
  const std::vector<WireToolCall> calls = {
      {"left_click", R"({"coordinate":[512,300]})"}, {"done", R"({"text":"finished"})"}, {"left_click", "{}"}};
  EXPECT_EQ(actions(adapter.parse({"", calls}, mapped())),
            (std::vector<A>{A{A::Click{{356, 200}, MouseButton::left}}, A{A::Done{"finished"}}}));

  // Here the mapping is needed even for a done call, which has no coordinates. In the second row
  // new_tab is valid, but the bad scroll after it fails the whole answer, so no partial list comes
  // back.
  const struct {
    const char* name;
    std::vector<WireToolCall> calls;
    ParseContext context;
    std::string error;
  } cases[] = {
      {"mapping first", {{"done", "{}"}}, unmapped(), "missingMapping"},
      {"one bad call fails them all", {{"new_tab", "{}"}, {"scroll", R"({"coordinate":[1,1]})"}}, mapped(),
       "malformedToolOutput(\"scroll requires a valid scroll_direction\")"},
      {"unknown tool", {{"screenshot_all", "{}"}}, mapped(), "malformedToolOutput(\"unsupported action: screenshot_all\")"},
      {"off the screen", {{"mouse_move", R"({"coordinate":[-1,0]})"}}, mapped(), "coordinatesOutOfBounds"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { adapter.parse({"", c.calls}, c.context); }), c.error) << c.name;
  }
}

TEST(PlannerAdapters, NativePlannerFallsBackToTheTextOnceWithoutToolCalls) {
  const NativeToolPlannerAdapter adapter;
  const std::string line = "native planner: no tool call this turn \u2014 falling back to rawText JSON parse";
  // A missing list and an empty one must both lead to the text fallback.
  for (const auto& calls : {std::optional<std::vector<WireToolCall>>{}, std::optional(std::vector<WireToolCall>{})}) {
    // A fresh capture for each pass, so the exact counts below cover one parse only.
    testing::ScopedLogCapture log;
    EXPECT_EQ(actions(adapter.parse({"```json\n{\"action\":\"new_tab\"}\n```", calls}, mapped())),
              std::vector<A>{A{A::Hotkey{StandardHotkey::newTab}}});
    EXPECT_EQ(log->messages("agent"), std::vector<std::string>{line});
    ASSERT_EQ(log->records().size(), 1u);
    EXPECT_EQ(log->records()[0].level, LogLevel::notice);
  }
  testing::ScopedLogCapture log;
  // When the text holds no JSON either, the extractor's error comes through and the fallback is
  // still logged just once.
  EXPECT_EQ(errorOf([&] { adapter.parse({"nothing", std::nullopt}, mapped()); }),
            "malformedToolOutput(\"no JSON object in model output: nothing\")");
  EXPECT_EQ(log->messages("agent").size(), 1u);
}

}  // namespace
}  // namespace kestrova
