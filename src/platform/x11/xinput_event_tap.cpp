#include "platform/x11/xinput_event_tap.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cerrno>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "kit/input/modifier_key_tracker.h"
#include "kit/support/clock.h"
#include "kit/support/log.h"
#include "kit/support/thread_name.h"
#include "platform/x11/connection.h"
#include "platform/x11/key_translation.h"
#include "platform/x11/keyboard_map.h"

namespace kestrova::x11 {

namespace {

constexpr std::string_view kQueueName = "com.tarq.kestrova.eventtap";
constexpr std::chrono::milliseconds kPointerDeadline{100};
constexpr std::size_t kMaxModifierStates = 16;

// Keys without a virtual key code: outside every real code, so they match no hotkey.
constexpr std::uint16_t kUnmappedKeyBase = 0x8000;

}  // namespace

struct XInputEventTap::Session {
  std::unique_ptr<Connection> connection;
  int wakeFd = -1;
  std::uint8_t xiOpcode = 0;
  KeyboardMap keyboard;
  ModifierKeyTracker tracker;
  Point pointer;
  // The XTEST slave devices (keyboard and pointer), read at start and after every
  // hierarchy change.
  std::vector<std::uint16_t> xtestDevices;
  // The raw events asked for on the root: pointer motion only while a modifier is held.
  std::uint32_t alwaysSelected = 0;
  bool motionWanted = false;  // the tap's kinds hold mouse
  bool motionSelected = false;
  // Guarded by the tap's mutex.
  bool ready = false;
  bool finished = false;

  ~Session() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Asks for raw events on the root: the kinds' keys and buttons always, pointer motion
  // with them when `motion`. Checked (waiting for the server) only at the start; a change
  // afterwards is sent without waiting, and events already sent keep arriving.
  xcb_void_cookie_t selectRaw(bool motion, bool checked) {
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } masks[2] = {{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, alwaysSelected | (motion ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_MOTION} : 0u)},
                  {{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY}};
    motionSelected = motion;
    Connection& c = *connection;
    if (checked) return xcb_input_xi_select_events_checked(c.raw(), c.root(), 2, &masks[0].head);
    const auto cookie = xcb_input_xi_select_events(c.raw(), c.root(), 2, &masks[0].head);
    c.flush();
    return cookie;
  }
  // Pointer motion is read only while a gesture can be under way: while some modifier
  // is held. Without one, moving the mouse sends this client nothing.
  void followHeldModifiers() {
    const bool wanted = motionWanted && !(tracker.modifiers() & Modifier::kinds).isEmpty();
    if (wanted != motionSelected) selectRaw(wanted, false);
  }
  // The modifier keys down at the server now, so that a chord held since before the
  // start is known and its release is seen.
  void noteKeysDown() {
    auto reply = connection->wait<xcb_query_keymap_reply_t>(xcb_query_keymap(connection->raw()).sequence,
                                                             std::chrono::seconds(2));
    if (!reply.ok()) return;
    for (std::uint32_t keycode = 8; keycode < 256; ++keycode) {
      if (reply->keys[keycode / 8] & (1u << (keycode % 8)))
        tracker.keyPressed(keycode, ModifierKeyTracker::role(keyboard.keysymsOf(keycode)));
    }
  }

  bool loadKeyboardMap() {
    auto map = KeyboardMap::read(*connection);
    if (map) keyboard = std::move(*map);
    return map.has_value();
  }

