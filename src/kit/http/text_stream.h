#pragma once
// A stream of texts written by one background producer and read by one consumer, as
// they come. The stream ends normally or with the error that ended the producer; texts
// handed over before that stay delivered. Dropping the stream stops the producer and
// waits for it, so no producer outlives its stream.
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {

class TextStreamSink;

class TextStream {
 public:
  using Producer = std::function<void(std::stop_token, TextStreamSink&)>;
  static constexpr size_t kUnlimitedBacklog = std::numeric_limits<size_t>::max();
  // The most undelivered text a stream of the HTTP stack holds before it gives up.
  static constexpr size_t kDefaultBacklogLimit = size_t{64} << 20;

  // Runs the producer on a thread of its own. When it returns the stream ends normally;
  // when it throws, the exception ends the stream. maxBacklogBytes bounds the text
  // handed over but not yet read; beyond it the producer's next hand-over fails.
  static TextStream start(Producer producer, size_t maxBacklogBytes = kDefaultBacklogLimit);
  // A stream that delivers the given texts and ends normally.
  static TextStream of(std::vector<std::string> texts);

  TextStream();  // ends at once
  TextStream(TextStream&&) noexcept;
  TextStream& operator=(TextStream&&) noexcept;
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  ~TextStream();

  // Waits for the next text. Absent once the stream has ended normally; throws the
  // error that ended it.
  std::optional<std::string> next();
  // Asks the producer to stop; it ends the stream soon after.
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::jthread producer_;
};

// The producer's side of a stream.
class TextStreamSink {
 public:
  // Hands one text to the consumer. False once the consumer has stopped the stream (the
  // text is dropped). Throws a transport error when the undelivered texts would pass
  // the stream's backlog limit.
  bool yield(std::string text);
  bool stopRequested() const { return stop_.stop_requested(); }
  const std::stop_token& stopToken() const { return stop_; }

  TextStreamSink(std::shared_ptr<TextStream::State> state, std::stop_token stop)
      : state_(std::move(state)), stop_(std::move(stop)) {}

 private:
  std::shared_ptr<TextStream::State> state_;
  std::stop_token stop_;
};

}  // namespace kestrova
