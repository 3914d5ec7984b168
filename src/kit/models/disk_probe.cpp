/*
 * Judges one model's files by a fresh look at the disk, combining the locator's measurement with
 * the shared download checks.
 */
#include "kit/models/disk_probe.h"

#include "kit/models/model_disk_locator.h"
#include "kit/models/model_download_checks.h"

namespace kestrova {

bool DiskProbe::isDownloaded(std::string_view key, std::int64_t expectedBytes, const std::filesystem::path& in,
                             std::stop_token stop) {
  return ModelDownloadChecks::isDownloaded(key, expectedBytes, in, std::move(stop));
}

ModelInfo DiskProbe::probe(const ModelDescriptor& descriptor, const std::filesystem::path& modelsDirectory,
                           std::stop_token stop) {
  // Tested before the disk key, so a built-in model is ready even without one and the disk is not
  // touched.
  if (descriptor.category == BackendCategory::system) return {descriptor, ModelStatus::ready(), 0};
  if (!descriptor.diskKey || descriptor.diskKey->empty()) return {descriptor, ModelStatus::notDownloaded(), 0};
  const std::string_view key = *descriptor.diskKey;
  // One measurement serves both the bytes shown and the size rule.
  const std::int64_t bytes = ModelDiskLocator::sizeBytes(key, modelsDirectory, stop);
  // An unfinished blob rules out readiness however many bytes are present; the measured bytes are
  // reported either way.
  const bool ready = !ModelDiskLocator::hasIncompleteBlob(key, modelsDirectory, stop) &&
                     ModelDownloadChecks::meetsExpectedSize(bytes, descriptor.expectedBytes);
  return {descriptor, ready ? ModelStatus::ready() : ModelStatus::notDownloaded(), bytes};
}

}  // namespace kestrova
