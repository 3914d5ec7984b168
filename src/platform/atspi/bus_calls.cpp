/*
 * Sends batches of asynchronous sd-bus method calls and turns their replies into plain values.
 * add() records each call and counts it in open_; while wait() serves the bus, sd-bus hands
 * answers to onAnswer(), which settles the call and passes on or keeps its reply. The reply
 * functions read from the message's current position and move it forward, so a value is read from
 * a reply once.
 */
#include "platform/atspi/bus_calls.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestrova::atspi {

BusCalls::~BusCalls() {
  // A slot let go of takes its call's answer handler with it.
  for (const auto& call : calls_) sd_bus_slot_unref(call->slot);
}

std::size_t BusCalls::add(BusMessage message, OnReply onReply) {
  // On the heap, because sd-bus holds this address while calls_ grows and moves its pointers.
  auto call = std::make_unique<Call>();
  call->owner = this;
  call->onReply = std::move(onReply);
  // Stays true when there is no message or sending fails, so wait() does not wait for it.
  call->answered = true;
  if (message) {
    // sd-bus's own time limit lies past the batch's end: only the batch gives up on a
    // call, so an error answer is always the peer's or its bus's.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(until_ - SteadyClock::now());
    // With 300 ms left the limit is 1,300,000 µs; past the end it is one second.
    const auto limit = std::max(left, std::chrono::microseconds::zero()) + std::chrono::seconds(1);
    if (sd_bus_call_async(bus_, &call->slot, message.get(), &BusCalls::onAnswer, call.get(),
                          static_cast<std::uint64_t>(limit.count())) >= 0) {
      call->answered = false;
      ++open_;
    }
  }
  calls_.push_back(std::move(call));
  return calls_.size() - 1;
}

int BusCalls::onAnswer(sd_bus_message* message, void* data, sd_bus_error*) {
  Call& call = *static_cast<Call*>(data);
  if (call.answered) return 0;
  // Settled before the handler runs: if the last open call's handler sends another, open_ goes 1,
  // 0, 1 and wait() goes on.
  call.answered = true;
  --call.owner->open_;
  if (sd_bus_message_is_method_error(message, nullptr)) return 0;
  if (call.onReply) {
    call.onReply(message);
  } else {
    // sd-bus keeps the message only for this callback, so a reference of our own is taken.
    call.reply.reset(sd_bus_message_ref(message));
  }
  return 0;
}

bool BusCalls::wait(SteadyClock::time_point until, const std::function<bool()>& done) {
  return serveUntil(bus_, std::min(until, until_), [&] { return open_ == 0 || (done && done()); });
}

std::vector<BusObject> replyObjects(sd_bus_message* reply) {
  std::vector<BusObject> objects;
  if (!reply || sd_bus_message_enter_container(reply, 'a', "(so)") <= 0) return objects;
  const char* name = nullptr;
  const char* path = nullptr;
  while (sd_bus_message_read(reply, "(so)", &name, &path) > 0) objects.push_back({name, path});
  return objects;
}

std::uint64_t replyStates(sd_bus_message* reply) {
  const void* words = nullptr;
  std::size_t size = 0;
  if (!reply || sd_bus_message_read_array(reply, 'u', &words, &size) < 0) return 0;
  std::uint32_t low = 0, high = 0;
  // The size is in bytes: 4 fill only the low word, 8 fill both.
  if (size >= sizeof low) std::memcpy(&low, words, sizeof low);
  if (size >= 2 * sizeof high) std::memcpy(&high, static_cast<const char*>(words) + sizeof low, sizeof high);
  // Widened before the shift; low 0x1002 and high 1 give states 1, 12 and 32.
  return low | (static_cast<std::uint64_t>(high) << 32);
}

std::optional<std::int32_t> replyInt(sd_bus_message* reply) {
  std::int32_t value = 0;
  if (!reply) return std::nullopt;
  // Fails without moving on when the value is no variant, so the plain read below still works.
  const bool variant = sd_bus_message_enter_container(reply, 'v', "i") > 0;
  if (sd_bus_message_read(reply, "i", &value) <= 0) return std::nullopt;
  if (variant) sd_bus_message_exit_container(reply);
  return value;
}

std::optional<std::uint32_t> replyUnsigned(sd_bus_message* reply) {
  std::uint32_t value = 0;
  if (!reply || sd_bus_message_read(reply, "u", &value) <= 0) return std::nullopt;
  return value;
}

std::optional<std::pair<std::int32_t, std::int32_t>> replyIntPair(sd_bus_message* reply) {
  std::int32_t first = 0, second = 0;
  if (!reply || sd_bus_message_read(reply, "ii", &first, &second) <= 0) return std::nullopt;
  return std::pair{first, second};
}

std::optional<bool> replyBool(sd_bus_message* reply) {
  // sd-bus stores a "b" as an int, so a bool here would be overrun.
  int value = 0;
  if (!reply || sd_bus_message_read(reply, "b", &value) <= 0) return std::nullopt;
  return value != 0;
}

std::optional<std::string> replyString(sd_bus_message* reply) {
  const char* value = nullptr;
  if (!reply) return std::nullopt;
  const bool variant = sd_bus_message_enter_container(reply, 'v', "s") > 0;
  if (sd_bus_message_read(reply, "s", &value) <= 0) return std::nullopt;
  if (variant) sd_bus_message_exit_container(reply);
  // Copied, since the characters belong to the message.
  return std::string(value);
}

}  // namespace kestrova::atspi
