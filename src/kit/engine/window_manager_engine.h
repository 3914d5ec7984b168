#pragma once
// The running window move-and-resize feature. It listens to modifier, pointer and key
// events, recognizes the move or resize chord, finds the window under the pointer,
// drives the gesture machine with the pointer's movement and performs its effects
// (frame writes, finishing the window, snap previews), pacing writes to the refresh
// rate of the display under the pointer.
//
// Two threads meet here. The event-source thread only records and queues: it touches
// two atomic flags, the mutex-guarded recognizer copy and the mutex-guarded pending
// pointer sample (the latest position wins, at most one drain is queued). Everything
// else (windows, displays, the machine, the configuration copy) lives on the engine's
// serial queue. Queued work and the event handler hold the engine weakly, so work
// queued before the engine is released does nothing afterwards.
//
//   auto engine = WindowManagerEngine::make(configuration, hub->subscription(EventKinds::windowGestures),
//                                           windowController, screens);
//   engine->setOnPendingZoneChanged([overlay](auto preview) { ...hop to the main thread... });
//   engine->start();
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/accessibility/window_controlling.h"
#include "kit/config/configuration.h"
#include "kit/engine/chord_recognizer.h"
#include "kit/engine/frame_profiler.h"
#include "kit/engine/gesture_machine.h"
#include "kit/features/feature_runtime.h"
#include "kit/geometry/screen_snapshot.h"
#include "kit/geometry/snap_resolver.h"
#include "kit/geometry/zone_preview.h"
#include "kit/input/event_tapping.h"
#include "kit/support/clock.h"
#include "kit/support/serial_queue.h"

namespace kestrova {

class WindowManagerEngine final : public FeatureRuntime, public std::enable_shared_from_this<WindowManagerEngine> {
 public:
  struct Options {
    // Uptime for arrival stamps, pacing and delayed drains; the continuous clock when null.
    std::shared_ptr<Clock> clock;
    // Whether to measure with a frame profiler; none follows KESTROVA_PROFILE.
    std::optional<bool> profiling;
    std::int64_t profileReportEvery = 120;
  };

  using ZoneCallback = std::function<void(const std::optional<ZonePreview>&)>;
  using KeptInPlaceCallback = std::function<void()>;

  // Nothing is subscribed until start().
  static std::shared_ptr<WindowManagerEngine> make(const Configuration& configuration, std::shared_ptr<EventTapping> eventTap,
                                                   std::shared_ptr<WindowControlling> windowController,
                                                   ScreenSnapshot screens, Options options);
  static std::shared_ptr<WindowManagerEngine> make(const Configuration& configuration, std::shared_ptr<EventTapping> eventTap,
                                                   std::shared_ptr<WindowControlling> windowController,
                                                   ScreenSnapshot screens);
  ~WindowManagerEngine() override;
  WindowManagerEngine(const WindowManagerEngine&) = delete;
  WindowManagerEngine& operator=(const WindowManagerEngine&) = delete;

  // Clears the wait for a full release and starts the subscription; returns its result.
  bool start() override;
  // Drops pending input, ends the subscription at once, and cancels any gesture on the
  // queue.
  void stop() override;
  // Takes a new configuration live (validated first): a gesture in progress keeps the plan it started with; the
  // new chords apply to the next modifier change.
  void apply(const Configuration& configuration) override;
  // Replaces the displays (on the queue).
  void updateScreens(ScreenSnapshot screens);

  // Called on the engine's queue with the zone to preview, or with nothing to hide the
  // preview; a receiver that drives windows moves to the main thread itself.
  void setOnPendingZoneChanged(ZoneCallback callback);
  ZoneCallback onPendingZoneChanged() const;
  // Called on the engine's queue once per gesture whose window the window manager keeps
  // where it is through the gesture's writes (a tile); a receiver that shows it moves to
  // the main thread itself.
  void setOnWindowKeptInPlace(KeptInPlaceCallback callback);

