// The provided operations of the window-search seams.
#include <gtest/gtest.h>

#include "kit/window_search/window_search_seams.h"

namespace kestrova {
namespace {

// Records the single-text calls and fails when one starts before the previous returned.
class RecordingEmbedder final : public Embedding {
 public:
  std::size_t dimensions() const override { return 1; }
  bool prepare() override { return true; }
  std::vector<float> embedText(const std::string& text) override {
    if (inside_) overlapped = true;
    inside_ = true;
    calls.push_back(text);
    std::vector<float> vector{static_cast<float>(text.size())};
    inside_ = false;
    return vector;
  }

  std::vector<std::string> calls;
  bool overlapped = false;

 private:
  bool inside_ = false;
};

TEST(Embedding, EmbedCallsTheSingleTextOperationOncePerTextInOrder) {
  RecordingEmbedder embedder;
  EXPECT_TRUE(embedder.embed({}).empty());
  EXPECT_TRUE(embedder.calls.empty());

  const auto vectors = embedder.embed({"a", "bbb", "cc"});
  EXPECT_EQ(embedder.calls, (std::vector<std::string>{"a", "bbb", "cc"}));
  EXPECT_FALSE(embedder.overlapped);
  EXPECT_EQ(vectors, (std::vector<std::vector<float>>{{1}, {3}, {2}}));
}

}  // namespace
}  // namespace kestrova
