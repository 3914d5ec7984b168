/*
 * Checks the snapshot that one walk of the models folder takes: bytes and an unfinished flag for
 * each requested key, plus the total of the whole folder. Two tests capture from disk, and the
 * others build a snapshot by hand, so that download status and probing are tested on the recorded
 * numbers alone. Key lookups ignore case throughout.
 */
#include "kit/models/model_disk_snapshot.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// The files hold real bytes, so their lengths can be added up exactly in the checks.
void writeBytes(const fs::path& file, std::size_t count) {
  fs::create_directories(file.parent_path());
  writeFile(file, std::string(count, 'x'));
}

TEST(ModelDiskSnapshot, OneWalkRecordsEveryKeyAndTheWholeFolder) {
  TempDir root;
  writeBytes(root / "models--owner--whisper/blobs/a", 900);
  // An empty unfinished file sets the flag of the whisper record without changing its 900 bytes.
  writeBytes(root / "models--owner--whisper/blobs/b.incomplete", 0);
  writeBytes(root / "models--whisper--parakeet/w", 50);  // whisper is only its owner
  writeBytes(root / "hub/models--acme--other/snapshots/whisper/w", 3);  // another repository's
  writeBytes(root / "hub/nested/Parakeet/p", 200);
  writeBytes(root / "whisper-base/w", 7);  // a key never matches part of a name
  writeBytes(root / ".cache/hidden", 1000);
  writeBytes(root / "loose", 10);

  // "whisper" and "Whisper" fold into one record, so five requested keys leave three.
  const auto snapshot = ModelDiskSnapshot::capture({"whisper", "Whisper", "Parakeet", "nemotron", ""}, root.path());

  EXPECT_EQ(snapshot.records.size(), 3u);  // whisper, parakeet, nemotron; the empty key has none
  EXPECT_EQ(snapshot.record("WHISPER"), (ModelDiskSnapshot::Record{900, true}));
  // The two parakeet folders add up to 50 + 200 = 250, although their names differ in case.
  EXPECT_EQ(snapshot.record("parakeet"), (ModelDiskSnapshot::Record{250, false}));
  // A requested key with nothing on disk has a record of zeros, while a key that was never
  // requested has no record at all.
  EXPECT_EQ(snapshot.record("nemotron"), (ModelDiskSnapshot::Record{0, false}));
  EXPECT_EQ(snapshot.record("qwen"), std::nullopt);
  // Every folder counts once towards the whole: the other repository's, the hidden folder
  // and the loose file too.
  EXPECT_EQ(snapshot.totalCacheBytes, 900 + 50 + 3 + 200 + 7 + 1000 + 10);
}

TEST(ModelDiskSnapshot, DownloadedAtHalfTheExpectedSizeWithoutUnfinishedFiles) {
  const ModelDiskSnapshot snapshot({{"Done", {500, false}}, {"partial", {900, true}}, {"tiny", {1, false}}}, 0);
  const struct {
    const char* key;
    std::int64_t expected;
    bool downloaded;
  } cases[] = {
      {"done", 1000, true},   {"done", 1001, true},   {"done", 1002, false}, {"partial", 10, false},
      {"partial", 0, false},  {"tiny", 0, true},      {"tiny", 3, true},     {"tiny", 4, false},
      {"missing", 0, false},  {"missing", 2, false},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot.isDownloaded(c.key, c.expected), c.downloaded) << c.key << c.expected;
}

TEST(ModelDiskSnapshot, ProbeUsesTheSnapshotAlone) {
  const ModelDiskSnapshot snapshot({{"whisper", {900, true}}, {"parakeet", {400'000'000, false}}}, 0);
  auto descriptor = [](BackendCategory category, std::optional<std::string> key, std::int64_t expected) {
    ModelDescriptor d;
    d.id = "m";
    d.category = category;
    d.diskKey = std::move(key);
    d.expectedBytes = expected;
    return d;
  };
  const struct {
    ModelDescriptor descriptor;
    ModelStatus status;
    std::int64_t bytes;
  } cases[] = {
      {descriptor(BackendCategory::system, "whisper", 0), ModelStatus::ready(), 0},
      {descriptor(BackendCategory::coreML, "", 0), ModelStatus::notDownloaded(), 0},
      {descriptor(BackendCategory::coreML, std::nullopt, 0), ModelStatus::notDownloaded(), 0},
      {descriptor(BackendCategory::coreML, "whisper", 100), ModelStatus::notDownloaded(), 900},
      {descriptor(BackendCategory::coreML, "Parakeet", 650'000'000), ModelStatus::ready(), 400'000'000},
      {descriptor(BackendCategory::mlx, "qwen", 0), ModelStatus::notDownloaded(), 0},
  };
  for (const auto& c : cases) {
    const ModelInfo info = snapshot.probe(c.descriptor);
    EXPECT_EQ(info.status, c.status);
    EXPECT_EQ(info.onDiskBytes, c.bytes);
    EXPECT_EQ(info.descriptor, c.descriptor);
  }
}

TEST(ModelDiskSnapshot, AMissingFolderIsEmpty) {
  TempDir root;
  // The requested key still gets its record of zeros, so a caller sees the same shape as for an
  // empty folder.
  const auto snapshot = ModelDiskSnapshot::capture({"whisper"}, root / "absent");
  EXPECT_EQ(snapshot.record("whisper"), (ModelDiskSnapshot::Record{0, false}));
  EXPECT_EQ(snapshot.totalCacheBytes, 0);
}

}  // namespace
}  // namespace kestrova
