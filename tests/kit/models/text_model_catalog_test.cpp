#include "kit/models/text_model_catalog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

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
  EXPECT_EQ(TextModelCatalog::spec("mlx-community/Qwen3-4B-4bit", input)->displayName, "Qwen3 4B (4-bit MLX)");
}

TEST(TextModelCatalogTest, JsonRequiresFourKeysAndOmitsAbsentModelType) {
  const TextModelSpec spec{"me/model", "Model", 10, true, std::nullopt};
  const nlohmann::json encoded = spec;
  EXPECT_EQ(encoded, nlohmann::json::parse(
                         R"({"repoID":"me/model","displayName":"Model","approxBytes":10,"runtimeSupported":true})"));
  EXPECT_EQ(encoded.get<TextModelSpec>(), spec);
  EXPECT_EQ(nlohmann::json::parse(
                R"({"repoID":"a/b","displayName":"","approxBytes":1,"runtimeSupported":false,"modelType":null})")
                .get<TextModelSpec>()
                .modelType,
            std::nullopt);
  for (const char* bad : {R"({"displayName":"","approxBytes":1,"runtimeSupported":false})",
                          R"({"repoID":"a/b","displayName":"","approxBytes":"1","runtimeSupported":false})",
                          R"({"repoID":"a/b","displayName":"","approxBytes":1,"runtimeSupported":1})"}) {
    EXPECT_ANY_THROW(nlohmann::json::parse(bad).get<TextModelSpec>()) << bad;
  }
}

}  // namespace
}  // namespace kestrova
