#pragma once
// One walk of the models folder for a whole set of disk keys: per key the bytes its model
// directories hold and whether a download into them is unfinished, plus the size of the
// whole folder. Answers "is it downloaded" and turns descriptors into infos without
// touching the disk again.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "kit/models/model_descriptor.h"

namespace kestrova {

struct ModelDiskSnapshot {
  struct Record {
    std::int64_t bytes = 0;
    bool hasIncompleteBlob = false;
    bool operator==(const Record&) const = default;
  };

  static constexpr int kMaximumDirectoryVisits = 50'000;
  static constexpr int kMaximumScanEntries = 200'000;

  std::map<std::string, Record> records;  // keys lower-cased
  std::int64_t totalCacheBytes = 0;

  ModelDiskSnapshot() = default;
  // Lower-cases every key.
  ModelDiskSnapshot(const std::map<std::string, Record>& records, std::int64_t totalCacheBytes);

  // Walks the folder once, breadth first. Every non-empty key gets a record, also when
  // nothing matched it. Never throws; what cannot be read is skipped; a stop request
  // returns what was found so far. Blocks: run it off the main thread.
  static ModelDiskSnapshot capture(const std::set<std::string>& keys, const std::filesystem::path& root,
                                   std::stop_token stop = {});

  // The record of the lower-cased key; none when that key was not captured.
  std::optional<Record> record(std::string_view key) const;
  // No unfinished download, and at least half the expected bytes (anything when fewer
  // than one byte is expected).
  bool isDownloaded(std::string_view key, std::int64_t expectedBytes) const;
  // The descriptor's info from this snapshot alone: built-in models are ready with 0
  // bytes; models without a disk key are not downloaded.
  ModelInfo probe(const ModelDescriptor& descriptor) const;

  bool operator==(const ModelDiskSnapshot&) const = default;
};

}  // namespace kestrova
