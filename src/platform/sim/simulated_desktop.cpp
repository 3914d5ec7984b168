/*
 * Keeps displays, windows, permissions and input state in memory under one mutex and serves them
 * through small adapter classes. The adapters for windows, screens and permissions hold the
 * desktop by shared pointer, so it lives as long as they do; they read copies of its state or call
 * its locking methods. Window writes end in apply(), which settles the frame as a window with size
 * limits would. Input methods update the state first, then send() passes the event to the live
 * taps with the mutex released. The mutex is not recursive, so a method that holds it must not
 * call another that locks.
 */
#include "platform/sim/simulated_desktop.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "kit/window_search/window_matching.h"

namespace kestrova::sim {

// ---------------------------------------------------------------- seams

class SimulatedDesktop::Tap final : public EventTapping {
 public:
  Tap(std::weak_ptr<SimulatedDesktop> desktop, EventKinds kinds) : desktop_(std::move(desktop)), kinds_(kinds) {}

  // Replaces any handler set before. A tap hears nothing until this is called, even though
  // eventTap() has already registered it.
  bool start(Handler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    return true;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }
  bool running() const {
    std::lock_guard lock(mutex_);
    return handler_ != nullptr;
  }
  // The handler is copied under the lock and called outside it, so it may call start() or stop()
  // on its own tap without a deadlock. A delivery that already has its copy still completes after
  // stop().
  void deliver(const InputEvent& event) {
    if (!event.isDeliveredTo(kinds_)) return;
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (handler) handler(event);
  }

 private:
  std::weak_ptr<SimulatedDesktop> desktop_;
  const EventKinds kinds_;
  mutable std::mutex mutex_;
  Handler handler_;
};

// A handle to one window, as it was when the cursor hit it. The start frame and limits are copies
// that later writes do not change, while commit() looks the window up again by id and so is
// rejected if it has been removed or unmapped.
class SimulatedDesktop::LiveWindow final : public WindowCommitting {
 public:
  LiveWindow(std::shared_ptr<SimulatedDesktop> desktop, const WindowState& window)
      : desktop_(std::move(desktop)),
        id_(window.id),
        start_(window.spec.frame),
        process_(window.spec.processIdentifier),
        limits_{window.spec.minimumSize, window.spec.maximumSize} {}
  Rect startFrame() const override { return start_; }
  SizeLimits sizeLimits() const override { return limits_; }
  std::optional<std::int32_t> processIdentifier() const override { return process_; }
  WindowCommitOutcome commit(const FramePlan& plan) override { return desktop_->apply(id_, plan); }
  WindowID id() const { return id_; }

 private:
  std::shared_ptr<SimulatedDesktop> desktop_;
  WindowID id_;
  Rect start_;
  std::int32_t process_;
  SizeLimits limits_;
};

class SimulatedDesktop::Controller final : public WindowControlling {
 public:
  explicit Controller(std::shared_ptr<SimulatedDesktop> desktop) : desktop_(std::move(desktop)) {}
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point at) override {
    // windows() runs front to back and leaves out unmapped windows, so the first hit is the
    // topmost visible one. Edges count as inside: a point on a border shared by two windows goes
    // to the one in front.
    for (const auto& w : desktop_->windows())
      if (w.spec.frame.containsIncludingEdges(at))
        return std::make_shared<LiveWindow>(desktop_, w);
    return nullptr;
  }

 private:
  std::shared_ptr<SimulatedDesktop> desktop_;
};

