/*
 * Checks the catalog of text models: which repository ids are accepted, how the user's own entries
 * are tidied and merged with the curated ones, and what is offered for selection. It also covers
 * finding downloaded models on disk and the JSON form of an entry. Several tests feed custom
 * entries that collide with curated ones or break a rule, to show which side wins.
 */
#include "kit/models/text_model_catalog.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace kestrova {
namespace {

// A valid id has exactly one slash with text on both sides. Letters beyond ASCII, digits, "-", "_"
// and "." are accepted; spaces and the other punctuation tried here are not. Nothing is trimmed,
// so an outer space makes an id invalid.
TEST(TextModelCatalogTest, RepositoryIdRule) {
  struct Case {
    const char* id;
    bool valid;
  };
  const Case cases[] = {
      {"mlx-community/Qwen3-4B-4bit", true}, {"Org_1/Model.v2-X", true}, {"équipe/modèle", true},
      {"a/b/c", false}, {"/model", false}, {"owner/", false}, {"nomodel", false},
      {" owner/model", false}, {"owner/model ", false}, {"owner/mo del", false},
      {"owner/mo:del", false}, {"owner/a+b", false}, {"owner/a@b", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TextModelCatalog::isValidRepoID(c.id), c.valid) << c.id;
}

TEST(TextModelCatalogTest, NormalizedCustomModels) {
  // Three of the five entries vanish: one repeats a curated id, one repeats me/first once that is
  // trimmed, and one has an invalid id. In me/first the blank name becomes the repository id, -5
  // bytes become 0, and the blank model type becomes an empty string, not nullopt.
  const std::vector<TextModelSpec> input = {
      {"mlx-community/Qwen3-4B-4bit", "Curated again", 1, true, std::nullopt},
      {" me/first\n", "  ", -5, false, "  "},
      {"me/first", "Duplicate", 9, true, std::nullopt},
      {"bad id/x", "Bad", 1, true, std::nullopt},
      {"me/second", " Second ", 42, true, " llama "},
  };
  const std::vector<TextModelSpec> expected = {
      {"me/first", "me/first", 0, false, ""},
      {"me/second", "Second", 42, true, "llama"},
  };
  EXPECT_EQ(TextModelCatalog::normalizedCustomModels(input), expected);
  EXPECT_EQ(TextModelCatalog::all({}), TextModelCatalog::known());
  EXPECT_EQ(TextModelCatalog::known().size(), 6u);
  EXPECT_EQ(TextModelCatalog::known().front().repoID, TextModelCatalog::defaultRepoID);
  EXPECT_EQ(TextModelCatalog::supportedModelTypes().size(), 54u);
  EXPECT_FALSE(TextModelCatalog::spec(" mlx-community/Qwen3-4B-4bit", {}).has_value());
  // The curated entry wins over the custom one with the same id.
  EXPECT_EQ(TextModelCatalog::spec("mlx-community/Qwen3-4B-4bit", input)->displayName, "Qwen3 4B (4-bit MLX)");
}

TEST(TextModelCatalogTest, SelectableModelsPutTheCurrentChoiceFirst) {
  const std::vector<TextModelSpec> custom = {{"me/unsupported", "U", 5, false, std::nullopt},
                                             {"me/supported", "S", 5, true, std::nullopt}};
  auto ids = [](const std::vector<TextModelSpec>& specs) {
    std::vector<std::string> out;
    for (const auto& s : specs) out.push_back(s.repoID);
    return out;
  };
  const auto everything = [](const TextModelSpec&) { return true; };
  struct Case {
    const char* including;
    std::vector<std::string> firstIDs;
    std::size_t count;
  };
  // Six curated models plus one supported custom model make 7. A choice that is already among them
  // adds nothing and is not moved; me/unsupported is not offered on its own, so choosing it puts
  // it in front and makes 8. The choice is trimmed, and a blank one is ignored.
  const Case cases[] = {
      {"   ", {"mlx-community/Qwen3-1.7B-4bit"}, 7},
      {"mlx-community/Qwen3-8B-4bit", {"mlx-community/Qwen3-1.7B-4bit"}, 7},
      {" me/unsupported ", {"me/unsupported", "mlx-community/Qwen3-1.7B-4bit"}, 8},
  };
  for (const auto& c : cases) {
    const auto result = ids(TextModelCatalog::selectableModels(c.including, custom, everything));
    EXPECT_EQ(result.size(), c.count) << c.including;
    EXPECT_TRUE(std::equal(c.firstIDs.begin(), c.firstIDs.end(), result.begin())) << c.including;
  }
  // The added choice is a bare entry built from its id. It does not take the name, size or
  // unsupported flag of the custom entry.
  const auto bare = TextModelCatalog::selectableModels("me/unsupported", custom, everything).front();
  EXPECT_EQ(bare, (TextModelSpec{"me/unsupported", "me/unsupported", 0, true, std::nullopt}));
  // The filter applies to the current choice too, so the list can be empty.
  EXPECT_TRUE(TextModelCatalog::selectableModels("me/x", custom, [](const TextModelSpec&) { return false; }).empty());
  EXPECT_EQ(TextModelCatalog::approxBytes("me/supported", custom, 7), 5);
  EXPECT_EQ(TextModelCatalog::approxBytes("me/other", custom, 7), 7);
}

TEST(TextModelCatalogTest, DownloadedModelsAreFoundByRepositoryName) {
  testing::TempDir dir;
  // Growing an empty file gives it the wanted length without writing its contents, which makes a
  // size above a gigabyte practical.
  auto sized = [&](const std::string& relative, std::uintmax_t size) {
    std::filesystem::create_directories((dir / relative).parent_path());
    testing::writeFile(dir / relative, "");
    std::filesystem::resize_file(dir / relative, size);
  };
  const std::vector<TextModelSpec> custom = {{"me/Tiny-Model", "Tiny", 1000, true, std::nullopt},
                                             {"me/Unsized", "Unsized", 0, true, std::nullopt},
                                             {"me/Partial", "Partial", 10, true, std::nullopt}};
  // 500 of 1000 bytes are enough, and with no known size a single byte is. me/Partial has ten
  // times its expected bytes but also an .incomplete file, so it is left out. The Qwen3 file is
  // one byte short of 1.25 billion and is not reported.
  sized("hub/models--me--Tiny-Model/w.bin", 500);
  sized("hub/models--me--Unsized/w.bin", 1);
  sized("hub/models--me--Partial/w.bin", 100);
  sized("hub/models--me--Partial/blobs/x.incomplete", 1);
  sized("models--mlx-community--Qwen3-4B-4bit/w.bin", 1'249'999'999);
  const auto found = TextModelCatalog::downloadedModels(dir.path(), "", custom);
  std::vector<std::string> ids;
  for (const auto& s : found) ids.push_back(s.repoID);
  EXPECT_EQ(ids, (std::vector<std::string>{"me/Tiny-Model", "me/Unsized"}));
  EXPECT_TRUE(TextModelCatalog::downloadedModels(dir / "missing", "me/x", custom).empty());
}

TEST(TextModelCatalogTest, JsonRequiresFourKeysAndOmitsAbsentModelType) {
  const TextModelSpec spec{"me/model", "Model", 10, true, std::nullopt};
  const nlohmann::json encoded = spec;
  EXPECT_EQ(encoded, nlohmann::json::parse(
                         R"({"repoID":"me/model","displayName":"Model","approxBytes":10,"runtimeSupported":true})"));
  EXPECT_EQ(encoded.get<TextModelSpec>(), spec);
  // An explicit null reads the same as a missing modelType.
  EXPECT_EQ(nlohmann::json::parse(
                R"({"repoID":"a/b","displayName":"","approxBytes":1,"runtimeSupported":false,"modelType":null})")
                .get<TextModelSpec>()
                .modelType,
            std::nullopt);
  // In turn: no repoID, a size given as a string, and a number where a boolean belongs. None is
  // converted.
  for (const char* bad : {R"({"displayName":"","approxBytes":1,"runtimeSupported":false})",
                          R"({"repoID":"a/b","displayName":"","approxBytes":"1","runtimeSupported":false})",
                          R"({"repoID":"a/b","displayName":"","approxBytes":1,"runtimeSupported":1})"}) {
    EXPECT_ANY_THROW(nlohmann::json::parse(bad).get<TextModelSpec>()) << bad;
  }
}

}  // namespace
}  // namespace kestrova
