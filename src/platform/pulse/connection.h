#pragma once
// One connection to the sound server, shared by everything in the program that asks it
// (microphones, capture streams, output volume, the system-audio meter): a threaded main
// loop with one context, connected on first use.
//
// Calls (run()) happen on the caller's thread with the server lock held and wait for the
// server a bounded time: a server that is gone or stalled makes run() give up, never
// hang. A context that failed is replaced on the next call, so a restarted server is
// served again. Calls from the connection's own thread are refused (they could never
// be answered).
//
// Ownership: held by shared_ptr; everything that uses the connection holds it. Its thread
// ends when the last holder lets go. shared() is the program's one connection to the
// default server and is never destroyed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace kestrova::pulse {

// What changed on the server. `connection` means the connection was lost.
struct ServerEvent {
  enum class Facility { sink, source, server, card, connection };
  enum class Kind { added, changed, removed };
  Facility facility = Facility::server;
  Kind kind = Kind::changed;
  std::uint32_t index = 0;
};

// Removes a listener when destroyed. Move-only.
class ServerSubscription {
 public:
  ServerSubscription() = default;
  explicit ServerSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ServerSubscription(ServerSubscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  ServerSubscription& operator=(ServerSubscription&& other) noexcept;
  ServerSubscription(const ServerSubscription&) = delete;
  ServerSubscription& operator=(const ServerSubscription&) = delete;
  ~ServerSubscription() { reset(); }
  // Removes the listener now; once this returns it is never called again.
  void reset();

 private:
  std::function<void()> cancel_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The time one call may wait for the server, connecting included.
  static constexpr std::chrono::milliseconds defaultBound{2000};

  // A connection to the server at `serverAddress` ("unix:/path/native"; empty: the
  // default server, which honours PULSE_SERVER). Nothing is connected yet.
  static std::shared_ptr<Connection> make(std::string serverAddress = {},
                                          std::chrono::milliseconds bound = defaultBound);
  // The program's connection to the default server; made on first use, never destroyed.
  static const std::shared_ptr<Connection>& shared();

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& serverAddress() const { return address_; }

  // Valid only inside run(): the ready context and waits under the call's deadline.
  class Call {
   public:
    pa_context* context() const { return context_; }
    pa_threaded_mainloop* mainloop() const { return loop_; }
    // Waits for `done` (checked under the server lock; callbacks that change what it
    // reads call pa_threaded_mainloop_signal). False at the deadline or when the context
    // fails. Takes over `operation` (none: false at once) and cancels it when unfinished,
    // so its callback never runs after this returns.
    bool wait(pa_operation* operation, const std::function<bool()>& done);
    bool waitUntil(const std::function<bool()>& done);

   private:
    friend class Connection;
    Call(Connection& owner, pa_context* context, pa_threaded_mainloop* loop, std::uint64_t deadline)
        : owner_(owner), context_(context), loop_(loop), deadline_(deadline) {}
    Connection& owner_;
    pa_context* context_;
    pa_threaded_mainloop* loop_;
    std::uint64_t deadline_;  // on the real-time clock, microseconds
  };

  // Runs `body` on this thread with the server lock held and a ready context, connecting
  // (or reconnecting) first. False, without running it, when the server cannot be reached
  // within the bound or when called on the connection's own thread. When the server is
  // found lost during the body, the body runs once more on a fresh connection (within the
  // same bound), so it must write its results afresh each time. `body` must not call
  // run() again.
  bool run(const std::function<void(Call&)>& body);
  // Runs `body` with the server lock held, without connecting or waiting (to release a
  // stream). Callable from the connection's own thread too.
  void withLock(const std::function<void()>& body);
  bool isOwnThread() const;

  using Listener = std::function<void(const ServerEvent&)>;
  // Calls `listener` on the connection's thread, with the server lock held, for every
  // added, changed or removed sink, source or card, every change of the server (its
  // default devices), and once with `connection` when a ready connection is lost. It
  // must be quick and must not call the connection. Not called once the subscription
  // is reset. Subscribe and reset from any thread but the connection's own.
  [[nodiscard]] ServerSubscription subscribe(Listener listener);

 private:
  Connection(std::string serverAddress, std::chrono::milliseconds bound);

  bool ensureReady(std::uint64_t deadline);
  bool waitLocked(pa_context* context, std::uint64_t deadline, const std::function<bool()>& done);
  void dropContext();
  void dispatch(const ServerEvent& event);
  friend struct ConnectionCallbacks;

  std::string address_;
  std::chrono::milliseconds bound_;
  pa_threaded_mainloop* loop_ = nullptr;
  // Under the server lock.
  pa_context* context_ = nullptr;
  bool wasReady_ = false;
  std::list<std::shared_ptr<Listener>> listeners_;
};

}  // namespace kestrova::pulse