class SimulatedDesktop::Enumerator final : public WindowEnumerating {
 public:
  explicit Enumerator(std::shared_ptr<SimulatedDesktop> desktop) : desktop_(std::move(desktop)) {}
  std::vector<WindowInfo> windows() override {
    std::vector<WindowInfo> result;
    // One bundle id per process, taken from its frontmost window.
    std::map<std::int32_t, std::optional<std::string>> bundleOf;
    for (const auto& w : desktop_->allWindows()) {
      WindowInfo& info = result.emplace_back();
      info.windowID = w.id;
      info.pid = w.spec.processIdentifier;
      info.appName = w.spec.applicationClass;
      if (!w.spec.title.empty()) info.title = w.spec.title;
      info.frame = w.spec.frame;
      info.isOnScreen = w.spec.mapped;
      const auto& cls = w.spec.applicationClass;
      // try_emplace keeps the first entry. If process 1000 has a front window of class "a" and one
      // behind it of class "b", both get bundleID "a", while appName stays "a" and "b". An empty
      // class in front gives the whole process no bundleID.
      info.bundleID = bundleOf.try_emplace(info.pid, cls.empty() ? std::nullopt : std::optional(cls)).first->second;
    }
    return result;
  }

 private:
  std::shared_ptr<SimulatedDesktop> desktop_;
};

class SimulatedDesktop::Focuser final : public WindowFocusing {
 public:
  explicit Focuser(std::shared_ptr<SimulatedDesktop> desktop) : desktop_(std::move(desktop)) {}
  bool raise(const WindowInfo& wanted) override {
    // Only windows of the wanted process are candidates. `owned` keeps them front to back for the
    // matcher, and the map answers its reads from this one copy of the state.
    std::map<WindowID, WindowState> byID;
    std::vector<std::uint32_t> owned;
    for (auto& w : desktop_->allWindows()) {
      if (w.spec.processIdentifier != wanted.pid) continue;
      owned.push_back(w.id);
      byID.emplace(w.id, std::move(w));
    }
    // at() throws for an id that is not in `owned`, so the matcher may ask only about the ids it
    // was given.
    const WindowMatchReads reads{
        [&](std::uint32_t id) -> std::optional<std::string> { return byID.at(id).spec.title; },
        [&](std::uint32_t id) -> std::optional<Rect> { return byID.at(id).spec.frame; }};
    const auto found = matchWindow(wanted, owned, reads);
    if (!found) return false;
    // Mapping comes as well as raising, because raise() changes only the stacking order and an
    // unmapped window would stay hidden. Each call takes the lock by itself.
    desktop_->setMapped(*found, true);
    desktop_->raise(*found);
    return true;
  }

 private:
  std::shared_ptr<SimulatedDesktop> desktop_;
};

class SimulatedDesktop::Permissions final : public PermissionChecking {
 public:
  explicit Permissions(std::shared_ptr<SimulatedDesktop> desktop) : desktop_(std::move(desktop)) {}
  PermissionStatus current() const override {
    std::lock_guard lock(desktop_->mutex_);
    return desktop_->permissions_;
  }
  bool requestAccessibility() override { return request(Permission::accessibility); }
  // Counts the request and reports the present grant; asking never changes it. Only
  // setPermissions() does.
  bool request(Permission permission) override {
    std::lock_guard lock(desktop_->mutex_);
    ++desktop_->permissionRequests_;
    return desktop_->permissions_.isGranted(permission);
  }

 private:
  std::shared_ptr<SimulatedDesktop> desktop_;
};

class SimulatedDesktop::Screens final : public ScreenSnapshotSource {
 public:
  explicit Screens(std::shared_ptr<SimulatedDesktop> desktop) : desktop_(std::move(desktop)) {}
  // Takes a new snapshot at each call, so a later setDisplays() shows through a source handed out
  // earlier.
  ScreenSnapshot current() override { return desktop_->snapshot(); }

 private:
  std::shared_ptr<SimulatedDesktop> desktop_;
};

// ---------------------------------------------------------------- the desktop

std::shared_ptr<SimulatedDesktop> SimulatedDesktop::make(std::vector<DisplayGeometry> displays) {
  // The constructor is private, which rules out make_shared. Ownership by a shared_ptr is
  // required, because the adapter factories call shared_from_this().
  std::shared_ptr<SimulatedDesktop> desktop(new SimulatedDesktop());
  if (displays.empty()) displays.emplace_back(1, Rect(0, 0, 1440, 900), Rect(0, 25, 1440, 875), 60);
  desktop->displays_ = std::move(displays);
  return desktop;
}