  void loadXTestDevices() {
    xtestDevices.clear();
    auto reply = connection->wait<xcb_input_xi_query_device_reply_t>(
        xcb_input_xi_query_device(connection->raw(), XCB_INPUT_DEVICE_ALL).sequence, std::chrono::seconds(2));
    if (!reply.ok()) return;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply.value.get()); it.rem;
         xcb_input_xi_device_info_next(&it)) {
      const std::string_view name(xcb_input_xi_device_info_name(it.data),
                                  static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
      const bool slave = it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD ||
                         it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER;
      if (slave && name.find("XTEST") != std::string_view::npos) xtestDevices.push_back(it.data->deviceid);
    }
  }
  bool isXTest(std::uint16_t device) const {
    return std::find(xtestDevices.begin(), xtestDevices.end(), device) != xtestDevices.end();
  }

  // Pointer motion asks where the pointer is without waiting: the answer comes in the
  // stream after the events the server sent before it, and is delivered as one move for
  // all of them. Motions the server sent after answering need one more question.
  std::optional<unsigned int> motionQuery;
  bool movedSinceQuery = false;

  void askWherePointerMoved() {
    motionQuery = xcb_query_pointer(connection->raw(), connection->root()).sequence;
    movedSinceQuery = false;
    connection->flush();
  }
  // A raw motion: asks, or notes that the question in flight no longer covers it.
  void pointerMoved(const void* event) {
    if (!motionQuery)
      askWherePointerMoved();
    else if (static_cast<const xcb_generic_event_t*>(event)->full_sequence >= *motionQuery)
      movedSinceQuery = true;
  }
  // The answer to the question in flight, if it has come (or, with `wait`, once it comes
  // or the deadline passes); false when there is nothing to deliver yet.
  bool takeMovedPointer(bool wait) {
    if (!motionQuery) return false;
    if (wait)
      notePointer(connection->wait<xcb_query_pointer_reply_t>(*motionQuery, kPointerDeadline));
    else if (auto reply = connection->arrived<xcb_query_pointer_reply_t>(*motionQuery))
      notePointer(*reply);
    else
      return false;
    motionQuery.reset();
    if (movedSinceQuery) askWherePointerMoved();
    return true;
  }
  // Keeps the last known position when the server did not answer.
  void notePointer(const Reply<xcb_query_pointer_reply_t>& reply) {
    if (reply.ok()) pointer = Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
  }

  Point queryPointer() {
    notePointer(connection->wait<xcb_query_pointer_reply_t>(
        xcb_query_pointer(connection->raw(), connection->root()).sequence, kPointerDeadline));
    return pointer;
  }
};

struct XInputEventTap::Core {
  Core(EventKinds kinds, PostedInputFifo& fifo) : events(kinds), posted(fifo) {
    deliveredModifierStates.reserve(kMaxModifierStates);
  }

  const EventKinds events;
  PostedInputFifo& posted;
  mutable std::mutex mutex;
  TimedCondition ready;
  // Held by pointer: an event takes a reference (no copy of the function, no allocation),
  // which keeps the handler alive while it runs even if a start or stop replaces it.
  std::shared_ptr<const Handler> handler;
  std::shared_ptr<const RawObserver> rawObserver;
  std::shared_ptr<Session> session;
  std::thread thread;
  // Written under the mutex; read without it between the events of a batch.
  std::atomic<std::uint64_t> lifecycleGeneration{0};
  std::uint64_t deliveredModifierEvents = 0;
  // The last distinct held sets, oldest first; at most kMaxModifierStates.
  std::vector<Modifier> deliveredModifierStates;
  std::atomic<std::uint64_t> deliveredMouseEvents{0};
  std::uint64_t interruptionEvents = 0;

  // The receivers of one batch, taken together under one lock.
  struct Receivers {
    std::shared_ptr<const Handler> handler;
    std::shared_ptr<const RawObserver> rawObserver;
  };

