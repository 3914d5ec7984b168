/*
 * Connects a producer thread to one reader through a shared State. The sink's yield queues texts
 * under the mutex, next takes them out in order, and finish marks the end, with or without an
 * error. The stream and the thread each hold a share of the State, so moving the stream leaves the
 * running producer undisturbed.
 */
#include "kit/http/text_stream.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "kit/http/transport_error.h"

namespace kestrova {

struct TextStream::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> texts;
  size_t backlogBytes = 0;
  size_t maxBacklogBytes = kUnlimitedBacklog;
  bool finished = false;
  std::exception_ptr error;

  void finish(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex);
      finished = true;
      error = std::move(failure);
    }
    changed.notify_all();
  }
};

TextStream::TextStream() : state_(std::make_shared<State>()) { state_->finished = true; }

TextStream::TextStream(TextStream&&) noexcept = default;

TextStream& TextStream::operator=(TextStream&& other) noexcept {
  if (this != &other) {
    cancel();
    // Waits for the old producer to return before its state is replaced, so a producer that
    // ignores the stop request blocks the assignment.
    if (producer_.joinable()) producer_.join();
    state_ = std::move(other.state_);
    producer_ = std::move(other.producer_);
  }
  return *this;
}

TextStream::~TextStream() {
  cancel();
  // The jthread joins on destruction.
}

TextStream TextStream::start(Producer producer, size_t maxBacklogBytes) {
  TextStream stream;
  // A default stream is already finished; the producer needs a fresh, open state.
  stream.state_ = std::make_shared<State>();
  stream.state_->maxBacklogBytes = maxBacklogBytes;
  stream.producer_ = std::jthread([state = stream.state_, producer = std::move(producer)](std::stop_token stop) {
    TextStreamSink sink(state, stop);
    std::exception_ptr failure;
    try {
      producer(stop, sink);
    } catch (...) {
      failure = std::current_exception();
    }
    state->finish(failure);
  });
  return stream;
}

TextStream TextStream::of(std::vector<std::string> texts) {
  TextStream stream;
  stream.state_->texts.assign(std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
  return stream;
}

std::optional<std::string> TextStream::next() {
  // A moved-from stream has no state and reads as ended.
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->texts.empty() || state_->finished; });
  // Queued texts go first, so an error surfaces only when the queue is empty.
  if (!state_->texts.empty()) {
    std::string text = std::move(state_->texts.front());
    state_->texts.pop_front();
    state_->backlogBytes -= text.size();
    return text;
  }
  if (state_->error) std::rethrow_exception(state_->error);
  return std::nullopt;
}

void TextStream::cancel() {
  if (producer_.joinable()) producer_.request_stop();
}

bool TextStreamSink::yield(std::string text) {
  if (stop_.stop_requested()) return false;
  {
    std::lock_guard lock(state_->mutex);
    // Comparing with the room left avoids a sum that could wrap around at the unlimited setting.
    // With a limit of 10 and 8 bytes queued, 2 more fit and 3 throw.
    if (text.size() > state_->maxBacklogBytes - state_->backlogBytes) {
      throw TransportError(std::string(kCurlErrorDomain), kCurlFileSizeExceeded,
                           "The reader fell too far behind the stream.");
    }
    state_->backlogBytes += text.size();
    state_->texts.push_back(std::move(text));
  }
  state_->changed.notify_one();
  return true;
}

}  // namespace kestrova
