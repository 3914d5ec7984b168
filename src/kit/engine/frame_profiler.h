#pragma once
// Measures how quickly a window follows the pointer during a gesture and how often
// window writes fail. One summary line goes to the "perf" log every `reportEvery`
// samples. Not synchronized: use it on its engine's work queue only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/accessibility/window_commit_outcome.h"
#include "kit/support/clock.h"

namespace kestrova {

class FrameProfiler {
 public:
  // Report interval: the number of samples that triggers a summary. `clock` gives the
  // monotonic time in nanoseconds (the continuous clock in the program).
  explicit FrameProfiler(std::int64_t reportEvery, std::shared_ptr<const Clock> clock = systemClock());

  // True when the environment holds KESTROVA_PROFILE with exactly the value "1"; read
  // once per process.
  static bool isEnabled();
  // The rule behind isEnabled, for a given value of the variable (none when unset).
  static bool isEnabledFor(const char* environmentValue);

  // The clock's current reading in nanoseconds, the time base of `receivedAtNanoseconds`.
  std::uint64_t nowNanoseconds() const;

  // Runs `step` (returning true when it produced a window commit) and records a sample
  // for it: input-to-completion from `receivedAtNanoseconds`, the step's own time, and
  // the number of cursor events merged into it (at least 1).
  template <class Step>
  void measure(std::uint64_t receivedAtNanoseconds, std::int64_t mergedEventCount, Step&& step) {
    const std::uint64_t start = nowNanoseconds();
    const bool committed = static_cast<bool>(step());
    const std::uint64_t end = nowNanoseconds();
    if (committed) recordSample(receivedAtNanoseconds, start, end, mergedEventCount);
  }

  // Counts a failed commit (rejected or timed out); successes change nothing.
  void record(const WindowCommitOutcome& outcome);

  // The summary of the samples since the last report, or none without samples.
  std::optional<std::string> summarize() const;
  // Logs the summary and starts a new reporting window (nothing happens without samples).
  void flush();

  std::size_t sampleCount() const { return samples_.size(); }

 private:
  struct Sample {
    double inputToCompletionMs = 0;
    double commitMs = 0;
    std::int64_t mergedEventCount = 1;
  };

  void recordSample(std::uint64_t receivedAt, std::uint64_t start, std::uint64_t end, std::int64_t mergedEventCount);

  std::vector<Sample> samples_;
  std::int64_t rejectedCommits_ = 0;
  std::int64_t timedOutCommits_ = 0;
  std::int64_t reportEvery_;
  std::shared_ptr<const Clock> clock_;
  // Scratch lists for the percentiles, reserved once.
  mutable std::vector<double> sortScratch_;
};

}  // namespace kestrova
