/*
 * Holds the stop source of the current run and joins it to the model calls made on that run's
 * behalf. A run start replaces the source, and the transport reads the token afresh at the start
 * of each call. A call by request gets one combined token that fires on the run's stop or the
 * caller's; a conversation call has the run's stop checked before it is forwarded.
 */
#include "kit/agent_runtime/run_stop.h"

#include <optional>

#include "kit/support/task.h"

namespace kestrova {

std::stop_token RunStop::renew() {
  std::lock_guard lock(mutex_);
  // Tokens handed out earlier stay tied to the old source, so a later requestStop() does not reach
  // them.
  source_ = std::stop_source();
  return source_.get_token();
}

std::stop_token RunStop::token() const {
  std::lock_guard lock(mutex_);
  return source_.get_token();
}

void RunStop::requestStop() {
  // Stop callbacks run on this thread inside request_stop(), with the lock held; they must not
  // call back into this object.
  std::lock_guard lock(mutex_);
  source_.request_stop();
}

StopLinkedTransport::StopLinkedTransport(std::shared_ptr<InferenceTransport> inner, std::shared_ptr<const RunStop> stop)
    : inner_(std::move(inner)), stop_(std::move(stop)) {}

WireResponse StopLinkedTransport::infer(const WireRequest& request) { return infer(request, std::stop_token{}); }

WireResponse StopLinkedTransport::infer(const WireRequest& request, std::stop_token stop) {
  const std::stop_token run = stop_->token();
  throwIfCancelled(run);
  throwIfCancelled(stop);
  // Declared before both callbacks, so it is destroyed after them and their reference to it stays
  // valid.
  std::stop_source either;
  std::stop_callback onRun(run, [&either] { either.request_stop(); });
  std::optional<std::stop_callback<std::function<void()>>> onCaller;
  // A default token can never fire, so no callback is registered for it.
  if (stop.stop_possible()) onCaller.emplace(stop, [&either] { either.request_stop(); });
  try {
    return inner_->infer(request, either.get_token());
  } catch (...) {
    // A call cut by the stop ends as cancelled, whatever error the cut caused.
    throwIfCancelled(either.get_token());
    throw;
  }
}

WireResponse StopLinkedTransport::infer(const WireRequest& request, const ConversationToken& conversation) {
  throwIfCancelled(stop_->token());
  return inner_->infer(request, conversation);
}

}  // namespace kestrova
