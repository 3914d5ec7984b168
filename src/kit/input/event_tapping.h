#pragma once
// A source of input events that delivers to one handler.
#include <functional>

#include "kit/input/input_event.h"

namespace kestrova {

class EventTapping {
 public:
  // Called on the source's own thread, one event at a time; it must return quickly.
  using Handler = std::function<void(const InputEvent&)>;

  virtual ~EventTapping() = default;

  // Begins delivering events to `handler`; true when delivery is running. A second
  // start while running replaces the handler.
  virtual bool start(Handler handler) = 0;

  // Ends delivery; after it returns the handler is not called again, except for a call
  // already in progress. Safe to call when not started.
  virtual void stop() = 0;
};

}  // namespace kestrova
