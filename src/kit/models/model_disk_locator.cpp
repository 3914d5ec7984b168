/*
 * Finds the folders that belong to a model key, then measures, checks or deletes them.
 * ModelDiskLocator::matchingDirectories is the search behind the size, unfinished-download,
 * deletion and shared-folder questions, and namesKey decides each match, so a change to either
 * shifts all of those answers together. Nothing is cached: every call reads the disk again, and
 * two calls in a row may see different contents. File system errors are taken through
 * std::error_code and turned into skipped entries, zeros or empty results.
 */
#include "kit/models/model_disk_locator.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>
#include <set>
#include <system_error>

#include "kit/support/number_format.h"
#include "kit/support/text.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// An unset or empty HOME falls back to the user's entry in the password database, and to "/" when
// that gives no folder either, so the result is never an empty path.
fs::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return fs::path(entry->pw_dir);
  return fs::path("/");
}

// The hub cache names the folder of one repository "<kind>--OWNER--NAME".
constexpr std::string_view kModelFolderPrefix = "models--";
constexpr std::string_view kRepositoryFolderPrefixes[] = {kModelFolderPrefix, "datasets--", "spaces--"};
// The folder names of the cache's own layout.
constexpr std::string_view kLayoutNames[] = {"models", "datasets", "hub", "blobs", "snapshots", "refs"};

// substr shortens itself to the text's length, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Expects a name already in lower case, because the prefixes are compared letter for letter.
bool isRepositoryFolder(std::string_view foldedName) {
  return std::any_of(std::begin(kRepositoryFolderPrefixes), std::end(kRepositoryFolderPrefixes),
                     [&](std::string_view prefix) { return startsWith(foldedName, prefix); });
}

// Keys that name no model's folder: the empty key, "." and "..", and the cache layout's names.
bool isNobodysKey(std::string_view key) {
  if (key.empty() || key == "." || key == "..") return true;
  const std::string folded = lowercased(key);
  return std::find(std::begin(kLayoutNames), std::end(kLayoutNames), folded) != std::end(kLayoutNames);
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Walks everything below a directory without following links, calling visit(entry) for
// each entry until it returns false, `limit` entries were examined or a stop is requested.
template <class Visit>
void walk(const fs::path& directory, std::stop_token stop, Visit visit,
          std::int64_t limit = ModelDiskLocator::kMaximumWalkEntries) {
  std::error_code ec;
  fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  std::int64_t examined = 0;
  for (const fs::recursive_directory_iterator end; it != end;) {
    if (examined >= limit || stop.stop_requested()) return;
    ++examined;
    if (!visit(*it)) return;
    // The error_code form keeps a failed step from throwing. A failure ends the walk, and what was
    // visited so far still counts.
    it.increment(ec);
    if (ec) return;
  }
}

// Adds the size of a regular file (links are not followed); anything else adds nothing.
void addRegularFileSize(const fs::directory_entry& entry, std::int64_t& total) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a file is seen as a link and its
  // target's bytes are not added.
  if (!fs::is_regular_file(entry.symlink_status(ec)) || ec) return;
  const auto size = entry.file_size(ec);
  if (!ec) total += static_cast<std::int64_t>(size);
}

// Whether `inner` is `outer` or lies below it, by path components.
bool isWithin(const fs::path& inner, const fs::path& outer) {
  // Comparing whole components keeps "/m/ab" from counting as inside "/m/a", which a plain text
  // prefix test would accept. Equal paths count as within each other.
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++a, ++b) {
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

}  // namespace

fs::path ModelStorage::directory() {
  fs::path dataHome;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    dataHome = fs::path(xdg);
  } else {
    dataHome = homeDirectory() / ".local" / "share";
  }
  return dataHome / "kestrova" / "models";
}

std::int64_t ModelStorage::directorySizeBytes() {
  std::int64_t total = 0;
  walk(
      directory(), {},
      [&](const fs::directory_entry& entry) {
        addRegularFileSize(entry, total);
        return true;
      },
      std::numeric_limits<std::int64_t>::max());
  return total;
}

std::optional<fs::path> ModelStorage::confinedPath(const fs::path& folder, std::initializer_list<std::string_view> names) {
  fs::path path = folder;
  for (const std::string_view name : names) {
    // The length 2 is given explicitly because a string_view built from the literal alone would
    // stop at the NUL and leave only "/" to search for.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != name.npos)
      return std::nullopt;
    path /= name;
  }
  std::error_code ec;
  // weakly_canonical resolves the part of a path that exists and keeps the rest, so a file still
  // to be written can be checked too. Both sides are resolved, otherwise a models folder that is
  // itself reached through a link would never match.
  const fs::path resolvedFolder = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  // A result equal to the folder itself is refused as well, which covers an empty list of names
  // and a link leading back to the folder.
  if (ec || resolved == resolvedFolder || !isWithin(resolved, resolvedFolder)) return std::nullopt;
  return path;
}

std::string ModelStorage::humanSize(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // Stops at the last unit, so larger counts just grow in TB. For 1572864 bytes the value starts
  // at 1536.0 KB, is divided once and gives "1.5 MB".
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  return formatFixed(value, 1) + " " + kUnits[unit];
}

