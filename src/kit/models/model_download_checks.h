#pragma once
// Whether a model's files are completely on disk, from the measurements of the disk
// locator. A model is never downloaded while an unfinished download (".incomplete") lies
// in its directories, whatever their size.
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string_view>

namespace kestrova {

struct ModelDownloadChecks {
  // The common size rule: at least half the expected size, rounded down; any byte at all
  // when no size is expected (expectedBytes below 1).
  static bool meetsExpectedSize(std::int64_t bytes, std::int64_t expectedBytes);

  // No unfinished download for the key and the half-size rule above.
  static bool isDownloaded(std::string_view diskKey, std::int64_t expectedBytes,
                           const std::filesystem::path& modelsFolder, std::stop_token stop = {});

  // No unfinished download for the key and at least minimumBytes on disk (the fixed
  // thresholds of the speech engines).
  static bool hasAtLeast(std::string_view diskKey, std::int64_t minimumBytes,
                         const std::filesystem::path& modelsFolder, std::stop_token stop = {});
};

}  // namespace kestrova
