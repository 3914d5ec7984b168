#pragma once
// What the feature host can tell about one feature.
#include <set>
#include <string>

#include "kit/accessibility/permission.h"

namespace kestrova {

struct FeatureRunState {
  enum class Case {
    gated,          // enabled, waiting for `missing` permissions
    running,
    disabled,
    failedToStart,  // enabled and permitted, but no runtime is running
  };

  Case case_ = Case::disabled;
  // Meaningful for `gated` only.
  std::set<Permission> missing;

  static FeatureRunState gated(std::set<Permission> missing) { return {Case::gated, std::move(missing)}; }
  static FeatureRunState running() { return {Case::running, {}}; }
  static FeatureRunState disabled() { return {Case::disabled, {}}; }
  static FeatureRunState failedToStart() { return {Case::failedToStart, {}}; }

  // The same case and, for `gated`, the same permissions.
  bool operator==(const FeatureRunState& other) const {
    return case_ == other.case_ && (case_ != Case::gated || missing == other.missing);
  }
};

}  // namespace kestrova
