#include "platform/x11/window_access.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "kit/support/log.h"
#include "kit/support/main_executor.h"
#include "platform/x11/desktop_properties.h"
#include "platform/x11/screen_reader.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {

using std::chrono::milliseconds;

// ---------------------------------------------------------------- pure helpers

std::optional<ClientBox> clientBoxForFrame(const Rect& outer, const FrameExtents& e) {
  if (outer.isNull()) return std::nullopt;
  const Rect r = outer.standardized();
  const double values[] = {r.origin.x, r.origin.y, r.size.width, r.size.height};
  for (double v : values)
    if (!std::isfinite(v)) return std::nullopt;
  const double x = std::round(r.origin.x + e.left);
  const double y = std::round(r.origin.y + e.top);
  const double w = std::round(r.size.width - e.left - e.right);
  const double h = std::round(r.size.height - e.top - e.bottom);
  constexpr double minPos = std::numeric_limits<int16_t>::min();
  constexpr double maxPos = std::numeric_limits<int16_t>::max();
  constexpr double maxSize = std::numeric_limits<uint16_t>::max();
  if (x < minPos || x > maxPos || y < minPos || y > maxPos) return std::nullopt;
  if (w < 1 || h < 1 || w > maxSize || h > maxSize) return std::nullopt;
  return ClientBox{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h)};
}

Rect outerFrame(const ClientBox& c, const FrameExtents& e) {
  return Rect(c.x - e.left, c.y - e.top, c.width + e.left + e.right, c.height + e.top + e.bottom);
}

SizeLimits sizeLimitsFor(const NormalHints& hints, const FrameExtents& e, const std::optional<Size>& workArea) {
  constexpr double open = std::numeric_limits<double>::infinity();
  const Size decoration{static_cast<double>(e.left + e.right), static_cast<double>(e.top + e.bottom)};
  const Size screen = workArea ? *workArea : Size{open, open};
  // A client size as an outer one, no larger than the screen.
  const auto outer = [&](Size client) {
    return Size{std::min(std::max(client.width, 0.0) + decoration.width, screen.width),
                std::min(std::max(client.height, 0.0) + decoration.height, screen.height)};
  };
  SizeLimits limits;
  const std::optional<Size> minimum = hints.minimum ? hints.minimum : hints.base;
  const std::optional<Size> base = hints.base ? hints.base : hints.minimum;
  if (minimum) limits.minimum = outer(*minimum);
  // A maximum of 0 (some clients write it for "none") leaves that side open.
  if (hints.maximum) {
    limits.maximum = Size{hints.maximum->width > 0 ? hints.maximum->width + decoration.width : open,
                          hints.maximum->height > 0 ? hints.maximum->height + decoration.height : open};
  }
  limits.base = outer(base.value_or(Size{}));
  if (hints.increment)
    limits.increment = Size{std::clamp(hints.increment->width, 1.0, std::max(screen.width, 1.0)),
                            std::clamp(hints.increment->height, 1.0, std::max(screen.height, 1.0))};
  const auto ratio = [](const std::optional<Size>& fraction) -> std::optional<double> {
    if (!fraction || !(fraction->width > 0) || !(fraction->height > 0)) return std::nullopt;
    return fraction->width / fraction->height;
  };
  limits.minimumAspect = ratio(hints.minimumAspect);
  limits.maximumAspect = ratio(hints.maximumAspect);
  if (limits.minimumAspect || limits.maximumAspect) limits.aspectBase = outer(hints.base.value_or(Size{}));
  return limits;
}

bool framesMatch(const Rect& actual, const Rect& requested, double tolerance) {
  const Rect a = actual.standardized();
  const Rect b = requested.standardized();
  return std::abs(a.minX() - b.minX()) <= tolerance && std::abs(a.minY() - b.minY()) <= tolerance &&
         std::abs(a.width() - b.width()) <= tolerance && std::abs(a.height() - b.height()) <= tolerance;
}

