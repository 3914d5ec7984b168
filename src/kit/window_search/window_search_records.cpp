#include <cmath>

#include <nlohmann/json.hpp>

#include "kit/window_search/window_description.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

using nlohmann::json;

namespace {

json rectToJSON(const Rect& r) {
  return json::array({json::array({r.origin.x, r.origin.y}), json::array({r.size.width, r.size.height})});
}

Rect rectFromJSON(const json& j) {
  if (!j.is_array() || j.size() != 2 || !j[0].is_array() || j[0].size() != 2 || !j[1].is_array() || j[1].size() != 2) {
    throw json::type_error::create(302, "a rectangle is [[x, y], [width, height]]", &j);
  }
  return Rect(j[0][0].get<double>(), j[0][1].get<double>(), j[1][0].get<double>(), j[1][1].get<double>());
}

std::optional<std::string> optionalText(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hashDouble(double d) { return std::hash<double>{}(d == 0 ? 0.0 : d); }

}  // namespace

void to_json(json& j, const WindowInfo& w) {
  j = json::object();
  j["windowID"] = w.windowID;
  j["pid"] = w.pid;
  if (w.bundleID) j["bundleID"] = *w.bundleID;
  j["appName"] = w.appName;
  if (w.title) j["title"] = *w.title;
  j["frame"] = rectToJSON(w.frame);
  j["isOnScreen"] = w.isOnScreen;
  j["isMinimized"] = w.isMinimized;
}

void from_json(const json& j, WindowInfo& w) {
  WindowInfo out;
  out.windowID = j.at("windowID").get<std::uint32_t>();
  out.pid = j.at("pid").get<std::int32_t>();
  out.bundleID = optionalText(j, "bundleID");
  out.appName = j.at("appName").get<std::string>();
  out.title = optionalText(j, "title");
  out.frame = rectFromJSON(j.at("frame"));
  out.isOnScreen = j.at("isOnScreen").get<bool>();
  out.isMinimized = j.at("isMinimized").get<bool>();
  w = std::move(out);
}

void to_json(json& j, const WindowDescription& d) { j = json{{"text", d.text}, {"confidence", d.confidence}}; }

void from_json(const json& j, WindowDescription& d) {
  d.text = j.at("text").get<std::string>();
  d.confidence = j.at("confidence").get<double>();
}

}  // namespace kestrova

std::size_t std::hash<kestrova::WindowInfo>::operator()(const kestrova::WindowInfo& w) const noexcept {
  std::size_t h = std::hash<std::uint32_t>{}(w.windowID);
  h = kestrova::combine(h, std::hash<std::int32_t>{}(w.pid));
  h = kestrova::combine(h, w.bundleID.has_value());
  if (w.bundleID) h = kestrova::combine(h, std::hash<std::string>{}(*w.bundleID));
  h = kestrova::combine(h, std::hash<std::string>{}(w.appName));
  h = kestrova::combine(h, w.title.has_value());
  if (w.title) h = kestrova::combine(h, std::hash<std::string>{}(*w.title));
  const kestrova::Rect f = w.frame.standardized();
  for (double d : {f.origin.x, f.origin.y, f.size.width, f.size.height}) h = kestrova::combine(h, kestrova::hashDouble(d));
  h = kestrova::combine(h, w.isOnScreen);
  h = kestrova::combine(h, w.isMinimized);
  return h;
}
