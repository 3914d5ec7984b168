#pragma once
// The one shared housekeeping clock of the process. Components take a subscription and
// start it with a handler; the hub runs one repeating clock while at least one
// subscription is started and none otherwise. Every tick calls all current handlers, in
// subscription order, on the maintenance queue.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kit/support/clock.h"
#include "kit/support/uuid.h"

namespace kestrova {

class MaintenanceTicking {
 public:
  using Handler = std::function<void(TimePoint)>;
  virtual ~MaintenanceTicking() = default;
  // Registers the handler (replacing an earlier one of this subscription). False when a
  // stop() arrived while the start was under way; nothing stays registered then.
  virtual bool start(Handler handler) = 0;
  // Unregisters; allowed in any state, any number of times.
  virtual void stop() = 0;
};

class MaintenanceTickHub : public std::enable_shared_from_this<MaintenanceTickHub> {
 public:
  using Tick = std::function<void(TimePoint)>;
  using Cancel = std::function<void()>;
  // Starts a repeating clock calling `tick` every `cadence` seconds; returns the
  // operation that stops it.
  using Scheduler = std::function<Cancel(double cadence, Tick tick)>;

  static constexpr double kMinimumCadence = 0.01;
  // Longest interval the default scheduler takes; larger or infinite cadences are cut here.
  static constexpr double kMaximumCadence = 365.0 * 24 * 3600;

  // cadence is raised to 0.01 s when smaller or NaN. The default scheduler runs on the
  // serial queue "com.tarq.kestrova.maintenance".
  static std::shared_ptr<MaintenanceTickHub> make(double cadence, Scheduler scheduler = {});
  ~MaintenanceTickHub();

  double cadence() const { return cadence_; }
  // A new, idle subscription; nothing is registered until it is started. The
  // subscription keeps the hub alive; releasing it does what stop() does.
  std::shared_ptr<MaintenanceTicking> subscription();

  // The default scheduler: interval = whole milliseconds of the cadence, at least 10 ms;
  // first tick one interval after the start.
  static Cancel dispatchScheduler(double cadence, Tick tick, std::shared_ptr<Clock> clock = nullptr);

  bool isClockRunning() const;
  std::size_t subscriberCount() const;

 private:
  friend class MaintenanceTickSubscription;
  MaintenanceTickHub(double cadence, Scheduler scheduler);
  bool register_(const UUID& id, MaintenanceTicking::Handler handler);
  void unregister(const UUID& id);
  void dispatch(TimePoint date);

  struct Subscriber {
    UUID id;
    MaintenanceTicking::Handler handler;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  double cadence_;
  Scheduler scheduler_;
  std::vector<Subscriber> subscribers_;
  Cancel cancelTimer_;
  bool transitioning_ = false;
};

}  // namespace kestrova