  bool isCurrent(std::uint64_t generation) const {
    return generation == lifecycleGeneration.load(std::memory_order_acquire);
  }
  // The current receivers; nullopt once a stop or a new start has replaced this generation.
  std::optional<Receivers> receivers(std::uint64_t generation) const {
    std::lock_guard lock(mutex);
    if (generation != lifecycleGeneration.load(std::memory_order_relaxed)) return std::nullopt;
    return Receivers{handler, rawObserver};
  }
  // A stop (even one made by a receiver on this thread) ends delivery before the next call.
  template <class Function, class Argument>
  void call(std::uint64_t generation, const std::shared_ptr<const Function>& receiver, const Argument& argument) const {
    if (receiver && *receiver && isCurrent(generation)) (*receiver)(argument);
  }
  void deliver(std::uint64_t generation, const InputEvent& event) {
    if (auto current = receivers(generation)) call(generation, current->handler, event);
  }
  // Matches a raw key or button event against the posted-input FIFO and hands it to
  // the raw observer; the sequence of the matching entry (0: not ours).
  std::uint64_t observeRaw(Session& session, std::uint64_t generation, const Receivers& to, const void* event,
                           PostedInputFifo::Action action) {
    const auto* raw = static_cast<const xcb_input_raw_key_press_event_t*>(event);
    RawInput input{action, raw->detail, session.isXTest(raw->sourceid) || session.isXTest(raw->deviceid), std::nullopt};
    if (input.fromXTest && raw->detail <= 0xff) input.posted = posted.match(action, static_cast<std::uint8_t>(raw->detail));
    // The program's own event is told here; another's once it is counted.
    if (input.posted) posted.noteOwnTold(raw->time);
    call(generation, to.rawObserver, input);
    return input.posted ? input.posted->sequence : 0;
  }
  // Handles one batch of events read together; false when the tap is no longer current.
  bool process(Session& session, std::uint64_t generation, const std::vector<void*>& batch);
};

std::shared_ptr<XInputEventTap> XInputEventTap::make(EventKinds events, std::string display, PostedInputFifo& fifo) {
  return std::shared_ptr<XInputEventTap>(new XInputEventTap(events, std::move(display), fifo));
}

XInputEventTap::XInputEventTap(EventKinds events, std::string display, PostedInputFifo& fifo)
    : display_(std::move(display)), core_(std::make_shared<Core>(events, fifo)) {}

XInputEventTap::~XInputEventTap() { stop(); }

std::string XInputEventTap::threadName() { return shortThreadName(kQueueName); }

bool XInputEventTap::isRunning() const {
  std::lock_guard lock(core_->mutex);
  return core_->session && !core_->session->finished;
}

bool XInputEventTap::start(Handler function) {
  const Logger& log = Log::input();
  auto handler = std::make_shared<const Handler>(std::move(function));
  Core& core = *core_;
  const EventKinds events = core.events;
  std::thread finishedThread;
  {
    std::unique_lock lock(core.mutex);
    if (core.session && !core.session->finished) {
      core.handler = std::move(handler);
      lock.unlock();
      log.info("event tap already installed; updated handler");
      return true;
    }
    // A thread that ended after losing its connection is collected before a new start.
    core.session.reset();
    finishedThread = std::move(core.thread);
  }
  if (finishedThread.joinable()) {
    if (finishedThread.get_id() == std::this_thread::get_id())
      finishedThread.detach();
    else
      finishedThread.join();
  }

  // Create the tap: a connection of its own with XInput 2 raw events selected on the root.
  auto session = std::make_shared<Session>();
  session->connection = Connection::open(display_);
  bool created = session->connection != nullptr;
  if (created) {
    Connection& c = *session->connection;
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c.raw(), &xcb_input_id);
    created = xi && xi->present && c.hasXInput2();
    if (created) session->xiOpcode = xi->major_opcode;
    if (created) {
      std::uint32_t raw = 0;
      if (events.contains(EventKinds::flags) || events.contains(EventKinds::keys))
        raw |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
      if (events.contains(EventKinds::clicks))
        raw |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
      session->alwaysSelected = raw;
      session->motionWanted = events.contains(EventKinds::mouse);
      auto cookie = session->selectRaw(false, true);
      created = c.sync(std::chrono::seconds(2)) == ReplyStatus::ok && c.checkDone(cookie) == ReplyStatus::ok &&
                session->loadKeyboardMap();
      if (created) {
        session->loadXTestDevices();
        // Keys are read after they are selected: a key that changes meanwhile also comes
        // as an event, which then finds the held set already right.
        if (events.contains(EventKinds::flags)) session->noteKeysDown();
        session->followHeldModifiers();
      }
    }
    session->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    created = created && session->wakeFd >= 0;
  }
  if (!created) {
    log.error("XInput2 event tap could not be created — X display or XInput2 missing");
    return false;
  }
  session->queryPointer();

  std::unique_lock lock(core.mutex);
  if (core.session || core.thread.joinable()) {
    // Another start won meanwhile: this one only replaces the handler.
    core.handler = std::move(handler);
    lock.unlock();
    log.info("event tap already installed; updated handler");
    return true;
  }
  core.handler = std::move(handler);
  core.session = session;
  const std::uint64_t generation = ++core.lifecycleGeneration;
  core.thread = std::thread(&XInputEventTap::run, std::weak_ptr<Core>(core_), session, generation);
  // The thread marks itself ready, or finished when a stop came first, as soon as it runs,
  // and blocks on nothing before that: the wait is only for it to be scheduled, which a
  // busy machine may put off for a while; a time limit here would fail a start that works.
  core.ready.wait(lock, [&] { return session->ready || session->finished; });
  const bool ready = session->ready;
  lock.unlock();
  if (ready) {
    // From now on every press is noted: one another client read is to be told here too.
    core.posted.setTapped();
    log.info("event tap installed");
    return true;
  }
  log.info("event tap stopped as it started");
  return false;
}

