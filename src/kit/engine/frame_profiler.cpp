/*
 * Turns the timings of window commits into periodic log lines. The header's measure() hands clock
 * readings to recordSample, which stores them as milliseconds and calls flush once enough samples
 * are held; flush logs the text summarize builds and empties the window. Failed commits arrive
 * separately through record, which only counts them, so they show up in the next summary without
 * triggering one.
 */
#include "kit/engine/frame_profiler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "kit/support/log.h"
#include "kit/support/number_format.h"

namespace kestrova {

FrameProfiler::FrameProfiler(std::int64_t reportEvery, std::shared_ptr<const Clock> clock)
    : reportEvery_(reportEvery), clock_(clock ? std::move(clock) : systemClock()) {
  // A zero or negative interval reserves nothing, and recordSample then flushes after each sample.
  if (reportEvery_ > 0) {
    samples_.reserve(static_cast<std::size_t>(reportEvery_));
    sortScratch_.reserve(static_cast<std::size_t>(reportEvery_));
  }
}

bool FrameProfiler::isEnabledFor(const char* environmentValue) {
  return environmentValue != nullptr && std::strcmp(environmentValue, "1") == 0;
}

bool FrameProfiler::isEnabled() {
  // The static keeps the first answer, so changing the variable later in the process has no
  // effect.
  static const bool enabled = isEnabledFor(std::getenv("KESTROVA_PROFILE"));
  return enabled;
}

std::uint64_t FrameProfiler::nowNanoseconds() const {
  return static_cast<std::uint64_t>(clock_->now().time_since_epoch().count());
}

void FrameProfiler::recordSample(std::uint64_t receivedAt, std::uint64_t start, std::uint64_t end,
                                 std::int64_t mergedEventCount) {
  // Unsigned differences wrap around, as the clock readings are taken to do.
  const double inputToCompletion = static_cast<double>(end - receivedAt) / 1'000'000.0;
  const double commit = static_cast<double>(end - start) / 1'000'000.0;
  // Counts below 1 are stored as 1, which keeps the events-per-commit ratio at 1 or more: counts
  // 1, 2, 3 and 0 sum to 7 over 4 commits, printed as 1.75x.
  samples_.push_back(Sample{inputToCompletion, commit, mergedEventCount < 1 ? 1 : mergedEventCount});
  if (static_cast<std::int64_t>(samples_.size()) >= reportEvery_) flush();
}

void FrameProfiler::record(const WindowCommitOutcome& outcome) {
  switch (outcome.case_) {
    case WindowCommitOutcome::Case::rejected: ++rejectedCommits_; break;
    case WindowCommitOutcome::Case::timedOut: ++timedOutCommits_; break;
    case WindowCommitOutcome::Case::adjusted:
    case WindowCommitOutcome::Case::applied: break;
  }
}

namespace {

struct Statistics {
  double mean = 0;
  double p50 = 0;
  double p90 = 0;
  double p99 = 0;
  double max = 0;
};

// `values` must be sorted ascending and not empty.
Statistics statistics(const std::vector<double>& values) {
  const std::size_t n = values.size();
  const auto percentile = [&](double p) {
    // The product is truncated to an index: with 10 values p50 reads index 5, while p90 and p99
    // both read index 9, the maximum.
    const auto index = static_cast<std::size_t>(static_cast<double>(n) * p);
    return values[std::min(n - 1, index)];
  };
  Statistics s;
  s.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(n);
  s.p50 = percentile(0.5);
  s.p90 = percentile(0.9);
  s.p99 = percentile(0.99);
  s.max = values.back();
  return s;
}

void appendStatistics(std::string& out, const Statistics& s) {
  out += "mean=" + formatFixed(s.mean, 3);
  out += " p50=" + formatFixed(s.p50, 3);
  out += " p90=" + formatFixed(s.p90, 3);
  out += " p99=" + formatFixed(s.p99, 3);
  out += " max=" + formatFixed(s.max, 3);
}

}  // namespace

std::optional<std::string> FrameProfiler::summarize() const {
  if (samples_.empty()) return std::nullopt;
  const std::size_t n = samples_.size();
  std::int64_t cursorEvents = 0;
  for (const Sample& sample : samples_) cursorEvents += sample.mergedEventCount;

  // The scratch list is refilled for each measure, so summarize writes to it despite being const.
  // Each column is sorted on its own, so the two p99 values may come from different commits.
  sortScratch_.clear();
  for (const Sample& sample : samples_) sortScratch_.push_back(sample.inputToCompletionMs);
  std::sort(sortScratch_.begin(), sortScratch_.end());
  const Statistics input = statistics(sortScratch_);

  sortScratch_.clear();
  for (const Sample& sample : samples_) sortScratch_.push_back(sample.commitMs);
  std::sort(sortScratch_.begin(), sortScratch_.end());
  const Statistics commit = statistics(sortScratch_);

  std::string out = "window interaction over " + std::to_string(n) + " commits / " + std::to_string(cursorEvents) +
                    " cursor events (" +
                    formatFixed(static_cast<double>(cursorEvents) / static_cast<double>(n), 2) +
                    "x coalescing): input\u2192complete ms ";
  appendStatistics(out, input);
  out += "; AX/reduce ms ";
  appendStatistics(out, commit);
  out += "; rejected=" + std::to_string(rejectedCommits_) + " timedOut=" + std::to_string(timedOutCommits_) +
         " [60Hz=16.67ms, 120Hz=8.33ms]";
  return out;
}

void FrameProfiler::flush() {
  auto summary = summarize();
  // Without samples the failure counters are kept, so those failures are reported with the next
  // window that has one.
  if (!summary) return;
  Log::perf().info("{}", *summary);
  // Clearing keeps the reserved capacity, so the next window refills it without reallocating.
  samples_.clear();
  rejectedCommits_ = 0;
  timedOutCommits_ = 0;
}

}  // namespace kestrova
