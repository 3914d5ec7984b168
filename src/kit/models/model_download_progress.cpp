/*
 * Turns raw download counts into progress values and merges successive reports so that the
 * fraction does not fall back while downloading. downloading() builds one report,
 * DownloadProgress::fraction estimates from the growth of bytes on disk, and reconcile combines
 * the previous state with a new report. Nothing is stored here: the caller keeps the result and
 * passes it in as the next previous value.
 */
#include "kit/models/model_download_progress.h"

namespace kestrova {

namespace {

// The incoming value when the base has none, the base when only the incoming is absent,
// else the larger.
template <class T>
std::optional<T> larger(const std::optional<T>& base, const std::optional<T>& incoming) {
  if (!base) return incoming;
  if (!incoming) return base;
  return std::max(*base, *incoming);
}

// NaN is tested first because std::clamp would hand it back unchanged.
double clampedFraction(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

}  // namespace

ModelDownloadProgress ModelDownloadProgress::downloading(const UnitProgress& progress,
                                                         std::optional<std::int64_t> expectedBytes) {
  const std::int64_t completed = std::max<std::int64_t>(progress.completedUnitCount, 0);
  std::optional<std::int64_t> total;
  std::optional<double> fraction;
  // The report's own total wins, and the expected size serves only when there is none. With 50
  // units completed, no total and 200 bytes expected, the fraction is 0.25. With neither, total
  // and fraction stay absent.
  if (progress.totalUnitCount >= 1) {
    total = progress.totalUnitCount;
    fraction = clampedFraction(progress.fractionCompleted);
  } else if (expectedBytes && *expectedBytes >= 1) {
    total = *expectedBytes;
    fraction = clampedFraction(static_cast<double>(completed) / static_cast<double>(*expectedBytes));
  }
  return ModelDownloadProgress(Phase::downloading, fraction, completed, total);
}

std::optional<double> DownloadProgress::fraction(std::int64_t baselineBytes, std::int64_t currentBytes,
                                                 std::int64_t expectedDeltaBytes) {
  // Without a positive expected growth there is nothing to divide by, so the fraction is unknown
  // rather than 0. From a baseline of 100, a current count of 150 and an expected growth of 200
  // give 0.25.
  if (expectedDeltaBytes < 1) return std::nullopt;
  // Compared before subtracting, so extreme counts cannot overflow.
  const double growth = currentBytes > baselineBytes
                            ? static_cast<double>(currentBytes) - static_cast<double>(baselineBytes)
                            : 0.0;
  return clampedFraction(growth / static_cast<double>(expectedDeltaBytes));
}

ModelDownloadProgress DownloadProgress::reconcile(const ModelDownloadProgress& previous,
                                                  const ModelDownloadProgress& incoming, std::int64_t expectedBytes) {
  using Phase = ModelDownloadProgress::Phase;
  // Relies on the order in which the phases are declared: a late report of an earlier phase is
  // dropped, while one of the same or a later phase goes on.
  if (incoming.phase < previous.phase) return previous;
  if (incoming.phase != Phase::downloading) return incoming;
  // A resolving report before the first downloading one gives nothing to keep.
  const ModelDownloadProgress base =
      previous.phase == Phase::downloading ? previous : ModelDownloadProgress(Phase::downloading);

  std::optional<std::int64_t> completedBytes = larger(base.completedBytes, incoming.completedBytes);
  // The expected size fills in only when neither report has a total; once set, a total can only
  // grow.
  std::optional<std::int64_t> totalBytes = base.totalBytes ? larger(base.totalBytes, incoming.totalBytes)
                                           : incoming.totalBytes ? incoming.totalBytes
                                           : expectedBytes >= 1  ? std::optional<std::int64_t>(expectedBytes)
                                                                 : std::nullopt;
  std::optional<double> derived;
  if (completedBytes && totalBytes) {
    // Keeps the completed bytes from exceeding the total, so the derived fraction is at most 1.
    completedBytes = std::min(*completedBytes, *totalBytes);
    if (*totalBytes >= 1) derived = static_cast<double>(*completedBytes) / static_cast<double>(*totalBytes);
  }
  // After 50 of 100 bytes, a report of 60 of 200 derives 0.3, but the earlier 0.5 is kept, so a
  // growing total does not move the fraction back.
  const std::optional<double> fraction = larger(larger(base.fractionCompleted, incoming.fractionCompleted), derived);
  return ModelDownloadProgress(Phase::downloading, fraction, completedBytes, totalBytes,
                               larger(base.completedItems, incoming.completedItems),
                               larger(base.totalItems, incoming.totalItems),
                               incoming.detail ? incoming.detail : base.detail);
}

}  // namespace kestrova
