// Feeds arbitrary bytes to the agent's tool-call decoding: as a native tool call (the
// name up to the first newline, the arguments after it), as a JSON argument record and
// as a key chord. Every input must give an action or a PlanningError, never a crash or
// another exception, and every decoded action must keep the decoder's promises: points
// on the observed display, durations within 0...5000 ms, scroll amounts within 1...50.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/agent/computer_use_tool_decoder.h"
#include "kit/agent/key_chord_parser.h"
#include "kit/agent/planning_error.h"

namespace {

using kestrova::AgentAction;

const kestrova::CoordinateMapping& mapping() {
  static const kestrova::CoordinateMapping value = [] {
    kestrova::AgentObservation observation;
    observation.pixelSize = {2000, 1000};
    observation.displayBounds = kestrova::Rect(100, 50, 1000, 500);
    observation.scaleFactor = 2;
    return kestrova::CoordinateMapping{kestrova::ModelCoordinateSpace::imagePixels(), observation};
  }();
  return value;
}

void require(bool condition) {
  if (!condition) std::abort();
}

void requireOnDisplay(kestrova::Point p) {
  const auto& bounds = mapping().observation.displayBounds;
  require(p.x >= bounds.minX() && p.x <= bounds.maxX() && p.y >= bounds.minY() && p.y <= bounds.maxY());
}

void check(const AgentAction& action) {
  std::visit(
      [](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AgentAction::MoveMouse>) {
          requireOnDisplay(a.to);
        } else if constexpr (std::is_same_v<T, AgentAction::Click> || std::is_same_v<T, AgentAction::DoubleClick> ||
                             std::is_same_v<T, AgentAction::TripleClick>) {
          requireOnDisplay(a.at);
        } else if constexpr (std::is_same_v<T, AgentAction::Drag>) {
          requireOnDisplay(a.from);
          requireOnDisplay(a.to);
        } else if constexpr (std::is_same_v<T, AgentAction::Scroll>) {
          requireOnDisplay(a.at);
          require(a.amount >= 1 && a.amount <= 50);
        } else if constexpr (std::is_same_v<T, AgentAction::HoldKey> || std::is_same_v<T, AgentAction::Wait>) {
          require(a.ms >= 0 && a.ms <= 5000);
        }
      },
      action.value);
  require(!action.previewDescription().empty());
}

template <class Decode>
void attempt(Decode decode) {
  try {
    check(decode());
  } catch (const kestrova::PlanningError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  const std::string name(text.substr(0, newline));
  const std::string arguments(newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1));

  attempt([&] { return kestrova::ComputerUseToolDecoder::decode(kestrova::WireToolCall{name, arguments}, mapping()); });

  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_object()) {
    const auto action = json.find("action");
    if (action != json.end() && action->is_string()) {
      const auto input = json.get<kestrova::ComputerToolInput>();
      attempt([&] { return kestrova::ComputerUseToolDecoder::decode(input, mapping()); });
    }
  }

  try {
    const auto chord = kestrova::KeyChordParser::parse(text);
    for (const auto modifier : chord.modifiers) {
      require(modifier == kestrova::Modifier::command || modifier == kestrova::Modifier::control ||
              modifier == kestrova::Modifier::option || modifier == kestrova::Modifier::shift);
    }
    (void)AgentAction::chordLabel(chord.modifiers, chord.key);
  } catch (const kestrova::PlanningError&) {
  }
  return 0;
}
