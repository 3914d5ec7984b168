#pragma once
// The vocabulary every user of a LocateAnything grounding model shares: the tasks with
// their prompts and names, the request, the boxes that come back, the inventory
// profiles and items, and the runner seam through which a model is reached.
//
// Boxes lie in the model's normalized space: 0 to 1000 on both axes over the whole
// image, x to the right and y downward from the top-left corner; a box of zero size
// marks a point. All values are plain and their functions pure (any thread).
#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/geometry/point.h"
#include "kit/geometry/rect.h"
#include "kit/models/model_lifecycle_policy.h"
#include "kit/support/raw_value.h"

namespace kestrova {

struct LocateAnythingTask {
  // The cases in declaration order; raw values are the case names.
  enum class Kind { objectDetection, phraseAll, phraseSingle, guiBox, sceneText, documentLayout, uiInventory };

  Kind kind = Kind::sceneText;
  std::vector<std::string> categories;  // objectDetection, documentLayout, uiInventory
  std::string text;                     // phraseAll, phraseSingle, guiBox

  static LocateAnythingTask objectDetection(std::vector<std::string> categories);
  static LocateAnythingTask phraseAll(std::string text);
  static LocateAnythingTask phraseSingle(std::string text);
  static LocateAnythingTask guiBox(std::string text);
  static LocateAnythingTask sceneText();
  static LocateAnythingTask documentLayout(std::vector<std::string> categories);
  static LocateAnythingTask uiInventory(std::vector<std::string> categories);

  // True for the three kinds that carry categories.
  bool hasCategories() const;
  // "detect", "phrase-all", "phrase-single", "gui-box", "scene-text", "layout", "ui-inventory".
  std::string_view id() const;
  std::string displayName() const;
  // The instruction sent to the model.
  std::string prompt() const;

  // The phrase trimmed of white space at both ends, inner line feeds as spaces.
  static std::string cleaned(std::string_view text);
  // The cleaned, non-empty categories joined by `separator`; "object" when none is left.
  static std::string categoryList(const std::vector<std::string>& categories, std::string_view separator);

  bool operator==(const LocateAnythingTask&) const = default;
};

std::string_view rawValue(LocateAnythingTask::Kind kind);
template <>
std::optional<LocateAnythingTask::Kind> fromRawValue<LocateAnythingTask::Kind>(std::string_view text);

struct LocateAnythingRequest {
  LocateAnythingTask task;

  std::string prompt() const { return task.prompt(); }
  std::string displayName() const { return task.displayName(); }
  static LocateAnythingRequest phraseAll(std::string text) { return {LocateAnythingTask::phraseAll(std::move(text))}; }

  bool operator==(const LocateAnythingRequest&) const = default;
};

struct LocateAnythingDetection {
  std::optional<std::string> label;  // the phrase the model attached to the box
  Rect box;                          // normalized 0...1000 space

  Point center() const { return {box.midX(), box.midY()}; }
  bool operator==(const LocateAnythingDetection&) const = default;
};

struct LocateAnythingInventoryProfile {
  std::string id;
  std::string displayName;
  LocateAnythingRequest request;

  static const std::array<std::string, 17>& uiCategories();
  static const std::array<std::string, 9>& documentCategories();
  static const std::array<std::string, 10>& commonObjectCategories();

  // "ui" / "UI Elements", "document" / "Document Layout", "objects" / "Common Objects".
  static const LocateAnythingInventoryProfile& ui();
  static const LocateAnythingInventoryProfile& document();
  static const LocateAnythingInventoryProfile& commonObjects();
  // The three profiles above, in that order.
  static const std::vector<LocateAnythingInventoryProfile>& builtIn();
  // The built-in profile whose id is exactly `id` (letter case and blanks count).
  static std::optional<LocateAnythingInventoryProfile> builtIn(std::string_view id);

  bool operator==(const LocateAnythingInventoryProfile&) const = default;
};

// One item of a profile scan; its identity is `id` ("<profile id>-<n>").
struct LocateAnythingInventoryItem {
  std::string id;
  std::string label;
  Rect box;  // normalized 0...1000 space
  std::string sourceTaskID;

  Point center() const { return {box.midX(), box.midY()}; }
  bool operator==(const LocateAnythingInventoryItem&) const = default;
};

// Runs a grounding model. The edition owns the runner and shares it with its callers
// (the locator, the inventory scanner); calls block the calling thread and may come
// from any thread, so an implementation guards its own state. A subclass overriding
// `detect` adds `using LocateAnythingRunning::detect;` to keep the convenience visible.
class LocateAnythingRunning {
 public:
  using TimePoint = ModelLifecyclePolicy::TimePoint;

  virtual ~LocateAnythingRunning() = default;

  // The boxes the model found for the request's task in the encoded image, in the
  // image's normalized space; empty when nothing was found. Failures are thrown.
  virtual std::vector<LocateAnythingDetection> detect(const std::vector<std::uint8_t>& imageData,
                                                      const LocateAnythingRequest& request) = 0;
  // The same, for a caller that may stop waiting: once `stop` is requested nothing more
  // is sent and the call ends with Cancelled. By default the stop is looked at before the
  // call only; a runner that can cut a call in flight overrides this.
  virtual std::vector<LocateAnythingDetection> detect(const std::vector<std::uint8_t>& imageData,
                                                      const LocateAnythingRequest& request, std::stop_token stop);
  // Releases a loaded model the policy counts as idle. Default: nothing.
  virtual void unloadIdleContext(const ModelLifecyclePolicy& policy, TimePoint now);

  // detect() with the phraseAll request of `target`.
  std::vector<LocateAnythingDetection> detect(const std::vector<std::uint8_t>& imageData, const std::string& target);
};

// {"<case name>": {...}}: "categories" for the category kinds, "_0" for the text kinds,
// an empty object for sceneText. Reading fails with "Invalid number of keys found,
// expected one." unless exactly one key names a case.
void to_json(nlohmann::json& j, const LocateAnythingTask& value);
void from_json(const nlohmann::json& j, LocateAnythingTask& value);
// {"task"}.
void to_json(nlohmann::json& j, const LocateAnythingRequest& value);
void from_json(const nlohmann::json& j, LocateAnythingRequest& value);
// {"label"?, "box"}.
void to_json(nlohmann::json& j, const LocateAnythingDetection& value);
void from_json(const nlohmann::json& j, LocateAnythingDetection& value);
// {"id", "displayName", "request"}.
void to_json(nlohmann::json& j, const LocateAnythingInventoryProfile& value);
void from_json(const nlohmann::json& j, LocateAnythingInventoryProfile& value);
// {"id", "label", "box", "sourceTaskID"}.
void to_json(nlohmann::json& j, const LocateAnythingInventoryItem& value);
void from_json(const nlohmann::json& j, LocateAnythingInventoryItem& value);

}  // namespace kestrova
