#pragma once
// A promise that keeps the first outcome it is given, a value or an error, and
// ignores every later one. Racing producers (a result, a timeout, a cancellation)
// may all resolve it; consumers wait through a future or register a callback.
//
// Copies share one state, so each producer can hold its own copy. Thread-safe.
//
//   OneShotPromise<std::string> answer;
//   answer.onResolved([](const auto& outcome) { if (outcome.hasValue()) use(outcome.value()); });
//   answer.resolve("first");         // true
//   answer.reject(Cancelled());      // false: ignored
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kestrova {

template <class T>
class OneShotPromise {
 public:
  // The stored value: std::monostate for OneShotPromise<void>.
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  class Outcome {
   public:
    explicit Outcome(Value value) : value_(std::move(value)) {}
    explicit Outcome(std::exception_ptr error) : error_(std::move(error)) {}
    bool hasValue() const { return value_.has_value(); }
    // The value; rethrows the error when the outcome is one.
    const Value& value() const {
      if (error_) std::rethrow_exception(error_);
      return *value_;
    }
    std::exception_ptr error() const { return error_; }

   private:
    std::optional<Value> value_;
    std::exception_ptr error_;
  };
  using Callback = std::function<void(const Outcome&)>;

  OneShotPromise() : state_(std::make_shared<State>()) {}

  // The first outcome wins; each returns whether it was the first.
  bool resolve(Value value)
    requires(!std::is_void_v<T>)
  {
    return settle(Outcome(std::move(value)));
  }
  bool resolve()
    requires std::is_void_v<T>
  {
    return settle(Outcome(std::monostate{}));
  }
  bool reject(std::exception_ptr error) { return settle(Outcome(std::move(error))); }
  template <class E>
    requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>)
  bool reject(E&& error) {
    return reject(std::make_exception_ptr(std::forward<E>(error)));
  }

  bool isResolved() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
  }

  // A future of the first outcome: get() gives the value or throws the error.
  std::shared_future<T> future() const { return state_->future; }

  // Calls `callback` once with the first outcome: at once on the calling thread when
  // already resolved, else on the thread that resolves it. Callbacks run outside the
  // promise's lock, in registration order.
  void onResolved(Callback callback) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->outcome) {
      state_->callbacks.push_back(std::move(callback));
      return;
    }
    const Outcome outcome = *state_->outcome;
    lock.unlock();
    callback(outcome);
  }

 private:
  struct State {
    std::mutex mutex;
    std::promise<T> promise;
    std::shared_future<T> future = promise.get_future().share();
    std::optional<Outcome> outcome;
    std::vector<Callback> callbacks;
  };

  bool settle(Outcome outcome) {
    std::vector<Callback> callbacks;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->outcome) return false;
      state_->outcome = outcome;
      if (outcome.error()) {
        state_->promise.set_exception(outcome.error());
      } else if constexpr (std::is_void_v<T>) {
        state_->promise.set_value();
      } else {
        state_->promise.set_value(outcome.value());
      }
      callbacks.swap(state_->callbacks);
    }
    for (auto& callback : callbacks) callback(outcome);
    return true;
  }

  std::shared_ptr<State> state_;
};

}  // namespace kestrova
