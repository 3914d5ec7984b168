#pragma once
// One xcb connection with the helpers every X11 component here needs: interned atoms,
// replies waited for against a deadline, and property reads. Each owner (engine,
// enumerator, tap) opens its own connection.
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrova::x11 {

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
// A reply or event allocated by xcb.
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter<T>>;

enum class ReplyStatus {
  ok,
  error,        // the server answered with an X error
  timedOut,     // no answer before the deadline
  disconnected  // the connection is broken
};

template <class T>
struct Reply {
  ReplyStatus status = ReplyStatus::disconnected;
  XcbPtr<T> value;
  uint8_t errorCode = 0;

  bool ok() const { return status == ReplyStatus::ok && value != nullptr; }
  T* operator->() const { return value.get(); }
  T& operator*() const { return *value; }
};

class Connection {
 public:
  // Connects to `display` (empty: $DISPLAY). Nothing when no server is reachable.
  static std::unique_ptr<Connection> open(const std::string& display = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* raw() const { return connection_; }
  const xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  int fileDescriptor() const { return xcb_get_file_descriptor(connection_); }
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }
  void flush() { xcb_flush(connection_); }

  // The atom of `name`, interned once per connection; XCB_ATOM_NONE when the server fails.
  xcb_atom_t atom(std::string_view name);
  // Interns several names with one round trip.
  void preload(const std::vector<std::string_view>& names);
  // The name of an atom, asked once per connection; empty when the server fails.
  std::string atomName(xcb_atom_t atom, std::chrono::milliseconds deadline);

  // Waits for the answer to request `sequence` until `deadline` has passed.
  // A request that times out is discarded so that a late answer is dropped.
  template <class T>
  Reply<T> wait(unsigned int sequence, std::chrono::milliseconds deadline) {
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    const ReplyStatus status = waitRaw(sequence, deadline, &raw, &error);
    return made<T>(status, raw, error);
  }
  // The answer to request `sequence` if it has come, without waiting; nothing while it has
  // not, and the request stays pending.
  template <class T>
  std::optional<Reply<T>> arrived(unsigned int sequence) {
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!pollRaw(sequence, &raw, &error)) return std::nullopt;
    return made<T>(raw && !error ? ReplyStatus::ok : ReplyStatus::error, raw, error);
  }

  // Waits until the server has handled every request sent so far; the status of a
  // checked void request sent before can then be read with checkDone().
  ReplyStatus sync(std::chrono::milliseconds deadline);
  // After sync(): ok when the checked void request `sequence` succeeded, error otherwise.
  ReplyStatus checkDone(xcb_void_cookie_t cookie, uint8_t* errorCode = nullptr);

  // Property helpers; nothing when the property is unset, of another format, or the read fails.
  std::optional<std::vector<uint32_t>> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                                 std::chrono::milliseconds deadline, uint32_t maxItems = 1024);
  std::optional<std::string> text(xcb_window_t window, xcb_atom_t property, std::chrono::milliseconds deadline);

  // The next queued event, or the next to arrive before `until`; nullptr otherwise.
  XcbPtr<xcb_generic_event_t> nextEvent(std::chrono::steady_clock::time_point until);
  XcbPtr<xcb_generic_event_t> pollEvent() { return XcbPtr<xcb_generic_event_t>(xcb_poll_for_event(connection_)); }

  // Another thread reads this connection's events as they come (the window follower): a
  // reply it reads in passing is queued without the socket waking a waiter, so waits for
  // replies look at the queue again every few milliseconds.
  void setReadElsewhere(bool elsewhere) { readElsewhere_ = elsewhere; }

  // Whether the server offers the extension of that name.
  bool hasExtension(std::string_view name);
  // XInput 2.0 or later, with the generic events that carry its events.
  bool hasXInput2();

  // The extension's first event code and whether it is present.
  std::optional<uint8_t> extensionEventBase(xcb_extension_t* extension);

 private:
  explicit Connection(xcb_connection_t* connection, int screenNumber);
  ReplyStatus waitRaw(unsigned int sequence, std::chrono::milliseconds deadline, void** reply,
                      xcb_generic_error_t** error);
  bool pollRaw(unsigned int sequence, void** reply, xcb_generic_error_t** error);
  // Takes ownership of what xcb handed over for one request.
  template <class T>
  static Reply<T> made(ReplyStatus status, void* raw, xcb_generic_error_t* error) {
    Reply<T> reply;
    reply.status = status;
    reply.value.reset(static_cast<T*>(raw));
    if (error) {
      reply.errorCode = error->error_code;
      std::free(error);
    }
    return reply;
  }

  xcb_connection_t* connection_;
  const xcb_screen_t* screen_;
  std::atomic<bool> readElsewhere_{false};
  std::mutex atomsMutex_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
  std::unordered_map<xcb_atom_t, std::string> names_;
};

}  // namespace kestrova::x11
