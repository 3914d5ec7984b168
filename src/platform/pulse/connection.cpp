#include "platform/pulse/connection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/support/log.h"

namespace kestrova::pulse {

ServerSubscription& ServerSubscription::operator=(ServerSubscription&& other) noexcept {
  if (this != &other) {
    reset();
    cancel_ = std::exchange(other.cancel_, nullptr);
  }
  return *this;
}

void ServerSubscription::reset() {
  if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
}

namespace {

// Holds the server lock for a scope, unless the caller is the connection's own thread
// (whose callbacks already run under it).
class ServerLock {
 public:
  explicit ServerLock(pa_threaded_mainloop* loop) : loop_(loop && !pa_threaded_mainloop_in_thread(loop) ? loop : nullptr) {
    if (loop_) pa_threaded_mainloop_lock(loop_);
  }
  ~ServerLock() {
    if (loop_) pa_threaded_mainloop_unlock(loop_);
  }
  ServerLock(const ServerLock&) = delete;
  ServerLock& operator=(const ServerLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

void signalWaiters(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// The servers to try when nothing names one (PULSE_SERVER) and no runtime folder is set
// (neither XDG_RUNTIME_DIR nor PULSE_RUNTIME_PATH); empty otherwise. Left to itself the client
// library makes a folder of its own in the temporary folder to look for a socket in, and
// leaves it there, empty, for every start. A server that runs without a runtime folder has
// made that folder itself and linked it from the configuration folder
// ("<machine id>-runtime"): the socket there is tried, then the system-wide server's.
std::string serverWithoutRuntimeFolder() {
  if (std::getenv("PULSE_SERVER") || std::getenv("PULSE_RUNTIME_PATH") || std::getenv("XDG_RUNTIME_DIR")) return {};
  std::string machine;
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    if (std::getline(in, machine) && !machine.empty()) break;
    machine.clear();
  }
  std::filesystem::path config;
  if (const char* home = std::getenv("XDG_CONFIG_HOME"); home && *home) {
    config = std::filesystem::path(home) / "pulse";
  } else if (const char* user = std::getenv("HOME"); user && *user) {
    config = std::filesystem::path(user) / ".config" / "pulse";
  }
  std::string servers;
  std::error_code error;
  if (!machine.empty() && !config.empty() && std::filesystem::is_directory(config / (machine + "-runtime"), error)) {
    servers = "unix:" + (config / (machine + "-runtime") / "native").string() + " ";
  }
  return servers + "unix:/var/run/pulse/native";
}

constexpr auto kMask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                           PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD);

}  // namespace

struct ConnectionCallbacks {
  static void onContextState(pa_context* context, void* user) {
    auto* self = static_cast<Connection*>(user);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
      self->wasReady_ = true;
      if (pa_operation* operation = pa_context_subscribe(context, kMask, nullptr, nullptr)) pa_operation_unref(operation);
    } else if (!PA_CONTEXT_IS_GOOD(state) && self->wasReady_) {
      // Once per loss: the next call connects again, and nothing polls meanwhile.
      Log::audio().error("the sound server connection was lost: {}", pa_strerror(pa_context_errno(context)));
      self->wasReady_ = false;
      self->dispatch({ServerEvent::Facility::connection, ServerEvent::Kind::removed, PA_INVALID_INDEX});
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void onServerEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* user) {
    auto* self = static_cast<Connection*>(user);
    ServerEvent event;
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
      case PA_SUBSCRIPTION_EVENT_SINK: event.facility = ServerEvent::Facility::sink; break;
      case PA_SUBSCRIPTION_EVENT_SOURCE: event.facility = ServerEvent::Facility::source; break;
      case PA_SUBSCRIPTION_EVENT_SERVER: event.facility = ServerEvent::Facility::server; break;
      case PA_SUBSCRIPTION_EVENT_CARD: event.facility = ServerEvent::Facility::card; break;
      default: return;
    }
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
      case PA_SUBSCRIPTION_EVENT_NEW: event.kind = ServerEvent::Kind::added; break;
      case PA_SUBSCRIPTION_EVENT_REMOVE: event.kind = ServerEvent::Kind::removed; break;
      default: event.kind = ServerEvent::Kind::changed; break;
    }
    event.index = index;
    self->dispatch(event);
  }
};

std::shared_ptr<Connection> Connection::make(std::string serverAddress, std::chrono::milliseconds bound) {
  return std::shared_ptr<Connection>(new Connection(std::move(serverAddress), bound));
}

