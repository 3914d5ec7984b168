/*
 * Checks the marker file that records a finished snapshot: how its name is built from the download
 * patterns, and which older markers a cleanup deletes. The cleanup runs on a real temporary folder
 * and is judged by both the paths it returns and the files that remain.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kit/models/model_snapshot_completion_marker.h"
#include "test_support.h"

namespace kestrova {
namespace {

// Patterns are sorted, "*" becomes "all", "/" becomes "-", and the parts are joined with "-".
// Sorting gives one name whatever order the caller lists them in.
TEST(ModelSnapshotCompletionMarker, NamesTheSortedPatterns) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"*.safetensors", "*.json"}, ".kestrova-complete-all.json-all.safetensors.marker"},
      {{"tokenizer/*", "*.json"}, ".kestrova-complete-all.json-tokenizer-all.marker"},
      {{}, ".kestrova-complete-.marker"},
  };
  for (const auto& [patterns, name] : cases) {
    EXPECT_EQ(ModelSnapshotCompletionMarker::url("/models/repo", patterns), std::filesystem::path("/models/repo") / name);
  }
}

TEST(ModelSnapshotCompletionMarker, RemovesOnlyEmptyLegacyMarkers) {
  testing::TempDir folder;
  auto make = [&](const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; };
  make(".kestrova-complete-all.json", "");
  make(".kestrova-complete-all.safetensors", "not empty");
  make(".kestrova-complete-all.json.marker", "");
  make("config.json", "");
  std::filesystem::create_directory(folder / ".kestrova-complete-folder");
  // The link's target is an empty regular file, so a check that followed links would delete it. It
  // must stay.
  std::filesystem::create_symlink(folder / "config.json", folder / ".kestrova-complete-link");

  EXPECT_EQ(ModelSnapshotCompletionMarker::removeLegacyMarkers(folder.path()),
            (std::vector<std::filesystem::path>{folder / ".kestrova-complete-all.json"}));
  // A set, because directory iteration has no fixed order.
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{".kestrova-complete-all.safetensors", ".kestrova-complete-all.json.marker",
                                         "config.json", ".kestrova-complete-folder", ".kestrova-complete-link"}));

  // A missing folder means nothing to remove; a path that is a file is an error.
  EXPECT_TRUE(ModelSnapshotCompletionMarker::removeLegacyMarkers(folder / "missing").empty());
  EXPECT_THROW(ModelSnapshotCompletionMarker::removeLegacyMarkers(folder / "config.json"),
               std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace kestrova