// Replaces the displays only: windows keep their frames, and no event is sent.
void SimulatedDesktop::setDisplays(std::vector<DisplayGeometry> displays) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
}

ScreenSnapshot SimulatedDesktop::snapshot() const {
  std::lock_guard lock(mutex_);
  return ScreenSnapshot(displays_);
}

std::shared_ptr<ScreenSnapshotSource> SimulatedDesktop::screens() { return std::make_shared<Screens>(shared_from_this()); }

// Ids count up from 1 and are not reused after a removal, so an old id cannot come to mean a newer
// window. The new window goes to the end of the list, which is the front. Its frame is
// standardized but not fitted to its size limits; those apply to later writes.
WindowID SimulatedDesktop::addWindow(WindowSpec spec) {
  std::lock_guard lock(mutex_);
  WindowState state;
  state.id = nextID_++;
  spec.frame = spec.frame.standardized();
  state.spec = std::move(spec);
  windows_.push_back(std::move(state));
  return windows_.back().id;
}

void SimulatedDesktop::removeWindow(WindowID id) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const WindowState& w) { return w.id == id; });
}

// The window keeps its place in the stacking order while unmapped. An unknown id is ignored.
void SimulatedDesktop::setMapped(WindowID id, bool mapped) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w.id == id) w.spec.mapped = mapped;
}

void SimulatedDesktop::raise(WindowID id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const WindowState& w) { return w.id == id; });
  // Moves the window to the end, which is the front, and keeps the order of the others: raising A
  // in [A, B, C] gives [B, C, A]. For the window already in front the rotation changes nothing.
  if (it != windows_.end()) std::rotate(it, it + 1, windows_.end());
}

// An outcome makes apply() fail from now on; nullopt clears the refusal, so writes take effect
// again.
void SimulatedDesktop::refuseWrites(WindowID id, std::optional<WindowCommitOutcome::Case> outcome) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w.id == id) w.refusal = outcome;
}

std::optional<Rect> SimulatedDesktop::frame(WindowID id) const {
  // Takes no lock here, since window() locks the mutex itself.
  if (auto w = window(id)) return w->spec.frame;
  return std::nullopt;
}

std::optional<WindowState> SimulatedDesktop::window(WindowID id) const {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_)
    if (w.id == id) return w;
  return std::nullopt;
}

std::vector<WindowState> SimulatedDesktop::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowState> result;
  // Storage runs back to front, so the reverse walk gives front to back.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (it->spec.mapped) result.push_back(*it);
  return result;
}

std::vector<WindowState> SimulatedDesktop::allWindows() const {
  std::lock_guard lock(mutex_);
  return {windows_.rbegin(), windows_.rend()};
}

std::shared_ptr<WindowControlling> SimulatedDesktop::windowController() {
  return std::make_shared<Controller>(shared_from_this());
}

std::shared_ptr<WindowEnumerating> SimulatedDesktop::windowEnumerator() {
  return std::make_shared<Enumerator>(shared_from_this());
}

std::shared_ptr<WindowFocusing> SimulatedDesktop::windowFocuser() {
  return std::make_shared<Focuser>(shared_from_this());
}

namespace {

// Calls the stored function at each read, so a reader kept for long reports the windows of that
// moment.
class DesktopApplicationsReader final : public DesktopApplicationsReading {
 public:
  using Read = std::function<DesktopApplications()>;
  explicit DesktopApplicationsReader(Read read) : read_(std::move(read)) {}
  DesktopApplications read() override { return read_(); }

 private:
  Read read_;
};

}  // namespace