bool isListable(const WindowTraits& t) {
  if (!t.viewable || t.overrideRedirect || t.inputOnly) return false;
  if (!t.types.empty() && t.types.front() != "_NET_WM_WINDOW_TYPE_NORMAL" &&
      t.types.front() != "_NET_WM_WINDOW_TYPE_DIALOG")
    return false;
  if (t.opacity && *t.opacity == 0) return false;
  if (t.desktop && *t.desktop != 0xFFFFFFFFu && t.currentDesktop && *t.desktop != *t.currentDesktop) return false;
  return true;
}

bool takesGestures(const WindowTraits& t) {
  if (t.overrideRedirect || t.fullScreen || (t.maximizedHorizontally && t.maximizedVertically)) return false;
  static constexpr std::pair<std::string_view, bool> kTypes[] = {
      {"_NET_WM_WINDOW_TYPE_NORMAL", true},         {"_NET_WM_WINDOW_TYPE_DIALOG", true},
      {"_NET_WM_WINDOW_TYPE_UTILITY", true},        {"_NET_WM_WINDOW_TYPE_TOOLBAR", true},
      {"_NET_WM_WINDOW_TYPE_SPLASH", true},         {"_NET_WM_WINDOW_TYPE_DESKTOP", false},
      {"_NET_WM_WINDOW_TYPE_DOCK", false},          {"_NET_WM_WINDOW_TYPE_MENU", false},
      {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", false}, {"_NET_WM_WINDOW_TYPE_POPUP_MENU", false},
      {"_NET_WM_WINDOW_TYPE_TOOLTIP", false},       {"_NET_WM_WINDOW_TYPE_NOTIFICATION", false},
      {"_NET_WM_WINDOW_TYPE_COMBO", false},         {"_NET_WM_WINDOW_TYPE_DND", false},
  };
  for (const std::string& type : t.types)
    for (const auto& [name, moves] : kTypes)
      if (type == name) return moves;
  return true;
}

// ---------------------------------------------------------------- the shared connection

namespace {

enum class Step : uint8_t { position, size };

WindowCommitOutcome outcomeOf(ReplyStatus status) {
  return status == ReplyStatus::timedOut ? WindowCommitOutcome::timedOut() : WindowCommitOutcome::rejected();
}

}  // namespace

// Everything the controller and its live windows share: one connection, serialized.
class WindowSystem {
 public:
  explicit WindowSystem(std::unique_ptr<Connection> connection) : c_(std::move(connection)) {
    c_->preload({"WM_STATE", "_NET_FRAME_EXTENTS", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING",
                 "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_OPACITY", "_NET_WM_DESKTOP", "_NET_WM_STATE",
                 "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT",
                 "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST",
                 "_NET_MOVERESIZE_WINDOW", "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_CURRENT_DESKTOP"});
    // An unmapped top-level window of ours. A window manager is redirected every request
    // to configure it and carries each out as it comes, in order with the messages sent
    // to it before: the ConfigureNotify that follows tells that those have been handled.
    // Every manager answers so for windows it does not manage, as the inter-client
    // conventions ask; not every one answers a frame-extents request (fluxbox lists it
    // as supported and never does).
    syncWindow_ = xcb_generate_id(c_->raw());
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c_->raw(), 0, syncWindow_, c_->root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    c_->flush();
    refreshWindowManager();
  }

  std::mutex mutex;
  Connection& c() { return *c_; }

  // Re-reads what the window manager supports (once per gesture start).
  void refreshWindowManager() {
    // Requests a window manager never answered (it was restarted or replaced) are
    // forgotten at the start of each gesture.
    drainEvents();
    syncAnswered_ = syncRequested_;
    const auto supported = supportedAtoms(*c_);
    moveResizeMessage_ = supported.count(c_->atom("_NET_MOVERESIZE_WINDOW")) != 0;
    managed_ = windowManagerCheckWindow(*c_).has_value();
    currentDesktop_ = currentDesktop(*c_);
  }
  bool managed() const { return managed_; }

  // Geometry, root position, decoration extents and map state of a client, one round trip.
  FrameRead readFrame(xcb_window_t w, milliseconds deadline) { return x11::readFrame(*c_, w, managed_, deadline); }

  bool hasWmState(xcb_window_t w, milliseconds deadline) { return x11::hasWmState(*c_, w, deadline); }

  std::optional<int32_t> processOf(xcb_window_t w, milliseconds deadline) { return readProcess(*c_, w, deadline); }

  NormalHints normalHints(xcb_window_t w, milliseconds deadline) { return readNormalHints(*c_, w, deadline); }

  // The sizes a client takes in its outer frame: its hints, no larger than the work area
  // of the monitor that holds the middle of the frame (or the nearest one).
  SizeLimits sizeLimits(xcb_window_t w, const FrameRead& frame, milliseconds deadline) {
    const Rect outer = frame.outer();
    const auto display = ScreenReader(c_).current().display(Point{outer.midX(), outer.midY()});
    const std::optional<Size> workArea =
        display ? std::optional(display->usableFrame.standardized().size) : std::nullopt;
    return sizeLimitsFor(normalHints(w, deadline), frame.extents, workArea);
  }

  // Children of a window, bottom to top.
  std::vector<xcb_window_t> children(xcb_window_t w, milliseconds deadline, xcb_window_t* parent = nullptr) {
    return readChildren(*c_, w, deadline, parent);
  }

  // The client window inside a top-level window: the top-level itself when it carries
  // WM_STATE, else the first descendant that does (breadth first, three levels); without
  // a window manager an ordinary top-level window is its own client.
  std::optional<xcb_window_t> clientInside(xcb_window_t topLevel, milliseconds deadline) {
    if (hasWmState(topLevel, deadline)) return topLevel;
    std::vector<xcb_window_t> level{topLevel};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
      std::vector<xcb_window_t> next;
      for (xcb_window_t w : level)
        for (xcb_window_t child : children(w, deadline)) next.push_back(child);
      for (xcb_window_t w : next)
        if (hasWmState(w, deadline)) return w;
      level = std::move(next);
    }
    if (!managed_) {
      auto a = c_->wait<xcb_get_window_attributes_reply_t>(
          xcb_get_window_attributes(c_->raw(), topLevel).sequence, deadline);
      if (a.ok() && !a->override_redirect && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) return topLevel;
    }
    return std::nullopt;
  }

  WindowTraits traits(xcb_window_t w, milliseconds deadline) {
    WindowTraits t = readTraits(*c_, w, deadline);
    t.currentDesktop = currentDesktop_;
    return t;
  }

  // Client windows, front to back.
  std::vector<xcb_window_t> clientsFrontToBack(milliseconds deadline) {
    return clientList(*c_, managed_, deadline).value_or(std::vector<xcb_window_t>{});
  }

  // A listable window's record; without `withText` the title and class stay empty.
  std::optional<WindowRecord> record(xcb_window_t w, milliseconds deadline, bool withText = true) {
    if (!isListable(traits(w, deadline))) return std::nullopt;
    FrameRead frame = readFrame(w, deadline);
    if (frame.status != ReplyStatus::ok) return std::nullopt;
    WindowRecord r;
    r.id = w;
    r.frame = frame.outer();
    r.processIdentifier = processOf(w, deadline).value_or(0);
    if (!withText) return r;
    r.title = readTitle(*c_, w, deadline).value_or(std::string());
    r.applicationClass = readApplicationClass(*c_, w, deadline).value_or(std::string());
    return r;
  }

  // The window manager has handled every request sent before this call.
  ReplyStatus syncWithWindowManager(milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Each request asks for a width of its own, so that the answer to an earlier one
    // that timed out never passes for this one.
    const std::uint64_t target = ++syncRequested_;
    const uint32_t width = syncWidth(target);
    xcb_configure_window(c_->raw(), syncWindow_, XCB_CONFIG_WINDOW_WIDTH, &width);
    c_->flush();
    while (syncAnswered_ < target) {
      auto event = c_->nextEvent(until);
      if (!event) return c_->broken() ? ReplyStatus::disconnected : ReplyStatus::timedOut;
      note(event.get());
    }
    return ReplyStatus::ok;
  }

  // Notes answers to sync requests; every other event (errors of unchecked requests
  // included) is dropped.
  void note(const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) return;
    const auto* n = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
    if (n->window != syncWindow_) return;
    // The request answered is the latest one asking for that width.
    for (std::uint64_t request = syncRequested_; request > syncAnswered_; --request) {
      if (syncWidth(request) == n->width) {
        syncAnswered_ = request;
        return;
      }
      if (syncRequested_ - request >= kSyncWidths) return;
    }
  }

  // Widths 1 ... kSyncWidths in turn.
  static constexpr std::uint64_t kSyncWidths = 1000;
  static uint32_t syncWidth(std::uint64_t request) { return static_cast<uint32_t>(1 + request % kSyncWidths); }

  void drainEvents() {
    while (auto event = c_->pollEvent()) note(event.get());
  }

  WindowCommitOutcome apply(xcb_window_t w, const FramePlan& plan, milliseconds deadline) {
    drainEvents();
    const FrameRead before = readFrame(w, deadline);
    if (before.status != ReplyStatus::ok) return outcomeOf(before.status);
    if (!before.viewable) return WindowCommitOutcome::rejected();
    // Only the values a mode writes have to be valid: a position-only plan may carry
    // any size.
    const bool writesSize = plan.write != WindowWritePlan::positionOnly;
    const bool writesPosition = plan.write != WindowWritePlan::sizeOnly;
    const Rect& f = plan.frame;
    const Rect asked(writesPosition ? f.origin.x : before.outer().origin.x,
                     writesPosition ? f.origin.y : before.outer().origin.y,
                     writesSize ? f.size.width : before.outer().size.width,
                     writesSize ? f.size.height : before.outer().size.height);
    const auto box = clientBoxForFrame(asked, before.extents);
    if (!box) return WindowCommitOutcome::rejected();

    std::vector<Step> steps;
    switch (plan.write) {
      case WindowWritePlan::positionOnly: steps = {Step::position}; break;
      case WindowWritePlan::sizeOnly: steps = {Step::size}; break;
      case WindowWritePlan::positionAndSize: steps = {Step::size, Step::position}; break;
      case WindowWritePlan::fullFrame:
      case WindowWritePlan::verifiedFullFrame: steps = {Step::position, Step::size, Step::position}; break;
    }

    // Where the outer frame's top-left corner is while the steps run: a size step keeps
    // it there.
    const FrameExtents& e = before.extents;
    int outerX = before.client.x - e.left, outerY = before.client.y - e.top;
    const bool viaWindowManager = managed_ && moveResizeMessage_;
    for (Step step : steps) {
      xcb_void_cookie_t cookie;
      if (viaWindowManager) {
        // North-west gravity: x and y place the outer frame's top-left corner, whatever
        // gravity the client asked for. (With static gravity a window manager places the
        // client by the border width it had before being managed, which the frame read
        // back cannot show.)
        constexpr uint32_t kNorthWestGravity = 1;
        constexpr uint32_t kFromPager = 2u << 12;
        // Every step names all four values: a size step the present position, so the
        // top-left corner stays where it is, and a position step the size (the present
        // one for a move), since a manager may give a message without a size one of its
        // own (fluxbox makes the client taller by its decorations on each move).
        const uint32_t fields = 0xFu << 8;
        if (step == Step::position) {
          outerX = box->x - e.left;
          outerY = box->y - e.top;
        }
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = w;
        message.type = c_->atom("_NET_MOVERESIZE_WINDOW");
        message.data.data32[0] = kNorthWestGravity | fields | kFromPager;
        message.data.data32[1] = static_cast<uint32_t>(outerX);
        message.data.data32[2] = static_cast<uint32_t>(outerY);
        message.data.data32[3] = static_cast<uint32_t>(box->width);
        message.data.data32[4] = static_cast<uint32_t>(box->height);
        cookie = xcb_send_event_checked(c_->raw(), 0, c_->root(),
                                        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                        reinterpret_cast<const char*>(&message));
      } else {
        // Without a window manager the client is a child of the root and x, y place its
        // border's outer corner.
        if (step == Step::position) {
          const int32_t values[] = {box->x - e.left, box->y - e.top};
          cookie = xcb_configure_window_checked(c_->raw(), w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        } else {
          const uint32_t values[] = {static_cast<uint32_t>(box->width), static_cast<uint32_t>(box->height)};
          cookie = xcb_configure_window_checked(c_->raw(), w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                                values);
        }
      }
      // Each step must succeed before the next is sent. A message to a window that has
      // gone raises no error by itself: the window is asked for in the same round trip.
      auto still = xcb_get_window_attributes(c_->raw(), w);
      auto stillReply = c_->wait<xcb_get_window_attributes_reply_t>(still.sequence, deadline);
      if (stillReply.status == ReplyStatus::timedOut) return WindowCommitOutcome::timedOut();
      if (c_->checkDone(cookie) != ReplyStatus::ok || !stillReply.ok()) return WindowCommitOutcome::rejected();
      if (stillReply->map_state != XCB_MAP_STATE_VIEWABLE) return WindowCommitOutcome::rejected();
    }

    if (plan.write != WindowWritePlan::verifiedFullFrame) return WindowCommitOutcome::applied();

    if (managed_) {
      const ReplyStatus synced = syncWithWindowManager(deadline);
      if (synced != ReplyStatus::ok) return outcomeOf(synced);
    }
    const FrameRead after = readFrame(w, deadline);
    if (after.status != ReplyStatus::ok) return outcomeOf(after.status);
    if (!after.viewable) return WindowCommitOutcome::rejected();
    const Rect actual = after.outer();
    if (framesMatch(actual, plan.frame, 1.0)) return WindowCommitOutcome::applied();
    return WindowCommitOutcome::adjusted(actual);
  }

  // The client's outer frame once the window manager has handled every request sent
  // before; none when it cannot be read in time.
  std::optional<Rect> settledFrame(xcb_window_t w, milliseconds deadline) {
    if (managed_ && syncWithWindowManager(deadline) != ReplyStatus::ok) return std::nullopt;
    const FrameRead frame = readFrame(w, deadline);
    if (frame.status != ReplyStatus::ok || !frame.viewable) return std::nullopt;
    return frame.outer();
  }

  // Whether the log has said yet that the window manager kept a window in place.
  std::atomic<bool> toldKeptInPlace{false};

  // Top-level window under a point and the chain of descendants under it, outermost first.
  std::vector<xcb_window_t> hitTest(Point at, milliseconds deadline) {
    std::vector<xcb_window_t> chain;
    xcb_window_t parent = c_->root();
    const int16_t x = static_cast<int16_t>(std::clamp(std::floor(at.x), -32768.0, 32767.0));
    const int16_t y = static_cast<int16_t>(std::clamp(std::floor(at.y), -32768.0, 32767.0));
    for (int depth = 0; depth < 32; ++depth) {
      auto reply = c_->wait<xcb_translate_coordinates_reply_t>(
          xcb_translate_coordinates(c_->raw(), c_->root(), parent, x, y).sequence, deadline);
      if (!reply.ok() || reply->child == XCB_NONE) break;
      chain.push_back(reply->child);
      parent = reply->child;
    }
    return chain;
  }

 private:
  std::shared_ptr<Connection> c_;
  xcb_window_t syncWindow_ = 0;
  bool managed_ = false;
  bool moveResizeMessage_ = false;
  std::uint64_t syncRequested_ = 0;
  std::uint64_t syncAnswered_ = 0;
  std::optional<uint32_t> currentDesktop_;
};

