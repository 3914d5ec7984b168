#pragma once
// Shared fakes of the coordinator collaborators' tests: a main thread, background work the
// test runs when it chooses, and a feature host over chosen runtimes.
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "kit/features/feature_host.h"
#include "kit/support/main_executor.h"

namespace kestrova::app::testing {

// Background work waits here until the test runs it.
struct ManualBackground {
  std::deque<std::function<void()>> pending;
  std::function<void(std::function<void()>)> runner() {
    return [this](std::function<void()> work) { pending.push_back(std::move(work)); };
  }
  void runAll() {
    while (!pending.empty()) {
      auto work = std::move(pending.front());
      pending.pop_front();
      work();
    }
  }
};

template <class Interface = FeatureRuntime>
class FakeRuntime : public Interface {
 public:
  bool startResult = true;
  bool start() override { return startResult; }
  void stop() override {}
  void apply(const Configuration&) override {}
};

// A host whose feature runs the given runtime when enabled and permitted.
inline FeatureDescriptor descriptor(FeatureID id, std::set<Permission> permissions,
                                    std::function<bool(const Configuration&)> enabled,
                                    std::shared_ptr<FeatureRuntime> runtime) {
  return FeatureDescriptor{id, std::move(permissions), std::move(enabled),
                           [runtime](const Configuration&) { return runtime; }};
}

}  // namespace kestrova::app::testing
