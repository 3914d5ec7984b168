#pragma once
// Process-wide dictation timing samples and failure counters for the support report.
// Nothing is written anywhere; everything is lost when the process ends.
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class SupportTelemetry {
 public:
  // Declaration order is the report's order.
  enum class Metric { protection, captureStart, captureStop, releaseHandling, outputRestore, firstBuffer, hotkeyToLive };
  enum class Counter { captureFailures, outputWriteFailures, restored };

  static constexpr std::size_t kMaximumSamples = 32;

  static SupportTelemetry& shared();

  // Keeps finite, non-negative durations (milliseconds); the oldest beyond 32 drops out.
  void record(Metric metric, double milliseconds);
  void increment(Counter counter);
  void setRestorationPending(bool pending);
  // Kept only for a finite positive rate and a positive channel count.
  void recordInputFormat(double rate, int channels);

  std::string report() const;

 private:
  mutable std::mutex mutex_;
  std::map<Metric, std::vector<double>> samples_;
  std::map<Counter, long long> counts_;
  bool restorationPending_ = false;
  std::optional<double> inputRate_;
  std::optional<int> inputChannels_;
};

// The label printed in the report ("Capture first audio buffer", ...).
std::string_view rawValue(SupportTelemetry::Metric metric);
std::string_view rawValue(SupportTelemetry::Counter counter);

}  // namespace kestrova