// ---------------------------------------------------------------- the live window

namespace {

class LiveXWindow final : public WindowCommitting {
 public:
  LiveXWindow(std::shared_ptr<WindowSystem> system, std::shared_ptr<MainExecutor> main, xcb_window_t window,
              Rect startFrame, SizeLimits limits, HeldAxes held, int32_t process, bool runWritesOnMain)
      : system_(std::move(system)),
        main_(std::move(main)),
        window_(window),
        startFrame_(startFrame),
        limits_(std::move(limits)),
        held_(held),
        process_(process),
        runWritesOnMain_(runWritesOnMain) {}

  Rect startFrame() const override { return startFrame_; }
  SizeLimits sizeLimits() const override { return limits_; }
  HeldAxes heldAxes() const override { return held_; }
  std::optional<int32_t> processIdentifier() const override { return process_; }

  WindowCommitOutcome commit(const FramePlan& plan) override {
    auto write = [system = system_, window = window_, plan] {
      std::lock_guard lock(system->mutex);
      return system->apply(window, plan, XWindowController::kMessagingTimeout);
    };
    // A main thread that does not take the write in time (busy, or quitting) fails it
    // as a write that could not complete.
    const WindowCommitOutcome outcome =
        runWritesOnMain_ && main_
            ? syncOnMainWithin(*main_, XWindowController::kMessagingTimeout, write).value_or(WindowCommitOutcome::timedOut())
            : write();
    if (outcome.succeeded()) checkKeptInPlace(plan);
    if (!outcome.succeeded() && !loggedFailure_) {
      loggedFailure_ = true;
      Log::accessibility().error(
          "window X geometry write failed ({}); it may be unresponsive, non-resizable, or full-screen",
          outcome.caseName());
    }
    return outcome;
  }

