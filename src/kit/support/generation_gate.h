#pragma once
// Two latest-generation gates: the thread-safe GenerationGate, and LatestGenerationGate,
// a plain counter for owners that already guard their state with a lock.
//
// The latest-generation gate: background work records the generation it started in
// and its result is used only while that generation is still the current one; a
// result of a stale generation is dropped silently.
//
//   const auto generation = gate.next();
//   work.async([=] {
//     auto result = compute();
//     main.post([=] { gate.ifCurrent(generation, [&] { apply(result); }); });
//   });
//
// Thread-safe. Check and apply on the thread that also calls next() and
// invalidate() (usually the main thread), so nothing can turn stale in between.
#include <atomic>
#include <cstdint>
#include <utility>

namespace kestrova {

class GenerationGate {
 public:
  struct Token {
    std::uint64_t value = 0;
    bool operator==(const Token&) const = default;
  };

  // Starts a new generation; every token issued before becomes stale.
  Token next() { return Token{current_.fetch_add(1) + 1}; }
  // Makes every issued token stale without starting work.
  void invalidate() { current_.fetch_add(1); }
  bool isCurrent(Token token) const { return token.value == current_.load(); }
  // Runs `apply` only when `token` is current; returns whether it ran.
  template <class F>
  bool ifCurrent(Token token, F&& apply) const {
    if (!isCurrent(token)) return false;
    std::forward<F>(apply)();
    return true;
  }

 private:
  // Starts at 1 so a default-made Token is never current.
  std::atomic<std::uint64_t> current_{1};
};

// The same rule as a plain value: `current` starts at 0 and every step adds one,
// wrapping from the largest value to 0. Not thread-safe: an owner that shares it
// between threads keeps it under its own lock.
struct LatestGenerationGate {
  std::uint64_t current = 0;

  // Starts a new generation and answers it; every earlier one becomes stale.
  std::uint64_t begin() { return ++current; }
  // Makes every earlier generation stale without starting one.
  void invalidate() { ++current; }
  bool accepts(std::uint64_t generation) const { return generation == current; }
};

}  // namespace kestrova
