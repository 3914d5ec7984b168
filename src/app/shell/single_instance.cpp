/*
 * Decides whether this process becomes the running copy or passes its start to the one already
 * there. claim returns either a server, whose requests go to handle on the instance thread, or an
 * exit status. URLs that handle accepts go to the receiver, or into a queue that setURLReceiver
 * empties; one mutex guards both.
 */
#include "app/shell/single_instance.h"

#include <deque>
#include <mutex>

#include "kit/support/log.h"

namespace kestrova::app {

namespace {
// URLs wait only while no receiver is set: handle queues one only then, and setting a receiver
// empties the queue under the same lock.
struct URLReceiver {
  std::mutex mutex;
  std::function<void(const std::string&)> receiver;
  std::deque<std::string> waiting;
};
URLReceiver& urlReceiver() {
  static URLReceiver shared;
  return shared;
}
}  // namespace

// Waiting URLs are delivered on the calling thread with the lock held, so one arriving meanwhile
// cannot overtake them. The receiver must not call back into this function, which would lock the
// same mutex twice.
void SingleInstance::setURLReceiver(std::function<void(const std::string& url)> receiver) {
  URLReceiver& shared = urlReceiver();
  std::lock_guard lock(shared.mutex);
  shared.receiver = std::move(receiver);
  if (!shared.receiver) return;
  while (!shared.waiting.empty()) {
    shared.receiver(shared.waiting.front());
    shared.waiting.pop_front();
  }
}

SingleInstance::Outcome SingleInstance::claim(const std::string& display, const char* runtimeDir, std::FILE* out,
                                              std::FILE* err, const std::vector<std::string>& urls) {
  const auto fail = [err](const std::string& text) {
    std::fprintf(err, "kestrova: %s\n", text.c_str());
    std::fflush(err);
    return Outcome{nullptr, 1};
  };
  const xdg::RuntimeFolder folder = xdg::RuntimeFolder::resolve(runtimeDir);
  if (!folder.path) return fail("no private folder for the instance socket: " + folder.error);

  auto claimed = xdg::InstanceClaim::claim(*folder.path, display);
  switch (claimed.result) {
    case xdg::InstanceClaim::Result::owner:
      // No exit status is set, which tells the caller to go on starting.
      return {std::make_unique<xdg::InstanceServer>(std::move(claimed.ownership), &SingleInstance::handle), {}};
    case xdg::InstanceClaim::Result::refused:
      return fail("the start is refused: " + claimed.message);
    case xdg::InstanceClaim::Result::another:
      break;
  }
  if (!urls.empty()) {
    // Stops at the first failure: if the second of three URLs is refused, the first has been
    // delivered, the third is not sent, and the status is 1.
    for (const auto& url : urls) {
      const auto asked = xdg::askRunningCopy(claimed.socketPath, {"openURL", url});
      if (asked.result != xdg::AskOutcome::Result::answered) {
        return fail("Kestrova is already running but did not take the URL \"" + url + "\".");
      }
      if (!asked.reply.ok) return fail("the running copy refused the URL: " + asked.reply.error);
    }
    return {nullptr, 0};
  }
  const auto asked = xdg::askRunningCopy(claimed.socketPath, {"activate", std::nullopt});
  switch (asked.result) {
    case xdg::AskOutcome::Result::answered:
      if (!asked.reply.ok) return fail("the running copy refused the start: " + asked.reply.error);
      std::fprintf(out, "%s\n", kAlreadyRunning);
      std::fflush(out);
      return {nullptr, 0};
    case xdg::AskOutcome::Result::noAnswer:
      return fail("Kestrova is already running but did not answer within a second; giving up.");
    // Leaves the switch for the message below, which names the socket path.
    case xdg::AskOutcome::Result::unreachable:
      break;
  }
  return fail("Kestrova is already running but cannot be reached at \"" + claimed.socketPath.string() + "\".");
}

xdg::InstanceReply SingleInstance::handle(const xdg::InstanceRequest& request) {
  if (request.action == "activate") {
    Log::app().info("another start of the program found this copy running; it keeps running alone");
    return {};
  }
  if (request.action == "openURL") {
    if (!request.argument) return {false, "openURL without a URL"};
    URLReceiver& shared = urlReceiver();
    std::lock_guard lock(shared.mutex);
    if (shared.receiver) {
      shared.receiver(*request.argument);
    } else {
      // The sender gets the same reply as for a delivered URL, so its start ends without waiting
      // for a receiver.
      shared.waiting.push_back(*request.argument);
    }
    return {};
  }
  Log::app().error("instance socket: a request of unknown action was refused");
  return {false, "unknown request"};
}

}  // namespace kestrova::app