  bool keptInPlace() const override { return keptInPlace_; }

 private:
  // A tiling manager takes every write without a word and keeps the window where it is:
  // the first write of the gesture that asks for another frame is followed by a look at
  // where the manager left the window, once (the log says why once a run). Our own
  // windows' writes run on the main thread and are not looked after.
  void checkKeptInPlace(const FramePlan& plan) {
    if (checkedInPlace_ || runWritesOnMain_) return;
    // The part of the frame the plan writes: a position-only plan may carry any size.
    const bool writesSize = plan.write != WindowWritePlan::positionOnly;
    const bool writesPosition = plan.write != WindowWritePlan::sizeOnly;
    const Rect asked(writesPosition ? plan.frame.origin : startFrame_.origin,
                     writesSize ? plan.frame.size : startFrame_.size);
    if (framesMatch(asked, startFrame_, 1.0)) return;
    checkedInPlace_ = true;
    std::optional<Rect> now;
    {
      std::lock_guard lock(system_->mutex);
      now = system_->settledFrame(window_, XWindowController::kMessagingTimeout);
    }
    keptInPlace_ = now && framesMatch(*now, startFrame_, 1.0);
    if (!keptInPlace_ || system_->toldKeptInPlace.exchange(true)) return;
    Log::accessibility().notice(
        "the window manager kept window {} where it was through the move or resize: a tiling manager keeps its "
        "tiles (float the window first, or move it with the manager's own keys)",
        window_);
  }

