/*
 * Builds, merges, prints and serializes numbered screen inventories. An item's number is its place
 * in the vector plus one; lookup, the renumbering in merged and the prompt text all count this
 * way, so reordering the items changes what a number means. merged settles the bounds first, then
 * the scale, and derives the pixel size from both. The decoders fill a local value and assign it
 * to the target last, so a throw leaves the target as it was.
 */
#include "kit/grounding/screen_inventory_snapshot.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kit/agent_actions/agent_action.h"
#include "kit/geometry/geometry_json.h"
#include "kit/support/base64.h"
#include "kit/support/json_fields.h"

namespace kestrova {

using nlohmann::json;
using json_fields::readRequired;
using json_fields::readStrict;

// The parameters share the members' names, and inside the initializers those names mean the
// parameters. A completed count above the total is kept as given; fractionCompleted limits the
// result.
ScreenInventoryProgress::ScreenInventoryProgress(std::string title, std::string detail, int completedUnits,
                                                 int totalUnits, std::optional<int> itemCount)
    : title(std::move(title)),
      detail(std::move(detail)),
      completedUnits(std::max(completedUnits, 0)),
      totalUnits(std::max(totalUnits, 0)),
      itemCount(itemCount) {}

std::optional<double> ScreenInventoryProgress::fractionCompleted() const {
  // Keeps the division away from a zero total and from a negative one, which decoding can let in.
  if (totalUnits < 1) return std::nullopt;
  // The cast avoids integer division: 3 of 4 gives 0.75. The clamp turns 5 of 4 into 1 and a
  // decoded -1 of 4 into 0.
  return std::clamp(static_cast<double>(completedUnits) / totalUnits, 0.0, 1.0);
}

std::optional<ScreenInventoryItem> ScreenInventorySnapshot::item(int number) const {
  // The test for numbers below 1 comes first, so the cast never sees a negative value. With 3
  // items, 0 and 4 give nothing and 3 reads index 2.
  if (number < 1 || static_cast<std::size_t>(number) > items.size()) return std::nullopt;
  return items[static_cast<std::size_t>(number) - 1];
}

std::map<std::string, int> ScreenInventorySnapshot::sourceCounts() const {
  std::map<std::string, int> counts;
  for (const auto& item : items) ++counts[item.sourceTaskID];
  return counts;
}

Rect ScreenInventorySnapshot::unionBounds(const std::vector<Rect>& rects) {
  bool any = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (const Rect& r : rects) {
    // Written as negated comparisons so that a NaN width or height is skipped too.
    if (r.isNull() || !(r.size.width > 0) || !(r.size.height > 0)) continue;
    // The first usable rectangle sets the extremes. Starting from the zeros above would stretch
    // the union to the desktop origin for a display that lies elsewhere. Example: (0, 0, 100, 100)
    // and (150, 50, 50, 100) give (0, 0, 200, 150).
    if (!any) {
      minX = r.minX(), minY = r.minY(), maxX = r.maxX(), maxY = r.maxY();
      any = true;
    } else {
      minX = std::min(minX, r.minX()), minY = std::min(minY, r.minY());
      maxX = std::max(maxX, r.maxX()), maxY = std::max(maxY, r.maxY());
    }
  }
  if (!any) return Rect::null();
  return Rect(minX, minY, maxX - minX, maxY - minY);
}

std::optional<ScreenInventorySnapshot> ScreenInventorySnapshot::merged(
    const std::string& profileID, const std::string& profileName, const std::vector<AgentObservation>& observations,
    const std::vector<ScreenInventorySnapshot>& visualSnapshots, const std::vector<ScreenInventoryItem>& extraItems) {
  std::vector<Rect> rects;
  for (const auto& observation : observations) rects.push_back(observation.displayBounds);
  for (const auto& snapshot : visualSnapshots) rects.push_back(snapshot.displayBounds);
  for (const auto& item : extraItems) rects.push_back(item.desktopBox);
  const Rect bounds = unionBounds(rects);
  // Without a single usable rectangle there is no snapshot, even when the inputs hold items.
  if (bounds.isNull() || !(bounds.size.width > 0) || !(bounds.size.height > 0)) return std::nullopt;

  std::optional<double> scale;
  // Keeps the smallest positive scale: 2 and 1 give 1. Zero, negative and NaN scales fail the
  // first test and are ignored.
  const auto consider = [&](double s) {
    if (s > 0 && (!scale || s < *scale)) scale = s;
  };
  for (const auto& observation : observations) consider(observation.scaleFactor);
  for (const auto& snapshot : visualSnapshots) consider(snapshot.scaleFactor);

  ScreenInventorySnapshot out;
  out.profileID = profileID;
  out.profileName = profileName;
  out.scaleFactor = scale.value_or(1);
  out.displayBounds = bounds;
  // Derived from the merged bounds, not taken from the snapshots' own pixel sizes: 1440 × 900
  // points at scale 2 give 2880 × 1800.
  out.pixelSize = {bounds.size.width * out.scaleFactor, bounds.size.height * out.scaleFactor};
  // This order fixes the numbers: after snapshots of 3 and 2 items, the first extra item is number
  // 6. The boxes are copied unchanged, so boxNorm1000 and boxPixels still refer to the image or
  // display each item came from, not to the union.
  for (const auto& snapshot : visualSnapshots) out.items.insert(out.items.end(), snapshot.items.begin(), snapshot.items.end());
  out.items.insert(out.items.end(), extraItems.begin(), extraItems.end());
  // Ids from different snapshots can collide, so all of them are rewritten here; the third item of
  // profile "ui" becomes "ui-3".
  for (std::size_t k = 0; k < out.items.size(); ++k) out.items[k].id = profileID + "-" + std::to_string(k + 1);
  return out;
}

std::string ScreenInventoryPromptContext::format(const ScreenInventorySnapshot& snapshot, int maxItems) {
  // A limit of zero or below is caught before the cast, which would turn a negative one into a
  // huge count.
  const std::size_t taken = maxItems <= 0 ? 0 : std::min(snapshot.items.size(), static_cast<std::size_t>(maxItems));
  if (taken == 0) return {};
  std::string text = "Visible numbered screen items from the latest inventory:\n";
  for (std::size_t k = 0; k < taken; ++k) {
    const auto& item = snapshot.items[k];
    if (k > 0) text += '\n';
    // The printed number is the one ScreenInventorySnapshot::item accepts.
    text += std::to_string(k + 1) + ". " + item.label + " at " + pointText(item.desktopPoint);
  }
  // With 12 items and a limit of 10 the line reports 2 more, so a planner can tell that the list
  // is cut.
  if (taken < snapshot.items.size()) {
    text += "\n... " + std::to_string(snapshot.items.size() - taken) + " more item(s)";
  }
  text += "\n\nIf the user's goal refers to one of these numbers, use the listed item center as the target.";
  return text;
}

namespace {

// Reads the geometry fields through nlohmann's get, and so through the conversions of Rect, Point
// and Size.
template <class T>
T requiredValue(const json& j, const char* key) {
  return json_fields::required(j, key).get<T>();
}

}  // namespace

void to_json(json& j, const ScreenInventoryItem& value) {
  j = json{{"id", value.id},
           {"label", value.label},
           {"boxNorm1000", value.boxNorm1000},
           {"boxPixels", value.boxPixels},
           {"desktopBox", value.desktopBox},
           {"desktopPoint", value.desktopPoint},
           {"sourceTaskID", value.sourceTaskID}};
  // Added after the object is built, so that an absent preview leaves no key instead of a null.
  if (value.previewImageData) j["previewImageData"] = base64Encoded(*value.previewImageData);
}

void from_json(const json& j, ScreenInventoryItem& value) {
  json_fields::requireObject(j, "A screen inventory item");
  ScreenInventoryItem item;
  readRequired(j, "id", item.id);
  readRequired(j, "label", item.label);
  item.boxNorm1000 = requiredValue<Rect>(j, "boxNorm1000");
  item.boxPixels = requiredValue<Rect>(j, "boxPixels");
  item.desktopBox = requiredValue<Rect>(j, "desktopBox");
  item.desktopPoint = requiredValue<Point>(j, "desktopPoint");
  readRequired(j, "sourceTaskID", item.sourceTaskID);
  std::optional<std::string> preview;
  readStrict(j, "previewImageData", preview);
  if (preview) {
    // Text that does not decode comes back as an empty optional; it is reported as an error, so it
    // cannot pass for an item without a preview.
    item.previewImageData = base64Decoded(*preview);
    if (!item.previewImageData) throw JSONDecodingError("The value of \"previewImageData\" must be Base64 text.");
  }
  value = std::move(item);
}

void to_json(json& j, const ScreenInventoryProgress& value) {
  j = json{{"title", value.title},
           {"detail", value.detail},
           {"completedUnits", value.completedUnits},
           {"totalUnits", value.totalUnits}};
  if (value.itemCount) j["itemCount"] = *value.itemCount;
}

void from_json(const json& j, ScreenInventoryProgress& value) {
  json_fields::requireObject(j, "A screen inventory progress");
  // Starts from the default constructor, which bypasses the clamping one: a stored -1 stays -1.
  ScreenInventoryProgress progress;
  readRequired(j, "title", progress.title);
  readRequired(j, "detail", progress.detail);
  readRequired(j, "completedUnits", progress.completedUnits);
  readRequired(j, "totalUnits", progress.totalUnits);
  // The count is read into a plain int only when the field is present; otherwise itemCount stays
  // empty.
  if (json_fields::present(j, "itemCount")) {
    int count = 0;
    readStrict(j, "itemCount", count);
    progress.itemCount = count;
  }
  value = std::move(progress);
}

void to_json(json& j, const ScreenInventorySnapshot& value) {
  j = json{{"profileID", value.profileID},
           {"profileName", value.profileName},
           {"pixelSize", value.pixelSize},
           {"displayBounds", value.displayBounds},
           {"scaleFactor", value.scaleFactor},
           {"items", value.items}};
}

void from_json(const json& j, ScreenInventorySnapshot& value) {
  json_fields::requireObject(j, "A screen inventory snapshot");
  ScreenInventorySnapshot snapshot;
  readRequired(j, "profileID", snapshot.profileID);
  readRequired(j, "profileName", snapshot.profileName);
  snapshot.pixelSize = requiredValue<Size>(j, "pixelSize");
  snapshot.displayBounds = requiredValue<Rect>(j, "displayBounds");
  readRequired(j, "scaleFactor", snapshot.scaleFactor);
  const json& items = json_fields::required(j, "items");
  // Needed because nlohmann's iteration also accepts an object, walking its values, and a lone
  // scalar, giving it once.
  if (!items.is_array()) throw JSONDecodingError("The value of \"items\" must be a list.");
  // One item that fails to decode throws and rejects the whole snapshot.
  for (const auto& item : items) snapshot.items.push_back(item.get<ScreenInventoryItem>());
  value = std::move(snapshot);
}

}  // namespace kestrova
