#include "kit/config/configuration_store.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
// What a file leaves out is what a new configuration here has: a file written by hand with
// one section does not turn Hyper Mode on, nor sends rewrites and plans to models that do
// not run here.
TEST(FileConfigurationStore, WhatAFileLeavesOutTakesTheLinuxDefaults) {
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
      {"a file without the keys", R"({"speechToText":{"enabled":true,"transcriptProcessing":{}},"agent":{}})", false,
       Rewrite::localAPI, Planner::localAPI},
      {"a file with only window search", R"({"windowSearch":{"enabled":true}})", false, Rewrite::localAPI,
       Planner::localAPI},
      {"a file without the sections", "{}", false, Rewrite::localAPI, Planner::localAPI},
      {"a file that says so",
       R"({"speechToText":{"hyperMode":false,"transcriptProcessing":{"backend":"remoteAPI"}},)"
       R"("agent":{"vlmPlanner":{"backend":"localAPI"}}})",
       false, Rewrite::remoteAPI, Planner::localAPI},
      {"an empty file", "", false, Rewrite::localAPI, Planner::localAPI},
      {"a file that does not read", "{\"moveEnabled\": fal", false, Rewrite::localAPI, Planner::localAPI},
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

// Each value brought into range is named, with what the file holds and what is used for
// numbers, switches and lists of numbers, in one log line and in the read report; the file
// keeps what it says until the next save.
TEST(FileConfigurationStore, ClampsOnLoadNamingEachValueAndLeavesTheFile) {
  struct Row {
    const char* text;
    std::vector<AdjustedSetting> adjusted;
  };
  const Row rows[] = {
      {R"({"minimumWindowSize":[-50,-20]})", {{"minimumWindowSize", "[-50, -20]", "[40, 40]"}}},
      {R"({"minimumWindowSize":[10,10],"snap":{"gap":300.5}})",
       {{"minimumWindowSize", "[10, 10]", "[40, 40]"}, {"snap.gap", "300.5", "200"}}},
      {R"({"windowSearch":{"pickerLimit":20,"maxResults":20,"captureScale":0.01}})",
       {{"windowSearch.captureScale", "0.01", "0.1"}, {"windowSearch.pickerLimit", "20", "12"}}},
      // Text is the user's: named, not repeated.
      {R"({"windowSearch":{"describeSystemPrompt":"  "}})", {{"windowSearch.describeSystemPrompt", {}, {}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    TempDir dir;
    const fs::path file = dir / "config.json";
    writeFile(file, row.text);
    ScopedLogCapture log;
    FileConfigurationStore store(file);
    const Configuration loaded = store.load();
    EXPECT_TRUE(loaded.isValid());
    EXPECT_EQ(store.lastReadReport().adjusted, row.adjusted);
    std::string named;
    for (const auto& setting : row.adjusted) named += (named.empty() ? "" : ", ") + setting.description();
    std::vector<std::string> lines;  // of the file: a first use of a catalog may log of its own
    for (const auto& message : log->messages("app")) {
      if (message.starts_with("config.json")) lines.push_back(message);
    }
    EXPECT_EQ(lines, std::vector<std::string>{std::string(kClampLine) + ": " + named});
    EXPECT_EQ(readFile(file), row.text);
    EXPECT_FALSE(store.isBackupPending());
    EXPECT_FALSE(store.lastReadReport().keptAside) << "a value out of range is shown, not kept aside";
    store.save(loaded);
    EXPECT_TRUE(backupsIn(dir.path()).empty());
  }
  EXPECT_EQ((AdjustedSetting{"minimumWindowSize", "[-50, -20]", "[40, 40]"}).description(),
            "minimumWindowSize [-50, -20] \u2192 [40, 40]");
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
    Configuration expected = Configuration::newOnThisDesktop();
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

    // A save builds on the file as it is now (the edit in place) and makes no second copy.
    Configuration changed = loaded;
    changed.snap.gap = 7;
    store.save(changed);
    EXPECT_EQ(backupsIn(dir.path()), backups);
    EXPECT_EQ(modeOf(file), 0644u) << "the mode of the file it replaced";
    Configuration expectedNow = Configuration::newOnThisDesktop();
    expectedNow.snap.gap = 7;
    EXPECT_EQ(json::parse(readFile(file)).get<Configuration>(), expectedNow.validated());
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
  EXPECT_EQ(store.load(), Configuration::newOnThisDesktop());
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

// Replaces the file the way an editor that saves by rename does: a new file in the
// folder, renamed onto the name.
void writeByRename(const fs::path& file, const std::string& text) {
  const fs::path temporary = file.parent_path() / ".edit.tmp";
  writeFile(temporary, text);
  fs::rename(temporary, file);
}

// Writes into the file that is there, as an editor that truncates does.
void writeInPlace(const fs::path& file, const std::string& text) {
  std::ofstream inPlace(file, std::ios::binary | std::ios::trunc);
  inPlace << text;
}

// The file's JSON with one member changed, as a person edits it.
std::string edited(const fs::path& file, const std::function<void(json&)>& edit) {
  json document = json::parse(readFile(file));
  edit(document);
  return document.dump(2);
}

// A store whose file it has loaded and saved once: it knows what the file holds.
struct SavedFile {
  SavedFile() { store.save(first); }
  TempDir dir;
  fs::path file = dir / "config.json";
  FileConfigurationStore store{file};
  Configuration first = store.load();
};

// What the store writes is never taken for a change; what anyone else writes, in place or
// by rename, is read once, as at start.
TEST(FileConfigurationStore, AChangeMadeOutsideIsReadOnceAndItsOwnSavesNever) {
  {
    TempDir dir;
    writeFile(dir / "config.json", "{}");
    EXPECT_EQ(FileConfigurationStore(dir / "config.json").readChange(Configuration::default_()), std::nullopt)
        << "nothing read or written yet";
  }
  SavedFile saved;
  auto& [dir, file, store, inUse] = saved;
  EXPECT_EQ(store.readChange(inUse), std::nullopt);

  const struct {
    const char* name;
    std::function<void(const fs::path&, const std::string&)> write;
  } ways[] = {{"in place", writeInPlace}, {"by rename", writeByRename}};
  std::int64_t limit = 7;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    limit -= 2;
    way.write(file, edited(file, [&](json& j) { j["windowSearch"]["pickerLimit"] = limit; }));
    const auto change = store.readChange(inUse);
    ASSERT_TRUE(change);
    ASSERT_TRUE(change->configuration);
    EXPECT_EQ(change->configuration->windowSearch.pickerLimit, limit);
    EXPECT_TRUE(change->report.isClean());
    inUse = *change->configuration;
    EXPECT_EQ(store.readChange(inUse), std::nullopt) << "read once";
    // The same bytes written again are no change.
    way.write(file, readFile(file));
    EXPECT_EQ(store.readChange(inUse), std::nullopt);
  }
  EXPECT_TRUE(backupsIn(dir.path()).empty());
}

// The issue's case: a hand edit the program has not read yet, then a change in the tray.
// The save writes the tray's change over the file as the user left it, and hands the
// result back once, so that the program runs on what the file holds.
TEST(FileConfigurationStore, ASaveBuildsOnAChangeItHasNotReadYet) {
  struct Row {
    const char* name;
    std::function<void(json&)> handEdit;
    std::function<void(Configuration&)> programChange;
    std::function<void(Configuration&)> expected;  // over what the file held first
  };
  const Row rows[] = {
      {"different settings",
       [](json& j) {
         j["windowSearch"]["pickerLimit"] = 3;
         j["snap"]["gap"] = 9;
       },
       [](Configuration& c) { c.resizeAnchor = Anchor::nearestCorner; },
       [](Configuration& c) {
         c.windowSearch.pickerLimit = 3;
         c.snap.gap = 9;
         c.resizeAnchor = Anchor::nearestCorner;
       }},
      {"the same setting: the later change, the program's, wins", [](json& j) { j["snap"]["gap"] = 9; },
       [](Configuration& c) { c.snap.gap = 4; }, [](Configuration& c) { c.snap.gap = 4; }},
      {"a list is one setting", [](json& j) { j["windowSearch"]["sensitiveBundleDenylist"] = {"a", "b"}; },
       [](Configuration& c) { c.windowSearch.sensitiveBundleDenylist = {"c"}; },
       [](Configuration& c) { c.windowSearch.sensitiveBundleDenylist = {"c"}; }},
      {"the program changed nothing (a save of what runs)", [](json& j) { j["moveEnabled"] = false; },
       [](Configuration&) {}, [](Configuration& c) { c.moveEnabled = false; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SavedFile saved;
    auto& [dir, file, store, first] = saved;
    writeByRename(file, edited(file, row.handEdit));

    Configuration tray = first;
    row.programChange(tray);
    store.save(tray);
    Configuration expected = first;
    row.expected(expected);
    EXPECT_EQ(json::parse(readFile(file)).get<Configuration>(), expected);
    const auto found = store.takeChangeFoundBySave();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->configuration, expected);
    EXPECT_TRUE(found->report.isClean());
    EXPECT_EQ(store.takeChangeFoundBySave(), std::nullopt) << "handed back once";
    EXPECT_EQ(store.readChange(expected), std::nullopt) << "the save's own write";
  }
}

// A change the program could not save (a full disk, say) stays in use when the file is
// changed by hand meanwhile: the hand edit is laid under it, not over it.
TEST(FileConfigurationStore, UnsavedChangesOfTheProgramStayWhenTheFileChanges) {
  SavedFile saved;
  auto& [dir, file, store, first] = saved;
  Configuration inUse = first;
  inUse.moveEnabled = false;  // never reached the file
  writeInPlace(file, edited(file, [](json& j) { j["snap"]["gap"] = 9; }));
  const auto change = store.readChange(inUse);
  ASSERT_TRUE(change && change->configuration);
  EXPECT_FALSE(change->configuration->moveEnabled);
  EXPECT_EQ(change->configuration->snap.gap, 9);
  // The next save writes both.
  store.save(*change->configuration);
  const auto written = json::parse(readFile(file)).get<Configuration>();
  EXPECT_FALSE(written.moveEnabled);
  EXPECT_EQ(written.snap.gap, 9);
}

// A change that cannot be read at all (half written, emptied, not an object) resets
// nothing: the settings in use stay, and the report says so. The next save keeps those
// bytes aside before it replaces them, whether or not the change was read before.
TEST(FileConfigurationStore, AChangeThatCannotBeReadLeavesTheSettingsInUse) {
  for (const bool readFirst : {true, false}) {
    for (const std::string broken : {R"({"moveEnabled": fal)", "", "[]"}) {
      SCOPED_TRACE(broken + (readFirst ? " (read before the save)" : " (found by the save)"));
      SavedFile saved;
      auto& [dir, file, store, inUse] = saved;
      writeInPlace(file, broken);

      if (readFirst) {
        ScopedLogCapture log;
        const auto change = store.readChange(inUse);
        ASSERT_TRUE(change);
        EXPECT_EQ(change->configuration, std::nullopt);
        EXPECT_TRUE(change->report.wholeFileUnread());
        EXPECT_TRUE(change->report.whileRunning);
        EXPECT_EQ(change->report.keptAside, std::nullopt);
        EXPECT_TRUE(log->contains("config.json was changed but could not be read; the settings in use stay"));
        EXPECT_EQ(store.readChange(inUse), std::nullopt) << "told once";
        EXPECT_TRUE(backupsIn(dir.path()).empty()) << "no copy until a save would replace it";
      }
      Configuration tray = inUse;
      tray.moveEnabled = false;
      store.save(tray);
      EXPECT_EQ(json::parse(readFile(file)).get<Configuration>(), tray);
      const auto backups = backupsIn(dir.path());
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(readFile(backups[0]), broken);
      const auto found = store.takeChangeFoundBySave();
      if (readFirst) {
        EXPECT_EQ(found, std::nullopt);
      } else {
        ASSERT_TRUE(found);
        EXPECT_EQ(found->configuration, std::nullopt);
        EXPECT_TRUE(found->report.wholeFileUnread());
        EXPECT_EQ(found->report.keptAside, backups[0]);
      }
    }
  }
}

// A change with a value of the wrong kind is read as at start: that value alone takes its
// default, the file is kept aside at once, and the report names both the value and the
// copy; a value out of range is named with what is used.
TEST(FileConfigurationStore, AWrongValueInAChangeCostsOnlyItselfAndIsKeptAside) {
  SavedFile saved;
  auto& [dir, file, store, inUse] = saved;
  const std::string text = R"({"moveEnabled":false,"snap":{"gap":"wide"},"minimumWindowSize":[-50,-20]})";
  writeByRename(file, text);
  const auto change = store.readChange(inUse);
  ASSERT_TRUE(change && change->configuration);
  EXPECT_FALSE(change->configuration->moveEnabled);
  EXPECT_EQ(change->configuration->snap.gap, SnapConfiguration::default_().gap);
  EXPECT_EQ(change->configuration->minimumWindowSize, (Size{40, 40}));
  EXPECT_EQ(change->report.discardedKeys, std::vector<std::string>{"snap.gap"});
  EXPECT_EQ(change->report.adjusted,
            (std::vector<AdjustedSetting>{{"minimumWindowSize", "[-50, -20]", "[40, 40]"}}));
  EXPECT_TRUE(change->report.whileRunning);
  const auto backups = backupsIn(dir.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(change->report.keptAside, backups[0]);
  EXPECT_EQ(readFile(backups[0]), text);
  EXPECT_EQ(readFile(file), text) << "reading never writes the file";
}

// A save keeps the mode of the file it replaces, a link's target's too, and its group
// where this user may give it; a new file is the owner's alone.
TEST(FileConfigurationStore, ASaveKeepsTheModeAndGroupOfTheFileItReplaces) {
  struct Row {
    const char* name;
    unsigned mode;
    bool throughLink;
    bool otherGroup;  // as root only: another group's file
  };
  const Row rows[] = {
      {"readable by all", 0644, false, false},
      {"a dotfiles link's target", 0640, true, false},
      {"group-writable, of another group", 0664, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.otherGroup && ::geteuid() != 0) continue;
    TempDir dir;
    fs::create_directories(dir / "kestrova");
    const fs::path file = dir / "kestrova" / "config.json";
    const fs::path target = row.throughLink ? dir / "dotfiles.json" : file;
    writeFile(target, R"({"snap":{"gap":3}})");
    ::chmod(target.c_str(), row.mode);
    if (row.otherGroup) {
      ASSERT_EQ(::chown(target.c_str(), 0, 100), 0);
    }
    if (row.throughLink) fs::create_symlink(target, file);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    FileConfigurationStore store(file);
    Configuration changed = store.load();
    changed.moveEnabled = false;
    store.save(changed);
    EXPECT_EQ(FileConfigurationStore(file).load(), changed);
    EXPECT_EQ(fs::is_symlink(file), row.throughLink);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written into";
    EXPECT_EQ(after.st_mode & 07777, row.mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
}

// Another program that has the file open for writing (an editor writing in place, a writer
// that pauses half way) keeps it: a save writes nothing, keeps nothing aside and blames
// nothing; the change is written, laid over that program's finished edit, at the first
// read after the write is complete. At Quit the change is written once the write is
// complete, and not while it goes on.
void checkASaveWaitsWhileAnotherProgramWritesTheFile() {
  SavedFile saved;
  auto& [dir, file, store, first] = saved;
  const std::string edit = edited(file, [](json& j) { j["snap"]["gap"] = 9; });
  const std::string half = edit.substr(0, edit.size() / 2);
  const auto writer = std::make_shared<std::ofstream>(file, std::ios::binary | std::ios::trunc);
  *writer << half << std::flush;

  Configuration tray = first;
  tray.resizeAnchor = Anchor::nearestCorner;
  ScopedLogCapture log;
  store.save(tray);
  EXPECT_TRUE(store.isSaveWaiting());
  EXPECT_EQ(readFile(file), half);
  EXPECT_EQ(store.readChange(tray), std::nullopt) << "not while it is being written";
  EXPECT_EQ(store.takeChangeFoundBySave(), std::nullopt);
  store.save(tray);  // a second change meanwhile waits too
  EXPECT_EQ(readFile(file), half);
  EXPECT_TRUE(backupsIn(dir.path()).empty());
  EXPECT_TRUE(log->contains("config.json is being written by another program; the change is saved once that write is complete"));

  *writer << edit.substr(half.size());
  writer->close();
  const auto change = store.readChange(tray);
  ASSERT_TRUE(change && change->configuration);
  Configuration both = tray;
  both.snap.gap = 9;
  EXPECT_EQ(*change->configuration, both);
  EXPECT_TRUE(change->report.isClean());
  EXPECT_EQ(json::parse(readFile(file)).get<Configuration>(), both);
  EXPECT_FALSE(store.isSaveWaiting());
  EXPECT_EQ(store.readChange(both), std::nullopt);
  EXPECT_TRUE(backupsIn(dir.path()).empty());

  // Quit.
  std::ofstream again(file, std::ios::binary | std::ios::app);
  Configuration later = both;
  later.moveEnabled = false;
  store.save(later);
  EXPECT_EQ(store.saveWaitingChange(later, std::chrono::milliseconds(0)).outcome,
            WaitingChangeAtQuit::Outcome::stillBeingWritten);
  EXPECT_TRUE(log->contains("config.json was still being written by another program; the change made in Kestrova was not saved"));
  EXPECT_TRUE(json::parse(readFile(file)).get<Configuration>().moveEnabled);
  store.save(later);
  again.close();
  EXPECT_TRUE(store.saveWaitingChange(later, std::chrono::seconds(10)).saved());
  EXPECT_FALSE(json::parse(readFile(file)).get<Configuration>().moveEnabled);
  EXPECT_FALSE(store.isSaveWaiting());

  // A save that fails for a cause of its own once the write is over says that cause.
  std::ofstream third(file, std::ios::binary | std::ios::app);
  store.save(later);
  third.close();
  Configuration unwritable = later;
  unwritable.minimumWindowSize.width = std::nan("");
  const WaitingChangeAtQuit failed = store.saveWaitingChange(unwritable, std::chrono::seconds(10));
  EXPECT_EQ(failed.outcome, WaitingChangeAtQuit::Outcome::failed);
  EXPECT_NE(failed.reason, "");
  EXPECT_FALSE(store.isSaveWaiting());
}

TEST(FileConfigurationStore, ASaveWaitsWhileAnotherProgramWritesTheFile) {
  checkASaveWaitsWhileAnotherProgramWritesTheFile();
}

// An ordinary user holds no right to leases on any file: the file's owner is granted one.
TEST(FileConfigurationStore, ASaveWaitsWhileAnotherProgramWritesTheFileForAnOrdinaryUserToo) {
  if (testing::ranInUnprivilegedChild()) return;
  checkASaveWaitsWhileAnotherProgramWritesTheFile();
}

// Whether the kernel's table of locks shows a lease on `file` being broken: a process has
// asked to open it for writing and waits.
bool leaseBreaking(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  for (const auto& line : testing::linesOf(readFile("/proc/locks"))) {
    if (line.find("LEASE  BREAKING") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

// An edit that lands after the save's last look at the file and before the save puts its
// own file under the name is found in the file it takes out, put back, and built on: by
// rename (an editor's safe save), moved away and written anew (vim's backup), or written
// into the file (the writer waits for the save's lease, and writes once it is let go).
TEST(FileConfigurationStore, AnEditThatLandsJustBeforeTheSwapIsPutBackAndBuiltOn) {
  const struct {
    const char* name;
    std::function<void(const fs::path& file, const std::string& text, std::thread& writer)> edit;
  } ways[] = {
      {"by rename", [](const fs::path& file, const std::string& text, std::thread&) { writeByRename(file, text); }},
      {"moved away and written anew",
       [](const fs::path& file, const std::string& text, std::thread&) {
         fs::rename(file, file.string() + "~");
         writeFile(file, text);
       }},
      {"written into the file",
       [](const fs::path& file, const std::string& text, std::thread& writer) {
         writer = std::thread([file, text] { writeInPlace(file, text); });
         const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         while (!leaseBreaking(file) && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
         ASSERT_TRUE(leaseBreaking(file)) << "the writer waits for the save's lease";
       }},
  };
  for (const auto& way : ways) for (const bool linked : {false, true}) {
    SCOPED_TRACE(std::string(way.name) + (linked ? ", the file with a second name" : ""));
    SavedFile saved;
    auto& [dir, file, store, first] = saved;
    TempDir elsewhere;
    if (linked) fs::create_hard_link(file, elsewhere / "linked.json");
    const std::string edit = edited(file, [](json& j) { j["snap"]["gap"] = 9; });
    std::thread writer;
    int hooks = 0;
    store.runBeforeSwapForTesting([&] {
      ++hooks;
      way.edit(file, edit, writer);
    });
    Configuration tray = first;
    tray.resizeAnchor = Anchor::nearestCorner;
    store.save(tray);
    if (writer.joinable()) writer.join();
    // Built on at once, or, when the writer still wrote at the next look, at the read
    // after its write.
    auto change = store.isSaveWaiting() ? store.readChange(tray) : store.takeChangeFoundBySave();
    Configuration both = tray;
    both.snap.gap = 9;
    ASSERT_TRUE(change && change->configuration);
    EXPECT_EQ(*change->configuration, both);
    EXPECT_EQ(json::parse(readFile(file)).get<Configuration>(), both);
    EXPECT_EQ(hooks, 1);
    EXPECT_FALSE(store.isSaveWaiting());
    EXPECT_TRUE(backupsIn(dir.path()).empty());
    for (const auto& name : namesIn(dir.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
}

struct stat statOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// A config.json that has another name of its own (a hard link the user made) is written
// into, as editors write such a file: every name reads the new settings, and the file keeps
// its mode. A second name that this program made for a copy it kept aside is no name of
// the user's: that copy keeps what it held, and is never written into.
TEST(FileConfigurationStore, AFileWithAnotherNameOfItsOwnKeepsItThroughASave) {
  const struct {
    const char* name;
    bool usersName;
    bool keptName;
  } cases[] = {
      {"a name of the user's", true, false},
      {"a copy this program kept", false, true},
      {"both", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir dotfiles;
    const fs::path file = dir / "config.json";
    const fs::path usersName = dotfiles / "kestrova.json";
    const fs::path keptName = dir / "config.json.bak-20250101T000000Z";
    writeFile(file, R"({"snap": {"gap": 3}})");
    ::chmod(file.c_str(), 0640);
    FileConfigurationStore store(file);
    Configuration changed = store.load();
    if (c.usersName) fs::create_hard_link(file, usersName);
    if (c.keptName) fs::create_hard_link(file, keptName);
    const std::string before = readFile(file);
    const ino_t inode = statOf(file).st_ino;

    changed.snap.gap = 12;
    store.save(changed);
    EXPECT_EQ(json::parse(readFile(file)).get<Configuration>(), changed);
    EXPECT_EQ(modeOf(file), 0640u);
    if (c.usersName) {
      EXPECT_EQ(statOf(file).st_ino, inode) << "written in place";
      EXPECT_EQ(statOf(usersName).st_ino, inode);
      EXPECT_EQ(readFile(usersName), readFile(file));
    }
    if (c.keptName) {
      EXPECT_EQ(readFile(keptName), before) << "the kept copy was written into";
    }
    // The next change goes the same way, and is read as this store's own.
    changed.moveEnabled = !changed.moveEnabled;
    store.save(changed);
    if (c.usersName) {
      EXPECT_EQ(json::parse(readFile(usersName)).get<Configuration>(), changed);
    }
    EXPECT_EQ(store.readChange(changed), std::nullopt);
    for (const auto& name : namesIn(dir.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
}

// A save into a file with another name of its own that is cut short between writing the
// new text and cutting off the old one's tail (the program killed right there) leaves a
// file that is not JSON. The next start puts the settings that save was writing back into
// the file, so that every name reads them, keeps the file as the save left it aside and
// reports it; the next save leaves no copy behind.
TEST(FileConfigurationStore, ASaveInPlaceCutShortCostsNoSetting) {
  TempDir dir;
  TempDir dotfiles;
  const fs::path file = dir / "config.json";
  const fs::path usersName = dotfiles / "kestrova.json";
  Configuration before = Configuration::default_();
  before.snap.gap = 3;
  writeFile(file, json(before).dump(8));  // longer than the store's own text
  fs::create_hard_link(file, usersName);
  Configuration changed = before;
  changed.snap.gap = 12;
  changed.moveEnabled = false;
  EXPECT_EXIT(
      {
        FileConfigurationStore store(file);
        store.load();
        store.runBeforeTruncateForTesting([] { ::raise(SIGKILL); });
        store.save(changed);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const std::string left = readFile(file);
  ASSERT_FALSE(json::parse(left, nullptr, false).is_object()) << "the old text's tail stays after the new one";
  ASSERT_EQ(readFile(usersName), left);

  ScopedLogCapture log;
  FileConfigurationStore store(file);
  EXPECT_EQ(store.load(), changed);
  const ConfigurationReadReport report = store.lastReadReport();
  EXPECT_TRUE(report.restoredAfterCutSave);
  EXPECT_FALSE(report.isClean()) << "the user is told";
  ASSERT_TRUE(report.keptAside);
  EXPECT_EQ(readFile(*report.keptAside), left);
  EXPECT_EQ(statOf(file).st_ino, statOf(usersName).st_ino);
  EXPECT_EQ(json::parse(readFile(usersName)).get<Configuration>(), changed);
  EXPECT_FALSE(fs::exists(dir / "config.json.last-good"));
  EXPECT_TRUE(log->contains("a save of config.json was cut short"));

  changed.snap.gap = 4;
  store.save(changed);
  EXPECT_EQ(json::parse(readFile(usersName)).get<Configuration>(), changed);
  EXPECT_EQ(namesIn(dir.path()),
            (std::vector<std::string>{"config.json", report.keptAside->filename().string()}));
  FileConfigurationStore again(file);
  EXPECT_EQ(again.load(), changed);
  EXPECT_TRUE(again.lastReadReport().isClean());
}

// Sets the time the file was last written `seconds` back.
void writtenSecondsAgo(const fs::path& path, int seconds) {
  const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A save killed while its file is under its temporary name leaves that file; the next
// start removes it, and every other such file a save cut short left beside config.json
// (the copy of a save in place too), but none another process still holds (a copy of the
// program on another display saving now), none just written, and no file of another name.
TEST(FileConfigurationStore, TheNextStartRemovesWhatSavesCutShortLeft) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  writeFile(file, R"({"snap": {"gap": 3}})");
  EXPECT_EXIT(
      {
        FileConfigurationStore store(file);
        Configuration changed = store.load();
        changed.snap.gap = 12;
        store.runBeforeSwapForTesting([] { ::raise(SIGKILL); });
        store.save(changed);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  std::vector<std::string> left = namesIn(dir.path());
  std::erase(left, "config.json");
  ASSERT_EQ(left.size(), 1u) << "the killed save's file stays";
  writtenSecondsAgo(dir / left[0], 10);

  const std::string uuid = "0F0E5C1A-2B3C-4D5E-8F90-A1B2C3D4E5F6";
  const struct {
    std::string name;
    int age;
    bool held;
    bool stays;
  } planted[] = {
      {".config.json.last-good." + uuid + ".tmp", 10, false, false},
      {".config.json.1" + uuid.substr(1) + ".tmp", 10, true, true},
      {".config.json.2" + uuid.substr(1) + ".tmp", 0, false, true},
      {".config.json.notes.tmp", 10, false, true},
      {".other.json." + uuid + ".tmp", 10, false, true},
  };
  std::vector<int> holds;
  for (const auto& p : planted) {
    writeFile(dir / p.name, "{}");
    writtenSecondsAgo(dir / p.name, p.age);
    if (!p.held) continue;
    holds.push_back(::open((dir / p.name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holds.back(), LOCK_EX), 0);
  }
  FileConfigurationStore store(file);
  EXPECT_EQ(store.load().snap.gap, 3);
  for (const auto& p : planted) EXPECT_EQ(fs::exists(dir / p.name), p.stays) << p.name;
  EXPECT_FALSE(fs::exists(dir / left[0])) << "the killed save's file is left";
  for (const int fd : holds) ::close(fd);
}

// Whether process `pid` is stopped.
bool stopped(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close + 2, 1, "T") == 0;
}

// A stop from the terminal (Ctrl+Z) while the program saves lets its lease on the file go
// first: an editor that writes the file in place meanwhile never waits for the stopped
// program. The program saving is this test in a process of its own, saving all the time.
TEST(FileConfigurationStore, AStopFromTheTerminalLetsTheLeaseGo) {
  if (const char* saving = std::getenv("KESTROVA_TEST_SAVING_FOREVER")) {
    FileConfigurationStore store{fs::path(saving)};
    Configuration configuration = store.load();
    for (int i = 0;; ++i) {
      configuration.snap.gap = i % 20;
      store.save(configuration);
    }
  }
  struct sigaction current {};
  ::sigaction(SIGTSTP, nullptr, &current);
  if (current.sa_handler != SIG_DFL) GTEST_SKIP() << "stops from the terminal are not the default here";
  TempDir dir;
  const fs::path file = dir / "config.json";
  writeFile(file, "{}");
  const std::string filter = "--gtest_filter=FileConfigurationStore.AStopFromTheTerminalLetsTheLeaseGo";
  const std::string variable = "KESTROVA_TEST_SAVING_FOREVER=" + file.string();
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
  environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
  pid_t saver = 0;
  ASSERT_EQ(::posix_spawn(&saver, "/proc/self/exe", nullptr, nullptr, argv, environment.data()), 0);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (readFile(file).size() < 10 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  ASSERT_GE(readFile(file).size(), 10u) << "the saver did not save";
  int waits = 0;
  for (int stop = 0; stop < 100; ++stop) {
    ::kill(saver, SIGTSTP);
    while (!stopped(saver) && std::chrono::steady_clock::now() < bound + std::chrono::seconds(30)) std::this_thread::yield();
    ASSERT_TRUE(stopped(saver));
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0 && errno == EWOULDBLOCK) ++waits;
    if (writer >= 0) ::close(writer);
    ::kill(saver, SIGCONT);
  }
  ::kill(saver, SIGKILL);
  ::waitpid(saver, nullptr, 0);
  EXPECT_EQ(waits, 0) << "of 100 stops, a writer would have waited for the stopped program";
}

// The programs that hold config.json open for writing are named, for the notice at Quit,
// also when they opened it by another name of its own (a hard link); one that only reads
// it is not, nor is this program.
TEST(FileConfigurationStore, TheProgramsWritingTheFileAreNamed) {
  TempDir dir;
  TempDir dotfiles;
  const fs::path written = dir / "config.json";
  const fs::path read = dir / "other.json";
  writeFile(written, "{}");
  writeFile(read, "{}");
  fs::create_hard_link(written, dotfiles / "kestrova.json");
  const int writing = ::open((dotfiles / "kestrova.json").c_str(), O_WRONLY | O_APPEND);
  const int reading = ::open(read.c_str(), O_RDONLY);
  ASSERT_GE(writing, 0);
  ASSERT_GE(reading, 0);
  EXPECT_TRUE(programsWriting(written).empty()) << "this program";
  const pid_t other = ::fork();  // holds both from its first moment
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  ::close(writing);
  ::close(reading);
  std::string name = readFile("/proc/self/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  EXPECT_EQ(programsWriting(written), std::vector<std::string>{name + " (pid " + std::to_string(other) + ")"});
  EXPECT_TRUE(programsWriting(read).empty());
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// Whether this process holds a lease on `file`, as the kernel's table of locks shows.
bool holdsLease(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  for (const auto& line : testing::linesOf(readFile("/proc/locks"))) {
    if (line.find("LEASE") != std::string::npos && line.find(inode) != std::string::npos &&
        line.find(pid) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Notes each line logged while the store holds a lease on the file: a log line may wait
// (a full pipe, a stopped terminal), and a writer would wait for the lease meanwhile.
class LeaseWatchingSink final : public LogSink {
 public:
  explicit LeaseWatchingSink(fs::path file) : file_(std::move(file)) {}
  void write(const LogRecord& record) override {
    if (holdsLease(file_)) underLease.push_back(record.message);
  }
  std::vector<std::string> underLease;

 private:
  fs::path file_;
};

// The store's lease on config.json covers its look at the file and its swap, nothing that
// may wait: no log line is written, no copy kept and no file flushed while it is held. Each
// path that logs is taken here: a load that keeps a copy aside, a change read, a save that
// builds on a change and one that meets an edit at its swap.
TEST(FileConfigurationStore, TheLeaseIsNeverHeldAcrossALogLine) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  writeFile(file, R"({"snap": {"gap": -5}, "moveEnabled": "yes"})");
  auto sink = std::make_shared<LeaseWatchingSink>(file);
  const auto previous = setLogSink(sink);
  FileConfigurationStore store(file);
  Configuration inUse = store.load();
  writeByRename(file, edited(file, [](json& j) { j["snap"]["gap"] = 4; }));
  if (auto change = store.readChange(inUse); change && change->configuration) inUse = *change->configuration;
  writeByRename(file, edited(file, [](json& j) { j["snap"]["gap"] = 5; }));
  inUse.moveEnabled = false;
  store.runBeforeSwapForTesting([&] { writeByRename(file, edited(file, [](json& j) { j["snap"]["gap"] = 6; })); });
  store.save(inUse);
  setLogSink(previous);
  EXPECT_EQ(json::parse(readFile(file)).at("snap").at("gap"), 6);
  EXPECT_TRUE(sink->underLease.empty()) << sink->underLease.front();
}

// Saves the configuration into a file the user may not write in place, and checks that it
// was refused with the file left exactly as it was.
void expectRefused(const fs::path& file, const fs::path& target, const std::string& reason) {
  const std::string before = readFile(target);
  const unsigned mode = modeOf(target);
  FileConfigurationStore store(file);
  Configuration changed = store.load();
  changed.moveEnabled = !changed.moveEnabled;
  try {
    store.save(changed);
    ADD_FAILURE() << "saved over " << target;
  } catch (const ConfigurationFileError& error) {
    EXPECT_EQ(error.kind(), ConfigurationFileError::Kind::notWritable);
    EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
  }
  EXPECT_EQ(readFile(target), before);
  EXPECT_EQ(modeOf(target), mode);
  for (const auto& folder : {file.parent_path(), target.parent_path()}) {
    for (const auto& name : namesIn(folder)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
  // Made writable again, the next save goes through.
  ::chmod(target.c_str(), 0644);
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown(target.c_str(), 0, 0), 0);
  }
  store.save(changed);
  EXPECT_EQ(json::parse(readFile(target)).get<Configuration>(), changed);
}

// A read-only file is the user's choice, also for root, whom no mode stops: it is never
// replaced. Nor is another user's file, which a rename would make this user's.
void checkFilesTheUserMayNotWrite() {
  {
    SCOPED_TRACE("read-only");
    TempDir dir;
    writeFile(dir / "config.json", R"({"snap":{"gap":3}})");
    ::chmod((dir / "config.json").c_str(), 0444);
    expectRefused(dir / "config.json", dir / "config.json", "\u201cconfig.json\u201d couldn\u2019t be saved because it is read-only");
  }
  {
    SCOPED_TRACE("a link to a read-only file in another folder");
    TempDir dir;
    fs::create_directories(dir / "dotfiles");
    fs::create_directories(dir / "kestrova");
    writeFile(dir / "dotfiles" / "kestrova.json", R"({"snap":{"gap":3}})");
    ::chmod((dir / "dotfiles" / "kestrova.json").c_str(), 0444);
    fs::create_symlink("../dotfiles/kestrova.json", dir / "kestrova" / "config.json");
    expectRefused(dir / "kestrova" / "config.json", dir / "dotfiles" / "kestrova.json",
                  fs::canonical(dir / "dotfiles" / "kestrova.json").string() + "\u201d couldn\u2019t be saved because it is read-only");
    EXPECT_TRUE(fs::is_symlink(dir / "kestrova" / "config.json"));
  }
  if (::geteuid() == 0) {
    SCOPED_TRACE("another user's file");
    TempDir dir;
    writeFile(dir / "config.json", R"({"snap":{"gap":3}})");
    ::chmod((dir / "config.json").c_str(), 0644);
    ASSERT_EQ(::chown((dir / "config.json").c_str(), 65534, 65534), 0);
    expectRefused(dir / "config.json", dir / "config.json", "because it belongs to another user");
  }
}

TEST(FileConfigurationStore, AFileTheUserMayNotWriteIsNotReplaced) { checkFilesTheUserMayNotWrite(); }

TEST(FileConfigurationStore, AFileTheUserMayNotWriteIsNotReplacedForAnOrdinaryUserEither) {
  if (testing::ranInUnprivilegedChild()) return;
  checkFilesTheUserMayNotWrite();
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
