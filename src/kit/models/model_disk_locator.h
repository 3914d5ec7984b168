#pragma once
// The models folder and the search for a model's files in it.
//
// A model's files are found by name. A folder below the models folder belongs to a key,
// letter case ignored, when it is the hub cache folder of a model repository whose name is
// the key ("models--OWNER--NAME" or "models--NAME" → NAME), or, for any other folder, when
// its whole name is the key; it belongs to it with everything below it. The owner part
// never matches, and the cache layout's own names (models, datasets, hub, blobs,
// snapshots, refs), "", "." and ".." are nobody's key: a model named after an owner or
// after the cache itself takes nothing of the other models. The search never looks inside
// hidden folders (name starting with ".") nor inside another repository's cache folder.
// An entry whose name ends in ".incomplete" marks an unfinished download. The walks are
// bounded, stop early when asked to, never follow symbolic links, and treat what they
// cannot read as absent: a missing models folder is simply an empty one.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct ModelStorage {
  // The models folder: $XDG_DATA_HOME/kestrova/models, or ~/.local/share/kestrova/models
  // when XDG_DATA_HOME is unset, empty or not an absolute path. Computed on each call;
  // never creates anything.
  static std::filesystem::path directory();

  // Bytes of the regular files anywhere below the models folder, hidden ones included;
  // symbolic links are not followed and unreadable entries count 0; 0 when the folder is
  // missing. Unbounded: blocks on the disk, so call it off the main thread.
  static std::int64_t directorySizeBytes();

  // folder/names[0]/names[1]/… when every name is one plain path component (not empty,
  // not "." or "..", holding no "/" and no NUL) and that path, with its symbolic links
  // resolved, still lies below `folder` resolved the same way; none otherwise. Where a
  // model's files may be written or read. Reads the disk for the links.
  static std::optional<std::filesystem::path> confinedPath(const std::filesystem::path& folder,
                                                           std::initializer_list<std::string_view> names);

  // A byte count for display: "1023 B", "1.0 KB", "1.5 KB", "3.2 GB" (units of 1024,
  // one decimal with a full stop whatever the locale; "-1 B" for negative counts).
  static std::string humanSize(std::int64_t bytes);
};

struct ModelDiskLocator {
  // At most this many directory listings per search.
  static constexpr int kMaximumListings = 50'000;
  // At most this many entries examined per directory walk.
  static constexpr int kMaximumWalkEntries = 200'000;

  // Whether a folder of this name belongs to the key (the rule above; never a hidden
  // folder). The one rule of this locator and of ModelDiskSnapshot.
  static bool namesKey(std::string_view name, std::string_view key);

  // Whether a search looks inside a folder of this name when it belongs to no key: not a
  // hidden folder and not the hub cache folder of a repository ("models--", "datasets--",
  // "spaces--"), whose files are that repository's alone.
  static bool isSearched(std::string_view name);

  // The model directories of one key in the order found (breadth first); empty for a key
  // that is nobody's. Matched directories are not searched further.
  static std::vector<std::filesystem::path> matchingDirectories(std::string_view key,
                                                                const std::filesystem::path& root,
                                                                std::stop_token stop = {});

  // Bytes of the regular files below a directory (the file's own size when given a file).
  static std::int64_t directorySize(const std::filesystem::path& directory, std::stop_token stop = {});

  // The sum of directorySize over the key's model directories.
  static std::int64_t sizeBytes(std::string_view key, const std::filesystem::path& root,
                                std::stop_token stop = {});

  // Whether any model directory of the key holds an entry named "*.incomplete".
  static bool hasIncompleteBlob(std::string_view key, const std::filesystem::path& root,
                                std::stop_token stop = {});
};

struct ModelDeletion {
  struct Result {
    std::int64_t freedBytes = 0;
    int removedDirectories = 0;
    std::optional<std::string> blockedReason;
    bool operator==(const Result&) const = default;
  };

  // Removes every model directory of the key, each measured just before its removal. A
  // directory that cannot be removed is skipped and not counted; blockedReason stays
  // absent. Never throws.
  static Result delete_(std::string_view key, const std::filesystem::path& root);
  // The same for directories already found (by ModelDiskLocator::matchingDirectories).
  static Result delete_(const std::vector<std::filesystem::path>& directories);

  // Whether removing these directories of `key` would take files of another model: one of
  // them is, holds or lies inside a model directory of another key. Keys equal to `key`
  // ignoring case, and empty keys, are not others. Searches the folder once per other key.
  static bool sharesFolders(const std::vector<std::filesystem::path>& directories, std::string_view key,
                            const std::vector<std::string>& otherKeys, const std::filesystem::path& root,
                            std::stop_token stop = {});
};

}  // namespace kestrova
