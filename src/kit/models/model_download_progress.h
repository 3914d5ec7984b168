#pragma once
// One progress report of a model download or preparation, the callback wrapper that
// carries reports from any thread to whoever shows them, and the rules that merge reports
// and turn a folder's growth into a fraction. Plain values and pure functions: any thread.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/support/raw_value.h"

namespace kestrova {

// A transfer counted in units (bytes here), as a download client reports it.
struct UnitProgress {
  std::int64_t totalUnitCount = 0;  // below 1: the total is unknown
  std::int64_t completedUnitCount = 0;
  double fractionCompleted = 0;
};

struct ModelDownloadProgress {
  enum class Phase { resolving, downloading, verifying, loading };

  Phase phase = Phase::resolving;
  std::optional<double> fractionCompleted;
  std::optional<std::int64_t> completedBytes;
  std::optional<std::int64_t> totalBytes;
  std::optional<int> completedItems;
  std::optional<int> totalItems;
  std::optional<std::string> detail;

  ModelDownloadProgress() = default;
  // Normalizes: the fraction is clamped to 0...1 (not a number becomes 0), negative
  // completed counts become 0, totals below 1 become absent.
  ModelDownloadProgress(Phase phase, std::optional<double> fractionCompleted = std::nullopt,
                        std::optional<std::int64_t> completedBytes = std::nullopt,
                        std::optional<std::int64_t> totalBytes = std::nullopt,
                        std::optional<int> completedItems = std::nullopt,
                        std::optional<int> totalItems = std::nullopt,
                        std::optional<std::string> detail = std::nullopt)
      : phase(phase),
        fractionCompleted(fractionCompleted),
        completedBytes(completedBytes),
        totalBytes(totalBytes),
        completedItems(completedItems),
        totalItems(totalItems),
        detail(std::move(detail)) {
    if (this->fractionCompleted) {
      double f = *this->fractionCompleted;
      this->fractionCompleted = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
    }
    if (this->completedBytes && *this->completedBytes < 0) this->completedBytes = 0;
    if (this->completedItems && *this->completedItems < 0) this->completedItems = 0;
    if (this->totalBytes && *this->totalBytes < 1) this->totalBytes.reset();
    if (this->totalItems && *this->totalItems < 1) this->totalItems.reset();
  }

  // A downloading report of a transfer: the completed units (never below 0); the total
  // and fraction of the transfer when it knows its total, else the expected size and
  // completed / expected when that is at least 1, else neither.
  static ModelDownloadProgress downloading(const UnitProgress& progress,
                                           std::optional<std::int64_t> expectedBytes = std::nullopt);

  bool operator==(const ModelDownloadProgress&) const = default;
};

struct DownloadProgress {
  // The share of an expected growth a folder has made since the baseline: none when the
  // expected growth is below 1; a shrunk folder counts 0; clamped to 0...1.
  static std::optional<double> fraction(std::int64_t baselineBytes, std::int64_t currentBytes,
                                        std::int64_t expectedDeltaBytes);

  // The later report merged into the last accepted one, so that what is shown never runs
  // backwards: a report of an earlier phase is ignored; a downloading report never lowers
  // the counts, totals or fraction of a downloading one before it, takes the expected
  // size as its total when it has none (when at least 1), cuts completed bytes to the
  // total and keeps the largest fraction; any later phase replaces the value whole.
  static ModelDownloadProgress reconcile(const ModelDownloadProgress& previous, const ModelDownloadProgress& incoming,
                                         std::int64_t expectedBytes);
};

inline constexpr std::string_view rawValue(ModelDownloadProgress::Phase phase) {
  switch (phase) {
    case ModelDownloadProgress::Phase::resolving: return "resolving";
    case ModelDownloadProgress::Phase::downloading: return "downloading";
    case ModelDownloadProgress::Phase::verifying: return "verifying";
    case ModelDownloadProgress::Phase::loading: return "loading";
  }
  return {};
}

// The text shown for a phase.
inline constexpr std::string_view label(ModelDownloadProgress::Phase phase) {
  switch (phase) {
    case ModelDownloadProgress::Phase::resolving: return "Resolving files";
    case ModelDownloadProgress::Phase::downloading: return "Downloading";
    case ModelDownloadProgress::Phase::verifying: return "Verifying download";
    case ModelDownloadProgress::Phase::loading: return "Loading model";
  }
  return {};
}

template <>
inline std::optional<ModelDownloadProgress::Phase> fromRawValue<ModelDownloadProgress::Phase>(
    std::string_view text) {
  using Phase = ModelDownloadProgress::Phase;
  for (Phase phase : {Phase::resolving, Phase::downloading, Phase::verifying, Phase::loading}) {
    if (rawValue(phase) == text) return phase;
  }
  return std::nullopt;
}

// Wraps one callback that may be called from any thread.
struct ModelDownloadProgressReporter {
  std::function<void(const ModelDownloadProgress&)> handler;

  ModelDownloadProgressReporter() = default;
  explicit ModelDownloadProgressReporter(std::function<void(const ModelDownloadProgress&)> handler)
      : handler(std::move(handler)) {}

  void report(const ModelDownloadProgress& progress) const {
    if (handler) handler(progress);
  }

  // A reporter that ignores every value.
  static const ModelDownloadProgressReporter& discarding() {
    static const ModelDownloadProgressReporter reporter{[](const ModelDownloadProgress&) {}};
    return reporter;
  }
};

}  // namespace kestrova
