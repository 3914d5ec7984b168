/*
 * Converts the window-search records to and from JSON and gives several of them a std::hash. The
 * decoders nest: an index entry reads its window and tabs through their own overloads, and each
 * fills a local value that is moved to the target only at the end, so a throw leaves the target
 * unchanged. The hashes nest in the same way, from a search hit down to its entry, window and
 * tabs. Equal values must get equal hashes, so a member that equality ignores must not be added to
 * them.
 */
#include <nlohmann/json.hpp>

#include "kit/support/hash.h"
#include "kit/support/json_fields.h"
#include "kit/support/reference_date.h"
#include "kit/window_search/captured_image.h"
#include "kit/window_search/search_hit.h"
#include "kit/window_search/tab_info.h"
#include "kit/window_search/window_description.h"
#include "kit/window_search/window_index_entry.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

using nlohmann::json;
using json_fields::readRequired;
using json_fields::readStrict;
using json_fields::requireObject;

namespace {

json rectToJSON(const Rect& r) {
  return json::array({json::array({r.origin.x, r.origin.y}), json::array({r.size.width, r.size.height})});
}

// [[x, y], [width, height]]
Rect rectFromJSON(const json& j) {
  // Answers none for anything but a list of exactly two numbers, so that the one error below
  // covers every malformed frame.
  const auto pair = [](const json& p) -> std::optional<std::pair<double, double>> {
    if (!p.is_array() || p.size() != 2) return std::nullopt;
    const auto a = jsonNumber(p[0]), b = jsonNumber(p[1]);
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
  };
  // The shape is tested before j[0] and j[1] are read, because indexing a const nlohmann array
  // past its end is undefined.
  const auto origin = j.is_array() && j.size() == 2 ? pair(j[0]) : std::nullopt;
  const auto size = j.is_array() && j.size() == 2 ? pair(j[1]) : std::nullopt;
  if (!origin || !size) throw JSONDecodingError("A window's \"frame\" must be [[x, y], [width, height]].");
  return Rect(origin->first, origin->second, size->first, size->second);
}

template <class T>
void readOptional(const json& j, const char* key, std::optional<T>& field) {
  // Leaves field alone when the key is absent; a present value goes through T's own decoder, whose
  // errors pass out to the caller.
  if (const auto* value = json_fields::present(j, key)) field = value->get<T>();
}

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
  requireObject(j, "A window");
  WindowInfo out;
  readRequired(j, "windowID", out.windowID);
  readRequired(j, "pid", out.pid);
  readStrict(j, "bundleID", out.bundleID);
  readRequired(j, "appName", out.appName);
  readStrict(j, "title", out.title);
  out.frame = rectFromJSON(json_fields::required(j, "frame"));
  readRequired(j, "isOnScreen", out.isOnScreen);
  readRequired(j, "isMinimized", out.isMinimized);
  w = std::move(out);
}

void to_json(json& j, const WindowDescription& d) { j = json{{"text", d.text}, {"confidence", d.confidence}}; }

void from_json(const json& j, WindowDescription& d) {
  requireObject(j, "A window description");
  WindowDescription out;
  readRequired(j, "text", out.text);
  readRequired(j, "confidence", out.confidence);
  d = std::move(out);
}

// Window 12 and tab index 0 give "12#0". The title is not part of it, so a renamed tab keeps its
// id.
std::string TabInfo::id() const { return std::to_string(windowID) + "#" + std::to_string(index); }

void to_json(json& j, const TabInfo& t) {
  j = json{{"windowID", t.windowID}, {"index", t.index}, {"title", t.title}, {"isSelected", t.isSelected}};
}

void from_json(const json& j, TabInfo& t) {
  requireObject(j, "A tab");
  TabInfo out;
  readRequired(j, "windowID", out.windowID);
  readRequired(j, "index", out.index);
  readRequired(j, "title", out.title);
  readRequired(j, "isSelected", out.isSelected);
  t = std::move(out);
}

void to_json(json& j, const WindowIndexEntry& e) {
  j = json::object();
  j["ref"] = e.ref;
  j["ocrText"] = e.ocrText;
  if (e.description) j["description"] = *e.description;
  j["embeddings"] = e.embeddings;
  j["lastSeen"] = secondsSinceReferenceDate(e.lastSeen);
  j["contentHash"] = e.contentHash;
  j["tabs"] = e.tabs;
  if (e.metrics) j["metrics"] = *e.metrics;
  if (e.provenance) j["provenance"] = *e.provenance;
}