 private:
  std::shared_ptr<WindowSystem> system_;
  std::shared_ptr<MainExecutor> main_;
  xcb_window_t window_;
  Rect startFrame_;
  SizeLimits limits_;
  HeldAxes held_;
  int32_t process_;
  bool runWritesOnMain_;
  bool loggedFailure_ = false;
  bool checkedInPlace_ = false;
  bool keptInPlace_ = false;
};

}  // namespace

// ---------------------------------------------------------------- the controller

std::shared_ptr<XWindowController> XWindowController::open(Options options) {
  auto connection = Connection::open(options.display);
  if (!connection) return nullptr;
  if (options.ownProcess == 0) options.ownProcess = ::getpid();
  auto system = std::make_shared<WindowSystem>(std::move(connection));
  return std::shared_ptr<XWindowController>(new XWindowController(std::move(system), std::move(options)));
}

XWindowController::XWindowController(std::shared_ptr<WindowSystem> system, Options options)
    : system_(std::move(system)), options_(std::move(options)) {}

XWindowController::~XWindowController() = default;

std::shared_ptr<WindowCommitting> XWindowController::windowUnderCursor(Point at) {
  // The frontmost listable window containing the point decides where to resolve.
  std::optional<WindowRecord> candidate;
  {
    std::lock_guard lock(system_->mutex);
    system_->refreshWindowManager();
    for (xcb_window_t w : system_->clientsFrontToBack(kHitTestTimeout)) {
      auto record = system_->record(w, kHitTestTimeout, false);
      if (record && record->frame.containsIncludingEdges(at)) {
        candidate = std::move(record);
        break;
      }
    }
  }
  const bool foreign = candidate && candidate->processIdentifier != 0 &&
                       candidate->processIdentifier != static_cast<int32_t>(options_.ownProcess);
  if (foreign || !options_.mainExecutor) return resolve(system_, options_, at, candidate);
  return syncOnMainWithin(*options_.mainExecutor, kHitTestTimeout,
                          [system = system_, options = options_, at, candidate] {
                            return resolve(system, options, at, candidate);
                          })
      .value_or(nullptr);
}

