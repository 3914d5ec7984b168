/*
 * Connects the event source to the gesture machine across two sides. Input handlers recognize the
 * chord, keep only the latest pointer position in cursorIngress_ and queue work; the queued work
 * runs the machine, paces the pointer and performs the effects on the window and the callbacks.
 * Atomics and small mutexes guard what both sides touch, and a generation number keeps a drain
 * queued before a chord change from taking a later sample. After a cancel by Escape, interrupted
 * input or repeated failures, requiresChordRelease_ holds back new gestures until the modifiers
 * are up.
 */
#include "kit/engine/window_manager_engine.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "kit/geometry/window_frame.h"
#include "kit/support/log.h"

namespace kestrova {

// Queued work finds its engine through a slot of this table rather than a weak pointer:
// a slot and a stamp fit std::function's inline storage, so queuing the drain of a
// pointer move allocates nothing, and work that runs after the engine was released
// finds a stale stamp and does nothing.
class WindowManagerEngine::Registry {
 public:
  static Registry& shared() {
    static Registry* registry = new Registry();  // outlives queues that end during exit
    return *registry;
  }

  // Takes a released slot before growing the table. The stamp tells owners of one slot apart: slot
  // 0 is first handed out with stamp 1, its removal raises that to 2, and the old handle {0, 1} no
  // longer matches.
  Handle add(std::weak_ptr<WindowManagerEngine> engine) {
    std::lock_guard lock(mutex_);
    std::uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      slot = static_cast<std::uint32_t>(entries_.size());
      entries_.emplace_back();
    }
    entries_[slot].engine = std::move(engine);
    return Handle{slot, entries_[slot].stamp};
  }

  void remove(Handle handle) {
    std::lock_guard lock(mutex_);
    // A second removal with the same handle stops here, so a slot cannot enter the free list twice
    // and be given to two engines.
    if (handle.slot >= entries_.size() || entries_[handle.slot].stamp != handle.stamp) return;
    entries_[handle.slot].stamp += 1;
    entries_[handle.slot].engine.reset();
    free_.push_back(handle.slot);
  }

  // The strong reference keeps the engine alive while the queued work uses it. Null also comes
  // back when the last owner has let go but the destructor has not yet removed the entry.
  std::shared_ptr<WindowManagerEngine> lock(Handle handle) const {
    std::lock_guard lock(mutex_);
    if (handle.slot >= entries_.size() || entries_[handle.slot].stamp != handle.stamp) return nullptr;
    return entries_[handle.slot].engine.lock();
  }

