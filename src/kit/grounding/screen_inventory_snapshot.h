#pragma once
// The numbered screen inventory: its items, a finished snapshot with the screen geometry
// the items refer to, the progress of a running scan, the inventory's error, and the
// text block that tells a planner about the numbered items.
//
// Desktop points are global screen coordinates (X root, y down); the normalized space
// runs 0...1000 on both axes over the image or display an item was found in. Plain
// values; every function here is pure and callable from any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/geometry/point.h"
#include "kit/geometry/rect.h"
#include "kit/geometry/size.h"
#include "kit/grounding/locate_anything.h"
#include "kit/observation/agent_observation.h"
#include "kit/support/error.h"

namespace kestrova {

// One numbered thing on screen.
struct ScreenInventoryItem {
  std::string id;     // unique within a snapshot
  std::string label;  // shown to the user and to a planner
  Rect boxNorm1000;
  Rect boxPixels;  // source image pixels; for window items points from the display's top left
  Rect desktopBox;
  Point desktopPoint;        // where actions land: the middle of desktopBox
  std::string sourceTaskID;  // the grounding task's id, or "windows"
  std::optional<std::vector<std::uint8_t>> previewImageData;

  bool operator==(const ScreenInventoryItem&) const = default;
};

// The state of a running scan, for the panel.
struct ScreenInventoryProgress {
  std::string title;
  std::string detail;
  int completedUnits = 0;
  int totalUnits = 0;
  std::optional<int> itemCount;

  ScreenInventoryProgress() = default;
  // Negative unit counts become 0 (decoding takes them as they are).
  ScreenInventoryProgress(std::string title, std::string detail, int completedUnits, int totalUnits,
                          std::optional<int> itemCount = std::nullopt);

  // Absent below one total unit; otherwise completed / total within 0...1.
  std::optional<double> fractionCompleted() const;

  bool operator==(const ScreenInventoryProgress&) const = default;
};

// One finished inventory; an item's number is its position counted from 1.
struct ScreenInventorySnapshot {
  std::string profileID;
  std::string profileName;
  Size pixelSize;
  Rect displayBounds;  // desktop points
  double scaleFactor = 1;
  std::vector<ScreenInventoryItem> items;

  // The item numbered `number`; nothing below 1 or above the count.
  std::optional<ScreenInventoryItem> item(int number) const;
  // How many items each sourceTaskID has.
  std::map<std::string, int> sourceCounts() const;

  // One snapshot over the union of the observations' and snapshots' display bounds and
  // the extra items' boxes, at the smallest positive scale (else 1), holding the
  // snapshots' items then the extra items renumbered "<profileID>-k"; nothing when the
  // union is empty.
  static std::optional<ScreenInventorySnapshot> merged(const std::string& profileID, const std::string& profileName,
                                                       const std::vector<AgentObservation>& observations,
                                                       const std::vector<ScreenInventorySnapshot>& visualSnapshots,
                                                       const std::vector<ScreenInventoryItem>& extraItems);
  // The smallest rectangle holding every rectangle that is not null and has a positive
  // width and height; the null rectangle when there is none.
  static Rect unionBounds(const std::vector<Rect>& rects);

  bool operator==(const ScreenInventorySnapshot&) const = default;
};

class ScreenInventoryError : public Error {
 public:
  enum class Case { missingImageData };

  // "screen inventory requires a captured image"
  static ScreenInventoryError missingImageData() { return ScreenInventoryError(Case::missingImageData); }
  Case errorCase() const { return case_; }

 private:
  explicit ScreenInventoryError(Case c) : Error("screen inventory requires a captured image"), case_(c) {}
  Case case_;
};

namespace ScreenInventoryPromptContext {
// "Visible numbered screen items from the latest inventory:" and one line per item up
// to maxItems ("1. Save at (640, 412)"), a count of the items left out, and the closing
// instruction; empty when no line is written.
std::string format(const ScreenInventorySnapshot& snapshot, int maxItems);
}  // namespace ScreenInventoryPromptContext

// Field names as keys: rectangles [[x, y], [w, h]], points [x, y], sizes [w, h], the
// preview as Base64 text and left out when absent, itemCount left out when absent.
void to_json(nlohmann::json& j, const ScreenInventoryItem& value);
void from_json(const nlohmann::json& j, ScreenInventoryItem& value);
void to_json(nlohmann::json& j, const ScreenInventoryProgress& value);
void from_json(const nlohmann::json& j, ScreenInventoryProgress& value);
void to_json(nlohmann::json& j, const ScreenInventorySnapshot& value);
void from_json(const nlohmann::json& j, ScreenInventorySnapshot& value);

}  // namespace kestrova
