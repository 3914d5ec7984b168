#include "platform/pulse/microphone_follower.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "kit/support/log.h"
#include "kit/support/thread_name.h"
#include "platform/pulse/server_state.h"

namespace kestrova::pulse {

namespace fs = std::filesystem;

namespace {

// After something appears where the socket is made: ask again this long after, while no
// server answers (the last first).
constexpr std::array<int, 3> kQuickRetriesMs = {2000, 500, 100};

std::optional<fs::path> unixPath(std::string_view address) {
  if (address.rfind("unix:", 0) == 0) address.remove_prefix(5);
  if (address.empty() || address.front() != '/') return std::nullopt;
  return fs::path(address);
}

}  // namespace

struct MicrophoneFollower::State {
  std::shared_ptr<Connection> connection;
  Handler onChange;
  std::optional<fs::path> socket;
  int wake = -1;    // an eventfd: a server event, or the end
  int notify = -1;  // inotify over the socket's folder
  int watch = -1;
  bool watchingAbove = false;  // the folder above the socket's, which does not exist yet
  std::atomic<bool> stopping = false;
  mutable std::atomic<std::uint64_t> readings = 0;
  ServerSubscription subscription;
  std::thread thread;

  mutable std::mutex mutex;
  MicrophoneAvailability last;  // guarded by `mutex`

  ~State() {
    if (wake >= 0) ::close(wake);
    if (notify >= 0) ::close(notify);
  }

  void signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
  }

  // Watches the socket's folder, or the folder above it while it does not exist yet;
  // whether something is watched. The kernel tells the end of a removed watch
  // (IN_IGNORED) under its old number, which seen() passes over.
  bool rewatch() {
    if (notify < 0 || !socket) return false;
    if (watch >= 0) ::inotify_rm_watch(notify, watch);
    watch = -1;
    watchingAbove = false;
    std::error_code error;
    const fs::path folder = socket->parent_path();
    if (fs::is_directory(folder, error)) {
      watch = ::inotify_add_watch(notify, folder.c_str(),
                                  IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    } else if (fs::is_directory(folder.parent_path(), error)) {
      watch = ::inotify_add_watch(notify, folder.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
      watchingAbove = true;
    }
    return watch >= 0;
  }

  // What inotify told: whether the socket appeared (or its folder, while the folder above
  // is watched), and whether the watch must be made again (its folder went, or the folder
  // waited for appeared). Everything else in those folders is passed over.
  struct Seen {
    bool appeared = false;
    bool rewatch = false;
  };
  Seen seen() const {
    Seen result;
    const std::string awaited = (watchingAbove ? socket->parent_path() : *socket).filename().string();
    alignas(inotify_event) char buffer[4096];
    ssize_t length = 0;
    while ((length = ::read(notify, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          result.appeared = result.rewatch = true;  // events lost: look afresh
        } else if (event->wd != watch) {
          continue;  // a watch removed before
        } else if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          result.rewatch = true;
        } else if (event->len > 0 && awaited == event->name) {
          result.appeared = true;
          result.rewatch = result.rewatch || watchingAbove;
        }
      }
    }
    return result;
  }

  // The server as it is now; none when it answered only in part (asked again at its next
  // event).
  std::optional<MicrophoneAvailability> read() const {
    ++readings;
    MicrophoneAvailability now;
    bool whole = false;
    const bool reached = connection->run([&](Connection::Call& call) {
      now = MicrophoneAvailability{MicrophoneAvailability::Server::running, {}, std::nullopt};
      const auto sources = readSources(call);
      const auto defaults = readDefaults(call);
      whole = sources && defaults;
      if (!whole) return;
      for (const auto& source : *sources) {
        if (!isMicrophone(source)) continue;
        now.microphones.push_back({source.name, *source.description, source.index});
        if (source.name == defaults->source) now.defaultInput = source.name;
        if (source.muted) {
          now.heldBack[source.name] = MicrophoneHold::muted;
        } else if (source.zeroVolume) {
          now.heldBack[source.name] = MicrophoneHold::zeroVolume;
        }
      }
    });
    if (!reached) return MicrophoneAvailability{MicrophoneAvailability::Server::notRunning, {}, std::nullopt};
    if (!whole) return std::nullopt;
    sortByName(now.microphones);
    return now;
  }

  void publish(const MicrophoneAvailability& now) {
    {
      std::lock_guard lock(mutex);
      if (now == last) return;
      last = now;
    }
    Log::audio().notice("microphones: {}", describe(now));
    if (onChange) onChange(now);
  }

  static std::string describe(const MicrophoneAvailability& now) {
    if (now.server == MicrophoneAvailability::Server::notRunning) return "no sound server";
    std::string text = std::to_string(now.microphones.size()) + ", the default ";
    return text + (now.defaultInput ? "\"" + *now.defaultInput + "\"" : "none");
  }

  void run() {
    setCurrentThreadName("kestrova-mics");
    bool watching = rewatch();
    bool due = true;
    std::size_t quickRetries = 0;
    while (!stopping) {
      bool running = false;
      if (due) {
        due = false;
        if (const auto now = read()) publish(*now);
        std::lock_guard lock(mutex);
        running = last.server == MicrophoneAvailability::Server::running;
      } else {
        std::lock_guard lock(mutex);
        running = last.server == MicrophoneAvailability::Server::running;
      }
      if (running) quickRetries = 0;
      int timeout = -1;
      if (!running) {
        if (quickRetries > 0) {
          timeout = kQuickRetriesMs[quickRetries - 1];
        } else if (!watching) {
          timeout = static_cast<int>(std::chrono::milliseconds(retryInterval).count());
        }
      }
      std::array<pollfd, 2> fds{pollfd{wake, POLLIN, 0}, pollfd{notify, POLLIN, 0}};
      const int ready = ::poll(fds.data(), notify >= 0 ? 2 : 1, timeout);
      if (stopping) return;
      if (ready == 0) {
        if (quickRetries > 0) --quickRetries;
        due = true;
        continue;
      }
      if (ready < 0) continue;  // a signal
      if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake, &count, sizeof count);
        due = true;
      }
      if (notify >= 0 && (fds[1].revents & POLLIN)) {
        const Seen what = seen();
        if (what.rewatch) watching = rewatch();
        // While a server runs, its own events tell every change.
        if (what.appeared && !running) {
          quickRetries = kQuickRetriesMs.size();
          due = true;
        }
      }
    }
  }
};