 private:
  struct Entry {
    std::uint32_t stamp = 1;
    std::weak_ptr<WindowManagerEngine> engine;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> free_;
};

namespace {

// Only the bits in Modifier::kinds count; other bits in the value do not keep a chord held.
bool allModifiersReleased(Modifier held) { return (held & Modifier::kinds).isEmpty(); }

// A display that reports 0 is paced at 30 and one that reports 360 at 240; with no display the
// pace is 60.
int pacingFramesPerSecond(const std::optional<DisplayGeometry>& display) {
  if (!display) return 60;
  return std::clamp(display->maximumFramesPerSecond, 30, 240);
}

}  // namespace

std::shared_ptr<WindowManagerEngine> WindowManagerEngine::make(const Configuration& configuration,
                                                               std::shared_ptr<EventTapping> eventTap,
                                                               std::shared_ptr<WindowControlling> windowController,
                                                               ScreenSnapshot screens, Options options) {
  std::shared_ptr<WindowManagerEngine> engine(new WindowManagerEngine(
      configuration, std::move(eventTap), std::move(windowController), std::move(screens), std::move(options)));
  // The table stores a weak pointer, so the engine can be registered only once a shared pointer
  // owns it. Queued work copies handle_, so nothing may be queued before this assignment.
  engine->handle_ = Registry::shared().add(engine);
  return engine;
}

std::shared_ptr<WindowManagerEngine> WindowManagerEngine::make(const Configuration& configuration,
                                                               std::shared_ptr<EventTapping> eventTap,
                                                               std::shared_ptr<WindowControlling> windowController,
                                                               ScreenSnapshot screens) {
  return make(configuration, std::move(eventTap), std::move(windowController), std::move(screens), Options{});
}

// Members are initialized in the order the class declares them, whatever the order here:
// configuration_ has to be declared before recognizer_ and resolver_, which read it, and clock_
// before workQueue_.
WindowManagerEngine::WindowManagerEngine(const Configuration& configuration, std::shared_ptr<EventTapping> eventTap,
                                         std::shared_ptr<WindowControlling> windowController, ScreenSnapshot screens,
                                         Options options)
    : eventTap_(std::move(eventTap)),
      recognizerSnapshot_(recognizerFor(configuration.validated())),
      clock_(options.clock ? std::move(options.clock) : systemClock()),
      windowController_(std::move(windowController)),
      screens_(std::move(screens)),
      configuration_(configuration.validated()),
      recognizer_(recognizerFor(configuration_)),
      resolver_(resolverFor(configuration_.snap)),
      workQueue_("com.tarq.kestrova.engine", clock_) {
  // An explicit option wins, and an unset one falls back to the profiler's own switch. Users of
  // profiler_ must expect null.
  if (options.profiling.value_or(FrameProfiler::isEnabled())) {
    profiler_ = std::make_unique<FrameProfiler>(options.profileReportEvery, clock_);
  }
}

WindowManagerEngine::~WindowManagerEngine() {
  // Work still queued finds a stale handle from here on and does nothing.
  Registry::shared().remove(handle_);
  workQueue_.shutdown();
}

ChordRecognizer WindowManagerEngine::recognizerFor(const Configuration& configuration) {
  return ChordRecognizer{configuration.moveChord, configuration.resizeChord, configuration.moveEnabled,
                         configuration.resizeEnabled};
}

SnapResolver WindowManagerEngine::resolverFor(const SnapConfiguration& snap) { return SnapResolver(snap); }

// A clock reading before its epoch becomes 0 instead of wrapping to a huge unsigned value, which
// would look later than every pacing instant.
std::uint64_t WindowManagerEngine::nowNanoseconds() const {
  const auto count = clock_->now().time_since_epoch().count();
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

// The engine is looked up when the work runs, not when it is queued, so waiting work does not keep
// it alive. The reference passed to the work is good for that call only. The lambda is mutable so
// that work can move its captures out.
template <class F>
void WindowManagerEngine::enqueue(F&& work) {
  workQueue_.async([handle = handle_, work = std::forward<F>(work)]() mutable {
    if (auto self = Registry::shared().lock(handle)) work(*self);
  });
}

void WindowManagerEngine::enqueueDrain(std::uint64_t generation) {
  // Sixteen trivially copyable bytes: stored inside the std::function, no allocation.
  struct Drain {
    Handle handle;
    std::uint64_t generation;
    void operator()() const {
      if (auto self = Registry::shared().lock(handle)) self->drainCursor(generation);
    }
  };
  static_assert(std::is_trivially_copyable_v<Drain> && sizeof(Drain) <= 16);
  workQueue_.async(Drain{handle_, generation});
}

// MARK: lifecycle

bool WindowManagerEngine::start() {
  requiresChordRelease_.store(false, std::memory_order_relaxed);
  // The callback holds a weak pointer, since the engine owns the tap and a strong one would let
  // the two keep each other alive.
  std::weak_ptr<WindowManagerEngine> weak = weak_from_this();
  const bool started = eventTap_ && eventTap_->start([weak](const InputEvent& event) {
    if (auto self = weak.lock()) self->handle(event);
  });
  if (started) {
    Log::engine().info("engine started");
  } else {
    Log::engine().error("engine failed to start: event tap unavailable");
  }
  return started;
}

// The flags and the pending sample are cleared at once, so pointer moves that still arrive are
// dropped. The machine belongs to the queue, so its cancel runs there, and this method does not
// wait for it.
void WindowManagerEngine::stop() {
  gestureActive_.store(false, std::memory_order_relaxed);
  requiresChordRelease_.store(false, std::memory_order_relaxed);
  invalidateCursorIngress();
  if (eventTap_) eventTap_->stop();
  enqueue([](WindowManagerEngine& engine) {
    engine.cancelGesture();
    engine.currentIntent_ = Gesture::none;
    engine.consecutiveCommitFailures_ = 0;
    engine.activeDisplayID_.reset();
  });
  Log::engine().info("engine stopped");
}

void WindowManagerEngine::apply(const Configuration& configuration) {
  enqueue([validated = configuration.validated()](WindowManagerEngine& engine) {
    engine.storeConfiguration(validated);
    Log::engine().info("configuration applied live");
  });
}

// Runs on the queue. Forgetting the intent while the machine is idle lets the next modifier change
// begin a gesture even when the chord maps to the same intent as before, which applyModifierChange
// would otherwise skip.
void WindowManagerEngine::storeConfiguration(const Configuration& configuration) {
  configuration_ = configuration;
  recognizer_ = recognizerFor(configuration_);
  {
    // The input side reads this copy under the mutex; queued work reads recognizer_ without a
    // lock. Both must be replaced together, or the two sides would disagree about which chord is a
    // gesture.
    std::lock_guard lock(recognizerSnapshotMutex_);
    recognizerSnapshot_ = recognizer_;
  }
  resolver_ = resolverFor(configuration_.snap);
  // A gesture in progress continues with the plan it started with.
  if (machine_.state() == GestureMachine::State::idle) currentIntent_ = Gesture::none;
}

void WindowManagerEngine::updateScreens(ScreenSnapshot screens) {
  // Queued because the cursor work reads screens_ without a lock.
  enqueue([screens = std::move(screens)](WindowManagerEngine& engine) mutable {
    engine.screens_ = std::move(screens);
  });
}

void WindowManagerEngine::setOnPendingZoneChanged(ZoneCallback callback) {
  // An empty callback is stored as null. The shared pointer lets a call already running keep its
  // callback alive while another one is set.
  auto shared = callback ? std::make_shared<const ZoneCallback>(std::move(callback)) : nullptr;
  std::lock_guard lock(zoneCallbackMutex_);
  zoneCallback_ = std::move(shared);
}

WindowManagerEngine::ZoneCallback WindowManagerEngine::onPendingZoneChanged() const {
  std::lock_guard lock(zoneCallbackMutex_);
  return zoneCallback_ ? *zoneCallback_ : ZoneCallback{};
}

void WindowManagerEngine::setOnWindowKeptInPlace(KeptInPlaceCallback callback) {
  auto shared = callback ? std::make_shared<const KeptInPlaceCallback>(std::move(callback)) : nullptr;
  std::lock_guard lock(zoneCallbackMutex_);
  keptInPlaceCallback_ = std::move(shared);
}

void WindowManagerEngine::profilerSummaryForSelfTest(std::function<void(std::optional<std::string>)> completion) {
  if (!completion) return;
  // Shared because two places may need it: the queued work, or the line below when the queue
  // refuses the work. The completion therefore runs on the queue or, after a refusal, on the
  // caller's thread. It gets nullopt when there is no profiler or the engine is gone.
  auto shared = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(completion));
  const bool queued = workQueue_.async([handle = handle_, shared] {
    auto self = Registry::shared().lock(handle);
    (*shared)(self && self->profiler_ ? self->profiler_->summarize() : std::nullopt);
  });
  if (!queued) (*shared)(std::nullopt);
}

void WindowManagerEngine::waitUntilIdle() {
  try {
    // The empty task waits its turn behind work already in line; a stopped queue counts as idle.
    workQueue_.sync([] {});
  } catch (const SerialQueue::Stopped&) {
  }
}

// MARK: event-source thread

void WindowManagerEngine::handle(const InputEvent& event) {
  // The program's own synthesized input (a paste, the agent's keys) drives no gesture.
  if (event.isPosted()) return;
  switch (event.kind()) {
    case InputEvent::Kind::modifiersChanged: {
      const auto* changed = event.as<InputEvent::ModifiersChanged>();
      modifiersChanged(changed->modifiers, changed->at);
      break;
    }
    case InputEvent::Kind::mouseMoved:
      mouseMoved(event.as<InputEvent::MouseMoved>()->point);
      break;
    case InputEvent::Kind::keyDown:
      // Escape counts only during a gesture. Otherwise it would demand a release, and the next
      // chord pressed would be ignored until the modifiers were let go.
      if (event.as<InputEvent::KeyDown>()->keyCode == KeyCode::escape &&
          gestureActive_.load(std::memory_order_relaxed)) {
        cancelUntilChordRelease();
      }
      break;
    case InputEvent::Kind::inputInterrupted:
      // Unlike Escape, an interruption does not look at gestureActive_: a chord counts again only
      // after a modifier event shows none held.
      cancelUntilChordRelease();
      break;
    case InputEvent::Kind::keyUp:
    case InputEvent::Kind::mouseDown:
      break;
  }
}

void WindowManagerEngine::modifiersChanged(Modifier held, Point at) {
  std::optional<CursorSample> taken;
  {
    // The new generation voids a drain already queued, and the sample it would have taken travels
    // with the modifier change instead. A position received before the change is thus applied
    // before it, and only once.
    std::lock_guard lock(cursorIngressMutex_);
    cursorIngress_.generation += 1;
    cursorIngress_.drainScheduled = false;
    taken = std::exchange(cursorIngress_.pending, std::nullopt);
  }

  if (requiresChordRelease_.load(std::memory_order_relaxed)) {
    // Letting go of one key of a two-key chord is not enough. The event that lifts the demand
    // begins nothing itself, because this branch returns; the next modifier change is the first
    // that can.
    const bool released = allModifiersReleased(held);
    if (released) requiresChordRelease_.store(false, std::memory_order_relaxed);
    gestureActive_.store(false, std::memory_order_relaxed);
    // The taken sample is dropped: a cancelled gesture writes nothing more.
    enqueue([released](WindowManagerEngine& engine) {
      engine.cancelGesture();
      // Otherwise the same chord pressed again would equal currentIntent_ and applyModifierChange
      // would return early.
      if (released) engine.currentIntent_ = Gesture::none;
    });
    return;
  }

  Gesture gesture;
  {
    std::lock_guard lock(recognizerSnapshotMutex_);
    gesture = recognizerSnapshot_.gesture(held);
  }
  // Set here rather than on the queue, so that moves arriving right after the chord are kept by
  // mouseMoved. The queued work then recognizes the gesture again with its own recognizer.
  gestureActive_.store(gesture != Gesture::none, std::memory_order_relaxed);
  enqueue([taken, held, at](WindowManagerEngine& engine) { engine.applyModifierChange(taken, held, at); });
}

void WindowManagerEngine::mouseMoved(Point point) {
  if (!gestureActive_.load(std::memory_order_relaxed)) return;
  const std::uint64_t now = nowNanoseconds();
  std::uint64_t generation;
  {
    std::lock_guard lock(cursorIngressMutex_);
    // A newer position replaces the waiting one and only the count grows: three moves before a
    // drain leave the third point and its time with a count of 3, and just one drain is queued for
    // them.
    const std::int64_t count = cursorIngress_.pending ? cursorIngress_.pending->mergedEventCount + 1 : 1;
    cursorIngress_.pending = CursorSample{point, now, count};
    if (cursorIngress_.drainScheduled) return;
    cursorIngress_.drainScheduled = true;
    generation = cursorIngress_.generation;
  }
  enqueueDrain(generation);
}

// The input side is stopped at once, ahead of the queued cancel. currentIntent_ is left alone
// until modifiersChanged sees the release.
void WindowManagerEngine::cancelUntilChordRelease() {
  gestureActive_.store(false, std::memory_order_relaxed);
  requiresChordRelease_.store(true, std::memory_order_relaxed);
  invalidateCursorIngress();
  enqueue([](WindowManagerEngine& engine) { engine.cancelGesture(); });
}

// The three fields change together under the lock. If drainScheduled stayed true while the new
// generation voided the queued drain, mouseMoved would never queue another and samples would wait
// in vain.
void WindowManagerEngine::invalidateCursorIngress() {
  std::lock_guard lock(cursorIngressMutex_);
  cursorIngress_.generation += 1;
  cursorIngress_.drainScheduled = false;
  cursorIngress_.pending.reset();
}

// MARK: work queue

void WindowManagerEngine::applyModifierChange(const std::optional<CursorSample>& taken, Modifier held, Point at) {
  // The window reaches the pointer's last position before the gesture changes.
  if (taken) applyCursor(*taken, false);

  const Gesture intent = recognizer_.gesture(held);
  if (intent == currentIntent_) return;
  currentIntent_ = intent;
  consecutiveCommitFailures_ = 0;
  toldKeptInPlace_ = false;
  // The old gesture is closed first, so its last commit and its finish are done before
  // makeBeginContext reads the start frame of the next one.
  execute(machine_.reduce(GestureMachine::Event::intentChanged(Gesture::none)));
  // The first move of the new gesture need not wait for the pace of the previous one.
  liveFramePacer_ = {};

  if (intent == Gesture::none) {
    activeDisplayID_.reset();
    return;
  }
  const std::optional<DisplayGeometry> display = screens_.display(at, std::nullopt, 0);
  activeDisplayID_ = display ? std::optional<std::uint32_t>(display->id) : std::nullopt;
  // With no window under the pointer the context is empty and the machine stays idle. As
  // currentIntent_ is already set, further modifier changes with the same intent do not look for a
  // window again.
  execute(machine_.reduce(GestureMachine::Event::intentChanged(intent, makeBeginContext(intent, at))));
}

void WindowManagerEngine::drainCursor(std::uint64_t generation) {
  const std::uint64_t now = nowNanoseconds();
  // Too early, the drain only queues itself again. drainScheduled stays true, so moves in between
  // add no second drain.
  if (now < liveFramePacer_.nextCommitAtNanoseconds) {
    // The sample stays pending and keeps being replaced by newer moves meanwhile.
    struct Drain {
      Handle handle;
      std::uint64_t generation;
      void operator()() const {
        if (auto self = Registry::shared().lock(handle)) self->drainCursor(generation);
      }
    };
    // At the pacer's own instant: a delay measured from `now` would be counted again from
    // whenever the queue reads its clock, later by however long it took to get there.
    workQueue_.asyncAt(TimePoint(Duration(liveFramePacer_.nextCommitAtNanoseconds)), Drain{handle_, generation});
    return;
  }
  std::optional<CursorSample> taken;
  {
    std::lock_guard lock(cursorIngressMutex_);
    // Checked under the lock that also guards the sample: after a chord change or a cancel this
    // drain is stale and must not clear the flag or take the sample of a newer one.
    if (cursorIngress_.generation != generation || !cursorIngress_.drainScheduled) return;
    cursorIngress_.drainScheduled = false;
    taken = std::exchange(cursorIngress_.pending, std::nullopt);
  }
  if (taken) applyCursor(*taken, true);
}

void WindowManagerEngine::applyCursor(const CursorSample& sample, bool paced) {
  const std::optional<DisplayGeometry> display = screens_.display(sample.point, activeDisplayID_, kDisplayHysteresis);
  activeDisplayID_ = display ? std::optional<std::uint32_t>(display->id) : std::nullopt;
  if (paced) {
    const auto fps = static_cast<std::uint64_t>(pacingFramesPerSecond(display));
    // At 120 frames per second the next turn is 1,000,000,000 / 120 = 8,333,333 ns from now.
    // Counting from the present rather than from the previous turn avoids a burst after a late
    // drain, and setting it before the write makes the time spent writing part of the interval.
    liveFramePacer_.nextCommitAtNanoseconds = nowNanoseconds() + 1'000'000'000ull / fps;
  }
  // The zones on offer are those of the display the pointer is on. The hysteresis keeps
  // the gesture's pace while the pointer wanders just past its display's edge, but that
  // display has no zone out there: a pointer a few points onto the next monitor is at
  // that monitor's inner edge.
  const std::optional<DisplayGeometry> under =
      display && display->containsCursor(sample.point) ? display : screens_.display(sample.point, activeDisplayID_, 0);
  auto step = [&] { return execute(machine_.cursorMoved(sample.point, under)); };
  if (profiler_) {
    profiler_->measure(sample.receivedAtNanoseconds, sample.mergedEventCount, step);
  } else {
    step();
  }
}

std::optional<GestureMachine::BeginContext> WindowManagerEngine::makeBeginContext(Gesture intent, Point cursor) {
  if (intent == Gesture::none || !windowController_) return std::nullopt;
  std::shared_ptr<WindowCommitting> window = windowController_->windowUnderCursor(cursor);
  if (!window) return std::nullopt;
  const Rect startFrame = window->startFrame();

  GeometryStrategy strategy = GeometryStrategy::move();
  if (intent == Gesture::resize) {
    // The corner is picked once, from the pointer's position at the start, and stays the dragged
    // one even if the pointer later comes closer to another.
    strategy = configuration_.resizeAnchor == Anchor::nearestCorner
                   ? GeometryStrategy::resizeCorner(WindowFrame::nearestCorner(cursor, startFrame),
                                                    configuration_.minimumWindowSize)
                   : GeometryStrategy::resizeBottomRight(configuration_.minimumWindowSize);
  }
  // The 0 is the activation threshold: no distance is below it, so the first cursor sample starts
  // the drag, even one with no delta.
  GestureStart start(cursor, startFrame, strategy, configuration_.snap.gap, configuration_.snap.sideFraction, 0,
                     window->sizeLimits(), window->heldAxes());
  // The plan gets its own copy of the resolver, so replacing resolver_ during the gesture does not
  // change its zones.
  return GestureMachine::BeginContext{GesturePlan(start, resolver_), std::move(window)};
}

// Returns true when a commit was attempted, even if it failed. commit->to is used without a null
// check because the machine emits a commit only while it holds a window.
bool WindowManagerEngine::execute(const GestureMachine::Effects& effects) {
  bool committed = false;
  std::optional<WindowCommitOutcome> cancelling;
  for (const auto& effect : effects) {
    if (const auto* commit = effect.as<GestureMachine::Effect::Commit>()) {
      committed = true;
      const WindowCommitOutcome outcome = commit->to->commit(commit->plan);
      if (outcome.succeeded()) {
        // One success clears the count, so only an unbroken run of failures cancels the gesture.
        consecutiveCommitFailures_ = 0;
        // Told at most once per gesture; applyModifierChange clears the flag when the intent
        // changes.
        if (!toldKeptInPlace_ && commit->to->keptInPlace()) {
          toldKeptInPlace_ = true;
          notifyKeptInPlace();
        }
      } else {
        if (profiler_) profiler_->record(outcome);
        consecutiveCommitFailures_ += 1;
        // The cancel waits until the loop is over, so a hide or a finish later in the list is
        // still performed. Only the first outcome that reaches the limit is kept for the log.
        if (consecutiveCommitFailures_ >= kMaxConsecutiveCommitFailures && !cancelling) cancelling = outcome;
      }
    } else if (const auto* finish = effect.as<GestureMachine::Effect::Finish>()) {
      if (finish->window) finish->window->finish();
    } else if (const auto* show = effect.as<GestureMachine::Effect::ShowPreview>()) {
      if (!cancelling) notifyZone(show->preview);
    } else {
      notifyZone(std::nullopt);
    }
  }
  if (cancelling) cancelAfterCommitFailures(*cancelling);
  return committed;
}

// An idle machine returns no effects here, so repeated cancels do no harm and finish no window
// twice.
void WindowManagerEngine::cancelGesture() {
  execute(machine_.reduce(GestureMachine::Event::cancel()));
  liveFramePacer_ = {};
}

// Sets the same flags as cancelUntilChordRelease but is already on the queue, so it reduces the
// machine directly. If the failed commit was the one closing the gesture, the machine is idle by
// now and the loop has nothing to do.
void WindowManagerEngine::cancelAfterCommitFailures(const WindowCommitOutcome& outcome) {
  gestureActive_.store(false, std::memory_order_relaxed);
  requiresChordRelease_.store(true, std::memory_order_relaxed);
  invalidateCursorIngress();
  liveFramePacer_ = {};
  // A cancel only hides the preview and finishes the window; it writes nothing.
  for (const auto& effect : machine_.reduce(GestureMachine::Event::cancel())) {
    if (const auto* finish = effect.as<GestureMachine::Effect::Finish>()) {
      if (finish->window) finish->window->finish();
    } else if (effect.as<GestureMachine::Effect::HidePreview>()) {
      notifyZone(std::nullopt);
    }
  }
  Log::engine().error("gesture cancelled after {} consecutive window commit failures: {}",
                      kMaxConsecutiveCommitFailures, outcome.description());
}

void WindowManagerEngine::notifyKeptInPlace() {
  std::shared_ptr<const KeptInPlaceCallback> callback;
  {
    std::lock_guard lock(zoneCallbackMutex_);
    callback = keptInPlaceCallback_;
  }
  if (callback && *callback) (*callback)();
}

void WindowManagerEngine::notifyZone(const std::optional<ZonePreview>& preview) {
  std::shared_ptr<const ZoneCallback> callback;
  {
    // Only the pointer is copied under the lock and the call is made after it is released, so a
    // callback may set another one without blocking on this mutex. A nullopt preview tells it that
    // no zone is on offer.
    std::lock_guard lock(zoneCallbackMutex_);
    callback = zoneCallback_;
  }
  if (callback && *callback) (*callback)(preview);
}

}  // namespace kestrova