  // The frame profiler's summary (none when profiling is off), delivered on the engine's
  // queue. Asynchronous so that no thread ever waits for the queue: the queue itself may
  // wait for the main thread while it resolves a window of this process.
  void profilerSummaryForSelfTest(std::function<void(std::optional<std::string>)> completion);

  // Waits until the work queued before the call has run, including delayed drains that
  // are due on the engine's clock. Never call it on the main thread while the queue may
  // hop there; for tests and benchmarks.
  void waitUntilIdle();

  static constexpr double kDisplayHysteresis = 12;
  static constexpr int kMaxConsecutiveCommitFailures = 3;

 private:
  struct CursorSample {
    Point point;
    std::uint64_t receivedAtNanoseconds = 0;
    std::int64_t mergedEventCount = 1;
  };
  struct CursorIngressState {
    std::uint64_t generation = 0;
    bool drainScheduled = false;
    std::optional<CursorSample> pending;
  };
  struct LiveFramePacer {
    std::uint64_t nextCommitAtNanoseconds = 0;  // 0: the next write may happen at once
  };
  struct Handle {
    std::uint32_t slot = 0;
    std::uint32_t stamp = 0;
  };
  class Registry;

  WindowManagerEngine(const Configuration& configuration, std::shared_ptr<EventTapping> eventTap,
                      std::shared_ptr<WindowControlling> windowController, ScreenSnapshot screens, Options options);

  // Queues `work` with a weak hold on the engine.
  template <class F>
  void enqueue(F&& work);
  void enqueueDrain(std::uint64_t generation);
  std::uint64_t nowNanoseconds() const;

  // Event-source thread.
  void handle(const InputEvent& event);
  void modifiersChanged(Modifier held, Point at);
  void mouseMoved(Point point);
  void cancelUntilChordRelease();
  // Any thread: drops the pending sample and makes queued drains stale.
  void invalidateCursorIngress();

  // Work queue.
  void applyModifierChange(const std::optional<CursorSample>& taken, Modifier held, Point at);
  void drainCursor(std::uint64_t generation);
  void applyCursor(const CursorSample& sample, bool paced);
  std::optional<GestureMachine::BeginContext> makeBeginContext(Gesture intent, Point cursor);
  // Performs effects in order; returns whether one of them was a commit.
  bool execute(const GestureMachine::Effects& effects);
  void cancelGesture();
  void cancelAfterCommitFailures(const WindowCommitOutcome& outcome);
  void notifyZone(const std::optional<ZonePreview>& preview);
  void notifyKeptInPlace();
  void storeConfiguration(const Configuration& configuration);

  static ChordRecognizer recognizerFor(const Configuration& configuration);
  static SnapResolver resolverFor(const SnapConfiguration& snap);

  // Shared with the event-source thread.
  std::shared_ptr<EventTapping> eventTap_;
  std::atomic<bool> gestureActive_{false};
  std::atomic<bool> requiresChordRelease_{false};
  mutable std::mutex recognizerSnapshotMutex_;
  ChordRecognizer recognizerSnapshot_;
  mutable std::mutex cursorIngressMutex_;
  CursorIngressState cursorIngress_;
  mutable std::mutex zoneCallbackMutex_;
  std::shared_ptr<const ZoneCallback> zoneCallback_;
  std::shared_ptr<const KeptInPlaceCallback> keptInPlaceCallback_;  // under zoneCallbackMutex_

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<WindowControlling> windowController_;
  Handle handle_;

  // Work queue only.
  ScreenSnapshot screens_;
  Configuration configuration_;
  ChordRecognizer recognizer_;
  SnapResolver resolver_;
  GestureMachine machine_;
  Gesture currentIntent_ = Gesture::none;
  int consecutiveCommitFailures_ = 0;
  bool toldKeptInPlace_ = false;  // for the gesture under way
  std::optional<std::uint32_t> activeDisplayID_;
  LiveFramePacer liveFramePacer_;
  std::unique_ptr<FrameProfiler> profiler_;

  // Last: destroyed first, so no queued work outlives the members it reads.
  SerialQueue workQueue_;
};

}  // namespace kestrova
