#pragma once
// Brings a dictation's window to the front for its text: asks the window manager (with its
// desktop, when the user asked for the text) and answers once the window system's events
// tell that the window is in front, after a short pause for it to take the keys, or that it
// did not come within a while (the manager refused or delayed it). Never asks the window
// system where the focus is: the delivery tells each change of where the user is (settle()).
//
// Main thread only. Every completion runs exactly once; timers posted hold this object
// weakly.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kit/accessibility/running_applications.h"
#include "kit/support/clock.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

class WindowActivation : public std::enable_shared_from_this<WindowActivation> {
 public:
  // The pause after the window came to the front; how long it is waited for.
  static constexpr std::chrono::milliseconds pause{150};
  static constexpr std::chrono::milliseconds wait{1000};

  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<RunningApplications> applications;
    // Keys reach the window now, as the window system's events told.
    std::function<bool(WindowID)> inFront;
    // The window is gone since it was chosen.
    std::function<bool(WindowID)> closed;
  };
  static std::shared_ptr<WindowActivation> make(Dependencies dependencies);

  // Brings `window` to the front unless it is there already; `done` answers whether it can
  // take the text now: true when there was no window to bring, false when it is gone or did
  // not come in time. `requested`: the user asked for the text (its desktop comes too).
  void bringBack(std::optional<WindowID> window, bool requested, std::function<void(bool)> done);
  // Where the user is changed: the waits whose window is in front end.
  void settle();
  // Every wait ends, answered false.
  void shutdown();

 private:
  explicit WindowActivation(Dependencies dependencies) : deps_(std::move(dependencies)) {}
  struct Waiting {
    std::uint64_t id = 0;
    WindowID window = 0;
    std::function<void(bool)> done;
  };
  Dependencies deps_;
  std::vector<Waiting> waits_;
  std::uint64_t next_ = 0;
};

}  // namespace kestrova::app
