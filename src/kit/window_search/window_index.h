#pragma once
// What window search knows about each open window, one entry per window number, and the
// comparison with a fresh window list that tells which windows are new, changed,
// unchanged or gone. A plain value: its owner serializes changes to its copy; the static
// hashes may run on any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "kit/window_search/window_index_entry.h"

namespace kestrova {

struct WindowIndex {
  // Comparison of the index with a window list. The window lists carry the records of
  // that list; every list is in ascending window-number order.
  struct Diff {
    std::vector<WindowInfo> new_;       // windows without an entry
    std::vector<WindowInfo> changed;    // windows whose entry no longer matches
    std::vector<WindowInfo> unchanged;  // windows whose entry matches
    std::vector<std::uint32_t> removed;  // entries whose window is not in the list

    bool operator==(const Diff&) const = default;
  };

  // Every entry under the window number of its own ref.
  std::map<std::uint32_t, WindowIndexEntry> entriesByID;

  WindowIndex() = default;
  // Stores the entries in list order: a later entry for a window replaces an earlier one.
  explicit WindowIndex(std::vector<WindowIndexEntry> entries);

  // Every entry, by ascending window number.
  std::vector<WindowIndexEntry> entries() const;
  std::optional<WindowIndexEntry> entry(std::uint32_t windowID) const;

  void upsert(WindowIndexEntry entry);
  void upsert(std::vector<WindowIndexEntry> contentsOf);
  // Removes the entries of these windows; numbers without an entry are ignored.
  void evict(const std::vector<std::uint32_t>& missing);
  // Removes every entry whose window is not in the set.
  void retain(const std::set<std::uint32_t>& only);

  // New, changed, unchanged and removed windows against the current window list. An
  // entry matches a window when the content hash of that window with the entry's
  // recognized text, description and tabs equals the entry's stored hash.
  Diff diff(const std::vector<WindowInfo>& against) const;
  // The window numbers of the entries whose window is not in the list, ascending.
  std::vector<std::uint32_t> staleIDs(const std::vector<WindowInfo>& against) const;

  // A keyed 64-bit hash (the key is random per process, so values do not survive a
  // restart) of the application name, title, frame, recognized text, description and
  // tabs (index and title). The window number, process, bundle id, visibility flags and
  // a tab's selection stay out; an absent and an empty title (or description) hash alike.
  static std::int64_t contentHash(const WindowInfo& ref, std::string_view ocrText,
                                  const std::optional<std::string>& description, const std::vector<TabInfo>& tabs);
  // contentHash of the window with no text, no description and no tabs.
  static std::int64_t identityHash(const WindowInfo& of);

  bool operator==(const WindowIndex&) const = default;
};

// Whether a result computed against an entry's content hash may still be written to it.
struct IndexEnrichRule {
  // True exactly when the entry's current hash is present and equals the expected base.
  static bool accept(std::optional<std::int64_t> currentHash, std::int64_t expectedBaseHash) {
    return currentHash && *currentHash == expectedBaseHash;
  }
};

}  // namespace kestrova
