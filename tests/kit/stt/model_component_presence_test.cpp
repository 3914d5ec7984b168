#include "kit/stt/model_component_presence.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using kestrova::testing::TempDir;
using kestrova::testing::writeFile;

TEST(ModelComponentPresence, OnlyNonEmptyFilesAndFoldersInsideTheModelCount) {
  TempDir root;
  const fs::path model = root / "model";
  fs::create_directories(model / "empty-folder");
  fs::create_directories(model / "hidden-only");
  fs::create_directories(model / "tokenizer");
  writeFile(model / "empty.bin", "");
  writeFile(model / "one-byte.bin", "x");
  writeFile(model / "hidden-only" / ".keep", "");
  writeFile(model / "tokenizer" / "vocab.json", "{}");
  // A hub-cache snapshot links its files to blobs elsewhere.
  writeFile(root / "blob", "weights");
  fs::create_symlink(root / "blob", model / "weights.bin");
  fs::create_symlink(root / "no-such-blob", model / "dangling.bin");
  fs::create_directory_symlink(model / "tokenizer", model / "linked-folder");

  const struct {
    std::string path;
    bool missing;
  } cases[] = {
      {"one-byte.bin", false},
      {"empty.bin", true},
      {"empty-folder", true},
      {"hidden-only", false},
      {"tokenizer/vocab.json", false},
      {"weights.bin", false},
      {"linked-folder", false},
      {"dangling.bin", true},
      {"absent.bin", true},
      {(model / "one-byte.bin").string(), true},  // absolute, though it exists
      {"tokenizer/../one-byte.bin", true},        // resolves inside, still refused
      {"../model/one-byte.bin", true},
      {"one-byte.bin/inside", true},  // its facts cannot be read
  };
  for (const auto& c : cases) {
    const auto missing = ModelComponentPresence::missing({c.path}, model);
    EXPECT_EQ(!missing.empty(), c.missing) << c.path;
  }
  EXPECT_TRUE(ModelComponentPresence::missing({}, root / "no-such-model").empty());
  EXPECT_EQ(ModelComponentPresence::missing({"zeta", "alpha", "one-byte.bin", "mid/dle"}, model),
            (std::vector<std::string>{"alpha", "mid/dle", "zeta"}));
}

}  // namespace
}  // namespace kestrova
