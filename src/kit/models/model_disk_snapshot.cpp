/*
 * Collects the sizes and unfinished downloads of many keys in a single pass, then answers
 * questions from memory. capture fills the records and the total; record, isDownloaded and probe
 * only read them, so their answers are as old as the capture. Folder matching is left to
 * ModelDiskLocator and the size rule to ModelDownloadChecks, which keeps the answers in line with
 * the checks that read the disk directly.
 */
#include "kit/models/model_disk_snapshot.h"

#include "kit/models/model_disk_locator.h"

#include <deque>
#include <system_error>
#include <vector>

#include "kit/models/model_download_checks.h"
#include "kit/support/text.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// What one folder tree contributes: the bytes of its regular files and whether an unfinished
// download was seen in it.
struct Scan {
  std::int64_t bytes = 0;
  bool incomplete = false;
};

// Everything below a directory, without following links.
Scan scan(const fs::path& directory, const std::stop_token& stop) {
  Scan result;
  std::error_code ec;
  fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  int examined = 0;
  for (const fs::recursive_directory_iterator end; it != end;) {
    // The limit applies to each scan separately; reaching it keeps the sums gathered so far.
    if (examined >= ModelDiskSnapshot::kMaximumScanEntries || stop.stop_requested()) break;
    ++examined;
    const fs::directory_entry& entry = *it;
    if (endsWith(entry.path().filename().string(), ".incomplete")) result.incomplete = true;
    std::error_code typeError;
    // is_regular_file follows links, so the second test is what keeps a linked file's bytes out of
    // the sum.
    if (entry.is_regular_file(typeError) && !entry.is_symlink(typeError)) {
      std::error_code sizeError;
      const auto size = entry.file_size(sizeError);
      if (!sizeError) result.bytes += static_cast<std::int64_t>(size);
    }
    it.increment(ec);
    if (ec) break;
  }
  return result;
}

}  // namespace

ModelDiskSnapshot::ModelDiskSnapshot(const std::map<std::string, Record>& records, std::int64_t totalCacheBytes)
    : totalCacheBytes(totalCacheBytes) {
  // Keys that differ only in case end up in one record, and the one later in the map's order
  // replaces the earlier.
  for (const auto& [key, record] : records) this->records[lowercased(key)] = record;
}

ModelDiskSnapshot ModelDiskSnapshot::capture(const std::set<std::string>& keys, const fs::path& root,
                                             std::stop_token stop) {
  ModelDiskSnapshot snapshot;
  std::vector<std::string> folded;
  for (const auto& key : keys) {
    if (key.empty() || key == "." || key == "..") continue;
    std::string lower = lowercased(key);
    // Has to run before the record is created on the next line, as the record's presence marks the
    // key as already listed. Thus "Base" and "base" are matched once and their bytes are not added
    // twice.
    if (!snapshot.records.count(lower)) folded.push_back(lower);
    snapshot.records[lower] = Record{};
  }

  std::deque<fs::path> toVisit{root};
  int visits = 0;
  while (!toVisit.empty() && visits < kMaximumDirectoryVisits && !stop.stop_requested()) {
    const fs::path directory = toVisit.front();
    toVisit.pop_front();
    ++visits;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& child = *it;
      std::error_code statError;
      const auto status = child.symlink_status(statError);
      if (statError) continue;
      // Loose files in a visited folder belong to no key and raise only the total.
      if (fs::is_regular_file(status)) {
        std::error_code sizeError;
        const auto size = child.file_size(sizeError);
        if (!sizeError) snapshot.totalCacheBytes += static_cast<std::int64_t>(size);
        continue;
      }
      if (!fs::is_directory(status)) continue;
      const std::string name = child.path().filename().string();
      // Points into the list of folded keys, which no longer changes at this stage, so the
      // pointers stay valid.
      std::vector<const std::string*> matched;
      for (const auto& key : folded) {
        if (ModelDiskLocator::namesKey(name, key)) matched.push_back(&key);
      }
      if (matched.empty()) {
        // Hidden folders and other repositories' folders count towards the whole only.
        if (ModelDiskLocator::isSearched(name)) {
          // Its contents are counted when its own turn comes. A folder that is scanned is never
          // queued, so no file enters the total twice.
          toVisit.push_back(child.path());
        } else {
          snapshot.totalCacheBytes += scan(child.path(), stop).bytes;
        }
        continue;
      }
      const Scan found = scan(child.path(), stop);
      snapshot.totalCacheBytes += found.bytes;
      for (const std::string* key : matched) {
        Record& record = snapshot.records[*key];
        // Added rather than assigned, because one key can own several folders, such as
        // "models--x--base" and "base". One unfinished download in any of them marks the whole
        // key.
        record.bytes += found.bytes;
        record.hasIncompleteBlob = record.hasIncompleteBlob || found.incomplete;
      }
    }
  }
  return snapshot;
}

std::optional<ModelDiskSnapshot::Record> ModelDiskSnapshot::record(std::string_view key) const {
  const auto it = records.find(lowercased(key));
  if (it == records.end()) return std::nullopt;
  return it->second;
}

bool ModelDiskSnapshot::isDownloaded(std::string_view key, std::int64_t expectedBytes) const {
  const auto found = record(key);
  if (found && found->hasIncompleteBlob) return false;
  // A key without a record is judged as having 0 bytes.
  return ModelDownloadChecks::meetsExpectedSize(found ? found->bytes : 0, expectedBytes);
}

ModelInfo ModelDiskSnapshot::probe(const ModelDescriptor& descriptor) const {
  if (descriptor.category == BackendCategory::system) return ModelInfo{descriptor, ModelStatus::ready(), 0};
  if (!descriptor.diskKey || descriptor.diskKey->empty()) {
    return ModelInfo{descriptor, ModelStatus::notDownloaded(), 0};
  }
  const auto found = record(*descriptor.diskKey);
  const std::int64_t bytes = found ? found->bytes : 0;
  const bool ready = isDownloaded(*descriptor.diskKey, descriptor.expectedBytes);
  // The bytes found are reported even when the model is not ready, so a partial download still
  // shows its size.
  return ModelInfo{descriptor, ready ? ModelStatus::ready() : ModelStatus::notDownloaded(), bytes};
}

}  // namespace kestrova