std::shared_ptr<WindowCommitting> XWindowController::resolve(const std::shared_ptr<WindowSystem>& system,
                                                             const Options& options, Point at,
                                                             const std::optional<WindowRecord>& candidate) {
  std::lock_guard lock(system->mutex);
  WindowSystem& s = *system;
  const Logger& log = Log::accessibility();
  const auto chain = s.hitTest(at, kHitTestTimeout);
  std::optional<xcb_window_t> window;
  if (!chain.empty()) {
    // Walk from the deepest window under the point towards the top-level window: the
    // first client on the way, or the client inside the top-level window.
    int parents = 0;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it, ++parents) {
      if (parents > kParentWalkLimit) break;
      const bool topLevel = std::next(it) == chain.rend();
      if (topLevel) {
        window = s.clientInside(*it, kHitTestTimeout);
      } else if (s.hasWmState(*it, kHitTestTimeout)) {
        window = *it;
      }
      if (window) break;
    }
    if (!window) {
      log.debug("could not resolve the frontmost window at pointer ({}, {}); direct X error {}", Fixed{at.x, 6},
                Fixed{at.y, 6}, 0);
      return nullptr;
    }
  } else if (candidate) {
    window = candidate->id;
  } else {
    log.debug("could not resolve the frontmost window at pointer ({}, {}); direct X error {}", Fixed{at.x, 6},
              Fixed{at.y, 6}, static_cast<int>(XCB_WINDOW));
    return nullptr;
  }

  // What the window manager keeps in place stops the gesture there, as the bare root
  // does: it never falls through to a window behind.
  const WindowTraits traits = s.traits(*window, kHitTestTimeout);
  if (!takesGestures(traits)) {
    log.debug("the window under the pointer ({}) is kept in place ({})", *window,
              traits.overrideRedirect ? std::string("override-redirect")
              : traits.fullScreen     ? std::string("full-screen")
              : traits.maximizedHorizontally && traits.maximizedVertically ? std::string("maximized")
                                                                           : traits.types.front());
    return nullptr;
  }
  const auto frame = s.readFrame(*window, kHitTestTimeout);
  if (frame.status != ReplyStatus::ok || !frame.viewable) {
    log.debug("element under cursor has no readable window frame");
    return nullptr;
  }
  // Not every window manager holds a client to the sizes it asks for: the gesture does.
  const SizeLimits limits = s.sizeLimits(*window, frame, kHitTestTimeout);
  const HeldAxes held{traits.maximizedHorizontally, traits.maximizedVertically};
  const auto process = s.processOf(*window, kHitTestTimeout);
  const bool own = process && *process == static_cast<int32_t>(options.ownProcess);
  return std::make_shared<LiveXWindow>(system, options.mainExecutor, *window, frame.outer(), limits, held,
                                       process.value_or(0), own);
}