void from_json(const json& j, WindowIndexEntry& e) {
  requireObject(j, "A window index entry");
  WindowIndexEntry out;
  out.ref = json_fields::required(j, "ref").get<WindowInfo>();
  readRequired(j, "ocrText", out.ocrText);
  readStrict(j, "description", out.description);
  // embeddings and tabs may be missing even though to_json writes them each time; the defaults of
  // a new entry then stand.
  if (const auto* embeddings = json_fields::present(j, "embeddings")) out.embeddings = embeddings->get<WindowEmbeddings>();
  double lastSeen = 0;
  readRequired(j, "lastSeen", lastSeen);
  const auto date = dateFromSecondsSinceReferenceDate(lastSeen);
  if (!date) throw JSONDecodingError("The value of \"lastSeen\" is not a representable date.");
  out.lastSeen = *date;
  readRequired(j, "contentHash", out.contentHash);
  if (const auto* tabs = json_fields::present(j, "tabs")) {
    // Without this check nlohmann would iterate an object's values, or take a lone string as one
    // element, and an error would speak of a tab instead of the list.
    if (!tabs->is_array()) json_fields::wrongType("tabs", "a list of tabs");
    for (const auto& tab : *tabs) out.tabs.push_back(tab.get<TabInfo>());
  }
  readOptional(j, "metrics", out.metrics);
  readOptional(j, "provenance", out.provenance);
  e = std::move(out);
}

}  // namespace kestrova

using kestrova::hashCombine;
using kestrova::hashCombineOptional;

std::size_t std::hash<kestrova::WindowInfo>::operator()(const kestrova::WindowInfo& w) const noexcept {
  std::size_t h = std::hash<std::uint32_t>{}(w.windowID);
  h = hashCombine(h, std::hash<std::int32_t>{}(w.pid));
  h = hashCombineOptional(h, w.bundleID);
  h = hashCombine(h, std::hash<std::string>{}(w.appName));
  h = hashCombineOptional(h, w.title);
  // Frames that standardize to the same rectangle hash alike, however their origin and size were
  // given.
  const kestrova::Rect f = w.frame.standardized();
  for (double d : {f.origin.x, f.origin.y, f.size.width, f.size.height}) h = hashCombine(h, kestrova::hashDouble(d));
  h = hashCombine(h, w.isOnScreen);
  h = hashCombine(h, w.isMinimized);
  return h;
}

// Takes in the title and the selection as well as the two parts of id(), so a tab can keep its id
// while its hash changes.
std::size_t std::hash<kestrova::TabInfo>::operator()(const kestrova::TabInfo& t) const noexcept {
  std::size_t h = std::hash<std::uint32_t>{}(t.windowID);
  h = hashCombine(h, std::hash<std::int64_t>{}(t.index));
  h = hashCombine(h, std::hash<std::string>{}(t.title));
  return hashCombine(h, t.isSelected);
}

std::size_t std::hash<kestrova::CapturedImage::ImageHandle>::operator()(
    const kestrova::CapturedImage::ImageHandle& handle) const noexcept {
  // Seeding with the variant's index tells the kinds of handle apart before their contents are
  // mixed in.
  std::size_t h = std::hash<std::size_t>{}(handle.value.index());
  if (const auto* bytes = handle.pngBytes()) {
    // Views the bytes as characters to use the standard string hash without copying them; the
    // whole image is read, so the cost grows with its size.
    return hashCombine(h, std::hash<std::string_view>{}(
                              std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
  }
  // Relies on a handle without PNG bytes holding a Deferred: with another alternative std::get
  // would throw, and a throw out of a noexcept function ends the program.
  return hashCombine(h, std::hash<kestrova::UUID>{}(std::get<kestrova::CapturedImage::ImageHandle::Deferred>(handle.value).id));
}

std::size_t std::hash<kestrova::WindowIndexEntry>::operator()(const kestrova::WindowIndexEntry& e) const noexcept {
  std::size_t h = std::hash<kestrova::WindowInfo>{}(e.ref);
  h = hashCombine(h, std::hash<std::string>{}(e.ocrText));
  h = hashCombineOptional(h, e.description);
  h = hashCombine(h, std::hash<kestrova::WindowEmbeddings>{}(e.embeddings));
  // Uses the clock's own tick count, not the floating-point seconds that go into the JSON.
  h = hashCombine(h, std::hash<std::int64_t>{}(e.lastSeen.time_since_epoch().count()));
  h = hashCombine(h, std::hash<std::int64_t>{}(e.contentHash));
  for (const auto& tab : e.tabs) h = hashCombine(h, std::hash<kestrova::TabInfo>{}(tab));
  h = hashCombine(h, e.tabs.size());
  h = hashCombineOptional(h, e.metrics);
  return hashCombineOptional(h, e.provenance);
}

std::size_t std::hash<kestrova::SearchHit>::operator()(const kestrova::SearchHit& hit) const noexcept {
  return hashCombine(std::hash<kestrova::WindowIndexEntry>{}(hit.entry), kestrova::hashDouble(hit.score));
}
