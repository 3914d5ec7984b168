/*
 * Checks how a store of preferences in a JSON file treats a file it cannot read and text it cannot
 * save. An unreadable file counts as empty, and the next write sets it aside under a backup name
 * before putting a new file in its place. Refused text leaves the file's bytes as they were. One
 * store object stays in use while the test swaps the file beneath it, so reads have to follow what
 * is on disk.
 */
#include "kit/support/preferences_store.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScopedLogCapture;
using testing::TempDir;
using testing::writeFile;

// Goes by file name alone, so a link that leads nowhere is found as well. Directory order is
// unspecified, hence the sort.
std::vector<fs::path> backupsIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("preferences.json.bak-")) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

// A damaged file, then one that cannot be opened (a link that leads nowhere; the tests
// may run as root, who can open any plain file): each reads as empty and is kept under
// its own name by the next write, which then replaces it.
TEST(PreferencesStore, EachFileThatCouldNotBeReadIsKeptUnderItsOwnName) {
  TempDir dir;
  const fs::path file = dir / "preferences.json";
  PreferencesStore store(file);
  ScopedLogCapture log;

  // The text breaks off inside the word true, so it does not parse.
  writeFile(file, "{\"hasOnboarded\": tr");
  EXPECT_FALSE(store.contains("hasOnboarded"));
  EXPECT_TRUE(store.setBoolean("first", true));

  // The regular file has to go first, since a link cannot be created at a path that exists.
  fs::remove(file);
  fs::create_symlink("nowhere.json", file);
  EXPECT_FALSE(store.contains("first")) << "a file that cannot be opened reads as empty";
  EXPECT_TRUE(store.remove("absent")) << "even a change to nothing replaces it";

  // symlink_status looks at the entry itself; status would follow a link. A regular file here
  // shows that the write replaced the link instead of writing through it.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_FALSE(store.contains("first"));
  const auto backups = backupsIn(dir.path());
  ASSERT_EQ(backups.size(), 2u);
  // The two backups are told apart by kind, not by position, so the test does not depend on how
  // their names sort.
  const auto damaged = std::find_if(backups.begin(), backups.end(), [](const fs::path& p) { return !fs::is_symlink(p); });
  const auto link = std::find_if(backups.begin(), backups.end(), [](const fs::path& p) { return fs::is_symlink(p); });
  ASSERT_NE(damaged, backups.end());
  ASSERT_NE(link, backups.end());
  EXPECT_EQ(readFile(*damaged), "{\"hasOnboarded\": tr");
  EXPECT_EQ(fs::read_symlink(*link), "nowhere.json");
  EXPECT_TRUE(log->contains("held no JSON object; kept it as " + damaged->string()));
  EXPECT_TRUE(log->contains("could not be read; kept it as " + link->string()));

  // A readable file is never kept aside again.
  EXPECT_TRUE(store.setBoolean("second", true));
  EXPECT_EQ(backupsIn(dir.path()).size(), 2u);
}

TEST(PreferencesStore, TextThatIsNotUTF8IsRefusedAndTheFileStaysAsItWas) {
  TempDir dir;
  const fs::path file = dir / "preferences.json";
  PreferencesStore store(file);
  ASSERT_TRUE(store.setString("name", "Zoë"));
  const std::string before = readFile(file);
  // In UTF-8, \xe9 opens a sequence that never continues, \xe2\x82 is two bytes of a three-byte
  // character, and \xff cannot occur at all.
  const struct {
    const char* name;
    std::string key;
    std::string value;
  } cases[] = {
      {"value", "name", "caf\xe9"},
      {"truncated value", "name", "\xe2\x82"},
      {"key", "k\xff", "fine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so that a message from an earlier one cannot satisfy the
    // check.
    ScopedLogCapture log;
    EXPECT_FALSE(store.setString(c.key, c.value));
    EXPECT_TRUE(log->contains("is not valid UTF-8; not saved"));
    EXPECT_EQ(readFile(file), before);
  }
  // The value is harmless here, so the refusal rests on the key alone.
  EXPECT_FALSE(store.setBoolean("k\xff", true));
  EXPECT_EQ(store.string("name"), "Zoë");
}

}  // namespace
}  // namespace kestrova
