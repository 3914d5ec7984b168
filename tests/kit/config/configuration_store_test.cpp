#include "kit/config/configuration_store.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using kestrova::testing::readFile;
using kestrova::testing::ScopedLogCapture;
using kestrova::testing::TempDir;
using kestrova::testing::writeFile;

const char* kClampLine = "config.json had out-of-range values; clamping to sane bounds";

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<fs::path> backupsIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("config.json.bak-")) found.push_back(entry.path());
  return found;
}

// Keys sorted ascending in every object of the text, checked on the text itself.
void expectSortedKeys(const json& value, const std::string& text) {
  if (value.is_object()) {
    std::size_t lastPosition = 0;
    for (const auto& [key, element] : value.items()) {
      (void)element;
      const auto position = text.find("\"" + key + "\":", lastPosition);
      ASSERT_NE(position, std::string::npos) << key;
      lastPosition = position;
    }
  }
  for (const auto& element : value) {
    if (element.is_structured()) expectSortedKeys(element, text);
  }
}

TEST(FileConfigurationStore, MissingFileGivesANewConfigurationSilently) {
  TempDir dir;
  ScopedLogCapture log;
  FileConfigurationStore store(dir / "config.json");
  Configuration expected = Configuration::default_();
  expected.speechToText.hyperMode = false;
  expected.speechToText.transcriptProcessing.backend = TranscriptProcessingConfiguration::Backend::localAPI;
  expected.agent.vlmPlanner.backend = VLMPlannerConfiguration::Backend::localAPI;
  EXPECT_EQ(store.load(), expected);
  EXPECT_TRUE(log->records().empty());
  EXPECT_FALSE(store.isBackupPending());
  store.reset();  // nothing to delete: no failure
}

// A new configuration starts with what Linux can run; a stored one keeps what it says, and
// the defaults where it says nothing.
TEST(FileConfigurationStore, OnlyANewConfigurationTakesTheLinuxDefaults) {
  using Rewrite = TranscriptProcessingConfiguration::Backend;
  using Planner = VLMPlannerConfiguration::Backend;
  struct Row {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    bool hyperMode;
    Rewrite rewrite;
    Planner planner;
  };
  const Row rows[] = {
      {"no file yet", std::nullopt, false, Rewrite::localAPI, Planner::localAPI},
      {"a file without the keys", R"({"speechToText":{"enabled":true,"transcriptProcessing":{}},"agent":{}})", true,
       Rewrite::mlx, Planner::mlx},
      {"a file without the sections", "{}", true, Rewrite::mlx, Planner::mlx},
      {"a file that says so",
       R"({"speechToText":{"hyperMode":false,"transcriptProcessing":{"backend":"remoteAPI"}},)"
       R"("agent":{"vlmPlanner":{"backend":"localAPI"}}})",
       false, Rewrite::remoteAPI, Planner::localAPI},
      {"an empty file", "", true, Rewrite::mlx, Planner::mlx},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    if (row.file) writeFile(dir / "config.json", *row.file);
    FileConfigurationStore store(dir / "config.json");
    const Configuration loaded = store.load();
    EXPECT_EQ(loaded.speechToText.hyperMode, row.hyperMode);
    EXPECT_EQ(loaded.speechToText.transcriptProcessing.backend, row.rewrite);
    EXPECT_EQ(loaded.agent.vlmPlanner.backend, row.planner);
  }
  EXPECT_TRUE(SpeechToTextConfiguration::default_().hyperMode);
  EXPECT_EQ(Configuration::default_().speechToText.transcriptProcessing.backend, Rewrite::mlx);
  EXPECT_EQ(Configuration::default_().agent.vlmPlanner.backend, Planner::mlx);
}

TEST(FileConfigurationStore, SavesAtomicallyPrettySortedAndPrivate) {
  TempDir dir;
  const fs::path file = dir / "nested" / "deeper" / "config.json";
  FileConfigurationStore store(file);
  Configuration value;
  value.agent.enabled = true;
  value.windowSearch.userPrompts = {PromptEntry{"a/b", "A", "t", PromptKind::describe, false, "", {}}};
  store.save(value);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{"config.json"});
  const std::string text = readFile(file);
  EXPECT_NE(text.find("\n  \"agent\": {\n"), std::string::npos);
  const json stored = json::parse(text);
  expectSortedKeys(stored, text);
  EXPECT_EQ(store.load(), value);

  // A later save replaces the file whole.
  value.moveEnabled = false;
  store.save(value);
  EXPECT_EQ(FileConfigurationStore(file).load(), value);
  EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{"config.json"});
  store.reset();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(file.parent_path()));
}

