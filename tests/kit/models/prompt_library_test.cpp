/*
 * Covers the prompt library, where built-in prompts are merged with the user's, and the catalogs
 * that translate between repository names, model ids and model properties. The prompt tests go
 * from the merged list to choosing an id and then its text, including the fallbacks when an id or
 * text is absent. The catalog tests are mostly exact lookups, where a near miss must give nullopt
 * and not a guess.
 */
#include "kit/models/prompt_library.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/models/grounding_model_catalog.h"
#include "kit/models/model_identifiers.h"
#include "kit/models/vision_model_catalog.h"

namespace kestrova {
namespace {

using nlohmann::json;

std::vector<std::string> ids(const std::vector<PromptEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. An em dash
// takes three bytes, two of them continuations, and counts once.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xc0) != 0x80;
  return count;
}

// The sizes pin the texts against accidental edits. Where both counts are given, the difference is
// the number of continuation bytes: 761 - 757 = 4 in the first prompt.
TEST(PromptLibrary, BuiltinsHaveTheirShapes) {
  const auto& b = PromptLibrary::builtins();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(characters(b[0].text), 757u);
  EXPECT_EQ(b[0].text.size(), 761u);
  EXPECT_EQ(std::count(b[0].text.begin(), b[0].text.end(), '\n'), 2);
  EXPECT_EQ(characters(b[1].text), 289u);
  EXPECT_EQ(characters(b[2].text), 392u);
  EXPECT_EQ(b[2].text.size(), 396u);
  EXPECT_EQ(b[3].text.size(), 822u);
  for (const auto& entry : b) EXPECT_TRUE(entry.builtin);
}

TEST(PromptLibrary, MergesByKindAndId) {
  const PromptEntry userConcise{"describe.concise", "Mine", "mine", PromptKind::describe, false, "", {}};
  const PromptEntry userPlan{"plan.x", "Plan", "p", PromptKind::plan, false, "", {}};
  const PromptEntry first{"u", "U1", "one", PromptKind::describe, false, "", {}};
  const PromptEntry second{"u", "U2", "two", PromptKind::describe, false, "", {}};
  using V = std::vector<std::string>;
  // nullopt for the custom text leaves describe.custom out of the list; an empty string is a text
  // and adds it at the end.
  EXPECT_EQ(ids(PromptLibrary::all(PromptKind::describe, {}, std::nullopt)),
            (V{"describe.affordance-dense", "describe.concise", "describe.visual-only"}));
  EXPECT_EQ(ids(PromptLibrary::all(PromptKind::describe, {}, std::string())),
            (V{"describe.affordance-dense", "describe.concise", "describe.visual-only", "describe.custom"}));
  EXPECT_EQ(ids(PromptLibrary::all(PromptKind::plan, {userConcise}, std::string("c"))), (V{"plan.computer-use-json"}));
  // A user entry with a built-in id takes that entry's place, so "mine" sits at index 1. Of two
  // user entries sharing an id the later one wins, leaving a single "u". The plan entry is
  // filtered out by kind.
  const auto merged = PromptLibrary::all(PromptKind::describe, {userPlan, userConcise, first, second}, std::nullopt);
  EXPECT_EQ(ids(merged), (V{"describe.affordance-dense", "describe.concise", "describe.visual-only", "u"}));
  EXPECT_EQ(merged[1].text, "mine");
  EXPECT_EQ(merged[3].text, "two");
}

TEST(PromptLibrary, ResolvesDescribeText) {
  // The second id takes over from describe.affordance-dense but not from another explicit choice
  // such as describe.visual-only.
  EXPECT_EQ(PromptLibrary::resolveDescribeID("describe.affordance-dense", std::string("describe.concise")),
            "describe.concise");
  EXPECT_EQ(PromptLibrary::resolveDescribeID("describe.visual-only", std::string("describe.concise")),
            "describe.visual-only");
  EXPECT_EQ(PromptLibrary::resolveDescribeID("describe.affordance-dense", std::nullopt), "describe.affordance-dense");
  const PromptEntry override_{"describe.affordance-dense", "Mine", "mine", PromptKind::describe, false, "", {}};
  // An unknown id falls back to the default text itself. The user's "mine" is not used, although
  // it carries the id describe.affordance-dense.
  EXPECT_EQ(PromptLibrary::describeText("gone", std::nullopt, {override_}, std::nullopt),
            PromptLibrary::defaultDescribeText());
  EXPECT_EQ(PromptLibrary::describeText("describe.custom", std::nullopt, {}, std::nullopt),
            PromptLibrary::defaultDescribeText());
  // An empty custom text is returned as it is; the default steps in when there is none.
  EXPECT_EQ(PromptLibrary::describeText("describe.custom", std::nullopt, {}, std::string()), "");
}

// Reading is strict: a missing key or an unknown kind throws instead of being filled with a
// default.
TEST(PromptLibrary, EntryJSONNeedsAllKeys) {
  const PromptEntry entry{"a", "A", "t", PromptKind::plan, true, "n", {"m"}};
  EXPECT_EQ(json(entry).get<PromptEntry>(), entry);
  json missing = entry;
  missing.erase("suitedModels");
  EXPECT_ANY_THROW(missing.get<PromptEntry>());
  json badKind = entry;
  badKind["kind"] = "act";
  EXPECT_ANY_THROW(badKind.get<PromptEntry>());
}

TEST(ModelCatalogIdentifiers, RepoKeysPrefixesAndAPICategory) {
  // The key is the last non-empty part between slashes, so trailing and doubled slashes are
  // ignored. Without any such part there is no key.
  EXPECT_EQ(ModelCatalog::repoKey("mlx-community/Qwen3-4B-4bit"), "Qwen3-4B-4bit");
  EXPECT_EQ(ModelCatalog::repoKey("owner/name/"), "name");
  EXPECT_EQ(ModelCatalog::repoKey("a//b"), "b");
  EXPECT_EQ(ModelCatalog::repoKey("plain"), "plain");
  EXPECT_EQ(ModelCatalog::repoKey(""), std::nullopt);
  EXPECT_EQ(ModelCatalog::repoKey("/"), std::nullopt);
  // The prefix alone is a match with an empty repository, which differs from nullopt for an id of
  // another sort.
  EXPECT_EQ(ModelCatalog::transcriptRepoID("transcript.mlx:"), "");
  EXPECT_EQ(ModelCatalog::transcriptRepoID("transcript.api"), std::nullopt);
  EXPECT_EQ(ModelCatalog::transcriptRepoID(ModelCatalog::plannerModelID("x")), std::nullopt);
  EXPECT_EQ(ModelCatalog::plannerRepoID(ModelCatalog::plannerModelID("o/r")), "o/r");
  // Local means a loopback host inside a full URL, compared without regard to case. A private
  // network address is remote, and so is anything that does not parse to a host, including
  // localhost:8080 without a scheme.
  for (const auto& [url, category] : std::vector<std::pair<std::string, BackendCategory>>{
           {"http://LOCALHOST:1234/v1", BackendCategory::localAPI},
           {"https://127.0.0.1", BackendCategory::localAPI},
           {"ws://[::1]:9/x", BackendCategory::localAPI},
           {"http://192.168.1.2:8080", BackendCategory::remoteAPI},
           {"localhost:8080", BackendCategory::remoteAPI},
           {"", BackendCategory::remoteAPI},
           {"http://bad host", BackendCategory::remoteAPI}}) {
    EXPECT_EQ(ModelCatalog::inferAPICategory({url, "", ""}), category) << url;
  }
}

// One repository can have a row per role, with separate ids and settings, so a lookup needs both.
// Names are matched exactly: a trailing space finds nothing.
TEST(VisionModelCatalog, LooksUpRowsByRepositoryAndRole) {
  const std::string qwen = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
  EXPECT_EQ(VLMModelCatalog::spec(qwen, ModelModality::vision)->defaultMaxTokens, 256);
  const auto planner = VLMModelCatalog::spec(qwen, ModelModality::planner);
  EXPECT_EQ(planner->coordinateConvention, CoordinateConvention::normalized1000);
  EXPECT_TRUE(planner->supportsNativeTools);
  EXPECT_NE(planner->id(), VLMModelCatalog::spec(qwen, ModelModality::vision)->id());
  EXPECT_EQ(VLMModelCatalog::spec("Hcompany/Holo-3.1-4B", ModelModality::vision), std::nullopt);
  EXPECT_EQ(VLMModelCatalog::spec(qwen + " ", ModelModality::vision), std::nullopt);
  EXPECT_EQ(VLMModelCatalog::models(ModelModality::vision).size(), 8u);
  EXPECT_EQ(VLMModelCatalog::models(ModelModality::planner).size(), 3u);
  // The last argument is returned when the repository has no row.
  EXPECT_EQ(VLMModelCatalog::approxBytes("x/y", ModelModality::vision, 7), 7);
  EXPECT_EQ(space(planner->coordinateConvention), ModelCoordinateSpace::downsampledPixels(Size{1000, 1000}));
  EXPECT_EQ(GroundingModelCatalog::spec("vexlan/locate-anything.cpp-gguf")->id,
            GroundingModelCatalog::locateAnythingCppQ8);
  EXPECT_EQ(GroundingModelCatalog::spec("locate-anything-q8_0.gguf"), std::nullopt);
  EXPECT_EQ(GroundingModelCatalog::id(GroundingModelCatalog::modelID("abc")), "abc");
  EXPECT_EQ(GroundingModelCatalog::id("Grounding.locateanything:x"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