void XInputEventTap::setRawObserver(RawObserver observer) {
  auto shared = std::make_shared<const RawObserver>(std::move(observer));
  std::lock_guard lock(core_->mutex);
  core_->rawObserver = std::move(shared);
}

void XInputEventTap::stop() {
  std::shared_ptr<Session> session;
  std::thread thread;
  {
    std::lock_guard lock(core_->mutex);
    ++core_->lifecycleGeneration;
    core_->handler = nullptr;
    session = std::move(core_->session);
    thread = std::move(core_->thread);
  }
  if (session && session->wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(session->wakeFd, &one, sizeof one);
  }
  if (thread.joinable()) {
    // A handler that stops the tap runs on the tap thread: that thread ends by itself.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
}

void XInputEventTap::run(std::weak_ptr<Core> weak, std::shared_ptr<Session> session,
                         std::uint64_t generation) {
  setCurrentThreadName(kQueueName);
  auto finish = [&] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex);
      session->finished = true;
      self->ready.notify_all();
    }
  };
  {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex);
    if (generation != self->lifecycleGeneration) {
      session->finished = true;
      self->ready.notify_all();
      return;
    }
    session->ready = true;
    self->ready.notify_all();
  }

  Connection& c = *session->connection;
  std::vector<void*> batch;
  // The socket is read once per wake, taking everything the server has written so far;
  // a second read would only find it empty.
  bool readable = true;
  // The first event queued while a batch was handled; it opens the next batch.
  xcb_generic_event_t* carried = nullptr;
  for (;;) {
    // Replies waited for while handling events (pointer queries) read further events
    // into the connection's queue: those are taken first, without a read.
    batch.clear();
    if (carried) batch.push_back(std::exchange(carried, nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c.raw())) batch.push_back(e);
    if (readable) {
      if (xcb_generic_event_t* e = xcb_poll_for_event(c.raw())) batch.push_back(e);
      while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c.raw())) batch.push_back(e);
    }
    bool current = true;
    // An answer about the pointer can come alone, without events.
    if (!batch.empty() || session->motionQuery) {
      auto self = weak.lock();
      current = self && self->process(*session, generation, batch);
    }
    for (void* e : batch) std::free(e);
    if (!current) break;
    if (c.broken()) {
      // The server is gone: tell every subscriber once, then end.
      if (auto self = weak.lock()) {
        {
          std::lock_guard lock(self->mutex);
          if (generation == self->lifecycleGeneration) ++self->interruptionEvents;
        }
        session->tracker.reset();
        self->posted.forgetPhysicalKeys();
        self->deliver(generation, InputEvent::inputInterrupted());
      }
      break;
    }
    // Events queued while the batch was handled are taken at once; otherwise the thread
    // sleeps until the server writes (or a stop wakes it).
    carried = xcb_poll_for_queued_event(c.raw());
    pollfd fds[2] = {{c.fileDescriptor(), POLLIN, 0}, {session->wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, carried ? 0 : -1) < 0) {
      if (errno != EINTR) break;
      fds[0].revents = 0;
    }
    if (fds[1].revents & POLLIN) break;
    readable = fds[0].revents != 0;
  }
  std::free(carried);
  finish();
}

