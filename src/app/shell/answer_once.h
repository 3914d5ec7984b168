#pragma once
// A completion that is answered exactly once: the first call goes through, later calls
// are ignored, and when every copy is dropped without a call (a panel replaced or
// destroyed, work that never ran) the completion receives the fallback instead. Copies
// share one state; callable from any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace kestrova::app {

template <class T>
std::function<void(T)> answerOnce(std::function<void(T)> completion, T fallback) {
  struct State {
    std::function<void(T)> completion;
    T fallback;
    std::atomic<bool> answered{false};
    State(std::function<void(T)> c, T f) : completion(std::move(c)), fallback(std::move(f)) {}
    ~State() {
      if (!answered.exchange(true) && completion) completion(std::move(fallback));
    }
    void answer(T value) {
      if (!answered.exchange(true) && completion) completion(std::move(value));
    }
  };
  auto state = std::make_shared<State>(std::move(completion), std::move(fallback));
  return [state](T value) { state->answer(std::move(value)); };
}

}  // namespace kestrova::app
