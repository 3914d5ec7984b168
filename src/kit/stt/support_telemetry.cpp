/*
 * Gathers timings, event counts and the last input format in memory and renders them as a text
 * report. Writers update the shared state under mutex_, and report() copies it under the same
 * lock, then sorts and formats the copies after releasing it. Timings are kept per metric up to a
 * limit, so the percentiles follow recent samples, while the counters keep adding up.
 */
#include "kit/stt/support_telemetry.h"

#include <algorithm>
#include <cmath>

#include "kit/support/number_format.h"
#include "kit/support/text.h"

namespace kestrova {

std::string_view rawValue(SupportTelemetry::Metric metric) {
  using M = SupportTelemetry::Metric;
  // Without a default case, a compiler that checks enum switches can point out a metric that has
  // no label.
  switch (metric) {
    case M::protection: return "Capture protection setup";
    case M::captureStart: return "Capture start return";
    case M::captureStop: return "Physical microphone teardown";
    case M::releaseHandling: return "Hotkey release queue delay";
    case M::outputRestore: return "Stop to restored output level";
    case M::firstBuffer: return "Capture first audio buffer";
    case M::hotkeyToLive: return "Hotkey to live audio notification";
  }
  return {};
}

std::string_view rawValue(SupportTelemetry::Counter counter) {
  using C = SupportTelemetry::Counter;
  switch (counter) {
    case C::captureFailures: return "Capture start failures";
    case C::outputWriteFailures: return "Output volume write failures";
    case C::restored: return "Confirmed output restorations";
  }
  return {};
}

SupportTelemetry& SupportTelemetry::shared() {
  // Built on the first call; the language runs this initialization once even when several threads
  // arrive together.
  static SupportTelemetry instance;
  return instance;
}

void SupportTelemetry::record(Metric metric, double milliseconds) {
  // A NaN would break the ordering that std::sort relies on in report(), and an infinite value
  // would take over the maximum.
  if (!std::isfinite(milliseconds) || milliseconds < 0) return;
  std::lock_guard lock(mutex_);
  auto& list = samples_[metric];
  list.push_back(milliseconds);
  // Samples stand in order of arrival, so the first is the oldest. Each call adds one, so removing
  // one restores the limit.
  if (list.size() > kMaximumSamples) list.erase(list.begin());
}

void SupportTelemetry::increment(Counter counter) {
  std::lock_guard lock(mutex_);
  ++counts_[counter];
}

void SupportTelemetry::setRestorationPending(bool pending) {
  std::lock_guard lock(mutex_);
  restorationPending_ = pending;
}

void SupportTelemetry::recordInputFormat(double rate, int channels) {
  // An unusable pair is dropped whole and the previous format stays.
  if (!std::isfinite(rate) || rate <= 0 || channels <= 0) return;
  std::lock_guard lock(mutex_);
  inputRate_ = rate;
  inputChannels_ = channels;
}

std::string SupportTelemetry::report() const {
  std::map<Metric, std::vector<double>> samples;
  std::map<Counter, long long> counts;
  bool pending;
  std::optional<double> rate;
  std::optional<int> channels;
  {
    // One lock around all the copies makes the report show a single moment, with the rate and
    // channel count from the same call.
    std::lock_guard lock(mutex_);
    samples = samples_;
    counts = counts_;
    pending = restorationPending_;
    rate = inputRate_;
    channels = inputChannels_;
  }

  std::vector<std::string> lines;
  lines.emplace_back("Recent performance (up to 32 samples per metric, this process only)");
  for (Metric metric : {Metric::protection, Metric::captureStart, Metric::captureStop, Metric::releaseHandling,
                        Metric::outputRestore, Metric::firstBuffer, Metric::hotkeyToLive}) {
    // A metric never recorded gets an empty list here, in the local copy only.
    std::vector<double> sorted = samples[metric];
    std::sort(sorted.begin(), sorted.end());
    const std::string label(rawValue(metric));
    if (sorted.empty()) {
      lines.push_back(label + ": not measured");
      continue;
    }
    const auto n = static_cast<double>(sorted.size());
    auto at = [&](double fraction) {
      // Nearest-rank percentile: the rank is rounded up, then made zero-based. With 32 samples,
      // 0.95 gives 30.4, rank 31 and index 30, the second largest; with one sample, both
      // percentiles give index 0.
      const auto index = std::max<long long>(0, static_cast<long long>(std::ceil(n * fraction)) - 1);
      return sorted[static_cast<std::size_t>(index)];
    };
    lines.push_back(label + ": n=" + std::to_string(sorted.size()) + ", p50=" + formatFixed(at(0.5), 1) +
                    " ms, p95=" + formatFixed(at(0.95), 1) + " ms, max=" + formatFixed(sorted.back(), 1) + " ms");
  }
  lines.emplace_back("Percentiles describe retained samples; they are not a performance guarantee.");
  for (Counter counter : {Counter::captureFailures, Counter::outputWriteFailures, Counter::restored}) {
    // A counter never raised is created as 0 in the local copy and printed as such.
    lines.push_back(std::string(rawValue(counter)) + ": " + std::to_string(counts[counter]));
  }
  lines.push_back(std::string("Output restoration pending: ") + (pending ? "true" : "false"));
  // A rate beyond the integer range cannot be printed as whole hertz; such a line is left out.
  if (rate && channels && *rate < 9.0e18) {
    lines.push_back("Last input format: " + std::to_string(static_cast<long long>(*rate)) + " Hz, " +
                    std::to_string(*channels) + " channel(s)");
  }
  return joined(lines, "\n");
}

}  // namespace kestrova
