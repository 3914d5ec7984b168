#pragma once
// The numbered screen inventory as the coordinator, its panel and overlay pass it around:
// what is scanned for, the progress of a scan, and a finished inventory. The scanner
// fills in the rest of an item's geometry.
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

struct LocateAnythingInventoryProfile {
  std::string id;
  std::string displayName;

  // The user-interface elements profile: "ui", "UI Elements".
  static const LocateAnythingInventoryProfile& ui() {
    static const LocateAnythingInventoryProfile profile{"ui", "UI Elements"};
    return profile;
  }
  bool operator==(const LocateAnythingInventoryProfile&) const = default;
};

struct ScreenInventoryProgress {
  std::string title;
  std::string detail;
  int completedUnits = 0;
  int totalUnits = 0;
  std::optional<int> itemCount;
  bool operator==(const ScreenInventoryProgress&) const = default;
};

struct ScreenInventoryItem {
  std::string id;
  std::string label;
  bool operator==(const ScreenInventoryItem&) const = default;
};

struct ScreenInventorySnapshot {
  std::string profileID;
  std::string profileName;
  // An item's number is its position counted from 1.
  std::vector<ScreenInventoryItem> items;
  bool operator==(const ScreenInventorySnapshot&) const = default;
};

}  // namespace kestrova