std::shared_ptr<DesktopApplicationsReading> SimulatedDesktop::desktopApplications(std::int32_t ownProcess) {
  // A weak pointer, so a reader does not keep the desktop alive. Once the desktop is gone, a read
  // gives an empty result with no installedName function set.
  std::weak_ptr<SimulatedDesktop> weak = weak_from_this();
  return std::make_shared<DesktopApplicationsReader>([weak, ownProcess] {
    DesktopApplications applications;
    auto desktop = weak.lock();
    if (!desktop) return applications;
    std::map<std::string, std::string> installed;
    {
      // The lock must end with this block, because allWindows() below locks the same mutex.
      std::lock_guard lock(desktop->mutex_);
      installed = desktop->installed_;
    }
    for (const WindowState& window : desktop->allWindows()) {
      const WindowSpec& spec = window.spec;
      // An ownProcess of 0 turns the process test off; the class test applies either way.
      if ((ownProcess != 0 && spec.processIdentifier == ownProcess) || spec.applicationClass == "kestrova") continue;
      RunningApplication application;
      application.regular = spec.regular;
      if (!spec.applicationClass.empty()) {
        application.identity = spec.applicationClass;
        if (const auto found = installed.find(spec.applicationClass); found != installed.end()) {
          application.name = found->second;
        }
      }
      // One entry per window, without merging: two windows of the same class give two entries with
      // the same identity.
      applications.running.push_back(std::move(application));
    }
    // Holds its own copy of the map, so it works after the desktop is gone but does not see
    // applications installed after this read.
    applications.installedName = [installed](std::string_view identity) -> std::optional<std::string> {
      const auto found = installed.find(std::string(identity));
      if (found == installed.end()) return std::nullopt;
      return found->second;
    };
    return applications;
  });
}

void SimulatedDesktop::installApplication(const std::string& identity, const std::string& name) {
  std::lock_guard lock(mutex_);
  installed_[identity] = name;
}

// The one place where a commit changes a frame. The lock is held from the lookup to the result, so
// a write is never seen half done.
WindowCommitOutcome SimulatedDesktop::apply(WindowID id, const FramePlan& plan) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const WindowState& w) { return w.id == id; });
  // A missing or unmapped window rejects the write before it is recorded.
  if (it == windows_.end() || !it->spec.mapped) return WindowCommitOutcome::rejected();
  WindowState& w = *it;
  // Recorded before the refusal and the finiteness check, so `writes` also lists plans that failed
  // and left the frame as it was.
  w.writes.push_back(plan);
  if (w.refusal) {
    return *w.refusal == WindowCommitOutcome::Case::timedOut ? WindowCommitOutcome::timedOut()
                                                              : WindowCommitOutcome::rejected();
  }
  const Rect& f = plan.frame;
  // NaN or infinity must be stopped here: stored in the frame, it would spoil the comparisons
  // below and later hit tests.
  for (double v : {f.origin.x, f.origin.y, f.size.width, f.size.height})
    if (!std::isfinite(v)) return WindowCommitOutcome::rejected();
  const Rect asked = f.standardized();
  // Starts from the current frame, so whatever the plan does not write keeps its value.
  Rect next = w.spec.frame;
  const bool writesPosition = plan.write != WindowWritePlan::sizeOnly;
  const bool writesSize = plan.write != WindowWritePlan::positionOnly;
  if (writesSize) {
    // The minimum is applied first and the maximum last, so the maximum wins if they conflict.
    // With a minimum of 200 and a maximum of 400, a width of 500 becomes 400 and one of 150
    // becomes 200.
    double width = std::max(asked.width(), w.spec.minimumSize.width);
    double height = std::max(asked.height(), w.spec.minimumSize.height);
    if (w.spec.maximumSize) {
      width = std::min(width, w.spec.maximumSize->width);
      height = std::min(height, w.spec.maximumSize->height);
    }
    next.size = Size{width, height};
  }
  if (writesPosition) next.origin = asked.origin;
  w.spec.frame = next;
  // Only a verified write compares the result with the request. Other writes report applied even
  // when the limits changed the size.
  if (plan.write != WindowWritePlan::verifiedFullFrame) return WindowCommitOutcome::applied();
  // A difference of up to 1 on each value counts as a match. With a maximum width of 400, asking
  // for 400.8 is applied, while asking for 500 ends 100 short and returns adjusted with the real
  // frame.
  const bool matches = std::abs(next.minX() - asked.minX()) <= 1 && std::abs(next.minY() - asked.minY()) <= 1 &&
                       std::abs(next.width() - asked.width()) <= 1 && std::abs(next.height() - asked.height()) <= 1;
  return matches ? WindowCommitOutcome::applied() : WindowCommitOutcome::adjusted(next);
}

