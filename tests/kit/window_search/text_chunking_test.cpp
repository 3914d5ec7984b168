// Cutting a window's texts into labelled chunks for embedding.
#include "kit/window_search/chunk_creator.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Kind = EmbeddingView::Kind;
using Strings = std::vector<std::string>;

// The order of the strategies matters, because the first to produce a text decides the kind of its
// chunk.
ChunkCreator creatorWith(std::vector<std::shared_ptr<const ChunkStrategy>> strategies,
                         ChunkCreator::Limits limits = ChunkCreator::Limits::default_()) {
  return ChunkCreator(limits, std::move(strategies));
}

// The strategies are const and shared, so one instance of each can serve all the creators built
// here.
const auto kWhole = std::make_shared<const WholeTextStrategy>();
const auto kParagraphs = std::make_shared<const ParagraphStrategy>();
const auto kSentences = std::make_shared<const SentenceStrategy>();

// The application name is fixed to "App", so the expected lists below start with a title chunk
// built from it.
std::vector<Chunk> chunksOf(const ChunkCreator& creator, std::string_view ocrText,
                            std::optional<std::string> title = std::nullopt,
                            std::optional<std::string> description = std::nullopt, std::vector<TabInfo> tabs = {}) {
  const ChunkSet set = creator.chunks("App", title, ocrText, description, tabs);
  // Copied into a vector so that a whole result can be compared with a list and indexed.
  return {set.begin(), set.end()};
}

// Any single line feed ends a sentence, so blank lines leave empty sentences. A paragraph ends
// only at two or more in a row, and the third one in "two\n\n\nthree" adds no empty paragraph. In
// "Wait!! Done" the second mark becomes a sentence of its own. An empty text is one empty
// paragraph but no sentence.
TEST(TextChunkingTest, StrategiesSplitTheirWay) {
  EXPECT_EQ(WholeTextStrategy().split(" as is \n"), Strings{" as is \n"});
  const struct {
    const char* text;
    Strings paragraphs;
    Strings sentences;
  } cases[] = {
      {"First one. Second?", {"First one. Second?"}, {"First one.", "Second?"}},
      {"one\n\ntwo\n\n\nthree", {"one", "two", "three"}, {"one", "", "two", "", "", "three"}},
      {"a\r\n\r\nb", {"a\r\n\r\nb"}, {"a\r\n\r\nb"}},            // CR LF separates neither
      {"a\n \nb", {"a\n \nb"}, {"a", "", "b"}},                  // a line of blanks is no paragraph break
      {"\n\nx", {"", "x"}, {"", "", "x"}},
      {"Wait!! Done", {"Wait!! Done"}, {"Wait!", "!", "Done"}},
      {"e\u0301. fin", {"e\u0301. fin"}, {"e\u0301.", "fin"}},
      {"", {""}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParagraphStrategy().split(c.text), c.paragraphs) << c.text;
    EXPECT_EQ(SentenceStrategy().split(c.text), c.sentences) << c.text;
  }
  EXPECT_EQ(kWhole->kind(), Kind::fullText);
  EXPECT_EQ(kParagraphs->kind(), Kind::paragraph);
  EXPECT_EQ(kSentences->kind(), Kind::sentence);
}

TEST(TextChunkingTest, TitleAndDescriptionChunks) {
  // Without strategies the screen text produces no chunks, leaving only those from the title,
  // description and tabs.
  const auto creator = creatorWith({});
  EXPECT_EQ(chunksOf(creator, ""), (std::vector<Chunk>{{Kind::title, "App"}}));
  // An empty title is not the same as an absent one: the dash is added, and the blank after it is
  // trimmed.
  EXPECT_EQ(chunksOf(creator, "", ""), (std::vector<Chunk>{{Kind::title, "App \u2014"}}));
  EXPECT_EQ(chunksOf(creator, "", "Inbox", "Mail"),
            (std::vector<Chunk>{{Kind::title, "App \u2014 Inbox"}, {Kind::description, "Mail"}}));
  // A no-break space counts as blank too, so this description leaves no chunk.
  EXPECT_EQ(chunksOf(creator, "", "Inbox", " \u00a0\n"), (std::vector<Chunk>{{Kind::title, "App \u2014 Inbox"}}));
  // A description equal to the title chunk, ignoring case and accents, is dropped.
  EXPECT_EQ(chunksOf(creator, "", "Cafe", "  \u00c1PP \u2014 caf\u00e9 "), (std::vector<Chunk>{{Kind::title, "App \u2014 Cafe"}}));
  // Calls the creator directly because the helper always passes "App", and an empty set needs an
  // empty application name as well.
  const ChunkSet none = ChunkCreator(ChunkCreator::Limits::default_(), {}).chunks("", std::nullopt, "", std::nullopt, {});
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(none.count(), 0u);
}

