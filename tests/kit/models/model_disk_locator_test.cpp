/*
 * Exercises the key-based functions for models on disk against throwaway folder trees: search,
 * size, unfinished-file check, deletion and the check for shared folders. A test builds a tree,
 * asks which folders a key owns, and compares sizes and removals with the same expected list, so
 * that search, size and deletion must agree. Deletion changes the tree, so reads come before it
 * and the cases that delete start from a fresh folder. The last tests cover the storage folder,
 * whose place depends on the process-wide XDG_DATA_HOME and which they restore when done.
 */
#include "kit/models/model_disk_locator.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stop_token>

#include <gtest/gtest.h>

#include "kit/models/model_disk_snapshot.h"
#include "kit/models/model_download_checks.h"
#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A file of the given size; sparse, so large sizes cost nothing.
void makeFile(const fs::path& path, std::uintmax_t size) {
  // The parents come first, because a file cannot be created in a folder that does not exist, and
  // the tests name deeply nested paths directly.
  fs::create_directories(path.parent_path());
  testing::writeFile(path, "");
  fs::resize_file(path, size);
}

// Paths are made relative and sorted because directory iteration has no specified order and the
// temporary root differs on each run. The sort is by byte value, so upper case precedes lower case
// ("WHISPER" before "hub/..."), and the expected lists must be written in that order.
std::vector<std::string> names(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::relative(p, root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ModelDiskLocatorTest, MatchesDirectoriesByKeyIgnoringCaseButNotFilesOrHiddenFolders) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  // The two owned folders give 100 + 50 = 150 below. The other sizes are chosen to show up in a
  // wrong sum: counting the loose file would give 157, and the hidden folder 159.
  makeFile(root / "hub" / "models--org--Whisper" / "weights.bin", 100);
  makeFile(root / "WHISPER" / "inner-whisper" / "w.bin", 50);
  makeFile(root / "whisper.bin", 7);                    // a file, not a directory
  makeFile(root / ".cache" / "whisper" / "x.bin", 9);   // hidden folders are not searched
  makeFile(root / "parakeet" / "p.bin", 3);

  EXPECT_EQ(names(ModelDiskLocator::matchingDirectories("whisper", root), root),
            (std::vector<std::string>{"WHISPER", "hub/models--org--Whisper"}));
  // A matched directory is taken whole, nested matches included.
  EXPECT_EQ(ModelDiskLocator::sizeBytes("whisper", root), 150);
  EXPECT_EQ(ModelDiskLocator::sizeBytes("parakeet", root), 3);
  // An empty key owns nothing. Were it treated as matching every name, a deletion with it would
  // empty the whole models folder.
  EXPECT_TRUE(ModelDiskLocator::matchingDirectories("", root).empty());
  EXPECT_EQ(ModelDiskLocator::sizeBytes("", root), 0);
  EXPECT_FALSE(ModelDiskLocator::hasIncompleteBlob("", root));
  // Given the path of a regular file instead of a folder, directorySize returns the length of that
  // file.
  EXPECT_EQ(ModelDiskLocator::directorySize(root / "whisper.bin"), 7);
}

