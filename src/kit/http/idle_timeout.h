#pragma once
// The time-out of one HTTP exchange: it runs out only after the exchange has been idle
// (nothing sent, nothing received) for the whole limit, so a long exchange that keeps
// moving is never cut.
#include <chrono>

namespace kestrova {

class IdleTimeout {
 public:
  using Clock = std::chrono::steady_clock;

  // A limit in seconds; a limit that is not a positive finite number means 60 seconds.
  IdleTimeout(double seconds, Clock::time_point start);

  void noteActivity(Clock::time_point now) { lastActivity_ = now; }
  bool hasExpired(Clock::time_point now) const { return now - lastActivity_ >= limit_; }
  // How long to wait for activity before the limit is reached (zero once it has been).
  Clock::duration remaining(Clock::time_point now) const;

 private:
  Clock::duration limit_;
  Clock::time_point lastActivity_;
};

}  // namespace kestrova