const std::shared_ptr<Connection>& Connection::shared() {
  // Never destroyed: a static destructor would stop the server thread under work that
  // other static objects may still do at exit.
  static const auto* connection = new std::shared_ptr<Connection>(make());
  return *connection;
}

Connection::Connection(std::string serverAddress, std::chrono::milliseconds bound)
    : address_(std::move(serverAddress)), bound_(bound), loop_(pa_threaded_mainloop_new()) {
  if (!loop_) return;
  pa_threaded_mainloop_set_name(loop_, "kestrova-pulse");
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

Connection::~Connection() {
  if (!loop_) return;
  {
    ServerLock lock(loop_);
    listeners_.clear();
    dropContext();
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool Connection::isOwnThread() const { return loop_ && pa_threaded_mainloop_in_thread(loop_); }

bool Connection::run(const std::function<void(Call&)>& body) {
  if (!loop_ || isOwnThread()) return false;
  const std::uint64_t deadline =
      pa_rtclock_now() + static_cast<std::uint64_t>(std::chrono::microseconds(bound_).count());
  ServerLock lock(loop_);
  // A context that still looked ready may belong to a server that has gone (its loss not
  // yet noticed): when the call finds it failed, it runs once more on a fresh one.
  // The body's waits let go of the lock, and another thread's call may meanwhile replace a
  // failed context (or find none to make): the body keeps its own reference to the one it
  // began on, and its state is read from that one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!ensureReady(deadline)) return false;
    pa_context* context = pa_context_ref(context_);
    Call call(*this, context, loop_, deadline);
    body(call);
    const bool good = PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
    pa_context_unref(context);
    if (good) return true;
  }
  return false;
}

void Connection::withLock(const std::function<void()>& body) {
  ServerLock lock(loop_);
  body();
}

ServerSubscription Connection::subscribe(Listener listener) {
  auto entry = std::make_shared<Listener>(std::move(listener));
  withLock([&] { listeners_.push_back(entry); });
  return ServerSubscription([weak = weak_from_this(), entry] {
    if (auto self = weak.lock()) self->withLock([&] { self->listeners_.remove(entry); });
  });
}

bool Connection::ensureReady(std::uint64_t deadline) {
  if (context_) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return true;
    // A failed context is replaced: the server may have come back.
    if (!PA_CONTEXT_IS_GOOD(state)) dropContext();
  }
  if (!context_) {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kestrova");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &ConnectionCallbacks::onContextState, this);
    pa_context_set_subscribe_callback(context_, &ConnectionCallbacks::onServerEvent, this);
    const std::string address = address_.empty() ? serverWithoutRuntimeFolder() : address_;
    if (pa_context_connect(context_, address.empty() ? nullptr : address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0) {
      dropContext();
      return false;
    }
  }
  // The wait lets go of the lock: another thread's call may drop or replace the context
  // meanwhile, so the wait reads the one it made.
  pa_context* context = pa_context_ref(context_);
  waitLocked(context, deadline, [&] {
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  const bool ready = pa_context_get_state(context) == PA_CONTEXT_READY;
  const bool ours = context == context_;
  pa_context_unref(context);
  if (ready && ours) return true;
  // Refused, failed or stalled: the next call starts afresh.
  if (ours) dropContext();
  return false;
}

bool Connection::waitLocked(pa_context* context, std::uint64_t deadline, const std::function<bool()>& done) {
  if (done()) return true;
  // Wakes the wait at the deadline, on the monotonic clock.
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  pa_time_event* timer = pa_context_rttime_new(context, deadline, &signalWaiters, loop_);
  // The context the wait is for, not whatever context the connection has now: another
  // call may have dropped this one, failed, while the wait let go of the lock.
  while (!done() && pa_rtclock_now() < deadline) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) break;
    pa_threaded_mainloop_wait(loop_);
  }
  if (timer) api->time_free(timer);
  return done();
}

void Connection::dropContext() {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  wasReady_ = false;
}

void Connection::dispatch(const ServerEvent& event) {
  const auto listeners = listeners_;
  for (const auto& listener : listeners) (*listener)(event);
}

bool Connection::Call::wait(pa_operation* operation, const std::function<bool()>& done) {
  if (!operation) return false;
  owner_.waitLocked(context_, deadline_, [&] { return done() || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done();
}

bool Connection::Call::waitUntil(const std::function<bool()>& done) { return owner_.waitLocked(context_, deadline_, done); }

}  // namespace kestrova::pulse
