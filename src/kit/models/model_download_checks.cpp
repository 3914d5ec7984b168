/*
 * Combines two measurements of ModelDiskLocator into a yes or no. The search for unfinished
 * downloads comes first and spares the size walk when it finds one; otherwise the folder is
 * searched a second time for the bytes.
 */
#include "kit/models/model_download_checks.h"

#include "kit/models/model_disk_locator.h"

namespace kestrova {

bool ModelDownloadChecks::meetsExpectedSize(std::int64_t bytes, std::int64_t expectedBytes) {
  if (expectedBytes < 1) return bytes > 0;
  // Halving the expectation instead of doubling the bytes cannot overflow. For 101 expected bytes,
  // 50 are enough.
  return bytes >= expectedBytes / 2;
}

bool ModelDownloadChecks::isDownloaded(std::string_view diskKey, std::int64_t expectedBytes,
                                       const std::filesystem::path& modelsFolder, std::stop_token stop) {
  if (ModelDiskLocator::hasIncompleteBlob(diskKey, modelsFolder, stop)) return false;
  return meetsExpectedSize(ModelDiskLocator::sizeBytes(diskKey, modelsFolder, stop), expectedBytes);
}

bool ModelDownloadChecks::hasAtLeast(std::string_view diskKey, std::int64_t minimumBytes,
                                     const std::filesystem::path& modelsFolder, std::stop_token stop) {
  if (ModelDiskLocator::hasIncompleteBlob(diskKey, modelsFolder, stop)) return false;
  return ModelDiskLocator::sizeBytes(diskKey, modelsFolder, stop) >= minimumBytes;
}

}  // namespace kestrova