bool ModelDiskLocator::namesKey(std::string_view name, std::string_view key) {
  if (isNobodysKey(key) || isHidden(name)) return false;
  const std::string folded = lowercased(name);
  const std::string foldedKey = lowercased(key);
  // Outside the repository folders only the whole name counts: the key "base" matches the folder
  // "Base" but not "base-v2".
  if (!isRepositoryFolder(folded)) return folded == foldedKey;
  if (!startsWith(folded, kModelFolderPrefix)) return false;  // a data set's or a space's
  // models--OWNER--NAME or models--NAME: the name is what follows the owner, when there is one.
  std::string_view repository = std::string_view(folded).substr(kModelFolderPrefix.size());
  // Only the first "--" separates the owner: "models--a--b--c" leaves "b--c", which is then the
  // one key that matches. Without a "--" the whole rest is the name.
  if (const std::size_t owner = repository.find("--"); owner != std::string_view::npos) {
    repository.remove_prefix(owner + 2);
  }
  return repository == foldedKey;
}

bool ModelDiskLocator::isSearched(std::string_view name) {
  return !isHidden(name) && !isRepositoryFolder(lowercased(name));
}

// Works through a queue of folders still to be listed, starting at the root. A child folder is
// either a match, queued for its own listing, or dropped. Reaching the listing limit or a stop
// request returns the matches found up to then.
std::vector<fs::path> ModelDiskLocator::matchingDirectories(std::string_view key, const fs::path& root,
                                                            std::stop_token stop) {
  std::vector<fs::path> result;
  if (isNobodysKey(key)) return result;
  std::deque<fs::path> queue{root};
  int listings = 0;
  while (!queue.empty()) {
    if (listings >= kMaximumListings || stop.stop_requested()) break;
    const fs::path directory = std::move(queue.front());
    queue.pop_front();
    ++listings;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code statusError;
      // Linked folders are not reported as directories here, so the search cannot leave the root
      // through a link or run in a circle.
      const fs::file_status status = it->symlink_status(statusError);
      if (statusError || !fs::is_directory(status)) continue;
      const fs::path& child = it->path();
      const std::string name = child.filename().string();
      if (namesKey(name, key)) {
        // A match is not queued, so no result lies inside another one. sizeBytes relies on this to
        // count no file twice, and delete_ to avoid meeting a folder it has already removed with
        // its parent.
        result.push_back(child);
      } else if (isSearched(name)) {
        queue.push_back(child);
      }
    }
  }
  return result;
}

std::int64_t ModelDiskLocator::directorySize(const fs::path& directory, std::stop_token stop) {
  std::error_code ec;
  // A link given as the directory is neither a directory nor a regular file here and yields 0.
  const fs::file_status status = fs::symlink_status(directory, ec);
  if (ec) return 0;
  if (!fs::is_directory(status)) {
    if (!fs::is_regular_file(status)) return 0;
    const auto size = fs::file_size(directory, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
  }
  std::int64_t total = 0;
  // The default entry limit applies, so a directory with more entries than that is measured only
  // in part.
  walk(directory, stop, [&](const fs::directory_entry& entry) {
    addRegularFileSize(entry, total);
    return true;
  });
  return total;
}

std::int64_t ModelDiskLocator::sizeBytes(std::string_view key, const fs::path& root, std::stop_token stop) {
  std::int64_t total = 0;
  for (const fs::path& directory : matchingDirectories(key, root, stop)) {
    total += directorySize(directory, stop);
  }
  return total;
}

bool ModelDiskLocator::hasIncompleteBlob(std::string_view key, const fs::path& root, std::stop_token stop) {
  for (const fs::path& directory : matchingDirectories(key, root, stop)) {
    bool found = false;
    walk(directory, stop, [&](const fs::directory_entry& entry) {
      // Every kind of entry is tested, folders included. Returning false ends the walk at the
      // first hit.
      found = endsWith(entry.path().filename().string(), ".incomplete");
      return !found;
    });
    if (found) return true;
  }
  return false;
}

ModelDeletion::Result ModelDeletion::delete_(std::string_view key, const fs::path& root) {
  return delete_(ModelDiskLocator::matchingDirectories(key, root));
}

ModelDeletion::Result ModelDeletion::delete_(const std::vector<fs::path>& directories) {
  Result result;
  for (const fs::path& directory : directories) {
    // Must come before remove_all, since afterwards there is nothing left to measure.
    const std::int64_t size = ModelDiskLocator::directorySize(directory);
    std::error_code ec;
    fs::remove_all(directory, ec);
    if (ec) continue;
    result.freedBytes += size;
    result.removedDirectories += 1;
  }
  return result;
}

// Overlap is tested in both directions. With the folders "a" and "a/b" and the keys "a" and "b",
// removing "a" would take b's files, and removing "a/b" would take part of a's; both give true.
bool ModelDeletion::sharesFolders(const std::vector<fs::path>& directories, std::string_view key,
                                  const std::vector<std::string>& otherKeys, const fs::path& root,
                                  std::stop_token stop) {
  if (directories.empty()) return false;
  const std::string ownKey = lowercased(key);
  std::set<std::string> searched;
  for (const std::string& other : otherKeys) {
    const std::string folded = lowercased(other);
    // The set holds the folded keys already searched, so "Base" and "base" among the others cost
    // one search of the folder, not two.
    if (folded.empty() || folded == ownKey || !searched.insert(folded).second) continue;
    for (const fs::path& theirs : ModelDiskLocator::matchingDirectories(other, root, stop)) {
      for (const fs::path& ours : directories) {
        if (isWithin(theirs, ours) || isWithin(ours, theirs)) return true;
      }
    }
  }
  return false;
}

}  // namespace kestrova
