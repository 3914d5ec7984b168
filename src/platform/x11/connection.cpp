/*
 * Sends X requests and collects their answers against a deadline, so a slow server need not hold
 * up a caller for good. A request yields a sequence number; wait() passes it to waitRaw(), which
 * flushes, then alternates between asking xcb for the answer and polling the socket. Atom lookups,
 * property reads and sync() use that path, while nextEvent() runs a similar loop over the event
 * queue. Both atom caches share atomsMutex_, which is not held during a round trip. checkDone()
 * expects sync() to have run before it.
 */
#include "platform/x11/connection.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <xcb/xinput.h>

#include <algorithm>
#include <cstring>

namespace kestrova::x11 {

std::unique_ptr<Connection> Connection::open(const std::string& display) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  if (!c) return nullptr;
  // xcb_connect hands back an object even when connecting failed, so the error state decides, and
  // the failed object must still be released with xcb_disconnect.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::unique_ptr<Connection>(new Connection(c, screenNumber));
}

Connection::Connection(xcb_connection_t* connection, int screenNumber) : connection_(connection) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // The setup lists the screens in order: display ":0.1" gives screenNumber 1, so the iterator
  // steps once.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  screen_ = it.data;
}

Connection::~Connection() { xcb_disconnect(connection_); }

xcb_atom_t Connection::atom(std::string_view name) {
  {
    // The lock ends with this block, before the round trip. Two threads may therefore both miss
    // and intern the same name; the server gives both the same atom, and the second emplace
    // changes nothing.
    std::lock_guard lock(atomsMutex_);
    if (auto it = atoms_.find(std::string(name)); it != atoms_.end()) return it->second;
  }
  auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data());
  auto reply = wait<xcb_intern_atom_reply_t>(cookie.sequence, std::chrono::seconds(2));
  // A failure is not cached, so the next call asks the server again.
  if (!reply.ok()) return XCB_ATOM_NONE;
  std::lock_guard lock(atomsMutex_);
  atoms_.emplace(std::string(name), reply->atom);
  return reply->atom;
}

void Connection::preload(const std::vector<std::string_view>& names) {
  std::vector<std::pair<std::string_view, xcb_intern_atom_cookie_t>> cookies;
  // Every request is sent before the first reply is awaited; waiting inside this loop would cost a
  // round trip per name.
  for (auto name : names)
    cookies.emplace_back(name, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data()));
  for (auto& [name, cookie] : cookies) {
    auto reply = wait<xcb_intern_atom_reply_t>(cookie.sequence, std::chrono::seconds(2));
    if (!reply.ok()) continue;
    std::lock_guard lock(atomsMutex_);
    atoms_.emplace(std::string(name), reply->atom);
  }
}

std::string Connection::atomName(xcb_atom_t atom, std::chrono::milliseconds deadline) {
  {
    std::lock_guard lock(atomsMutex_);
    if (auto it = names_.find(atom); it != names_.end()) return it->second;
  }
  auto reply = wait<xcb_get_atom_name_reply_t>(xcb_get_atom_name(connection_, atom).sequence, deadline);
  if (!reply.ok()) return {};
  // The name in the reply has no terminating null, so its length must be passed along.
  std::string name(xcb_get_atom_name_name(reply.value.get()),
                   static_cast<size_t>(xcb_get_atom_name_name_length(reply.value.get())));
  std::lock_guard lock(atomsMutex_);
  names_.emplace(atom, name);
  return name;
}

ReplyStatus Connection::waitRaw(unsigned int sequence, std::chrono::milliseconds deadline, void** reply,
                                xcb_generic_error_t** error) {
  *reply = nullptr;
  *error = nullptr;
  // The request may still sit in xcb's output buffer; without a flush the loop below could wait
  // for an answer to something never sent.
  if (xcb_flush(connection_) <= 0) return ReplyStatus::disconnected;
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Asked before the clock is checked, so an answer already here is returned even with a
    // deadline of zero.
    if (pollRaw(sequence, reply, error)) {
      if (*error) return ReplyStatus::error;
      // Settled with neither reply nor error counts as an error, so ok always comes with a reply.
      return *reply ? ReplyStatus::ok : ReplyStatus::error;
    }
    if (xcb_connection_has_error(connection_)) return ReplyStatus::disconnected;
    // The cast drops fractions: with 0.6 ms left this is 0, and the wait ends as timed out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      xcb_discard_reply(connection_, sequence);
      return ReplyStatus::timedOut;
    }
    // A reply another thread read in passing wakes nobody: look at the queue again soon.
    constexpr long kSlice = 4;
    // The result of the poll is ignored because the loop looks at the queue and the clock again
    // anyway, also after a signal. With 100 ms left it sleeps up to 100 ms, or 4 ms when another
    // thread reads the events.
    pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(readElsewhere_ ? std::min<long>(left, kSlice) : left));
  }
}

