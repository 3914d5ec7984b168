/*
 * Checks both directions of the adapter between the agent loop and the model's JSON steps. Going
 * out, a task, its windows and the last outcome become a prompt and a request. Coming back, the
 * reply text is parsed into one action plus a short text record, with model coordinates mapped
 * onto the display, and that record is then appended to the history kept between turns. The
 * helpers `parse` and `errorOf` run the same parser, one for replies that must succeed and one for
 * those that must fail. Error cases compare exact text, so a changed message shows up here.
 */
#include "kit/agent/holo_agent_loop_adapter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/agent/planning_error.h"
#include "kit/inference/agent_planner_prompt.h"
#include "kit/support/text.h"

namespace kestrova {
namespace {

using A = AgentAction;

// A 1000 × 500 point display at (100, 50) captured at scale 2 into 2000 × 1000 pixels;
// under normalizedUnit the grid point (500, 500) is the display's centre (600, 300).
AgentObservation observation() {
  AgentObservation o;
  // Not a real image; the bytes are only compared with those in the assembled request.
  o.imageData = std::vector<std::uint8_t>{1, 2, 3};
  o.pixelSize = {2000, 1000};
  o.displayBounds = Rect(100, 50, 1000, 500);
  o.scaleFactor = 2;
  return o;
}

ParseContext mapped() { return {ModelCoordinateSpace::normalizedUnit(), observation()}; }
// Without an observation there is no display to map a point onto, so only steps that need no point
// can be parsed.
ParseContext unmapped() { return {ModelCoordinateSpace::normalizedUnit(), std::nullopt}; }

ModelOutput::Mixed parse(const std::string& text, const ParseContext& context = mapped()) {
  // `std::get` throws if the parser returns another kind of output, so a wrong kind ends the test
  // instead of going unnoticed.
  return std::get<ModelOutput::Mixed>(HoloAgentLoopAdapter().parse({text, std::nullopt}, context).value);
}

// Folds both error families into one string so that a table can hold either. Planning errors give
// their own text; adapter errors give a fixed word, with the missing mapping told apart from the
// rest.
std::string errorOf(const std::string& text, const ParseContext& context = mapped()) {
  try {
    HoloAgentLoopAdapter().parse({text, std::nullopt}, context);
  } catch (const PlanningError& error) {
    return error.what();
  } catch (const AdapterError& error) {
    return error.kind() == AdapterError::Kind::missingMapping ? "missingMapping" : "other adapter error";
  }
  return "no error";
}

// `fields` is raw JSON pasted into the tool call. The null note adds no line to the record, which
// is why cases built with this helper, other than answers, expect an empty one.
std::string call(const std::string& fields) { return R"({"note": null, "tool_call": {)" + fields + "}}"; }

TEST(HoloAgentLoopAdapter, DescribesItselfAndItsPrompt) {
  EXPECT_EQ(HoloAgentLoopAdapter::staticSpec(),
            (ModelAdapterSpec{"holo-agent", "Holo 3.1 GUI Agent", ModelModality::planner,
                              {CapabilitySet::plan, CapabilitySet::act}, true, false}));
  const std::string& system = HoloAgentLoopAdapter::defaultSystemPrompt();
  // The counts pin the prompt's length, so an edit to its wording usually has to update them.
  // Length is measured in graphemes rather than bytes.
  EXPECT_EQ(graphemeCount(system), 914u);
  EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 10);
  EXPECT_EQ(system.find("macOS"), std::string::npos);
  EXPECT_NE(system.find("Holo, a GUI agent operating a Linux screen"), std::string::npos);
  EXPECT_TRUE(system.ends_with("```\n</output_format>"));
}

TEST(HoloAgentLoopAdapter, AssemblesTheTaskWithoutHistory) {
  std::vector<WindowInfo> windows;
  // One window more than the prompt lists: App0 to App11 appear in the expected text and App12
  // must be left out.
  for (int i = 0; i < 13; ++i) {
    WindowInfo w;
    w.appName = "App" + std::to_string(i);
    // An empty title is not the same as none. App0 keeps the dash with nothing after it, while the
    // other windows show just the name.
    if (i == 0) w.title = "";
    windows.push_back(w);
  }
  const OutcomeFeedback outcome{"wait 500ms", true, "", true, std::nullopt};
  ResolvedSettings settings;
  settings.systemPrompt = "sys";
  settings.maxTokens = 99;
  const WireRequest request = HoloAgentLoopAdapter().assemblePrompt(
      {InferenceObservation::Agent{"find it", observation(), windows, outcome}}, settings);
  std::string expected = AgentPlannerPrompt::outcomeLine(outcome) + "Task: find it\nCandidate windows on screen:\n- App0 \u2014 \n";
  for (int i = 1; i < 12; ++i) expected += "- App" + std::to_string(i) + "\n";
  expected += "Respond with the next step as a single JSON object.";
  EXPECT_EQ(request.userText, expected);
  EXPECT_EQ(request.systemPrompt, "sys");
  EXPECT_EQ(request.image, observation().imageData);
  EXPECT_EQ(request.maxTokens, 99);
  // The outcome travels twice, as the line that opens the user text and as a value on the request.
  EXPECT_EQ(request.outcome, outcome);
  EXPECT_EQ(request.toolSpecs, std::nullopt);

  // The step list appears only when there is history; the case above passes none and must not show
  // its heading.
  EXPECT_EQ(HoloAgentPrompt::user("t", {}, {"note: a", "complete"}),
            "Task: t\nPrior steps:\nnote: a\ncomplete\nRespond with the next step as a single JSON object.");
}

TEST(HoloAgentLoopAdapter, TurnsAStepIntoOneActionAndARecord) {
  const Point centre{600, 300};
  // Coordinates run from 0 to 1000 with both ends allowed: x 0, y 1000.0 gives x 100 and y 50 +
  // 500 = 550. Direction names match exactly, so "UP" falls back to down, and a missing amount
  // becomes 3. An amount of 900.0 is accepted as a whole number and is not capped.
  const struct {
    const char* name;
    std::string text;
    A action;
    // Holds the non-empty note, thought and element, one per line. For an answer the content
    // replaces all of these, or "complete" when there is none, so the thought "t" is dropped in
    // that case.
    std::string record;
  } cases[] = {
      {"click in prose, second object ignored",
       "Sure: " + std::string(R"({"note": "n", "thought": "t", "tool_call": {"tool_name": "click", "element": "OK", "x": 500, "y": 500}})") +
           R"( {"tool_call": {"tool_name": "wait"}})",
       A{A::Click{centre, MouseButton::left}}, "note: n\nthought: t\nelement: OK"},
      {"left_click with fractions", call(R"("tool_name": "left_click", "x": 0, "y": 1000.0)"),
       A{A::Click{{100, 550}, MouseButton::left}}, ""},
      {"write with Return", R"({"note": "", "thought": "type it", "tool_call": {"tool_name": "write", "content": "hi", "press_enter": true}})",
       A{A::TypeText{"hi", true}}, "thought: type it"},
      {"write without Return", call(R"("tool_name": "write", "content": "")"), A{A::TypeText{"", false}}, ""},
      {"answer without content", R"({"thought": "t", "tool_call": {"tool_name": "answer"}})", A{A::Done{"complete"}},
       "complete"},
      {"answer with content", call(R"("tool_name": "answer", "content": "42")"), A{A::Done{"42"}}, "42"},
      {"scroll by exact names only", call(R"("tool_name": "scroll", "x": 500, "y": 500, "direction": "UP")"),
       A{A::Scroll{centre, ScrollDirection::down, 3}}, ""},
      {"scroll unclamped", call(R"("tool_name": "scroll", "x": 500, "y": 500, "direction": "left", "amount": 900.0)"),
       A{A::Scroll{centre, ScrollDirection::left, 900}}, ""},
      {"drag", call(R"("tool_name": "drag", "x": 0, "y": 0, "to_x": 500, "to_y": 500)"),
       A{A::Drag{{100, 50}, centre, MouseButton::left}}, ""},
  };
  for (const auto& c : cases) {
    const auto output = parse(c.text);
    // Exactly one action is expected, which also shows that a second JSON object in the reply adds
    // nothing.
    EXPECT_EQ(output.actions, std::vector<A>{c.action}) << c.name;
    EXPECT_EQ(output.data, (WindowDescription{c.record, 0.8})) << c.name;
  }
  // "wait" needs neither a point nor an observation.
  EXPECT_EQ(parse(call(R"("tool_name": "wait")"), unmapped()).actions, std::vector<A>{A{A::Wait{500}}});
}

TEST(HoloAgentLoopAdapter, RefusesStepsItCannotRead) {
  // The cases also fix the order of the checks. A drag without its full end point fails on its
  // arguments even when there is no observation, while a click lacking both its coordinates and an
  // observation reports the missing mapping. A field that is wrong in type, fractional where a
  // whole number is needed, or far too large rejects the whole step, and so does very deep nesting
  // in a field the step does not use.
  const struct {
    const char* name;
    std::string text;
    std::string error;
    // Rows that leave this out are parsed with an observation, so the mapping cannot be what
    // fails.
    ParseContext context = mapped();
  } cases[] = {
      {"no object", "I would click OK.", R"(malformedToolOutput("no JSON object in Holo output"))"},
      {"not JSON", "{tool_call: click}", R"(malformedToolOutput("invalid Holo step JSON"))"},
      {"wrong type", call(R"("tool_name": "click", "x": "500", "y": 500)"), R"(malformedToolOutput("invalid Holo step JSON"))"},
      {"fractional amount", call(R"("tool_name": "scroll", "x": 1, "y": 1, "amount": 2.5)"),
       R"(malformedToolOutput("invalid Holo step JSON"))"},
      {"absurd amount", call(R"("tool_name": "scroll", "x": 1, "y": 1, "amount": 1e300)"),
       R"(malformedToolOutput("invalid Holo step JSON"))"},
      {"no tool name", call(R"("x": 1, "y": 1)"), R"(malformedToolOutput("invalid Holo step JSON"))"},
      {"nested beyond any step", call(R"("tool_name": "wait", "junk": )" + std::string(600, '[') + std::string(600, ']')),
       R"(malformedToolOutput("invalid Holo step JSON"))"},
      {"note of the wrong type", R"({"note": 3, "tool_call": {"tool_name": "wait"}})", R"(malformedToolOutput("invalid Holo step JSON"))"},
      {"tool call null", R"({"note": "n", "tool_call": null})", R"(malformedToolOutput("Holo step missing tool_call"))"},
      {"tool call missing", R"({"thought": "t"})", R"(malformedToolOutput("Holo step missing tool_call"))"},
      {"write without content", call(R"("tool_name": "write")"), R"(malformedToolOutput("write requires content"))"},
      {"drag checks its end first", call(R"("tool_name": "drag", "to_x": 5)"), R"(malformedToolOutput("drag args unspecified"))",
       unmapped()},
      {"a point needs an observation", call(R"("tool_name": "click")"), "missingMapping", unmapped()},
      {"a point needs x and y", call(R"("tool_name": "left_click", "x": 5)"), R"(malformedToolOutput("left_click requires x,y"))"},
      {"off the screen", call(R"("tool_name": "click", "x": 1001, "y": 5)"), "coordinatesOutOfBounds"},
      {"unknown tool", call(R"("tool_name": "Click", "x": 5, "y": 5)"), R"(malformedToolOutput("unsupported Holo tool: Click"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.text, c.context), c.error) << c.name;
}

TEST(HoloAgentLoopAdapter, ThreadsTheRecordsAsHistory) {
  const HoloAgentLoopAdapter adapter;
  const TurnState previous{{"note: earlier"}};
  // Non-empty record text is appended after the earlier entries. An empty record, or output that
  // is not of the mixed kind, returns the state as it was, so the history gains no blank lines.
  const struct {
    const char* name;
    ModelOutput output;
    TurnState expected;
  } cases[] = {
      {"a thought", {ModelOutput::Mixed{{"thought: look", 0.8}, {}}}, {{"note: earlier", "thought: look"}}},
      {"an answer without content", {ModelOutput::Mixed{{"complete", 0.8}, {}}}, {{"note: earlier", "complete"}}},
      {"an empty record", {ModelOutput::Mixed{{"", 0.8}, {}}}, previous},
      {"not mixed", {ModelOutput::Text{{"words", 1}}}, previous},
  };
  for (const auto& c : cases) EXPECT_EQ(adapter.threadState(previous, c.output), c.expected) << c.name;
  // Parsed end to end: only the thought's line is kept.
  const ModelOutput parsed = adapter.parse({R"({"thought": "look", "tool_call": {"tool_name": "wait"}})", std::nullopt}, mapped());
  // The wait action itself leaves nothing in the history; only text from the record is carried on.
  EXPECT_EQ(adapter.threadState({}, parsed), (TurnState{{"thought: look"}}));
}

}  // namespace
}  // namespace kestrova