// A key owns a hub cache folder by its repository name and any other folder by its whole
// name: a short key, a key that begins another model's name, an owner's name, the cache
// layout's names and the keys ".", ".." and "" take nothing of the other models beside it.
TEST(ModelDiskLocatorTest, AKeyOwnsOnlyFoldersItNamesWhole) {
  // The expected lists must repeat these strings exactly: names() yields paths relative to the
  // root, and the loop after the deletion looks each folder up by equality.
  const std::vector<std::string> folders = {
      "a",
      "owner-repo",
      "models--x",  // no owner: a folder whose name is only like the hub's
      "hub/models--mlx-community--Qwen3-4B-4bit",
      "hub/models--mlx-community--Qwen3-4B-4bit-DWQ",
      "hub/models--acme--a.b",
      "hub/datasets--acme--corpus",
      ".hidden-model",
  };
  // The owned lists serve three checks: the folders found, the bytes and count the deletion
  // reports, and which files are gone afterwards.
  const struct {
    const char* key;
    std::vector<std::string> owned;
  } cases[] = {
      {"a", {"a"}},
      {".", {}},
      {"..", {}},
      {"", {}},
      {"Qwen3-4B", {}},
      {"qwen3-4b-4BIT", {"hub/models--mlx-community--Qwen3-4B-4bit"}},
      {"a.b", {"hub/models--acme--a.b"}},
      {"x", {"models--x"}},
      {"owner", {}},
      {"mlx-community", {}},  // an owner
      {"acme--a.b", {}},
      {"models--acme--a.b", {}},
      {"corpus", {}},  // a data set, not a model
      {"HUB", {}},
      {"Models", {}},
      {".hidden-model", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Each case needs its own tree, since the deletion of an earlier key would leave folders
    // missing for the next.
    testing::TempDir dir;
    for (const auto& folder : folders) makeFile(dir / folder / "weights.bin", 10);
    EXPECT_EQ(names(ModelDiskLocator::matchingDirectories(c.key, dir.path()), dir.path()), c.owned);
    // Each folder holds one file of 10 bytes, so the result follows from the list: "a.b" owns one
    // folder and gives 10 bytes and a count of 1, while "owner" owns none and gives 0 and 0. The
    // third field stays empty in both.
    const auto result = ModelDeletion::delete_(c.key, dir.path());
    EXPECT_EQ(result, (ModelDeletion::Result{static_cast<std::int64_t>(10 * c.owned.size()),
                                             static_cast<int>(c.owned.size()), std::nullopt}));
    // Both directions are checked for every folder: an owned one must be gone and the rest must
    // keep their file, so a deletion that takes too much fails as surely as one that takes too
    // little.
    for (const auto& folder : folders) {
      const bool owned = std::find(c.owned.begin(), c.owned.end(), folder) != c.owned.end();
      EXPECT_EQ(fs::exists(dir / folder / "weights.bin"), !owned) << folder;
    }
    EXPECT_TRUE(fs::exists(dir / "hub")) << "the folder that holds the models stays";
  }
}

// The cache as the hub's client writes it, for several owners: each repository's files
// are blobs, its snapshot links to them and a ref names the snapshot. The size shown
// before a deletion (one snapshot of the whole folder, as the model manager reads it)
// counts exactly the folders the deletion then removes, and nothing else goes.
TEST(ModelDiskLocatorTest, OnAHubCacheOfSeveralOwnersAKeyTakesExactlyItsRepositories) {
  // Repository folder → bytes of its one blob; every size is a distinct power of two, so a
  // sum tells which folders it counted.
  const std::map<std::string, std::uintmax_t> repositories = {
      {"hub/models--alice--shared", 1},         {"hub/models--bob--shared", 2},
      {"hub/models--carol--alice", 4},          {"hub/models--mlx-community--Qwen3-4B-4bit", 8},
      {"hub/models--gpt2", 16},                 {"hub/datasets--alice--shared", 32},
      {"hub/models--bob--blobs", 64},
  };
  // The keys include the cache layout's own folder names, bare owner names and strings shaped like
  // paths. Those own nothing, so a key cannot reach out of the root with "../" or address a
  // repository by its path.
  const struct {
    const char* key;
    std::vector<std::string> removed;
  } cases[] = {
      {"models", {}},
      {"hub", {}},
      {"blobs", {}},
      {"snapshots", {}},
      {"refs", {}},
      {"bob", {}},                                     // an owner only
      {"alice", {"hub/models--carol--alice"}},         // an owner, and carol's repository
      {"shared", {"hub/models--alice--shared", "hub/models--bob--shared"}},  // two owners
      {"SHARED", {"hub/models--alice--shared", "hub/models--bob--shared"}},
      {"gpt2", {"hub/models--gpt2"}},
      {"Qwen3-4B-4bit", {"hub/models--mlx-community--Qwen3-4B-4bit"}},
      {"../hub", {}},
      {"hub/models--gpt2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    testing::TempDir dir;
    // The models root is one level below the temporary folder, which leaves room beside it for a
    // folder that lies outside the root.
    const fs::path root = dir / "models";
    for (const auto& [folder, bytes] : repositories) {
      // The same blob name is used in every repository, so only the folder around it can tell one
      // from another.
      makeFile(root / folder / "blobs" / "3f2a9c", bytes);
      fs::create_directories(root / folder / "snapshots" / "main0");
      // The target is relative to the folder that holds the link: from snapshots/main0,
      // "../../blobs" leads back to the blobs of the same repository. The blob can then be reached
      // by two paths but must count once, so carol's repository stays at 4 bytes, not 8.
      fs::create_symlink("../../blobs/3f2a9c", root / folder / "snapshots" / "main0" / "model.safetensors");
      testing::writeFile(root / folder / "refs" / "main", "");
    }
    // The lock folder carries the name of a repository that the key "shared" owns, but it lies
    // under a hidden folder, so it must survive that deletion.
    makeFile(root / "hub" / ".locks" / "models--alice--shared" / "3f2a9c.lock", 0);
    // Links out of the models folder: one in place of a repository, one inside bob's.
    makeFile(dir / "outside" / "precious.bin", 1000);
    // The name of this link would match the key "shared" if links were taken for folders. The size
    // would then grow by 1000, and the count by one.
    fs::create_directory_symlink(dir / "outside", root / "hub" / "models--eve--shared");
    // This link sits inside a folder that really is deleted. Removing bob's repository has to drop
    // the link itself and leave its target alone.
    fs::create_directory_symlink(dir / "outside", root / "hub" / "models--bob--shared" / "snapshots" / "escape");

    // For "shared" the sum is 1 + 2 = 3, which no other set of these repositories can produce.
    std::int64_t expected = 0;
    for (const auto& folder : c.removed) expected += static_cast<std::int64_t>(repositories.at(folder));
    // The snapshot and the direct size must both be read before the deletion, while the folders
    // still exist. A key without a record is compared as 0 bytes.
    const auto shown = ModelDiskSnapshot::capture({c.key}, root).record(c.key);
    EXPECT_EQ(shown ? shown->bytes : 0, expected);
    EXPECT_EQ(ModelDiskLocator::sizeBytes(c.key, root), expected);

    EXPECT_EQ(ModelDeletion::delete_(c.key, root),
              (ModelDeletion::Result{expected, static_cast<int>(c.removed.size()), std::nullopt}));
    for (const auto& [folder, bytes] : repositories) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), folder) != c.removed.end();
      EXPECT_EQ(fs::exists(root / folder / "blobs" / "3f2a9c"), !removed) << folder;
    }
    EXPECT_TRUE(fs::exists(dir / "outside" / "precious.bin"));
    // is_symlink looks at the link itself, whereas exists would follow it and report on the
    // target, so this proves that the link was left in place.
    EXPECT_TRUE(fs::is_symlink(root / "hub" / "models--eve--shared"));
    EXPECT_TRUE(fs::exists(root / "hub" / ".locks" / "models--alice--shared" / "3f2a9c.lock"));
  }
}