std::optional<fs::path> MicrophoneFollower::socketPlace(const std::string& address, const char* pulseServer,
                                                        const char* runtimePath, const char* xdgRuntimeDir) {
  if (!address.empty()) return unixPath(address);
  if (pulseServer && *pulseServer) {
    // A list of servers: the first one a client tries.
    std::string_view first = pulseServer;
    first = first.substr(0, first.find(' '));
    return unixPath(first);
  }
  if (runtimePath && *runtimePath) return fs::path(runtimePath) / "native";
  if (xdgRuntimeDir && *xdgRuntimeDir) return fs::path(xdgRuntimeDir) / "pulse" / "native";
  return std::nullopt;
}

std::unique_ptr<MicrophoneFollower> MicrophoneFollower::start(std::shared_ptr<Connection> connection,
                                                              Handler onChange) {
  auto state = std::make_shared<State>();
  state->socket = socketPlace(connection->serverAddress(), std::getenv("PULSE_SERVER"),
                              std::getenv("PULSE_RUNTIME_PATH"), std::getenv("XDG_RUNTIME_DIR"));
  state->connection = std::move(connection);
  state->onChange = std::move(onChange);
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state->notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  state->subscription = state->connection->subscribe([raw = state.get()](const ServerEvent& event) {
    using Facility = ServerEvent::Facility;
    if (event.facility == Facility::source || event.facility == Facility::server ||
        event.facility == Facility::connection) {
      raw->signal();
    }
  });
  state->thread = std::thread([raw = state.get()] { raw->run(); });
  return std::unique_ptr<MicrophoneFollower>(new MicrophoneFollower(std::move(state)));
}

MicrophoneFollower::~MicrophoneFollower() {
  // No event reaches the state once the subscription is gone; then the thread ends.
  state_->subscription.reset();
  state_->stopping = true;
  state_->signal();
  if (state_->thread.joinable()) state_->thread.join();
}

std::uint64_t MicrophoneFollower::readings() const { return state_->readings; }

MicrophoneAvailability MicrophoneFollower::current() const {
  std::lock_guard lock(state_->mutex);
  return state_->last;
}

}  // namespace kestrova::pulse