void SimulatedDesktop::setPermissions(PermissionStatus status) {
  std::lock_guard lock(mutex_);
  permissions_ = std::move(status);
}

std::shared_ptr<PermissionChecking> SimulatedDesktop::permissions() {
  return std::make_shared<Permissions>(shared_from_this());
}

int SimulatedDesktop::permissionRequests() const {
  std::lock_guard lock(mutex_);
  return permissionRequests_;
}

// The caller owns the tap and the desktop keeps only a weak pointer, so dropping the tap ends its
// deliveries. Expired entries are removed here, which keeps the list from growing with each new
// tap.
std::shared_ptr<EventTapping> SimulatedDesktop::eventTap(EventKinds kinds) {
  auto tap = std::make_shared<Tap>(weak_from_this(), kinds);
  std::lock_guard lock(mutex_);
  std::erase_if(taps_, [](const std::weak_ptr<Tap>& t) { return t.expired(); });
  taps_.push_back(tap);
  return tap;
}

// Collects strong pointers under the lock and delivers after releasing it. Handlers can therefore
// call back into the desktop, for instance pointer() or another input method, and a tap cannot be
// destroyed during its delivery. Taps are served in the order they were created.
void SimulatedDesktop::send(const InputEvent& event) {
  std::vector<std::shared_ptr<Tap>> taps;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : taps_)
      if (auto tap = weak.lock()) taps.push_back(std::move(tap));
  }
  for (const auto& tap : taps) tap->deliver(event);
}

Point SimulatedDesktop::pointer() const {
  std::lock_guard lock(mutex_);
  return pointer_;
}

Modifier SimulatedDesktop::modifiers() const {
  std::lock_guard lock(mutex_);
  return modifiers_;
}

void SimulatedDesktop::movePointer(Point to) {
  {
    std::lock_guard lock(mutex_);
    // Stored before the event goes out, so a handler that asks pointer() gets the new position.
    pointer_ = to;
  }
  send(InputEvent::mouseMoved(to));
}

// Replaces the whole held set and sends an event even if nothing changed. The position is read
// under the same lock, so the event carries the pointer as it was when the modifiers changed.
void SimulatedDesktop::setModifiers(Modifier held) {
  Point at;
  {
    std::lock_guard lock(mutex_);
    modifiers_ = held;
    at = pointer_;
  }
  send(InputEvent::modifiersChanged(held, at));
}

// modifiers() has released the lock by the time send() takes it. The key itself is not remembered,
// so a modifier counts as held only through setModifiers().
void SimulatedDesktop::pressKey(KeyCode key) { send(InputEvent::keyDown(key, modifiers())); }

void SimulatedDesktop::releaseKey(KeyCode key) { send(InputEvent::keyUp(key, modifiers())); }

void SimulatedDesktop::click() { send(InputEvent::mouseDown(pointer())); }

void SimulatedDesktop::interruptInput() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before the event, so handlers already see no held modifiers. No modifiersChanged
    // event is sent for it, and the pointer stays where it was.
    modifiers_ = Modifier{};
  }
  send(InputEvent::inputInterrupted());
}

// Gathers the taps as send() does, then asks each one under its own mutex with the desktop's
// released. A tap that its owner has dropped is not counted, even if it was never stopped.
int SimulatedDesktop::runningTaps() const {
  std::vector<std::shared_ptr<Tap>> taps;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : taps_)
      if (auto tap = weak.lock()) taps.push_back(std::move(tap));
  }
  return static_cast<int>(std::count_if(taps.begin(), taps.end(), [](const auto& t) { return t->running(); }));
}

}  // namespace kestrova::sim