// Only the end of a file name marks an unfinished download: "weights.incomplete.bin" does not
// count, while a hidden file in a subfolder that ends in ".incomplete" does.
TEST(ModelDiskLocatorTest, IncompleteBlobsAndMissingFolders) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  makeFile(root / "models--a--nemotron" / "weights.incomplete.bin", 10);
  makeFile(root / "models--a--parakeet" / "sub" / ".weights.bin.5D3C.incomplete", 10);
  EXPECT_FALSE(ModelDiskLocator::hasIncompleteBlob("nemotron", root));
  EXPECT_TRUE(ModelDiskLocator::hasIncompleteBlob("parakeet", root));

  // A root that does not exist behaves like an empty one: the calls return empty, zero or false.
  // Even an expected size of 0 does not make a model with no bytes count as downloaded.
  const fs::path missing = root / "does-not-exist";
  EXPECT_TRUE(ModelDiskLocator::matchingDirectories("whisper", missing).empty());
  EXPECT_EQ(ModelDiskLocator::sizeBytes("whisper", missing), 0);
  EXPECT_FALSE(ModelDiskLocator::hasIncompleteBlob("whisper", missing));
  EXPECT_FALSE(ModelDownloadChecks::isDownloaded("whisper", 0, missing));
}

TEST(ModelDiskLocatorTest, StoppedSearchReturnsWhatItFoundSoFar) {
  testing::TempDir dir;
  makeFile(dir / "whisper" / "w.bin", 10);
  std::stop_source source;
  // The stop is requested before either call, so a folder that would match and holds 10 bytes
  // still yields an empty list and a size of 0. The return value alone cannot tell a stopped
  // search from one that found nothing.
  source.request_stop();
  EXPECT_TRUE(ModelDiskLocator::matchingDirectories("whisper", dir.path(), source.get_token()).empty());
  EXPECT_EQ(ModelDiskLocator::directorySize(dir / "whisper", source.get_token()), 0);
}

