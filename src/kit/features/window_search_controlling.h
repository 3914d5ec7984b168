#pragma once
// The window-search feature's runtime as the coordinator drives it.
#include <string>

#include "kit/features/feature_runtime.h"
#include "kit/window_search/window_search_input.h"

namespace kestrova {

class WindowSearchControlling : public FeatureRuntime {
 public:
  // Searches for the trimmed query; true when a window was raised or otherwise acted on.
  // Blocks its caller: run it from a background task.
  virtual bool search(const std::string& matching, WindowSearchInput input) = 0;
  // Prepares for an imminent search; returns at once.
  virtual void warm() = 0;
  // Abandons the search in progress; returns at once.
  virtual void cancel() = 0;
};

}  // namespace kestrova
