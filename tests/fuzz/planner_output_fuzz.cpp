// Feeds arbitrary bytes to the readers of planner model answers: the JSON action
// extractor, the native tool-calling adapter (the bytes as its text answer, and split
// into tool calls: one call per line, the name before the first tab, the arguments
// after it) and the Holo adapter. Every input must give actions or a PlanningError or
// AdapterError, never a crash or another exception; every action must keep to the
// observed display, and the native adapter must stop at the first done.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kit/agent/holo_agent_loop_adapter.h"
#include "kit/agent/json_action_extractor.h"
#include "kit/agent/planner_adapters.h"
#include "kit/agent/planning_error.h"
#include "kit/support/log.h"

namespace {

using kestrova::AgentAction;

void require(bool condition) {
  if (!condition) std::abort();
}

const kestrova::AgentObservation& observation() {
  static const kestrova::AgentObservation value = [] {
    kestrova::AgentObservation o;
    o.pixelSize = {2000, 1000};
    o.displayBounds = kestrova::Rect(100, 50, 1000, 500);
    o.scaleFactor = 2;
    return o;
  }();
  return value;
}

void requireOnDisplay(kestrova::Point p) {
  const auto& b = observation().displayBounds;
  require(p.x >= b.minX() && p.x <= b.maxX() && p.y >= b.minY() && p.y <= b.maxY());
}

void check(const std::vector<AgentAction>& actions, bool stopsAtDone) {
  for (std::size_t i = 0; i < actions.size(); ++i) {
    std::visit(
        [](const auto& a) {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, AgentAction::MoveMouse>) {
            requireOnDisplay(a.to);
          } else if constexpr (std::is_same_v<T, AgentAction::Click> || std::is_same_v<T, AgentAction::DoubleClick> ||
                               std::is_same_v<T, AgentAction::TripleClick> || std::is_same_v<T, AgentAction::Scroll>) {
            requireOnDisplay(a.at);
          } else if constexpr (std::is_same_v<T, AgentAction::Drag>) {
            requireOnDisplay(a.from);
            requireOnDisplay(a.to);
          }
        },
        actions[i].value);
    if (stopsAtDone && std::holds_alternative<AgentAction::Done>(actions[i].value)) require(i + 1 == actions.size());
    require(!actions[i].previewDescription().empty());
  }
}

const std::vector<AgentAction>& actionsOf(const kestrova::ModelOutput& output) {
  if (const auto* mixed = std::get_if<kestrova::ModelOutput::Mixed>(&output.value)) return mixed->actions;
  return std::get<kestrova::ModelOutput::Actions>(output.value).actions;
}

template <class Parse>
void attempt(Parse parse, bool stopsAtDone) {
  try {
    check(actionsOf(parse()), stopsAtDone);
  } catch (const kestrova::PlanningError&) {
  } catch (const kestrova::AdapterError&) {
  }
}

std::vector<kestrova::WireToolCall> toolCalls(std::string_view text) {
  std::vector<kestrova::WireToolCall> calls;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const auto tab = line.find('\t');
    calls.push_back({std::string(line.substr(0, tab)),
                     tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1))});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return calls;
}

// Silences the native adapter's fallback line.
class NoLog final : public kestrova::LogSink {
 public:
  void write(const kestrova::LogRecord&) override {}
  bool isEnabled(std::string_view, kestrova::LogLevel) const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto silenced = kestrova::setLogSink(std::make_shared<NoLog>());
  (void)silenced;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kestrova::ParseContext pixels{kestrova::ModelCoordinateSpace::imagePixels(), observation()};
  const kestrova::ParseContext grid{kestrova::ModelCoordinateSpace::normalizedUnit(), observation()};

  try {
    (void)kestrova::JSONActionExtractor::parse(text);
  } catch (const kestrova::PlanningError& error) {
    require(error.kind() == kestrova::PlanningError::Kind::malformedToolOutput);
  }

  const kestrova::NativeToolPlannerAdapter native;
  attempt([&] { return native.parse({text, std::nullopt}, pixels); }, true);
  attempt([&] { return native.parse({"", toolCalls(text)}, pixels); }, true);

  const kestrova::HoloAgentLoopAdapter holo;
  attempt([&] { return holo.parse({text, std::nullopt}, grid); }, false);
  return 0;
}
