// The inotify watch on real folders: what each way of saving a file reports, that other
// files in the folders pass unreported, and that a dropped watch reports nothing more.
// Each check ends on a report it waits for; inotify keeps the order of events, so what
// was written before that report and not reported was passed over.
#include "platform/xdg/inotify_file_watch.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>

#include "test_support.h"

namespace kestrova::xdg {
namespace {

namespace fs = std::filesystem;
using Change = FileChangeWatching::Change;
using testing::TempDir;
using testing::writeFile;

class Reports {
 public:
  FileChangeWatching::Handler handler() {
    return [this](Change change) {
      std::lock_guard lock(mutex_);
      changes_.push_back(change);
      arrived_.notify_all();
    };
  }
  // Waits (bounded) until `count` reports have come; all of them.
  std::vector<Change> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return changes_.size() >= count; });
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Change> changes_;
};

// The last report of a way of saving.
Change lastOf(const std::vector<Change>& changes) { return changes.empty() ? Change::writing : changes.back(); }

// Waits for the reports that follow the first `seen`, until one ends the write: the writes
// may come in reports of their own before the one that ends them. Checks that it came and
// moves `seen` past it.
void expectCompleteWrite(Reports& reports, std::size_t& seen) {
  auto changes = reports.waitFor(seen + 1);
  for (int more = 0; more < 8 && changes.size() > seen && lastOf(changes) == Change::writing; ++more) {
    changes = reports.waitFor(changes.size() + 1);
  }
  ASSERT_GT(changes.size(), seen);
  EXPECT_EQ(lastOf(changes), Change::written);
  seen = changes.size();
}

TEST(InotifyFileWatch, EachWayOfSavingEndsInACompleteWriteAndOtherFilesPassUnreported) {
  TempDir dir;
  fs::create_directories(dir / "kestrova");
  fs::create_directories(dir / "dotfiles");
  const fs::path file = dir / "kestrova" / "config.json";
  const fs::path target = dir / "dotfiles" / "kestrova.json";
  writeFile(target, "{}");
  fs::create_symlink(target, file);
  InotifyFileWatch watching;
  // Each way of saving under a watch of its own: one save's events may come in two reads
  // (the file made, then closed), each reported, and a late one must not count for the next.
  const auto watched = [&](Reports& reports) { return watching.watch({file, fs::canonical(target)}, reports.handler()); };

  const struct {
    const char* name;
    std::function<void()> save;
  } ways[] = {
      {"in place, through the link", [&] {
         std::ofstream out(file, std::ios::trunc);
         out << R"({"snap": {"gap": 9}})";
       }},
      {"a temporary file renamed onto the target", [&] {
         writeFile(dir / "dotfiles" / ".kestrova.json.swp", "swap");  // another name: passed over
         writeFile(dir / "dotfiles" / "sedAbC123", "{}");
         fs::rename(dir / "dotfiles" / "sedAbC123", target);
       }},
      {"the old file moved away and a new one written", [&] {
         fs::rename(target, dir / "dotfiles" / "kestrova.json~");
         writeFile(target, "{}");
       }},
      {"the link itself replaced", [&] {
         fs::create_symlink(target, dir / "kestrova" / "config.json.new");
         fs::rename(dir / "kestrova" / "config.json.new", file);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Reports reports;
    auto watch = watched(reports);
    ASSERT_TRUE(watch);
    way.save();
    std::size_t seen = 0;
    expectCompleteWrite(reports, seen);
  }
  // Other files in the watched folders are never reported: only the rename that follows
  // them is, in one report.
  Reports reports;
  auto watch = watched(reports);
  ASSERT_TRUE(watch);
  const std::size_t seen = 0;
  writeFile(dir / "kestrova" / "preferences.json", "{}");
  writeFile(dir / "dotfiles" / "other.json", "{}");
  fs::rename(dir / "dotfiles" / "other.json", target);
  const auto changes = reports.waitFor(seen + 1);
  EXPECT_EQ(changes, [&] {
    auto expected = changes;
    expected.resize(seen);
    expected.push_back(Change::written);
    return expected;
  }());

  watch.reset();
  writeFile(target, R"({"moveEnabled": false})");
  EXPECT_EQ(reports.waitFor(0).size(), seen + 1) << "dropped before that write";
}

// A folder that is not there yet, or is removed or moved away, is watched through the
// nearest folder above it; once it is there (made, or moved in with config.json inside),
// that is reported, and the file in it is followed again.
TEST(InotifyFileWatch, AFolderIsFollowedAgainOnceItIsThere) {
  TempDir dir;
  const fs::path file = dir / "config" / "kestrova" / "config.json";
  InotifyFileWatch watching;
  Reports reports;
  auto watch = watching.watch({file}, reports.handler());
  ASSERT_TRUE(watch) << "watched through the folder above it";

  std::size_t seen = 0;
  // Each step ends in a report of a complete write.
  const auto step = [&](const char* name, const std::function<void()>& make) {
    SCOPED_TRACE(name);
    make();
    expectCompleteWrite(reports, seen);
  };
  step("both folders made", [&] { fs::create_directories(file.parent_path()); });
  step("the file written", [&] { writeFile(file, "{}"); });
  step("the folder removed", [&] { fs::remove_all(file.parent_path()); });
  step("restored from a copy, the file inside", [&] {
    fs::create_directories(dir / "saved" / "kestrova");
    writeFile(dir / "saved" / "kestrova" / "config.json", "{}");
    fs::rename(dir / "saved" / "kestrova", file.parent_path());
  });
  step("the file written again", [&] { writeFile(file, R"({"moveEnabled": false})"); });
  step("moved away with its parent", [&] { fs::rename(dir / "config", dir / "old"); });
  step("made again by a save", [&] {
    fs::create_directories(file.parent_path());
    writeFile(dir / "config" / "kestrova" / ".config.json.tmp", "{}");
    fs::rename(dir / "config" / "kestrova" / ".config.json.tmp", file);
  });
  step("written there", [&] { writeFile(file, R"({"snap": {"gap": 2}})"); });
}

// The masks of this process's inotify watches on `folder`, as the kernel keeps them.
std::vector<std::uint32_t> watchMasksOn(const fs::path& folder) {
  std::vector<std::uint32_t> masks;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return masks;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(fd.path(), error) != "anon_inode:inotify") continue;
    std::ifstream fdinfo("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(fdinfo, line);) {
      unsigned wd = 0, mask = 0;
      unsigned long inode = 0;
      unsigned device = 0;
      if (std::sscanf(line.c_str(), "inotify wd:%x ino:%lx sdev:%x mask:%x", &wd, &inode, &device, &mask) == 4 &&
          inode == info.st_ino) {
        masks.push_back(mask);
      }
    }
  }
  return masks;
}

