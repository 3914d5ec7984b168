/*
 * Reads a process's focused editable text on the AT-SPI thread while the caller waits, both bound
 * by one deadline. readFocusedText() queues a shared Read; run() finds the object, fetches its
 * text and publishes it under the mutex, and text() picks it up or gives up.
 */
#include "platform/atspi/focused_text_reader.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/atspi/bus_calls.h"
#include "platform/atspi/focus_search.h"

namespace kestrova::atspi {
namespace {

// A read handed to the AT-SPI thread, and what the caller waits on.
class Read {
 public:
  Read(std::uint32_t process, SteadyClock::time_point deadline) : process_(process), deadline_(deadline) {}

  // On the AT-SPI thread.
  void run(Connection& connection) {
    {
      std::lock_guard lock(mutex_);
      if (givenUp_) return;
    }
    std::optional<std::string> text;
    // Done without the mutex, which text() must take again to return at its deadline.
    if (sd_bus* bus = readyBus(connection, deadline_)) text = readText(bus);
    {
      std::lock_guard lock(mutex_);
      text_ = std::move(text);
      done_ = true;
    }
    changed_.notify_all();
  }

  // On the caller's thread: the text, once read by the deadline.
  std::optional<std::string> text() {
    std::unique_lock lock(mutex_);
    // Checks done_ first, so a result published before the wait began is not missed.
    if (!changed_.wait_until(lock, deadline_, [&] { return done_; })) {
      givenUp_ = true;
      return std::nullopt;
    }
    return text_;
  }

 private:
  std::optional<std::string> readText(sd_bus* bus) const {
    const Found found = findFocused(bus, deadline_, process_, Windows::anyEditable);
    // With two claimants there is no telling which one is meant.
    if (found.claimants.size() != 1) return std::nullopt;
    BusCalls read(bus, deadline_);
    read.sendWith(found.claimants.front().object, kText, "GetText", [](sd_bus_message* call) {
      // From offset 0 to -1, which AT-SPI takes as the end of the text.
      return sd_bus_message_append(call, "ii", std::int32_t{0}, std::int32_t{-1});
    });
    read.wait();
    return replyString(read.reply(0));
  }

  const std::uint32_t process_;
  const SteadyClock::time_point deadline_;
  // Guards done_, givenUp_ and text_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool givenUp_ = false;
  std::optional<std::string> text_;
};

}  // namespace

std::optional<std::string> readFocusedText(std::uint32_t process, std::chrono::steady_clock::time_point deadline) {
  if (process == 0) return std::nullopt;
  // Shared, because the caller may leave at the deadline while run() is still queued or working.
  auto read = std::make_shared<Read>(process, deadline);
  if (!onAtspiThread([read](Connection& connection) { read->run(connection); })) return std::nullopt;
  return read->text();
}

}  // namespace kestrova::atspi
