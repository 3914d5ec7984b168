/*
 * Carries one turn of a Holo model in both directions. assemblePrompt() builds the request from an
 * agent observation; parse() cuts the JSON object out of the reply, converts it through the
 * from_json functions and maps its tool call to an action. parse() also builds a text record of
 * the step, which threadState() later appends to the history. No state is kept between calls, so
 * what must last from turn to turn travels in the TurnState.
 */
#include "kit/agent/holo_agent_loop_adapter.h"

#include <exception>
#include <new>

#include "kit/agent/model_answer_json.h"
#include "kit/agent/planning_error.h"
#include "kit/inference/agent_planner_prompt.h"
#include "kit/inference/json_output_extractor.h"
#include "kit/support/json_fields.h"

namespace kestrova {

namespace {

// Reads into a local first, so a value of the wrong type throws before the field is touched. An
// absent key leaves the field as it was, which is empty for the fresh objects built below.
template <class T>
void readOptional(const nlohmann::json& object, const char* key, std::optional<T>& field) {
  if (!json_fields::present(object, key)) return;
  T value{};
  json_fields::readStrict(object, key, value);
  field = std::move(value);
}

constexpr double kGrid = 1000;
constexpr std::int64_t kDefaultScrollAmount = 3;
constexpr std::int64_t kWaitMs = 500;
constexpr double kConfidence = 0.8;

// The mapping is fetched here and not once per parse, so write, answer and wait work without one.
// A missing mapping is reported ahead of missing coordinates.
Point point(const HoloToolCall& call, std::optional<double> x, std::optional<double> y, const ParseContext& context) {
  const auto mapping = context.mapping();
  if (!mapping) throw AdapterError(AdapterError::Kind::missingMapping);
  if (!x || !y) throw PlanningError::malformedToolOutput(call.toolName + " requires x,y");
  // Grid values become fractions of the screenshot: 250, 500 turns into 0.25, 0.5. A point the
  // mapping cannot place comes back empty and is refused, not moved to an edge.
  const auto global = mapping->toGlobalPoint({*x / kGrid, *y / kGrid});
  if (!global) throw PlanningError::coordinatesOutOfBounds();
  return *global;
}

// Accepts more than the prompt offers: left_click as another name for click, plus drag and wait.
// Names are compared with letter case, and an unknown one throws, so a misread step does not pass
// as an action.
AgentAction action(const HoloToolCall& call, const ParseContext& context) {
  const std::string& name = call.toolName;
  if (name == "click" || name == "left_click") {
    return {AgentAction::Click{point(call, call.x, call.y, context), MouseButton::left}};
  }
  if (name == "write") {
    // Only absent content is refused; an empty string still makes an action.
    if (!call.content) throw PlanningError::malformedToolOutput("write requires content");
    return {AgentAction::TypeText{*call.content, call.pressEnter.value_or(false)}};
  }
  // dataText uses the same "complete" fallback, so the action and the text record of an answer
  // agree.
  if (name == "answer") return {AgentAction::Done{call.content.value_or("complete")}};
  if (name == "scroll") {
    const Point at = point(call, call.x, call.y, context);
    // A missing or unrecognised direction scrolls down and does not fail the step, unlike a
    // missing point.
    const auto direction = call.direction ? fromRawValue<ScrollDirection>(*call.direction) : std::nullopt;
    return {AgentAction::Scroll{at, direction.value_or(ScrollDirection::down), call.amount.value_or(kDefaultScrollAmount)}};
  }
  if (name == "drag") {
    // Checked before the points are mapped, because point() would describe a missing end as
    // missing x,y.
    if (!call.toX || !call.toY) throw PlanningError::malformedToolOutput("drag args unspecified");
    const Point from = point(call, call.x, call.y, context);
    const Point to = point(call, call.toX, call.toY, context);
    return {AgentAction::Drag{from, to, MouseButton::left}};
  }
  if (name == "wait") return {AgentAction::Wait{kWaitMs}};
  throw PlanningError::malformedToolOutput("unsupported Holo tool: " + name);
}

// The line feed goes in front of every line but the first, so a record neither starts nor ends
// with a separator, whichever parts are absent.
void appendLine(std::string& record, std::string_view prefix, const std::optional<std::string>& text) {
  if (!text || text->empty()) return;
  if (!record.empty()) record += '\n';
  record += prefix;
  record += *text;
}

// For an answer the record is the bare content. Otherwise a note "2 items" and an element
// "Checkout" without a thought give "note: 2 items", a line feed and "element: Checkout". With
// none of the three the record is empty, and threadState then adds nothing.
std::string dataText(const HoloStep& step, const HoloToolCall& call) {
  if (call.toolName == "answer") return call.content.value_or("complete");
  std::string record;
  appendLine(record, "note: ", step.note);
  appendLine(record, "thought: ", step.thought);
  appendLine(record, "element: ", call.element);
  return record;
}

}  // namespace

void from_json(const nlohmann::json& j, HoloToolCall& value) {
  if (!j.is_object()) throw JSONDecodingError("A Holo tool call must be an object.");
  // Filled apart from the output and moved over at the end, so a throw halfway leaves value
  // unchanged.
  HoloToolCall call;
  if (!json_fields::present(j, "tool_name")) throw JSONDecodingError("A Holo tool call needs \"tool_name\".");
  json_fields::readStrict(j, "tool_name", call.toolName);
  readOptional(j, "element", call.element);
  readOptional(j, "x", call.x);
  readOptional(j, "y", call.y);
  readOptional(j, "content", call.content);
  readOptional(j, "press_enter", call.pressEnter);
  readOptional(j, "direction", call.direction);
  readOptional(j, "amount", call.amount);
  readOptional(j, "to_x", call.toX);
  readOptional(j, "to_y", call.toY);
  value = std::move(call);
}

void from_json(const nlohmann::json& j, HoloStep& value) {
  if (!j.is_object()) throw JSONDecodingError("A Holo step must be an object.");
  HoloStep step;
  readOptional(j, "note", step.note);
  readOptional(j, "thought", step.thought);
  // A step without a tool call converts without error; parse() refuses it afterwards with a
  // message of its own.
  if (const auto* call = json_fields::present(j, "tool_call")) step.toolCall = call->get<HoloToolCall>();
  value = std::move(step);
}

const std::string& HoloAgentPrompt::system() {
  // The key names, tool names and the 0 to 1000 range in this text must stay in step with
  // from_json, action() and kGrid. The string is built once, on first use, and the returned
  // reference stays valid until the program exits.
  static const std::string text =
      "You are Holo, a GUI agent operating a Linux screen. Given a screenshot and a task, decide the SINGLE next "
      "step. Coordinates are integers in the range [0, 1000], normalized to the screenshot with a top-left origin "
      "(NOT pixels). Available tools:\n"
      "- click: click a UI element. Args: element (a detailed description of the target), x, y.\n"
      "- write: type text into the focused field. Args: content, press_enter (true to press Return after).\n"
      "- scroll: scroll at a point. Args: x, y, direction (up|down|left|right), amount.\n"
      "- answer: finish the task and return the final answer. Args: content.\n"
      "Output ONLY a single JSON object, no prose and no markdown fences.\n"
      "<output_format>\n"
      "```json\n"
      "{\"note\": \"task-relevant information to remember, or null\", \"thought\": \"your reasoning\", "
      "\"tool_call\": {\"tool_name\": \"click|write|scroll|answer\", \"element\": \"...\", \"x\": 0, \"y\": 0, "
      "\"content\": \"...\", \"press_enter\": false}}\n"
      "```\n"
      "</output_format>";
  return text;
}

std::string HoloAgentPrompt::user(std::string_view goal, const std::vector<WindowInfo>& windows,
                                  const std::vector<std::string>& history) {
  std::string text = "Task: ";
  text += goal;
  text += '\n';
  text += AgentPlannerPrompt::windowLines(windows);
  if (!history.empty()) {
    text += "Prior steps:\n";
    for (const std::string& entry : history) {
      text += entry;
      text += '\n';
    }
  }
  text += "Respond with the next step as a single JSON object.";
  return text;
}

const ModelAdapterSpec& HoloAgentLoopAdapter::staticSpec() {
  static const ModelAdapterSpec spec{"holo-agent", "Holo 3.1 GUI Agent", ModelModality::planner,
                                     {CapabilitySet::plan, CapabilitySet::act}, true, false};
  return spec;
}

WireRequest HoloAgentLoopAdapter::assemblePrompt(const InferenceObservation& observation,
                                                 const ResolvedSettings& settings) const {
  const auto* step = std::get_if<InferenceObservation::Agent>(&observation.value);
  if (!step) throw AdapterError(AdapterError::Kind::wrongObservation);
  WireRequest request;
  request.systemPrompt = settings.systemPrompt;
  // The outcome is sent twice: as text ahead of the task here, and as a field of the request
  // below.
  request.userText = AgentPlannerPrompt::outcomeLine(step->outcome) + HoloAgentPrompt::user(step->goal, step->context, {});
  request.image = step->observation.imageData;
  request.maxTokens = settings.maxTokens;
  request.outcome = step->outcome;
  return request;
}

ModelOutput HoloAgentLoopAdapter::parse(const WireResponse& response, const ParseContext& context) const {
  const auto object = JSONOutputExtractor::firstObject(response.rawText);
  if (!object) throw PlanningError::malformedToolOutput("no JSON object in Holo output");
  HoloStep step;
  try {
    const auto json = model_answer_json::parse(*object);
    // A parse failure shows up as a discarded value, not an exception. Throwing here sends it
    // through the same handler as a wrongly typed field, so both end as one PlanningError.
    if (json.is_discarded()) throw JSONDecodingError("not JSON");
    step = json.get<HoloStep>();
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so it has to be caught first or it would be reported
    // as bad model output.
    throw;
  } catch (const std::exception&) {
    throw PlanningError::malformedToolOutput("invalid Holo step JSON");
  }
  if (!step.toolCall) throw PlanningError::malformedToolOutput("Holo step missing tool_call");
  std::vector<AgentAction> actions{action(*step.toolCall, context)};
  const double confidence = actions.empty() ? 0 : kConfidence;
  return ModelOutput{ModelOutput::Mixed{WindowDescription{dataText(step, *step.toolCall), confidence}, std::move(actions)}};
}

TurnState HoloAgentLoopAdapter::threadState(const TurnState& previous, const ModelOutput& output) const {
  const auto* mixed = std::get_if<ModelOutput::Mixed>(&output.value);
  // Other kinds of output and empty records return the history unchanged, so blank entries do not
  // build up.
  if (!mixed || mixed->data.text.empty()) return previous;
  TurnState next = previous;
  next.history.push_back(mixed->data.text);
  return next;
}

}  // namespace kestrova
