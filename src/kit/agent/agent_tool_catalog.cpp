/*
 * Builds the tool schemas offered to a planner model. The names come from a fixed table followed
 * by the standard shortcuts; for each name, one function finds the description and another the
 * arguments, and the two are joined into JSON text. The name list and the schema list are each
 * built on first use and then shared, the second from the first, so their entries line up by
 * index.
 */
#include "kit/agent/agent_tool_catalog.h"

#include <exception>
#include <new>

#include <nlohmann/json.hpp>

#include "kit/agent_actions/agent_action.h"
#include "kit/geometry/snap_zone.h"

namespace kestrova {

namespace {

using nlohmann::json;

struct NamedDescription {
  std::string_view name;
  std::string_view description;
};

// The order here is the order in which the model sees the tools. A new entry that takes arguments
// also needs a branch in arguments(), or its schema will show none.
constexpr NamedDescription kActionTools[] = {
    {"mouse_move", "Move the mouse to a pixel coordinate (no click)."},
    {"left_click", "Click at a pixel coordinate."},
    {"right_click", "Click at a pixel coordinate."},
    {"middle_click", "Click at a pixel coordinate."},
    {"double_click", "Double-click at a pixel coordinate."},
    {"triple_click", "Triple-click at a pixel coordinate (select a line)."},
    {"left_click_drag", "Press at start_coordinate, drag to coordinate, release."},
    {"scroll", "Scroll at a coordinate in a direction by an amount."},
    {"type",
     "Type literal text into the focused element; set press_enter=true to hit Return after (e.g. to run a typed "
     "command)."},
    {"key", "Press a key chord, e.g. \"cmd+s\" or \"Return\"."},
    {"hold_key", "Hold a key for a duration (seconds)."},
    {"wait", "Wait for the UI to settle (seconds)."},
    {"done", "The goal is complete or impossible; text is a short reason."},
    {"window_maximize", "Maximize the frontmost window to fill its display."},
    {"window_minimize", "Minimize the frontmost window to the taskbar."},
    {"window_snap", "Snap the frontmost window to a screen zone (half, quarter, center, or maximize)."},
};

// Looks in the table first, then among the standard shortcuts, and falls back to the name itself.
// For a shortcut the text is made from its chord and its name with underscores turned into spaces,
// so shortcuts need no table entry.
std::string description(std::string_view name) {
  for (const auto& tool : kActionTools) {
    if (tool.name == name) return std::string(tool.description);
  }
  if (const auto hotkey = standardHotkeyFromToolName(name)) {
    std::string spoken(name);
    for (char& c : spoken) {
      if (c == '_') c = ' ';
    }
    return "Standard shortcut (" + std::string(chordString(*hotkey)) + ") \u2014 " + spoken + ".";
  }
  return std::string(name);
}

// Shared by the pointer tools, drag and scroll, so that the model reads the same wording for every
// point.
json coordinate() {
  return {{"type", "array"},
          {"items", {{"type", "integer"}}},
          {"description", "[x, y] pixel coordinate in the screenshot"}};
}

json describedType(std::string_view type, std::string_view text) {
  return {{"type", type}, {"description", text}};
}

// The properties and the required argument names of one tool.
std::pair<json, json> arguments(std::string_view name) {
  if (name == "mouse_move" || name == "left_click" || name == "right_click" || name == "middle_click" ||
      name == "double_click" || name == "triple_click") {
    // The JSON library reads a braced list as an object only when each element is a pair starting
    // with a string. The first part therefore becomes an object of properties, and {"coordinate"}
    // an array holding one name.
    return {{{"coordinate", coordinate()}}, {"coordinate"}};
  }
  if (name == "left_click_drag") {
    return {{{"start_coordinate", coordinate()}, {"coordinate", coordinate()}}, {"start_coordinate", "coordinate"}};
  }
  // The amount is left out of the required names, and its default is told to the model only in the
  // description text.
  if (name == "scroll") {
    return {{{"coordinate", coordinate()},
             {"scroll_direction", {{"type", "string"}, {"enum", {"up", "down", "left", "right"}}}},
             {"scroll_amount", describedType("integer", "wheel clicks (default 3)")}},
            {"coordinate", "scroll_direction"}};
  }
  if (name == "type") {
    return {{{"text", describedType("string", "text to type")},
             {"press_enter", describedType("boolean", "press Return after typing (default false)")}},
            {"text"}};
  }
  if (name == "key") return {{{"text", describedType("string", "key chord, e.g. cmd+s or Return")}}, {"text"}};
  if (name == "hold_key") {
    return {{{"text", {{"type", "string"}}}, {"duration", describedType("number", "seconds")}}, {"text"}};
  }
  // The duration is optional. json::array() is spelled out because empty braces would make a null,
  // while "required" has to be an array.
  if (name == "wait") return {{{"duration", describedType("number", "seconds to wait")}}, json::array()};
  if (name == "done") return {{{"text", describedType("string", "short reason")}}, json::array()};
  if (name == "window_snap") {
    // The allowed values are taken from the list of zones, so a zone added there appears in the
    // schema without a change here.
    json tokens = json::array();
    for (const SnapZone zone : kAllSnapZones) tokens.push_back(token(zone));
    return {{{"zone",
              {{"type", "string"}, {"enum", std::move(tokens)}, {"description", "target zone for the frontmost window"}}}},
            {"zone"}};
  }
  // Standard shortcuts end up here, as do the maximize and minimize tools and unknown names. An
  // explicit empty object keeps "properties" from being null.
  return {json::object(), json::array()};
}

}  // namespace

const std::vector<std::string>& AgentToolSpecs::actionNames() {
  // Initialization of a local static runs once even when several threads arrive together, and the
  // returned reference stays valid until the program's static objects are destroyed.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const auto& tool : kActionTools) list.emplace_back(tool.name);
    for (const StandardHotkey hotkey : kAllStandardHotkeys) list.emplace_back(toolName(hotkey));
    return list;
  }();
  return names;
}

std::string AgentToolSpecs::schema(std::string_view toolName) {
  try {
    auto [properties, required] = arguments(toolName);
    const json spec = {
        {"type", "function"},
        {"function",
         {{"name", toolName},
          {"description", description(toolName)},
          {"parameters", {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}}}};
    // dump() throws on text that is not valid UTF-8, which leads to the "{}" below. The keys come
    // out sorted because the library's default object type is an ordered map.
    return spec.dump();
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the name, so it is passed on instead of being
    // reported as an empty schema.
    throw;
  } catch (const std::exception&) {
    return "{}";
  }
}

const std::vector<WireToolSpec>& AgentToolSpecs::all() {
  static const std::vector<WireToolSpec> specs = [] {
    std::vector<WireToolSpec> list;
    for (const std::string& name : actionNames()) list.push_back(WireToolSpec{schema(name)});
    return list;
  }();
  return specs;
}

}  // namespace kestrova