TEST(FileConfigurationStore, FailedSavesLeaveNothingBehind) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  writeFile(file, "{\"moveEnabled\":false}");
  FileConfigurationStore store(file);
  Configuration bad;
  bad.minimumWindowSize.width = std::nan("");
  EXPECT_THROW(store.save(bad), NonFiniteNumberError);
  bad = Configuration{};
  bad.windowSearch.autoPickMargin = std::numeric_limits<double>::infinity();
  EXPECT_THROW(store.save(bad), NonFiniteNumberError);
  EXPECT_EQ(readFile(file), "{\"moveEnabled\":false}");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"config.json"});

  // The target is a folder: the rename fails and the temporary file goes.
  const fs::path folderTarget = dir / "taken";
  fs::create_directory(folderTarget);
  writeFile(folderTarget / "inside", "x");
  FileConfigurationStore blocked(folderTarget);
  try {
    blocked.save(Configuration{});
    FAIL();
  } catch (const ConfigurationFileError& error) {
    EXPECT_EQ(error.kind(), ConfigurationFileError::Kind::fileWriteUnknown);
  }
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"config.json", "taken"}));

  // The folder cannot be created because a file stands in its place.
  FileConfigurationStore noFolder(dir / "config.json" / "sub" / "config.json");
  try {
    noFolder.save(Configuration{});
    FAIL();
  } catch (const ConfigurationFileError& error) {
    EXPECT_EQ(error.kind(), ConfigurationFileError::Kind::folderNotCreated);
  }
}

TEST(FileConfigurationStore, ClampsOnLoadWithOneLineAndLeavesTheFile) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  const std::string text = R"({"minimumWindowSize":[10,10]})";
  writeFile(file, text);
  ScopedLogCapture log;
  FileConfigurationStore store(file);
  EXPECT_EQ(store.load().minimumWindowSize, (Size{40, 40}));
  EXPECT_EQ(log->messages("app"), std::vector<std::string>{kClampLine});
  EXPECT_EQ(readFile(file), text);
  EXPECT_FALSE(store.isBackupPending());
  store.save(store.load());
  EXPECT_TRUE(backupsIn(dir.path()).empty());
}