bool Connection::pollRaw(unsigned int sequence, void** reply, xcb_generic_error_t** error) {
  *reply = nullptr;
  *error = nullptr;
  return xcb_poll_for_reply(connection_, sequence, reply, error) != 0;
}

ReplyStatus Connection::sync(std::chrono::milliseconds deadline) {
  // The server handles a connection's requests in order, so the reply to this cheap query proves
  // that the earlier ones were handled.
  auto cookie = xcb_get_input_focus(connection_);
  return wait<xcb_get_input_focus_reply_t>(cookie.sequence, deadline).status;
}

ReplyStatus Connection::checkDone(xcb_void_cookie_t cookie, uint8_t* errorCode) {
  if (broken()) return ReplyStatus::disconnected;
  // Once sync() has succeeded, the outcome is known and this returns at once; otherwise xcb makes
  // its own round trip here, without a deadline.
  XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
  if (error) {
    if (errorCode) *errorCode = error->error_code;
    return ReplyStatus::error;
  }
  // No error is also what a connection lost during the check gives, hence the second look.
  return broken() ? ReplyStatus::disconnected : ReplyStatus::ok;
}

std::optional<std::vector<uint32_t>> Connection::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                                           std::chrono::milliseconds deadline, uint32_t maxItems) {
  auto cookie = xcb_get_property(connection_, 0, window, property, type, 0, maxItems);
  auto reply = wait<xcb_get_property_reply_t>(cookie.sequence, deadline);
  // A property of another type comes back with its real type and no data. With format 32 that
  // passes here and gives an empty vector, so callers must check for empty as well as for nothing.
  if (!reply.ok() || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.value.get()) / 4;
  const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.value.get()));
  return std::vector<uint32_t>(data, data + length);
}

std::optional<std::string> Connection::text(xcb_window_t window, xcb_atom_t property,
                                            std::chrono::milliseconds deadline) {
  // Any type is accepted and the bytes are returned unconverted. The length counts 32-bit units,
  // so at most 16384 bytes are read and a longer text is cut.
  auto cookie = xcb_get_property(connection_, 0, window, property, XCB_ATOM_ANY, 0, 4096);
  auto reply = wait<xcb_get_property_reply_t>(cookie.sequence, deadline);
  if (!reply.ok() || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.value.get());
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.value.get())),
                     static_cast<size_t>(length));
}

XcbPtr<xcb_generic_event_t> Connection::nextEvent(std::chrono::steady_clock::time_point until) {
  for (;;) {
    // Queued events come before the deadline check, so a time already past still drains the queue
    // one event per call.
    if (auto* e = xcb_poll_for_event(connection_)) return XcbPtr<xcb_generic_event_t>(e);
    if (xcb_connection_has_error(connection_)) return nullptr;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

std::optional<uint8_t> Connection::extensionEventBase(xcb_extension_t* extension) {
  // This data belongs to xcb's cache and must not be freed. The first query for an extension may
  // wait for the server.
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
  if (!data || !data->present) return std::nullopt;
  return data->first_event;
}

}  // namespace kestrova::x11

namespace kestrova::x11 {

bool Connection::hasExtension(std::string_view name) {
  auto cookie = xcb_query_extension(connection_, static_cast<uint16_t>(name.size()), name.data());
  auto reply = wait<xcb_query_extension_reply_t>(cookie.sequence, std::chrono::seconds(2));
  return reply.ok() && reply->present;
}

bool Connection::hasXInput2() {
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(connection_, &xcb_input_id);
  if (!xi || !xi->present || !hasExtension("Generic Event Extension")) return false;
  // Tells the server that this client speaks 2.2 and gets back the version to use; an answer of
  // 2.0 is enough.
  auto version =
      wait<xcb_input_xi_query_version_reply_t>(xcb_input_xi_query_version(connection_, 2, 2).sequence,
                                               std::chrono::seconds(2));
  return version.ok() && version->major_version >= 2;
}

}  // namespace kestrova::x11
