#pragma once
// Asks a vision-language model to describe a captured window. Operations block the
// calling thread; callers run them on background tasks, several windows at once.
#include <chrono>
#include <stop_token>
#include <string>

#include "kit/models/model_lifecycle_policy.h"
#include "kit/window_search/captured_image.h"
#include "kit/window_search/window_description.h"

namespace kestrova {

class WindowDescribing {
 public:
  virtual ~WindowDescribing() = default;

  virtual std::string label() const = 0;
  // Readies the describer; true when ready.
  virtual bool prepare() = 0;
  virtual bool isAvailable() { return true; }
  // Failures are thrown to the caller.
  virtual WindowDescription describe(const CapturedImage& image, const std::string& prompt) = 0;
  // The same, cut short once `stop` is requested (what is thrown then is the describer's
  // own error). Default: the call above, which runs to its end.
  virtual WindowDescription describe(const CapturedImage& image, const std::string& prompt, std::stop_token /*stop*/) {
    return describe(image, prompt);
  }
  // Unloads what has been idle longer than the policy allows. Default: nothing.
  virtual void idleSweep(const ModelLifecyclePolicy& /*policy*/, std::chrono::system_clock::time_point /*now*/) {}
};

}  // namespace kestrova
