#pragma once
// Shared pieces of the engine benchmarks.
#include "allocation_counter.h"
#include "kit/input/input_event.h"
#include "kit/input/event_tapping.h"

namespace kestrova::bench {

// An event source the benchmark drives by hand: emit() delivers on the caller's thread.
class ManualTap final : public EventTapping {
 public:
  bool start(Handler handler) override {
    handler_ = std::move(handler);
    return true;
  }
  void stop() override { handler_ = nullptr; }
  void emit(const InputEvent& event) const { handler_(event); }

 private:
  Handler handler_;
};

}  // namespace kestrova::bench
