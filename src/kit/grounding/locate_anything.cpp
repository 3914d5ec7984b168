/*
 * Turns a grounding task into the prompt, names and JSON form that its users need. The task's kind
 * steers it all: it selects the wording and decides whether the categories, the text or neither is
 * carried. Profiles wrap a ready-made task in a request, and the runner's convenience overloads
 * lead to the two-argument detect that a subclass supplies. A new kind has to be added to the
 * switches and to kAllKinds, and to hasCategories or hasText if it carries a payload.
 */
#include "kit/grounding/locate_anything.h"

#include <nlohmann/json.hpp>

#include "kit/geometry/geometry_json.h"
#include "kit/support/json_fields.h"
#include "kit/support/task.h"
#include "kit/support/text.h"

namespace kestrova {

using nlohmann::json;
using Kind = LocateAnythingTask::Kind;

namespace {

// The list fromRawValue searches. A kind left out here could still be written as JSON but not read
// back.
constexpr std::array<Kind, 7> kAllKinds = {Kind::objectDetection, Kind::phraseAll,      Kind::phraseSingle,
                                           Kind::guiBox,          Kind::sceneText,      Kind::documentLayout,
                                           Kind::uiInventory};

// Shared by objectDetection and uiInventory. The phraseAll prompt says "match" instead of
// "matches", so it keeps its own literal.
constexpr std::string_view kInstancesMatches = "Locate all the instances that matches the following description: ";

// Leaves the text empty. Equality compares both payload fields, so tasks built here with the same
// kind and categories compare equal.
LocateAnythingTask withCategories(Kind kind, std::vector<std::string> categories) {
  LocateAnythingTask task;
  task.kind = kind;
  task.categories = std::move(categories);
  return task;
}

// The counterpart for text kinds, leaving the categories empty. It also serves sceneText, which
// passes an empty text.
LocateAnythingTask withText(Kind kind, std::string text) {
  LocateAnythingTask task;
  task.kind = kind;
  task.text = std::move(text);
  return task;
}

// Together with hasCategories this sorts the kinds into three groups; sceneText is in neither and
// so has no payload. Both JSON directions rely on the same split.
bool hasText(Kind kind) { return kind == Kind::phraseAll || kind == Kind::phraseSingle || kind == Kind::guiBox; }

}  // namespace

LocateAnythingTask LocateAnythingTask::objectDetection(std::vector<std::string> categories) {
  return withCategories(Kind::objectDetection, std::move(categories));
}
LocateAnythingTask LocateAnythingTask::phraseAll(std::string text) { return withText(Kind::phraseAll, std::move(text)); }
LocateAnythingTask LocateAnythingTask::phraseSingle(std::string text) {
  return withText(Kind::phraseSingle, std::move(text));
}
LocateAnythingTask LocateAnythingTask::guiBox(std::string text) { return withText(Kind::guiBox, std::move(text)); }
LocateAnythingTask LocateAnythingTask::sceneText() { return withText(Kind::sceneText, {}); }
LocateAnythingTask LocateAnythingTask::documentLayout(std::vector<std::string> categories) {
  return withCategories(Kind::documentLayout, std::move(categories));
}
LocateAnythingTask LocateAnythingTask::uiInventory(std::vector<std::string> categories) {
  return withCategories(Kind::uiInventory, std::move(categories));
}

bool LocateAnythingTask::hasCategories() const {
  return kind == Kind::objectDetection || kind == Kind::documentLayout || kind == Kind::uiInventory;
}

// These ids are separate from the raw values used as JSON keys: phraseAll is "phrase-all" here but
// "phraseAll" there.
std::string_view LocateAnythingTask::id() const {
  switch (kind) {
    case Kind::objectDetection: return "detect";
    case Kind::phraseAll: return "phrase-all";
    case Kind::phraseSingle: return "phrase-single";
    case Kind::guiBox: return "gui-box";
    case Kind::sceneText: return "scene-text";
    case Kind::documentLayout: return "layout";
    case Kind::uiInventory: return "ui-inventory";
  }
  // Reached only when kind holds a value outside the enumerators. With no default label in the
  // switch, a compiler can warn about an enumerator that was not handled.
  return {};
}

// Cleans the payload at the time of the call, so the stored task keeps the caller's text.
// Categories "car" and " dog " give "Detect: car, dog".
std::string LocateAnythingTask::displayName() const {
  switch (kind) {
    case Kind::objectDetection: return "Detect: " + categoryList(categories, ", ");
    case Kind::phraseAll: return "All matches: " + cleaned(text);
    case Kind::phraseSingle: return "Single match: " + cleaned(text);
    case Kind::guiBox: return "GUI region: " + cleaned(text);
    case Kind::sceneText: return "Scene text";
    case Kind::documentLayout: return "Layout: " + categoryList(categories, ", ");
    case Kind::uiInventory: return "UI inventory: " + categoryList(categories, ", ");
  }
  return {};
}

// Categories are joined with "</c>" here, not with the comma of displayName: "car" and "dog" end
// the sentence as "car</c>dog.". The closing full stop is added after the cleaned payload, so a
// phrase that already ends in one gets two.
std::string LocateAnythingTask::prompt() const {
  switch (kind) {
    case Kind::objectDetection:
    case Kind::uiInventory: return std::string(kInstancesMatches) + categoryList(categories, "</c>") + ".";
    case Kind::phraseAll:
      return "Locate all the instances that match the following description: " + cleaned(text) + ".";
    case Kind::phraseSingle:
      return "Locate a single instance that matches the following description: " + cleaned(text) + ".";
    case Kind::guiBox: return "Locate the region that matches the following description: " + cleaned(text) + ".";
    case Kind::sceneText: return "Detect all the text in box format.";
    case Kind::documentLayout:
      return "Detect all the objects in the image that belong to the category set: " +
             categoryList(categories, "</c>") + ".";
  }
  return {};
}

// Trimming comes first, so line feeds at the ends vanish and only inner ones turn into spaces. The
// replacement is one for one: "Save\n\nas" keeps two spaces, and an inner carriage return is not
// changed.
std::string LocateAnythingTask::cleaned(std::string_view text) {
  std::string out(trimWhitespace(text));
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

// Each category is cleaned before the test for emptiness, so one made of blanks is dropped as
// well: "button", " " and "link" joined by ", " give "button, link". Order and duplicates are
// kept.
std::string LocateAnythingTask::categoryList(const std::vector<std::string>& categories, std::string_view separator) {
  std::vector<std::string> kept;
  for (const std::string& category : categories) {
    std::string clean = cleaned(category);
    if (!clean.empty()) kept.push_back(std::move(clean));
  }
  // The fallback word keeps the prompt a complete sentence when there is nothing to list.
  if (kept.empty()) return "object";
  return joined(kept, separator);
}

// These strings are the JSON keys of a task, so changing one makes data already written under the
// old key unreadable.
std::string_view rawValue(Kind kind) {
  switch (kind) {
    case Kind::objectDetection: return "objectDetection";
    case Kind::phraseAll: return "phraseAll";
    case Kind::phraseSingle: return "phraseSingle";
    case Kind::guiBox: return "guiBox";
    case Kind::sceneText: return "sceneText";
    case Kind::documentLayout: return "documentLayout";
    case Kind::uiInventory: return "uiInventory";
  }
  return {};
}

template <>
std::optional<Kind> fromRawValue<Kind>(std::string_view text) {
  // Compares against rawValue instead of a second table, so writing and reading cannot drift
  // apart. The match is exact, including letter case.
  for (const Kind kind : kAllKinds) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

const std::array<std::string, 17>& LocateAnythingInventoryProfile::uiCategories() {
  // The order here is the order in which the categories appear in the prompt. The array's size is
  // part of the return type, so adding an entry means changing the header too.
  static const std::array<std::string, 17> list = {
      "button", "icon",    "text field", "search field", "checkbox",   "radio button",   "toggle",
      "slider", "tab",     "toolbar",    "sidebar",      "menu item",  "dropdown",       "link",
      "close button", "minimize button", "maximize button"};
  return list;
}

const std::array<std::string, 9>& LocateAnythingInventoryProfile::documentCategories() {
  static const std::array<std::string, 9> list = {"title", "heading", "paragraph", "table",     "figure",
                                                  "chart", "list",    "button",    "text field"};
  return list;
}

const std::array<std::string, 10>& LocateAnythingInventoryProfile::commonObjectCategories() {
  static const std::array<std::string, 10> list = {"person", "car",   "bicycle", "dog",   "cat",
                                                   "chair",  "table", "screen",  "phone", "book"};
  return list;
}

const LocateAnythingInventoryProfile& LocateAnythingInventoryProfile::ui() {
  // Being local to the function, the profile is built on first use, and calling uiCategories()
  // there makes sure the list exists first. The innermost braces copy the fixed array into the
  // vector the task owns.
  static const LocateAnythingInventoryProfile profile{
      "ui", "UI Elements",
      {LocateAnythingTask::uiInventory({uiCategories().begin(), uiCategories().end()})}};
  return profile;
}

const LocateAnythingInventoryProfile& LocateAnythingInventoryProfile::document() {
  static const LocateAnythingInventoryProfile profile{
      "document", "Document Layout",
      {LocateAnythingTask::documentLayout({documentCategories().begin(), documentCategories().end()})}};
  return profile;
}

const LocateAnythingInventoryProfile& LocateAnythingInventoryProfile::commonObjects() {
  static const LocateAnythingInventoryProfile profile{
      "objects", "Common Objects",
      {LocateAnythingTask::objectDetection({commonObjectCategories().begin(), commonObjectCategories().end()})}};
  return profile;
}

const std::vector<LocateAnythingInventoryProfile>& LocateAnythingInventoryProfile::builtIn() {
  // Holds copies of the three profiles. Their ids must stay distinct, because the lookup by id
  // stops at the first match.
  static const std::vector<LocateAnythingInventoryProfile> list = {ui(), document(), commonObjects()};
  return list;
}

// Returns a copy, so a caller may change the profile without affecting the shared list.
std::optional<LocateAnythingInventoryProfile> LocateAnythingInventoryProfile::builtIn(std::string_view id) {
  for (const auto& profile : builtIn()) {
    if (profile.id == id) return profile;
  }
  return std::nullopt;
}

// A runner that keeps no model loaded can leave this as it is; one that does overrides it to
// release the model.
void LocateAnythingRunning::unloadIdleContext(const ModelLifecyclePolicy&, TimePoint) {}

std::vector<LocateAnythingDetection> LocateAnythingRunning::detect(const std::vector<std::uint8_t>& imageData,
                                                                   const LocateAnythingRequest& request,
                                                                   std::stop_token stop) {
  // The token is not passed on, so a stop requested after this check goes unnoticed until the
  // two-argument detect has returned.
  throwIfCancelled(stop);
  return detect(imageData, request);
}

std::vector<LocateAnythingDetection> LocateAnythingRunning::detect(const std::vector<std::uint8_t>& imageData,
                                                                   const std::string& target) {
  // The target goes into the request unchanged; cleaning happens when prompt() is called.
  return detect(imageData, LocateAnythingRequest::phraseAll(target));
}

void to_json(json& j, const LocateAnythingTask& value) {
  // Starts as an empty object, which is what sceneText is written with. A guiBox task with the
  // text "OK" becomes {"guiBox": {"_0": "OK"}}.
  json payload = json::object();
  if (value.hasCategories()) {
    payload["categories"] = value.categories;
  } else if (hasText(value.kind)) {
    payload["_0"] = value.text;
  }
  j = json::object();
  j[std::string(rawValue(value.kind))] = std::move(payload);
}

void from_json(const json& j, LocateAnythingTask& value) {
  std::optional<Kind> found;
  int cases = 0;
  if (j.is_object()) {
    for (const auto& [key, _] : j.items()) {
      // Counts only keys that name a kind, so unrelated keys beside the one case are ignored. Two
      // known keys make the count 2 and are refused; a value that is not an object leaves it at 0
      // and fails the same way.
      if (const auto kind = fromRawValue<Kind>(key)) {
        found = kind;
        ++cases;
      }
    }
  }
  if (cases != 1) throw JSONDecodingError("Invalid number of keys found, expected one.");
  // A count of one guarantees that found is set and that its key exists.
  const json& payload = j.at(std::string(rawValue(*found)));
  json_fields::requireObject(payload, "A task's value");
  LocateAnythingTask task;
  // The kind must be set before the payload is read, since hasCategories() looks at it.
  task.kind = *found;
  if (task.hasCategories()) {
    json_fields::readRequired(payload, "categories", task.categories);
  } else if (hasText(task.kind)) {
    json_fields::readRequired(payload, "_0", task.text);
  }
  value = std::move(task);
}

void to_json(json& j, const LocateAnythingRequest& value) { j = json{{"task", value.task}}; }

void from_json(const json& j, LocateAnythingRequest& value) {
  json_fields::requireObject(j, "A request");
  value.task = json_fields::required(j, "task").get<LocateAnythingTask>();
}

void to_json(json& j, const LocateAnythingDetection& value) {
  j = json{{"box", value.box}};
  // Without a label the key is left out, not written as null.
  if (value.label) j["label"] = *value.label;
}

void from_json(const json& j, LocateAnythingDetection& value) {
  json_fields::requireObject(j, "A detection");
  LocateAnythingDetection detection;
  json_fields::readStrict(j, "label", detection.label);
  detection.box = json_fields::required(j, "box").get<Rect>();
  value = std::move(detection);
}

void to_json(json& j, const LocateAnythingInventoryProfile& value) {
  j = json{{"id", value.id}, {"displayName", value.displayName}, {"request", value.request}};
}

// The profile is read as it stands: its id is not looked up among the built-in ones, so a stored
// "ui" may carry a different request.
void from_json(const json& j, LocateAnythingInventoryProfile& value) {
  json_fields::requireObject(j, "A profile");
  LocateAnythingInventoryProfile profile;
  json_fields::readRequired(j, "id", profile.id);
  json_fields::readRequired(j, "displayName", profile.displayName);
  profile.request = json_fields::required(j, "request").get<LocateAnythingRequest>();
  value = std::move(profile);
}

void to_json(json& j, const LocateAnythingInventoryItem& value) {
  j = json{{"id", value.id}, {"label", value.label}, {"box", value.box}, {"sourceTaskID", value.sourceTaskID}};
}

// The box is read without a check against the 0 to 1000 range.
void from_json(const json& j, LocateAnythingInventoryItem& value) {
  json_fields::requireObject(j, "An inventory item");
  LocateAnythingInventoryItem item;
  json_fields::readRequired(j, "id", item.id);
  json_fields::readRequired(j, "label", item.label);
  item.box = json_fields::required(j, "box").get<Rect>();
  json_fields::readRequired(j, "sourceTaskID", item.sourceTaskID);
  value = std::move(item);
}

}  // namespace kestrova