TEST(TextChunkingTest, TextPiecesNeedTwelveCharactersAndRespectCaps) {
  const auto sentences = creatorWith({kSentences});
  // 11 characters dropped, 12 kept; an accent written as a combining mark counts once.
  EXPECT_EQ(chunksOf(sentences, "Eleven char\nTwelve chars\ncafe\u0301 eleven\ncafe\u0301 elevens"),
            (std::vector<Chunk>{
                {Kind::title, "App"}, {Kind::sentence, "Twelve chars"}, {Kind::sentence, "cafe\u0301 elevens"}}));

  // 15 qualifying sentences with short ones between: the first 10 qualifying ones.
  std::string text;
  // Each round adds one sentence long enough to keep and "No.", which is too short. If dropped
  // sentences used up the cap of 10, only five would be kept.
  for (int i = 0; i < 15; ++i) text += "Sentence number " + std::to_string(i) + ". No. ";
  const auto chunks = chunksOf(sentences, text);
  // Ten sentences and the title chunk, so index 10 is the tenth sentence, numbered 9 as counting
  // starts at 0.
  ASSERT_EQ(chunks.size(), 11u);
  EXPECT_EQ(chunks[10].text, "Sentence number 9.");

  ChunkCreator::Limits tight = ChunkCreator::Limits::default_();
  tight.maxParagraphs = 2;
  // With a minimum of 3, "ab" falls out before the cap of 2 is counted, so "one" and "two" are
  // kept and "three" is cut.
  tight.minChars = 3;
  const auto paragraphs = creatorWith({kParagraphs}, tight);
  EXPECT_EQ(chunksOf(paragraphs, "ab\n\none\n\n\n\ntwo\n\nthree"),
            (std::vector<Chunk>{{Kind::title, "App"}, {Kind::paragraph, "one"}, {Kind::paragraph, "two"}}));
  // The whole text is one chunk: too short, it leaves nothing.
  EXPECT_EQ(chunksOf(creatorWith({kWhole}), "Short text"), (std::vector<Chunk>{{Kind::title, "App"}}));
}

TEST(TextChunkingTest, FirstOccurrenceWinsWhateverItsKind) {
  const std::string oneParagraph = "Quarterly report for Q3 is ready";
  // All three strategies return this same text, and only the first copy stays. With the order
  // changed below, the same text is labelled as a sentence.
  EXPECT_EQ(chunksOf(creatorWith({kWhole, kParagraphs, kSentences}), oneParagraph),
            (std::vector<Chunk>{{Kind::title, "App"}, {Kind::fullText, oneParagraph}}));
  EXPECT_EQ(chunksOf(creatorWith({kSentences, kWhole}), oneParagraph),
            (std::vector<Chunk>{{Kind::title, "App"}, {Kind::sentence, oneParagraph}}));
  // A tab titled like the description keeps the description.
  EXPECT_EQ(chunksOf(creatorWith({}), "", std::nullopt, "Release notes", {{1, 0, "RELEASE NOTES", true}}),
            (std::vector<Chunk>{{Kind::title, "App"}, {Kind::description, "Release notes"}}));
}

TEST(TextChunkingTest, TabTitlesUpToTheCap) {
  std::vector<TabInfo> tabs;
  for (int i = 0; i < 20; ++i)
    tabs.push_back({1, i, (i == 2 || i == 5 || i == 9) ? " \t" : "Tab " + std::to_string(i), false});
  const auto chunks = chunksOf(creatorWith({}), "", std::nullopt, std::nullopt, tabs);
  // Twelve tabs and the title chunk at index 0.
  ASSERT_EQ(chunks.size(), 13u);
  EXPECT_EQ(chunks[1], (Chunk{Kind::tab, "Tab 0"}));
  EXPECT_EQ(chunks[12], (Chunk{Kind::tab, "Tab 14"}));  // 12 non-blank titles: 0-14 without 2, 5, 9
}

}  // namespace
}  // namespace kestrova