// ~/.config sees files of many programs come and go: while the settings folder is there,
// the folder above it is watched for its own removal or move alone, so that those files
// never wake the watch; for what comes in it only while the settings folder is missing,
// or is a link that may be replaced.
TEST(InotifyFileWatch, TheFolderAboveIsWatchedForItsEntriesOnlyWhileTheFolderIsMissing) {
  constexpr std::uint32_t kEntries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE;
  TempDir dir;
  const fs::path above = dir / "config";
  const fs::path file = above / "kestrova" / "config.json";
  fs::create_directories(above);
  InotifyFileWatch watching;
  Reports reports;
  auto watch = watching.watch({file}, reports.handler());
  ASSERT_TRUE(watch);
  const auto entriesWatched = [&] {
    const auto masks = watchMasksOn(above);
    EXPECT_EQ(masks.size(), 1u) << "one watch on the folder above";
    return !masks.empty() && (masks[0] & kEntries) != 0;
  };
  const auto ownEndWatched = [&] {
    const auto masks = watchMasksOn(above);
    return masks.size() == 1 && (masks[0] & (IN_DELETE_SELF | IN_MOVE_SELF)) == (IN_DELETE_SELF | IN_MOVE_SELF);
  };
  EXPECT_TRUE(entriesWatched()) << "the folder is missing";

  std::size_t seen = 0;
  fs::create_directories(file.parent_path());
  expectCompleteWrite(reports, seen);
  EXPECT_FALSE(entriesWatched()) << "the folder is there";
  EXPECT_TRUE(ownEndWatched());
  EXPECT_TRUE(watchMasksOn(dir.path()).empty()) << "nothing higher up";

  fs::remove_all(file.parent_path());
  expectCompleteWrite(reports, seen);
  EXPECT_TRUE(entriesWatched()) << "removed: waited for";

  fs::create_directories(dir / "dotfiles" / "kestrova");
  fs::create_directory_symlink(dir / "dotfiles" / "kestrova", file.parent_path());
  expectCompleteWrite(reports, seen);
  EXPECT_TRUE(entriesWatched()) << "a link for a folder: its replacement is seen there";
  fs::create_directories(dir / "dotfiles2" / "kestrova");
  fs::create_directory_symlink(dir / "dotfiles2" / "kestrova", above / "kestrova.new");
  fs::rename(above / "kestrova.new", file.parent_path());
  expectCompleteWrite(reports, seen);
}

}  // namespace
}  // namespace kestrova::xdg
