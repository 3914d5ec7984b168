// Embedding views of a window and their best match with a query vector.
#include "kit/window_search/window_embeddings.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

using nlohmann::json;
using Kind = EmbeddingView::Kind;
using Vector = std::vector<float>;

// Each row gives the views, a query and the score expected. A score is the cosine times the weight
// of the view's kind, held between 0 and 1: title 0.9 * 1.15 = 1.035 is cut to 1, and the opposite
// title's -1.15 is raised to 0. Vectors need not be unit length: (3,4) against (0.6,0.8) gives 5 /
// (5 * 1) = 1. Views that can't be compared score 0 instead of failing.
TEST(WindowEmbeddingsTest, BestSimilarityWeighsEachViewThenCaps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    std::vector<EmbeddingView> views;
    Vector query;
    double expected;
  } cases[] = {
      {"empty query", {{Kind::fullText, {1, 0}}}, {}, 0},
      {"no views", {}, {1, 0}, 0},
      {"other dimension", {{Kind::fullText, {1, 0, 0}}}, {1, 0}, 0},
      {"zero view", {{Kind::fullText, {0, 0}}}, {1, 0}, 0},
      {"zero query", {{Kind::fullText, {1, 0}}}, {0, 0}, 0},
      {"opposite", {{Kind::title, {-1, 0}}}, {1, 0}, 0},
      {"NaN element", {{Kind::fullText, {nan, 1}}}, {1, 1}, 0},
      {"identical, unnormalized", {{Kind::paragraph, {3, 4}}}, {0.6f, 0.8f}, 1},
      {"title at 0.9 caps at 1", {{Kind::title, {0.9f, std::sqrt(1 - 0.81f)}}}, {1, 0}, 1},
      {"tab at 0.8", {{Kind::tab, {0.8f, 0.6f}}}, {1, 0}, 0.88},
      {"sentence at 0.8", {{Kind::sentence, {0.8f, 0.6f}}}, {1, 0}, 0.8},
      {"best of several", {{Kind::sentence, {0, 1}}, {Kind::tab, {0.8f, 0.6f}}, {Kind::description, {0.6f, 0.8f}}},
       {1, 0}, 0.88},
  };
  for (const auto& c : cases) {
    WindowEmbeddings embeddings;
    // Assigned to the field, so a row reaches bestSimilarity as written, without the filtering the
    // constructor does.
    embeddings.views = c.views;
    // The inputs are floats, so 0.8f is not exactly 0.8 and the results need a tolerance.
    EXPECT_NEAR(embeddings.bestSimilarity(c.query), c.expected, 1e-6) << c.what;
  }
  // Compared exactly: a weight computed as a float would fail, since 1.15f widened to double
  // differs from 1.15.
  EXPECT_EQ(weight(Kind::title), 1.15);
  EXPECT_EQ(weight(Kind::tab), 1.1);
  EXPECT_EQ(weight(Kind::fullText), 1.0);
}

TEST(WindowEmbeddingsTest, BuildingDropsEmptyVectorsDecodingKeepsThem) {
  const std::vector<EmbeddingView> views{{Kind::tab, {}}, {Kind::title, {0.25f, -1}}, {Kind::sentence, {}}};
  const WindowEmbeddings built(views);
  ASSERT_EQ(built.count(), 1u);
  EXPECT_EQ(built.views[0].kind, Kind::title);
  EXPECT_TRUE(WindowEmbeddings(std::vector<EmbeddingView>{{Kind::tab, {}}}).isEmpty());
  EXPECT_TRUE(WindowEmbeddings::empty().isEmpty());

  // A stored view with no elements survives decoding, so reading a record and writing it again
  // gives the same JSON.
  const json stored = json::parse(R"({"views":[{"kind":"tab","vector":[]}]})");
  const auto decoded = stored.get<WindowEmbeddings>();
  ASSERT_EQ(decoded.count(), 1u);
  EXPECT_EQ(decoded.views[0], (EmbeddingView{Kind::tab, {}}));
  EXPECT_EQ(json(decoded), stored);
  EXPECT_EQ(json(built).get<WindowEmbeddings>(), built);

  // Missing keys and unknown kinds are refused. So is 1e39, a valid double that is beyond the
  // largest float, about 3.4e38.
  for (const char* bad : {R"({})", R"({"views":[{"kind":"heading","vector":[1]}]})",
                          R"({"views":[{"kind":"tab"}]})", R"({"views":[{"kind":"tab","vector":[1e39]}]})"})
    EXPECT_THROW(json::parse(bad).get<WindowEmbeddings>(), JSONDecodingError) << bad;
}

TEST(WindowEmbeddingsTest, KindsKeepTheirStoredStrings) {
  const char* names[] = {"title", "description", "fullText", "paragraph", "sentence", "tab"};
  // The names are matched by position, so a new kind needs its string added here at the same place
  // as in allKinds.
  for (std::size_t i = 0; i < EmbeddingView::allKinds.size(); ++i) {
    EXPECT_EQ(rawValue(EmbeddingView::allKinds[i]), names[i]);
    EXPECT_EQ(fromRawValue<Kind>(names[i]), EmbeddingView::allKinds[i]);
  }
  EXPECT_EQ(fromRawValue<Kind>("Title"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