// The load itself keeps a damaged file aside, byte for byte, before anything can lose it:
// a crash, an edit in place or a save.
TEST(FileConfigurationStore, DamagedFilesAreKeptAsideByTheLoadItself) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(Configuration&)> loaded;  // applied to the defaults, then validated
    std::vector<std::string> discarded;
  };
  const std::vector<Case> cases{
      {"not JSON", R"({"moveEnabled": fal)", [](Configuration&) {}, {""}},
      {"top level array", "[]", [](Configuration&) {}, {""}},
      {"wrong type in a section", R"({"moveEnabled":false,"snap":{"gap":"wide"}})",
       [](Configuration& c) { c.moveEnabled = false; }, {"snap.gap"}},
      {"incomplete policy",
       R"({"agent":{"enabled":true,"policy":{"mode":"autoExecuteBenign","confirmation":"never","allowedBundleIDs":["a"]}}})",
       [](Configuration& c) { c.agent.enabled = true; },
       {"agent.policy.allowedBundleIDs", "agent.policy.confirmation", "agent.policy.mode"}},
      {"size as an object", R"({"minimumWindowSize":{"width":300,"height":200},"resizeEnabled":false})",
       [](Configuration& c) { c.resizeEnabled = false; }, {"minimumWindowSize"}},
      {"string maxResults", R"({"windowSearch":{"maxResults":"20"}})", [](Configuration&) {},
       {"windowSearch.maxResults"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "config.json";
    writeFile(file, c.text);
    ::chmod(file.c_str(), 0644);
    ScopedLogCapture log;
    FileConfigurationStore store(file);
    Configuration expected;
    c.loaded(expected);
    const Configuration loaded = store.load();
    EXPECT_EQ(loaded, expected.validated());
    EXPECT_EQ(store.lastDiscardedKeys(), c.discarded);
    EXPECT_FALSE(store.isBackupPending());
    const auto backups = backupsIn(dir.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(store.keptAside(), backups[0]);
    EXPECT_EQ(readFile(backups[0]), c.text);
    EXPECT_EQ(modeOf(backups[0]), 0600u);
    EXPECT_TRUE(log->contains(backups[0].string()));
    EXPECT_EQ(readFile(file), c.text) << "the file itself stays as it was";

    // The same bytes loaded again keep the one copy; an edit of the file in place does
    // not reach it.
    store.load();
    EXPECT_EQ(backupsIn(dir.path()).size(), 1u);
    {
      std::ofstream inPlace(file, std::ios::binary | std::ios::trunc);
      inPlace << "{}";
    }
    EXPECT_EQ(readFile(backups[0]), c.text);

    // A save writes the configuration and makes no second copy.
    store.save(loaded);
    EXPECT_EQ(backupsIn(dir.path()), backups);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(json::parse(readFile(file)).get<Configuration>(), loaded);
  }
}

// Dotfile set-ups keep config.json as a symbolic link into another folder: a save writes
// the link's target (its temporary file beside the target) and leaves the link. A link
// that leads nowhere is replaced by a file, and kept under a name of its own.
TEST(FileConfigurationStore, SavesThroughASymbolicLinkAndReplacesOneThatLeadsNowhere) {
  TempDir dir;
  fs::create_directories(dir / "dotfiles");
  fs::create_directories(dir / "kestrova");
  const fs::path file = dir / "kestrova" / "config.json";
  writeFile(dir / "dotfiles" / "config.json", R"({"moveEnabled":false})");
  fs::create_symlink("../dotfiles/config.json", file);
  FileConfigurationStore store(file);
  Configuration value = store.load();
  EXPECT_FALSE(value.moveEnabled);
  value.resizeEnabled = false;
  store.save(value);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fs::read_symlink(file), "../dotfiles/config.json");
  EXPECT_EQ(json::parse(readFile(dir / "dotfiles" / "config.json")).get<Configuration>(), value);
  EXPECT_EQ(namesIn(dir / "dotfiles"), std::vector<std::string>{"config.json"});
  EXPECT_EQ(namesIn(dir / "kestrova"), std::vector<std::string>{"config.json"});

  fs::remove(dir / "dotfiles" / "config.json");
  ScopedLogCapture log;
  EXPECT_EQ(store.load(), Configuration::default_());
  EXPECT_TRUE(log->contains("config.json is a symbolic link that cannot be resolved; using the defaults"));
  store.save(value);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(json::parse(readFile(file)).get<Configuration>(), value);
  const auto backups = backupsIn(dir / "kestrova");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(fs::read_symlink(backups[0]), "../dotfiles/config.json") << "the link is kept";
  EXPECT_TRUE(log->contains("replacing it with a file (the link is kept as " + backups[0].string() + ")"));
}

// Each damaged file gets a backup of its own, so a second one never overwrites the first.
TEST(FileConfigurationStore, EveryDamagedFileKeepsItsOwnBackup) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  FileConfigurationStore store(file);
  for (const char* text : {"first {", "second {"}) {
    writeFile(file, text);
    store.save(store.load());
  }
  std::vector<std::string> kept;
  for (const auto& backup : backupsIn(dir.path())) kept.push_back(readFile(backup));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first {", "second {"}));
}

TEST(FileConfigurationStore, DefaultLocationFollowsXDGConfigHome) {
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-somewhere", 1);
  EXPECT_EQ(FileConfigurationStore::defaultFileURL(), fs::path("/tmp/xdg-somewhere/kestrova/config.json"));
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    EXPECT_EQ(FileConfigurationStore::defaultFileURL(), fs::path(home) / ".config" / "kestrova" / "config.json");
  }
  if (previous) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
  TempDir dir;
  EXPECT_EQ(FileConfigurationStore(dir / "x.json").fileURL(), dir / "x.json");
}

}  // namespace
}  // namespace kestrova
