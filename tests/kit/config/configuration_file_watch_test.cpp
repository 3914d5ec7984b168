// The follower of config.json over a fake watch and the manual run loop: one read once a
// write is complete and the writes have been quiet a moment, what it watches for a link
// and a folder that does not exist yet, and nothing after it stops.
#include "kit/config/configuration_file_watch.h"

#include <gtest/gtest.h>

#include "fake_file_change_watch.h"
#include "kit/support/main_executor.h"
#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Change = FileChangeWatching::Change;
using testing::TempDir;
using testing::writeFile;
using namespace std::chrono_literals;

struct Follower {
  explicit Follower(fs::path file) {
    follower = ConfigurationFileFollower::make(watch, loop, std::move(file), [this] { ++reads; });
  }
  std::shared_ptr<testing::FakeFileChangeWatch> watch = std::make_shared<testing::FakeFileChangeWatch>();
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::shared_ptr<ConfigurationFileFollower> follower;
  int reads = 0;
};

TEST(ConfigurationFileFollower, ReadsOnceAWriteIsCompleteAndQuiet) {
  const auto settle = ConfigurationFileFollower::kSettle;
  struct Row {
    const char* name;
    std::vector<std::pair<Change, Duration>> reports;  // each after the time given
    Duration readAfter;                                // from the first report; 0: no read
  };
  const Row rows[] = {
      {"one write", {{Change::written, 0ms}}, settle},
      {"a write still going on is not a complete one", {{Change::writing, 0ms}, {Change::writing, 100ms}}, 0ms},
      {"a burst is read once, after its last report",
       {{Change::written, 0ms}, {Change::written, 50ms}, {Change::writing, 50ms}}, 100ms + settle},
      {"the write that follows a complete one moves the read back",
       {{Change::written, 0ms}, {Change::writing, settle - 10ms}, {Change::written, 10ms}}, settle + settle},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    Follower f(dir / "config.json");
    f.follower->follow();
    Duration at = 0ms;
    for (const auto& [change, after] : row.reports) {
      f.loop->runFor(after);
      at += after;
      f.watch->report(change);
      f.loop->runUntilIdle();
    }
    EXPECT_EQ(f.reads, 0) << "not while the writes go on";
    if (row.readAfter == 0ms) {
      f.loop->runFor(10 * settle);
      EXPECT_EQ(f.reads, 0);
      continue;
    }
    f.loop->runFor(row.readAfter - at - 1ms);
    EXPECT_EQ(f.reads, 0);
    f.loop->runFor(1ms);
    EXPECT_EQ(f.reads, 1);
    f.loop->runFor(10 * settle);
    EXPECT_EQ(f.reads, 1);
  }
}

// config.json as a symbolic link: its own folder and the folder of the file it leads to
// are watched, and a link led elsewhere is followed there. (A folder that does not exist
// yet is the watch's to follow.)
TEST(ConfigurationFileFollower, WatchesTheLinkAndWhereItLeads) {
  TempDir dir;
  const fs::path file = dir / "kestrova" / "config.json";
  Follower f(file);
  f.follower->follow();
  EXPECT_EQ(f.follower->watched(), std::vector<fs::path>{file}) << "no folder yet";
  fs::create_directories(dir / "kestrova");
  f.follower->follow();
  EXPECT_EQ(f.watch->asked.size(), 1u) << "the same files are not watched anew";

  fs::create_directories(dir / "dotfiles");
  writeFile(dir / "dotfiles" / "a.json", "{}");
  writeFile(dir / "dotfiles" / "b.json", "{}");
  fs::create_symlink(dir / "dotfiles" / "a.json", file.string() + ".new");
  fs::rename(file.string() + ".new", file);
  // The link is replaced by a rename onto config.json: a complete write, and after the
  // read the follower watches where the link leads.
  f.watch->report(Change::written);
  f.loop->runFor(ConfigurationFileFollower::kSettle);
  EXPECT_EQ(f.reads, 1);
  EXPECT_EQ(f.follower->watched(), (std::vector<fs::path>{file, fs::canonical(dir / "dotfiles" / "a.json")}));
  fs::remove(file);
  fs::create_symlink(dir / "dotfiles" / "b.json", file);
  f.follower->follow();
  EXPECT_EQ(f.follower->watched(), (std::vector<fs::path>{file, fs::canonical(dir / "dotfiles" / "b.json")}));
}

TEST(ConfigurationFileFollower, NothingIsReadAfterItStops) {
  TempDir dir;
  Follower f(dir / "config.json");
  f.follower->follow();
  f.watch->report(Change::written);
  f.loop->runUntilIdle();
  f.follower->stop();
  f.watch->report(Change::written);
  f.loop->runFor(10 * ConfigurationFileFollower::kSettle);
  EXPECT_EQ(f.reads, 0);
  EXPECT_TRUE(f.watch->current.expired()) << "the watch ended";
  f.follower->follow();
  EXPECT_TRUE(f.follower->watched().empty());
}

}  // namespace
}  // namespace kestrova
