#pragma once
// A command spoken instead of dictated text.
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "kit/geometry/snap_zone.h"
#include "kit/grounding/screen_inventory_command.h"

namespace kestrova {

struct VoiceCommand {
  struct SearchWindows {
    std::string query;
    bool operator==(const SearchWindows&) const = default;
  };
  struct AgentRequest {
    std::string goal;
    bool operator==(const AgentRequest&) const = default;
  };
  struct RaiseWindow {
    std::string query;
    bool operator==(const RaiseWindow&) const = default;
  };
  struct SnapWindow {
    SnapZone zone;
    bool operator==(const SnapWindow&) const = default;
  };
  struct MaximizeWindow {
    bool operator==(const MaximizeWindow&) const = default;
  };
  struct MinimizeWindow {
    bool operator==(const MinimizeWindow&) const = default;
  };
  struct ShowScreenInventory {
    bool operator==(const ShowScreenInventory&) const = default;
  };
  struct ScreenInventory {
    ScreenInventoryCommand command;
    bool operator==(const ScreenInventory&) const = default;
  };

  // The cases in declaration order; index() is the case's position (0...7).
  using Value = std::variant<SearchWindows, AgentRequest, RaiseWindow, SnapWindow, MaximizeWindow, MinimizeWindow,
                             ShowScreenInventory, ScreenInventory>;
  Value value;

  static VoiceCommand searchWindows(std::string query) { return {SearchWindows{std::move(query)}}; }
  static VoiceCommand agentRequest(std::string goal) { return {AgentRequest{std::move(goal)}}; }
  static VoiceCommand raiseWindow(std::string query) { return {RaiseWindow{std::move(query)}}; }
  static VoiceCommand snapWindow(SnapZone zone) { return {SnapWindow{zone}}; }
  static VoiceCommand maximizeWindow() { return {MaximizeWindow{}}; }
  static VoiceCommand minimizeWindow() { return {MinimizeWindow{}}; }
  static VoiceCommand showScreenInventory() { return {ShowScreenInventory{}}; }
  static VoiceCommand screenInventory(ScreenInventoryCommand command) { return {ScreenInventory{command}}; }

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }

  // "search windows: <query>", "agent request: <goal>", "raise window: <query>",
  // "snap frontmost window: <zone label>", "maximize frontmost window",
  // "minimize frontmost window", "show screen inventory", "screen item: <command>".
  // Holds the user's words: log it as private.
  std::string previewDescription() const;

  bool operator==(const VoiceCommand&) const = default;
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::VoiceCommand> {
  std::size_t operator()(const kestrova::VoiceCommand& command) const noexcept;
};