TEST(ModelDownloadChecksTest, HalfOfTheExpectedSizeAndNoUnfinishedDownload) {
  struct Case {
    std::int64_t bytes;
    std::int64_t expected;
    bool downloaded;
  };
  // The threshold is half the expected size, rounded down and inclusive: 3 / 2 gives 1, so 1 byte
  // is enough, and 1'000'001 / 2 gives 500'000. With an expected size of zero or less, at least
  // one byte must be present.
  const Case cases[] = {{499, 1000, false}, {500, 1000, true}, {1, 3, true},
                        {500'000, 1'000'001, true}, {499'999, 1'000'001, false},
                        {1, 0, true}, {0, 0, false}, {0, -5, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(ModelDownloadChecks::meetsExpectedSize(c.bytes, c.expected), c.downloaded)
        << c.bytes << " of " << c.expected;
  }

  testing::TempDir dir;
  makeFile(dir / "model-x" / "a.bin", 900);
  // isDownloaded accepts 900 of 1000 because half is enough, while hasAtLeast compares with the
  // full number given, so 900 passes and 901 fails.
  EXPECT_TRUE(ModelDownloadChecks::isDownloaded("model-x", 1000, dir.path()));
  EXPECT_TRUE(ModelDownloadChecks::hasAtLeast("model-x", 900, dir.path()));
  EXPECT_FALSE(ModelDownloadChecks::hasAtLeast("model-x", 901, dir.path()));
  // The unfinished file is empty, so the size stays at 900. Its presence alone turns both answers
  // to false, even when a single byte is asked for.
  makeFile(dir / "model-x" / "x.incomplete", 0);
  EXPECT_FALSE(ModelDownloadChecks::isDownloaded("model-x", 1, dir.path()));
  EXPECT_FALSE(ModelDownloadChecks::hasAtLeast("model-x", 1, dir.path()));
}

TEST(ModelDeletionTest, RemovesEveryMatchingDirectoryAndCountsIt) {
  testing::TempDir dir;
  makeFile(dir / "models--a--whisper" / "w.bin", 40);
  // This match lies below a folder that does not match, so the search has to descend. The freed
  // bytes add up to 40 + 2 = 42 over two folders.
  makeFile(dir / "b" / "whisper" / "w.bin", 2);
  makeFile(dir / "parakeet" / "p.bin", 1);
  const auto result = ModelDeletion::delete_("whisper", dir.path());
  EXPECT_EQ(result, (ModelDeletion::Result{42, 2, std::nullopt}));
  EXPECT_FALSE(fs::exists(dir / "models--a--whisper"));
  EXPECT_TRUE(fs::exists(dir / "parakeet" / "p.bin"));
  EXPECT_EQ(ModelDeletion::delete_("", dir.path()), ModelDeletion::Result{});
}

// A folder counts as shared when deleting it would also take a folder that another offered key
// owns. "bundle" does, because it holds a whisper repository, while nemotron's two folders belong
// to nemotron alone.
TEST(ModelDeletionTest, SharedFoldersAreFoundByDirectoryNotByName) {
  testing::TempDir dir;
  makeFile(dir / "hub" / "models--acme--whisper" / "w.bin", 4);
  makeFile(dir / "hub" / "models--acme--Qwen3-4B-4bit" / "q.bin", 4);
  makeFile(dir / "hub" / "models--acme--parakeet" / "p.bin", 4);
  makeFile(dir / "nemotron" / "blobs" / "n.bin", 4);
  makeFile(dir / "models--acme--nemotron" / "n.bin", 4);
  makeFile(dir / "bundle" / "models--acme--whisper" / "w.bin", 4);
  // "WHISPER" and the empty string are offered on purpose: another spelling of the same key must
  // not count as another model, and an empty key must not make folders shared.
  const std::vector<std::string> offered = {"whisper", "Qwen3-4B-4bit", "parakeet", "nemotron", "WHISPER", ""};
  const struct {
    const char* key;
    bool shared;
  } cases[] = {
      {"whisper", false},  // its only other spelling is the same key
      {"Qwen3-4B-4bit", false},
      {"bundle", true},    // holds another model's folder
      {"hub", false},      // names no folder at all
      {"acme", false},
      {"blobs", false},
      {"parakeet", false},
      {"nemotron", false},
      {"absent", false},  // nothing on disk
  };
  for (const auto& c : cases) {
    const auto directories = ModelDiskLocator::matchingDirectories(c.key, dir.path());
    EXPECT_EQ(ModelDeletion::sharesFolders(directories, c.key, offered, dir.path()), c.shared) << c.key;
  }
}

// The sum is 10 + 5 + 7 = 22. Hidden files and folders count here, unlike in the search by key,
// and following either link would add 1000.
TEST(ModelStorageTest, DirectorySizeBytesSumsRegularFilesAndFollowsNoLink) {
  testing::TempDir dir;
  const fs::path models = dir / "data" / "kestrova" / "models";
  makeFile(models / "a" / "x.bin", 10);
  makeFile(models / ".hidden" / "y.bin", 5);
  makeFile(models / "b" / "c" / ".z", 7);
  makeFile(dir / "outside" / "big.bin", 1000);
  fs::create_symlink(dir / "outside" / "big.bin", models / "link-to-file");
  fs::create_directory_symlink(dir / "outside", models / "b" / "link-to-folder");

  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  // The value is copied before setenv runs, because a later change to the environment may
  // invalidate the pointer from getenv. The pointer is then used only to tell an unset variable
  // from an empty one.
  const std::string saved = savedXdg ? savedXdg : "";
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  EXPECT_EQ(ModelStorage::directorySizeBytes(), 22);
  // The second value takes effect at once, so the folder is worked out anew on each call. A
  // missing folder has size 0.
  setenv("XDG_DATA_HOME", (dir / "missing").c_str(), 1);
  EXPECT_EQ(ModelStorage::directorySizeBytes(), 0);
  // The environment belongs to the whole process, so later tests would see the changed value. The
  // checks above are EXPECT, which do not return early, so this line is still reached when one
  // fails.
  if (savedXdg) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

TEST(ModelStorageTest, HumanSizeAndFolderLocation) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // Values below 1024, negative ones included, are printed as plain bytes. The unit is chosen
  // before rounding, so 1048575 bytes, just under 1 MB, shows as "1024.0 KB". Sizes beyond 1024 TB
  // stay in TB.
  const Case cases[] = {{0, "0 B"},          {1023, "1023 B"},       {-1, "-1 B"},
                        {1024, "1.0 KB"},    {1536, "1.5 KB"},       {1048575, "1024.0 KB"},
                        {1048576, "1.0 MB"}, {3435973837, "3.2 GB"}, {2251799813685248, "2048.0 TB"}};
  for (const auto& c : cases) EXPECT_EQ(ModelStorage::humanSize(c.bytes), c.text);

  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  const std::string saved = savedXdg ? savedXdg : "";
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(ModelStorage::directory(), fs::path("/data/home/kestrova/models"));
  // A relative XDG_DATA_HOME is ignored in favour of .local/share. The result must be absolute
  // unless HOME is unset, when there may be no absolute base to build on.
  setenv("XDG_DATA_HOME", "relative/path", 1);
  EXPECT_EQ(ModelStorage::directory().filename(), "models");
  EXPECT_TRUE(ModelStorage::directory().is_absolute() || std::getenv("HOME") == nullptr);
  EXPECT_NE(ModelStorage::directory().string().find(".local/share/kestrova/models"), std::string::npos);
  if (savedXdg) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace kestrova
