#pragma once
// Method calls on a D-Bus connection of sd-bus, sent together and waited for until a point
// in time: a peer that does not answer holds up no other call, and no wait outlasts that
// point. Internal to the AT-SPI writer.
//
// Threads: a connection and everything made on it belong to the one thread that made it.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::atspi {

using SteadyClock = std::chrono::steady_clock;

struct BusClose {
  // Closed without a flush, which would wait for the peer without bound.
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusConnection = std::unique_ptr<sd_bus, BusClose>;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusMessage = std::unique_ptr<sd_bus_message, MessageUnref>;

// An object on the bus: its peer's bus name and its path.
struct BusObject {
  std::string name;
  std::string path;
};

// Serves `bus` (its authentication, the answers, and messages nobody waits for any more)
// until `done()` or `until`; false once the connection is broken.
template <class Done>
bool serveUntil(sd_bus* bus, SteadyClock::time_point until, Done&& done) {
  for (;;) {
    if (done()) return true;
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return false;
    const auto left = std::chrono::ceil<std::chrono::microseconds>(until - SteadyClock::now());
    if (left.count() <= 0) return true;
    if (processed > 0) continue;
    const int waited = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
    if (waited < 0 && waited != -EINTR) return false;
  }
}

// Calls sent together and answered in any order, each given until the batch's end. An
// answer is kept when it came by then; a call still unanswered when the batch goes is
// forgotten, and its late answer dropped.
class BusCalls {
 public:
  // Runs with a call's reply while wait() serves the bus (not for an error), and may send
  // further calls.
  using OnReply = std::function<void(sd_bus_message* reply)>;

  BusCalls(sd_bus* bus, SteadyClock::time_point until) : bus_(bus), until_(until) {}
  ~BusCalls();
  BusCalls(const BusCalls&) = delete;
  BusCalls& operator=(const BusCalls&) = delete;

  // Sends the call and gives its index; sendWith() appends its arguments by
  // `append(message)` (an sd-bus result, negative on failure). A call that cannot be sent (one to a peer's
  // malformed name or path among them) counts as answered with an error. With `onReply`
  // the reply goes there, else it is kept for reply().
  template <class Append>
  std::size_t sendWith(const BusObject& object, const char* interface, const char* member, Append&& append,
                       OnReply onReply = {}) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, object.name.c_str(), object.path.c_str(), interface, member) < 0) {
      return add(nullptr, nullptr);
    }
    BusMessage owned(call);
    if (append(call) < 0) return add(nullptr, nullptr);
    return add(std::move(owned), std::move(onReply));
  }
  std::size_t send(const BusObject& object, const char* interface, const char* member, OnReply onReply = {}) {
    return sendWith(object, interface, member, [](sd_bus_message*) { return 0; }, std::move(onReply));
  }

  // Waits until every call is answered, `done()`, the batch's end or `until`, whichever
  // comes first; false once the connection is broken.
  bool wait(SteadyClock::time_point until = SteadyClock::time_point::max(), const std::function<bool()>& done = {});

  // Call `i`'s kept reply; none when it failed, was refused, went to its OnReply, or has
  // not been answered.
  sd_bus_message* reply(std::size_t i) const { return calls_.at(i)->reply.get(); }
  // Whether call `i` was answered, with a reply or an error.
  bool answered(std::size_t i) const { return calls_.at(i)->answered; }

 private:
  struct Call {
    BusCalls* owner = nullptr;
    sd_bus_slot* slot = nullptr;
    OnReply onReply;
    BusMessage reply;
    bool answered = false;
  };
  static int onAnswer(sd_bus_message* message, void* data, sd_bus_error* error);
  std::size_t add(BusMessage message, OnReply onReply);

  sd_bus* bus_;
  SteadyClock::time_point until_;
  std::vector<std::unique_ptr<Call>> calls_;
  std::size_t open_ = 0;
};

// What a reply holds; nothing, zero or empty when it holds something else.
std::vector<BusObject> replyObjects(sd_bus_message* reply);                                 // a(so)
std::uint64_t replyStates(sd_bus_message* reply);                                           // au: bit n, state n
std::optional<std::int32_t> replyInt(sd_bus_message* reply);                                // i, or a variant of it
std::optional<std::uint32_t> replyUnsigned(sd_bus_message* reply);                          // u
std::optional<std::pair<std::int32_t, std::int32_t>> replyIntPair(sd_bus_message* reply);  // ii
std::optional<bool> replyBool(sd_bus_message* reply);                                       // b
std::optional<std::string> replyString(sd_bus_message* reply);                              // s, or a variant of it

}  // namespace kestrova::atspi