std::vector<WindowRecord> XWindowController::listableWindows() {
  std::lock_guard lock(system_->mutex);
  system_->refreshWindowManager();
  std::vector<WindowRecord> result;
  for (xcb_window_t w : system_->clientsFrontToBack(kMessagingTimeout))
    if (auto record = system_->record(w, kMessagingTimeout)) result.push_back(std::move(*record));
  return result;
}

std::optional<Rect> XWindowController::frame(uint32_t window) {
  std::lock_guard lock(system_->mutex);
  system_->refreshWindowManager();
  const auto read = system_->readFrame(window, kMessagingTimeout);
  if (read.status != ReplyStatus::ok) return std::nullopt;
  return read.outer();
}

SizeLimits XWindowController::sizeLimits(uint32_t window) {
  std::lock_guard lock(system_->mutex);
  system_->refreshWindowManager();
  const auto read = system_->readFrame(window, kMessagingTimeout);
  if (read.status != ReplyStatus::ok) return {};
  return system_->sizeLimits(window, read, kMessagingTimeout);
}

WindowCommitOutcome XWindowController::apply(uint32_t window, const FramePlan& plan) {
  std::lock_guard lock(system_->mutex);
  system_->refreshWindowManager();
  return system_->apply(window, plan, kMessagingTimeout);
}

}  // namespace kestrova::x11
