/*
 * Checks the dumping of agent turns as image files, which an environment variable switches on.
 * Each test gets its own runtime folder and a fake annotator, and the shared state of AgentVerbose
 * is reset before and after it, because turn numbers and the clearing of old files depend on
 * whether a turn was saved before. Further tests cover the mapping of model points to image pixels
 * and the size of the marks.
 */
#include "kit/agent/agent_verbose.h"

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Sets or, for a null value, unsets a variable and restores the earlier state on destruction.
// Nested objects for one name unwind in reverse order, so each restores what it found. The name is
// kept as a pointer and must outlive the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // empty optional means the variable was unset, which differs from set but empty.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous_) ::setenv(name_, previous_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

struct FakeAnnotator : TurnImageAnnotating {
  bool fail = false;
  std::optional<std::vector<std::uint8_t>> annotate(const std::vector<std::uint8_t>& png,
                                                    const std::vector<AgentVerboseMark>&) override {
    if (fail) return std::nullopt;
    // One extra byte tells the marked image from the raw one by size alone: 2 bytes become 3.
    auto out = png;
    out.push_back(0xFF);
    return out;
  }
};

class AgentVerboseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AgentVerbose::resetForTesting();
    AgentVerbose::setAnnotator(annotator);
  }
  // This runs before the fixture's members are destroyed, so the shared state lets go of the
  // annotator while the runtime folder is still in place.
  void TearDown() override {
    AgentVerbose::setAnnotator(nullptr);
    AgentVerbose::resetForTesting();
  }
  testing::TempDir runtime;
  // The folder must be declared first, because this member reads its path while it is being built.
  ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  std::shared_ptr<FakeAnnotator> annotator = std::make_shared<FakeAnnotator>();
};

TEST_F(AgentVerboseTest, Level) {
  const struct {
    const char* value;
    // Just the exact texts "full" and "2" give level 2. Unset, empty and "0" mean off, and other
    // text, even "FULL" or " 2", gives level 1.
    int level;
  } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"full", 2}, {"2", 2}, {"1", 1}, {"FULL", 1}, {"true", 1}, {" 2", 1}};
  for (const auto& c : cases) {
    ScopedEnv env("KESTROVA_AGENT_VERBOSE", c.value);
    EXPECT_EQ(AgentVerbose::level(), c.level) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(AgentVerboseTest, NothingIsWrittenWhenOffOrEmpty) {
  ScopedEnv off("KESTROVA_AGENT_VERBOSE", "0");
  EXPECT_FALSE(AgentVerbose::saveTurn({1, 2, 3}, {}));
  EXPECT_FALSE(fs::exists(AgentVerbose::dumpDir()));
  ScopedEnv on("KESTROVA_AGENT_VERBOSE", "1");
  EXPECT_FALSE(AgentVerbose::saveTurn({}, {}));
  const auto first = AgentVerbose::saveTurn({1}, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(fs::path(first->raw).filename(), "turn-001.png");  // the empty call did not count
}

TEST_F(AgentVerboseTest, FirstTurnClearsOnlyOldTurnFilesAndNumbersFromOne) {
  ScopedEnv on("KESTROVA_AGENT_VERBOSE", "full");
  const fs::path folder = AgentVerbose::dumpDir();
  EXPECT_EQ(folder, runtime.path() / "kestrova-agent-turns");
  // The folder exists beforehand with leftovers, as after an earlier run, so that the first save
  // has something to clear.
  fs::create_directory(folder);
  testing::writeFile(folder / "turn-007.png", "old");
  testing::writeFile(folder / "turn-008-marked.png", "old");
  testing::writeFile(folder / "notes.txt", "keep");
  testing::writeFile(runtime.path() / "target.png", "keep");
  // The link has the name of a turn file but is not a regular file, so neither it nor its target
  // may be touched.
  fs::create_symlink(runtime.path() / "target.png", folder / "turn-009.png");

  const auto first = AgentVerbose::saveTurn({1, 2}, {{{10, 10}, "a"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(fs::path(first->raw).filename(), "turn-001.png");
  ASSERT_TRUE(first->marked);
  EXPECT_EQ(fs::path(*first->marked).filename(), "turn-001-marked.png");
  EXPECT_FALSE(fs::exists(folder / "turn-007.png"));
  EXPECT_FALSE(fs::exists(folder / "turn-008-marked.png"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_TRUE(fs::is_symlink(folder / "turn-009.png"));
  EXPECT_EQ(testing::readFile(runtime.path() / "target.png"), "keep");

  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The folder was created above with ordinary permissions, so this shows that saving narrows an
  // existing folder too. The mask drops the file type bits.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first->raw.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::readFile(*first->marked).size(), 3u);

  // A failed annotation costs just the marked image; the raw one is still saved and takes the next
  // number.
  annotator->fail = true;
  const auto second = AgentVerbose::saveTurn({1, 2}, {{{10, 10}, "a"}});
  ASSERT_TRUE(second);
  EXPECT_EQ(fs::path(second->raw).filename(), "turn-002.png");
  EXPECT_FALSE(second->marked);
  EXPECT_TRUE(fs::exists(folder / "turn-001.png"));  // later turns add, never clear
}

TEST_F(AgentVerboseTest, ALinkedFolderIsNeverWrittenInto) {
  ScopedEnv on("KESTROVA_AGENT_VERBOSE", "1");
  testing::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), AgentVerbose::dumpDir());
  // This is the name the first turn would take, so writing through the link would overwrite this
  // text. Saving must still succeed.
  testing::writeFile(elsewhere.path() / "turn-001.png", "victim");
  ASSERT_TRUE(AgentVerbose::saveTurn({1, 2, 3}, {}));
  EXPECT_EQ(testing::readFile(elsewhere.path() / "turn-001.png"), "victim");
}

TEST_F(AgentVerboseTest, MapsModelPointsToImagePixels) {
  const Size image{2000, 1500};
  AgentVerbose::setActiveSpace(ModelCoordinateSpace::downsampledPixels({1000, 1000}));
  // Each axis scales by itself: 500 * 2000 / 1000 = 1000 and 500 * 1500 / 1000 = 750.
  EXPECT_EQ(AgentVerbose::mapToImage({500, 500}, image), (Point{1000, 750}));
  AgentVerbose::setActiveSpace(ModelCoordinateSpace::normalizedUnit());
  EXPECT_EQ(AgentVerbose::mapToImage({0.25, 0.5}, image), (Point{500, 750}));
  // A zero width gives no usable scale, so x passes unchanged while y is still scaled to 750.
  AgentVerbose::setActiveSpace(ModelCoordinateSpace::downsampledPixels({0, 1000}));
  EXPECT_EQ(AgentVerbose::mapToImage({500, 500}, image), (Point{500, 750}));
  AgentVerbose::setActiveSpace(ModelCoordinateSpace::imagePixels());
  EXPECT_EQ(AgentVerbose::mapToImage({3, 4}, image), (Point{3, 4}));
}

TEST_F(AgentVerboseTest, MarkSizesFollowTheImageWidth) {
  EXPECT_EQ(AgentVerbose::lineWidth(1600), 4);
  EXPECT_EQ(AgentVerbose::circleRadius(1600), 20);
  // Plain scaling down from 1600 would give 0.8 and 4 here; the larger 2 and 8 keep marks visible
  // on a small image.
  EXPECT_EQ(AgentVerbose::lineWidth(320), 2);
  EXPECT_EQ(AgentVerbose::circleRadius(320), 8);
}

}  // namespace
}  // namespace kestrova
