#pragma once
// Runs a blocking transform over every element of a list with at most a given number of
// transforms in flight, and returns the results in input order.
//
//   auto images = concurrentMap(windows, 4, [&](const WindowInfo& w) { return capture(w); });
//
// limit = max(1, min(count, maxConcurrency)). The calling thread and limit - 1 helper
// threads each take the next element not yet started, so the window slides: a new
// element starts only when an earlier one has finished, and never more than `limit`
// run at once. The call blocks until every started transform has ended; no thread
// outlives it. It never looks at cancellation: a transform that should stop early checks
// its own token and still returns a value.
//
// `transform` runs on several threads at once and must be safe to call concurrently;
// it reads the input through a const reference. When a transform throws, no further
// element is started, and once the started ones have ended the first exception is
// rethrown to the caller.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "kit/support/thread_name.h"

namespace kestrova {

template <class Element, class Transform>
auto concurrentMap(const std::vector<Element>& input, int maxConcurrency, Transform transform)
    -> std::vector<std::decay_t<std::invoke_result_t<Transform&, const Element&>>> {
  using Result = std::decay_t<std::invoke_result_t<Transform&, const Element&>>;
  if (input.empty()) return {};
  const std::size_t limit =
      std::max<std::size_t>(1, std::min<std::size_t>(input.size(), maxConcurrency > 0 ? maxConcurrency : 1));

  std::vector<std::optional<Result>> slots(input.size());
  std::mutex mutex;
  std::size_t next = 0;
  std::exception_ptr failure;

  auto work = [&] {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        if (failure || next == input.size()) return;
        index = next++;
      }
      try {
        slots[index].emplace(transform(input[index]));
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };

  {
    std::vector<std::jthread> helpers;
    helpers.reserve(limit - 1);
    for (std::size_t i = 1; i < limit; ++i) {
      try {
        helpers.emplace_back([&work] {
          setCurrentThreadName("concurrentMap");
          work();
        });
      } catch (const std::system_error&) {
        break;  // fewer helpers: the elements are shared among those that started
      }
    }
    work();
  }  // joins the helpers

  if (failure) std::rethrow_exception(failure);
  std::vector<Result> results;
  results.reserve(slots.size());
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace kestrova