bool XInputEventTap::Core::process(Session& s, std::uint64_t generation, const std::vector<void*>& batch) {
  auto geType = [&](const void* e) -> int {
    const auto* g = static_cast<const xcb_ge_generic_event_t*>(e);
    if ((g->response_type & 0x7f) != XCB_GE_GENERIC || g->extension != s.xiOpcode) return -1;
    return g->event_type;
  };
  const std::optional<Receivers> to = receivers(generation);
  if (!to) return false;
  auto send = [&](const InputEvent& event) { call(generation, to->handler, event); };

  // `stamp`: the server's on the key event that changed the held set.
  auto modifiersChanged = [&](std::optional<std::uint32_t> stamp) {
    const Modifier held = s.tracker.modifiers();
    {
      std::lock_guard lock(mutex);
      ++deliveredModifierEvents;
      const Modifier shown = held & Modifier::recognized;
      if (deliveredModifierStates.empty() || deliveredModifierStates.back() != shown) {
        if (deliveredModifierStates.size() == kMaxModifierStates)
          deliveredModifierStates.erase(deliveredModifierStates.begin());
        deliveredModifierStates.push_back(shown);
      }
    }
    if (events.contains(EventKinds::flags))
      send(InputEvent::modifiersChanged(held, s.queryPointer()).stamped(stamp));
  };

  // A move is delivered before any later event, waiting for its answer if need be, and
  // for the answer to the question asked again for motions the first did not cover: a
  // chord let go right after a flick ends where the pointer came to rest.
  auto settleMotion = [&](bool wait) {
    while (s.takeMovedPointer(wait)) {
      send(InputEvent::mouseMoved(s.pointer));
      if (!wait) break;
    }
  };

  for (const void* e : batch) {
    if (!isCurrent(generation)) return false;
    const auto responseType = static_cast<const xcb_generic_event_t*>(e)->response_type & 0x7f;
    const int kind = geType(e);
    if (kind != XCB_INPUT_RAW_MOTION && kind != -1) settleMotion(true);
    if (responseType == XCB_MAPPING_NOTIFY) {
      const auto* m = static_cast<const xcb_mapping_notify_event_t*>(e);
      if (m->request == XCB_MAPPING_KEYBOARD) s.loadKeyboardMap();
      continue;
    }
    switch (kind) {
      case XCB_INPUT_RAW_KEY_PRESS:
      case XCB_INPUT_RAW_KEY_RELEASE: {
        const bool press = kind == XCB_INPUT_RAW_KEY_PRESS;
        const std::uint64_t ours = observeRaw(
            s, generation, *to, e, press ? PostedInputFifo::Action::keyPress : PostedInputFifo::Action::keyRelease);
        const std::uint32_t keycode = static_cast<const xcb_input_raw_key_press_event_t*>(e)->detail;
        const std::uint32_t keyStamp = static_cast<const xcb_input_raw_key_press_event_t*>(e)->time;
        const auto syms = s.keyboard.keysymsOf(keycode);
        const auto role = ModifierKeyTracker::role(syms);
        // The program's own press counts as nothing, but has its place in the order.
        if (press && (ours || keycode > 0xff)) posted.notePress(static_cast<const xcb_input_raw_key_press_event_t*>(e)->time);
        if (!ours && keycode <= 0xff) {
          using Kind = PostedInputFifo::KeyKind;
          // Ctrl, Alt or Super held: a shortcut, such as a switch of tab.
          const bool shortcut =
              !(s.tracker.modifiers() & (Modifier::control | Modifier::option | Modifier::command)).isEmpty();
          const KeyCode code =
              virtualKeyCode(syms).value_or(KeyCode(static_cast<std::uint16_t>(kUnmappedKeyBase + keycode)));
          // The character it types, at the level Shift picks (the separator before a text
          // that follows it reads it).
          const bool shifted = !(s.tracker.modifiers() & Modifier::shift).isEmpty();
          const Keysym typedSym = syms.size() > 1 && shifted && syms[1] != keysym::noSymbol ? syms[1]
                                  : syms.empty()                                          ? keysym::noSymbol
                                                                                          : syms[0];
          posted.notePhysicalKey(static_cast<std::uint8_t>(keycode), press,
                                 role != ModifierKeyTracker::Role::none ? Kind::modifier
                                 : shortcut                            ? Kind::shortcut
                                                                       : Kind::plain,
                                 code.rawValue, static_cast<const xcb_input_raw_key_press_event_t*>(e)->time,
                                 characterOfKeysym(typedSym));
        }
        if (role != ModifierKeyTracker::Role::none) {
          if (ours) {
            // The held set stays the user's; subscribers still hear of the key.
            if (events.contains(EventKinds::flags))
              send(InputEvent::modifiersChanged(s.tracker.modifiers(), s.pointer).posted(ours).stamped(keyStamp));
            break;
          }
          const bool changed = press ? s.tracker.keyPressed(keycode, role) : s.tracker.keyReleased(keycode);
          if (changed) {
            s.followHeldModifiers();
            modifiersChanged(keyStamp);
          }
          break;
        }
        if (!events.contains(EventKinds::keys)) break;
        const KeyCode code = virtualKeyCode(syms).value_or(KeyCode(static_cast<std::uint16_t>(kUnmappedKeyBase + keycode)));
        const Modifier held = s.tracker.modifiers();
        send((press ? InputEvent::keyDown(code, held) : InputEvent::keyUp(code, held)).posted(ours).stamped(keyStamp));
        break;
      }
      case XCB_INPUT_RAW_MOTION:
        deliveredMouseEvents.fetch_add(1, std::memory_order_relaxed);
        s.pointerMoved(e);
        break;
      case XCB_INPUT_RAW_BUTTON_RELEASE:
        observeRaw(s, generation, *to, e, PostedInputFifo::Action::buttonRelease);
        break;
      case XCB_INPUT_RAW_BUTTON_PRESS: {
        const std::uint64_t ours = observeRaw(s, generation, *to, e, PostedInputFifo::Action::buttonPress);
        const std::uint32_t button = static_cast<const xcb_input_raw_button_press_event_t*>(e)->detail;
        const auto stamp = static_cast<const xcb_input_raw_button_press_event_t*>(e)->time;
        const bool click = !ours && button >= 1 && button <= 3;
        if (click) {
          posted.notePhysicalClick(stamp);
        } else {
          posted.notePress(stamp);  // nothing of the user's, in its place in the order
        }
        // Buttons 4 to 7 are scroll steps, not clicks.
        if (button >= 4 && button <= 7) break;
        send(InputEvent::mouseDown(s.queryPointer()).posted(ours).stamped(stamp));
        break;
      }
      case XCB_INPUT_HIERARCHY: {
        s.tracker.reset();
        s.followHeldModifiers();
        s.loadXTestDevices();
        posted.forgetPhysicalKeys();
        {
          std::lock_guard lock(mutex);
          ++interruptionEvents;
        }
        send(InputEvent::inputInterrupted());
        break;
      }
      default: break;
    }
  }
  if (isCurrent(generation)) settleMotion(false);
  return isCurrent(generation);
}

std::string XInputEventTap::diagnosticsSummary() const {
  const Core& core = *core_;
  std::lock_guard lock(core.mutex);
  std::string states = "[";
  for (std::size_t i = 0; i < core.deliveredModifierStates.size(); ++i) {
    if (i) states += ", ";
    states += "\"" + core.deliveredModifierStates[i].description() + "\"";
  }
  states += "]";
  return "modifierEvents=" + std::to_string(core.deliveredModifierEvents) + " states=" + states +
         " mouseEvents=" + std::to_string(core.deliveredMouseEvents) +
         " interruptions=" + std::to_string(core.interruptionEvents);
}

}  // namespace kestrova::x11
