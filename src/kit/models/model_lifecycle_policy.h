#pragma once
// When an idle in-process model is unloaded and when an HTTP endpoint is probed again.
#include <chrono>
#include <optional>

namespace kestrova {

struct ModelLifecyclePolicy {
  using TimePoint = std::chrono::system_clock::time_point;

  double idleUnloadAfter = 300;       // seconds
  double endpointRecheckEvery = 30;   // seconds

  static ModelLifecyclePolicy default_() { return {}; }

  // True only for a loaded model last used at least idleUnloadAfter seconds ago.
  bool shouldUnload(bool loaded, std::optional<TimePoint> lastUsed, TimePoint now) const {
    return loaded && lastUsed && seconds(now - *lastUsed) >= idleUnloadAfter;
  }

  // True without a last check, or when endpointRecheckEvery seconds have passed since.
  bool isRecheckDue(std::optional<TimePoint> lastChecked, TimePoint now) const {
    return !lastChecked || seconds(now - *lastChecked) >= endpointRecheckEvery;
  }

  bool operator==(const ModelLifecyclePolicy&) const = default;

 private:
  static double seconds(TimePoint::duration d) {
    return std::chrono::duration<double>(d).count();
  }
};

}  // namespace kestrova
