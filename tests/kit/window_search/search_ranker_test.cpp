// The four-signal ranker, its tokenizer and the auto-pick decision.
#include "kit/window_search/search_ranker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "kit/window_search/window_search_auto_pick.h"
#include "window_fixtures.h"

namespace kestrova {
namespace {

using fixtures::entry;
using fixtures::someNow;
using fixtures::window;
using Strings = std::vector<std::string>;
using Weights = SearchRanker::Weights;

// One weight per signal, so a breakdown shows the raw signals.
const SearchRanker kUnitRanker{Weights{1, 1, 1, 1}, 600};

TEST(SearchRankerTest, TokensAreRunsOfLettersAndDigits) {
  const struct {
    const char* folded;
    Strings tokens;
  } cases[] = {
      {"", {}},
      {"  ,.;  ", {}},
      {"report 2024-q3, report!", {"report", "2024", "q3", "report"}},
      {"e\u0301te\u0301 x", {"e\u0301te\u0301", "x"}},           // a mark stays with its letter
      {"a\u0301\u0301b \u0301c", {"a\u0301\u0301b", "c"}},      // a lone mark separates
      {"\u0663\u0664 \u00bd \u2167 \u65e5\u672c", {"\u0663\u0664", "\u00bd", "\u2167", "\u65e5\u672c"}},
      {"tab\tone\r\ntwo", {"tab", "one", "two"}},
      {"caf\u00e9_menu\U0001F600ok", {"caf\u00e9", "menu", "\U0001F600", "ok"}},  // an emoji is a word of its own
      {"\U0001F98A fox notes", {"\U0001F98A", "fox", "notes"}},
      {"\U0001F98A\U0001F98A", {"\U0001F98A", "\U0001F98A"}},
      {"\U0001F1EB\U0001F1F7 \U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F",  // a flag, a family, a heart
       {"\U0001F1EB\U0001F1F7", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\u2764\uFE0F"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SearchRanker::tokens(c.folded), c.tokens) << c.folded;
  // Folding is the separate step that removes case and accents before words are compared.
  EXPECT_EQ(SearchRanker::folded("Caf\u00e9 MEN\u00dc"), "cafe menu");
  // A word of ASCII letters longer than the pieces ASCII is scanned in, between letters of
  // other scripts, stays one word.
  const std::string across = "\u00e9" + std::string(150, 'a') + "\u00e9";
  // The word takes 154 bytes: 150 ASCII letters between two letters of two bytes each. It has to
  // survive both the piece boundaries and the change between ASCII and other letters at either
  // end.
  EXPECT_EQ(SearchRanker::tokens(across + " b"), (Strings{across, "b"}));
}

// A window's words as prepared: the phrase joins them with single spaces and the distinct
// words hold each once in byte order, checked against a plain split of ASCII texts: many
// distinct words, long words that differ only late, words across the 64-byte pieces ASCII
// is scanned in, a word that ends the text.
TEST(SearchRankerTest, PreparedWordsOfLongTexts) {
  std::string many;
  // The remainder by 450 makes each word occur twice, so 900 words leave 450 distinct ones. Each
  // seventh word is followed by a full stop and a line break instead of a space.
  for (int i = 0; i < 900; ++i) many += "Word" + std::to_string(i % 450) + (i % 7 ? " " : ".\n");
  const std::string q(150, 'q');
  const std::string cases[] = {
      many,
      "abcdefgh1 abcdefgh2 ABCDEFGH1 abcdefghij abcdefgh abcdefghijklmnopq1 abcdefghijklmnopq2 abcdefgh z",
      q + "," + q + "r " + std::string(63, 'x') + "-" + std::string(64, 'y') + " " + std::string(65, 'y') + " z",
      std::string(100, 'k') + " " + std::string(27, 'm'),  // two whole pieces, the last word to the end
      "  ,,, ",
  };
  // Spelled out so that the expected words depend neither on the locale nor on the tokenizer being
  // tested.
  const auto letterOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  for (const std::string& text : cases) {
    Strings words;
    std::string word;
    // The added space closes a word that runs to the end of the text, which would otherwise not be
    // pushed.
    for (const char c : text + " ") {
      if (letterOrDigit(c)) {
        // Lower case is enough as folding here, since the texts are plain ASCII.
        word += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
    std::string phrase;
    // The words are never empty, so the phrase is empty only before the first one and no leading
    // space appears.
    for (const auto& w : words) phrase += (phrase.empty() ? "" : " ") + w;
    Strings distinct = words;
    std::sort(distinct.begin(), distinct.end());
    // std::unique removes only neighbouring duplicates, so it relies on the sort above.
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    // The text goes in as the application name with no title or other text, so nothing else can
    // appear in the prepared phrase.
    const SearchRanker::PreparedText prepared = SearchRanker::prepare(entry(window(1, text)));
    EXPECT_EQ(prepared.phrase, phrase) << text.substr(0, 40);
    Strings found;
    // The entries in distinctWords need the prepared text to be read, so word() turns each into a
    // string for the comparison.
    for (const auto& w : prepared.distinctWords) found.emplace_back(prepared.word(w));
    EXPECT_EQ(found, distinct) << text.substr(0, 40);
  }
}

// Exact is 1 for the phrase in the title, 0.85 for the phrase elsewhere and 0 otherwise. It
// matches inside words, so "tab" is found in "Table". Lexical is the share of distinct query words
// found as whole words: "report 2024 report" has two, of which the window holds one, giving 0.5.
// Words found apart, as for "menu cafe", raise only the lexical signal.
TEST(SearchRankerTest, ExactAndLexicalSignals) {
  const struct {
    const char* what;
    const char* query;
    WindowIndexEntry entry;
    double exact;
    double lexical;
  } cases[] = {
      {"empty query", "", entry(window(1, "Editor", "Notes")), 0, 0},
      {"punctuation only", "?!", entry(window(1, "Editor", "Notes")), 0, 0},
      {"phrase in title, folded", "Caf\u00e9 Menu", entry(window(1, "Board", "the cafe menu board")), 1, 1},
      {"phrase only in text", "Caf\u00e9 Menu", entry(window(1, "Viewer", "Board"), "today: caf\u00e9 menu"), 0.85, 1},
      {"inside a word", "tab", entry(window(1, "Writer", "Table of contents")), 1, 0},
      {"punctuation in title ignored", "draft v2", entry(window(1, "Mail", "Draft (v2)")), 1, 1},
      {"phrase spans app and title", "mail inbox", entry(window(1, "Mail", "Inbox")), 0.85, 1},
      {"duplicate query tokens count once", "report 2024 report", entry(window(1, "Docs"), "the report"), 0, 0.5},
      {"words found apart", "menu cafe", entry(window(1, "Board"), "cafe and menu"), 0, 1},
      {"tab titles and description searched", "roadmap", entry(window(1, "Browser"), "", "planning", {{1, 0, "Roadmap", false}}),
       0.85, 1},
      {"no title", "editor", entry(window(1, "Editor")), 0.85, 1},
      {"empty app and nothing else", "x", entry(window(1, "")), 0, 0},
      {"an emoji alone", "\U0001F98A", entry(window(1, "Editor", "\U0001F98A Fox notes")), 1, 1},
      {"an emoji the window lacks", "\U0001F98A", entry(window(1, "Editor", "Fox notes")), 0, 0},
  };
  for (const auto& c : cases) {
    const auto hits = kUnitRanker.rankDetailed(c.query, {}, {c.entry}, someNow());
    // A window that matches nothing is still returned with zero signals. The assertion stops the
    // test before hits[0] could read an empty list.
    ASSERT_EQ(hits.size(), 1u) << c.what;
    EXPECT_EQ(hits[0].breakdown.exact, c.exact) << c.what;
    EXPECT_EQ(hits[0].breakdown.lexical, c.lexical) << c.what;
  }
}

// Recency is one half raised to age over half-life: 1200 seconds at 600 is two halvings, so 0.25.
// A sighting in the future counts as 1. A half-life of zero or less makes it a step, 1 up to the
// present moment and 0 for anything older.
TEST(SearchRankerTest, RecencyHalvesEveryHalfLife) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const struct {
    double halfLife;
    std::chrono::system_clock::duration age;
    double recency;
  } cases[] = {
      {600, seconds(0), 1},     {600, seconds(600), 0.5}, {600, seconds(1200), 0.25},
      {600, seconds(-10), 1},   {0, seconds(0), 1},       {0, milliseconds(1), 0},
      {-5, seconds(-1), 1},     {-5, seconds(1), 0},
  };
  for (const auto& c : cases) {
    WindowIndexEntry e = entry(window(1));
    e.lastSeen = someNow() - c.age;
    // Weights come in the order semantic, exact, lexical, recency. With only recency weighted, the
    // fused score equals that one signal, and the 2 shows that the breakdown holds weighted
    // values.
    const SearchRanker ranker{Weights{0, 0, 0, 2}, c.halfLife};
    const auto hit = ranker.rankDetailed("", {}, {e}, someNow())[0];
    EXPECT_DOUBLE_EQ(hit.breakdown.recency, 2 * c.recency) << c.halfLife << " " << c.age.count();
    EXPECT_EQ(hit.hit.score, hit.breakdown.fused);
  }
}

TEST(SearchRankerTest, FusesWeightedSignalsAndOrdersTies) {
  WindowIndexEntry semantic = entry(window(3, "Notes"));
  // The stored vector equals the query vector, so the cosine is 1 and the semantic part is its
  // full weight.
  semantic.embeddings = WindowEmbeddings({EmbeddingView{EmbeddingView::Kind::fullText, {1, 0}}});
  const SearchRanker ranker{Weights{0.5, 0.25, 0.125, 2}, 60};
  const auto hit = ranker.rankDetailed("notes", std::vector<float>{1, 0}, {semantic}, someNow())[0];
  // "notes" matches the application name and not a title, so exact contributes 0.25 times 0.85, or
  // 0.2125. The sum is 2.8375, just below the sum of the weights, 2.875.
  EXPECT_EQ(hit.breakdown, (SearchRanker::ScoreBreakdown{0.5, 0.25 * 0.85, 0.125, 2, 0.5 + 0.25 * 0.85 + 0.125 + 2}));
  EXPECT_EQ(ranker.maxPossibleScore(), 2.875);

  // Equal scores: the later sighting first, then the smaller window number.
  WindowIndexEntry older = entry(window(1));
  older.lastSeen -= std::chrono::seconds(5);
  // Zero weights make all scores equal, so only the tie rules order the result.
  const SearchRanker flat{Weights{0, 0, 0, 0}, 60};
  std::vector<std::uint32_t> order;
  for (const auto& h : flat.rank("", {}, {entry(window(4000000000u)), older, entry(window(9)), entry(window(2))}, someNow()))
    order.push_back(h.id());
  // Window 1 comes last in spite of its number because it was seen five seconds earlier. The
  // number 4000000000 does not fit a signed 32-bit integer, so comparing ids as such would put it
  // first.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 9, 4000000000u, 1}));
}

TEST(SearchRankerTest, LimitKeepsTheBestFew) {
  std::vector<WindowIndexEntry> five;
  for (std::uint32_t id = 1; id <= 5; ++id) {
    five.push_back(entry(window(id)));
    // Window 1 is one minute old and window 5 five minutes, so with an empty query recency alone
    // ranks them by id.
    five.back().lastSeen -= std::chrono::seconds(id * 60);
  }
  const struct {
    std::optional<std::int64_t> limit;
    // Zero keeps nothing, while a negative, absent or too large limit keeps all five.
    std::size_t kept;
  } cases[] = {{3, 3}, {0, 0}, {-1, 5}, {5, 5}, {10, 5}, {std::nullopt, 5}};
  for (const auto& c : cases) {
    const auto hits = kUnitRanker.rank("", {}, five, someNow(), c.limit);
    // The fallback -99 tells an absent limit from the row with -1 in the message.
    ASSERT_EQ(hits.size(), c.kept) << c.limit.value_or(-99);
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].id(), i + 1);
  }
}

// Prepared entries rank exactly as raw ones; matchesOnly drops what only recency scores,
// before the limit, so a weak but real match is never cut off by a recent window.
TEST(SearchRankerTest, PreparedTextAndMatchesOnly) {
  WindowIndexEntry title = entry(window(1, "Editor", "Quarterly Report"));
  WindowIndexEntry text = entry(window(2, "Editor"));
  text.ocrText = "draft of the caf\u00e9 menu, quarterly";
  // That is ten half-lives, so recency adds only about 0.001 and the entry has to live from its
  // text.
  text.lastSeen -= std::chrono::seconds(6000);
  WindowIndexEntry recentOnly = entry(window(3, "Music"));
  const std::vector<WindowIndexEntry> entries{recentOnly, text, title};
  std::vector<SearchRanker::PreparedText> prepared;
  // Prepared texts are passed beside the entries, so both lists must be in the same order.
  for (const auto& e : entries) prepared.push_back(SearchRanker::prepare(e));

  for (const char* query : {"quarterly report", "Cafe menu", "music", ""}) {
    EXPECT_EQ(kUnitRanker.rankDetailed(query, {}, entries, prepared, someNow()),
              kUnitRanker.rankDetailed(query, {}, entries, someNow()))
        << query;
  }

  SearchRanker matching = kUnitRanker;
  matching.matchesOnly = true;
  std::vector<std::uint32_t> ids;
  // Windows 1 and 2 each hold two of the three query words. Window 1 scores about 1.67 and window
  // 2 about 0.67, while the music window gets 1 from recency alone. Dropped only after the limit
  // of 2, it would already have pushed window 2 out.
  for (const auto& hit : matching.rank("quarterly menu report", {}, entries, someNow(), 2)) ids.push_back(hit.id());
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2})) << "without matchesOnly the recent music window takes 2's place";
}

// Opposite vectors give -1, and length does not matter, so {3, 0} is as near to {1, 0} as can be.
// Vectors of different sizes, of zero length or without elements give 0, which also avoids
// dividing by a zero norm.
TEST(SearchRankerTest, CosineSimilarityIsNotClamped) {
  using V = std::vector<float>;
  const struct {
    V a, b;
    double expected;
  } cases[] = {
      {{1, 0}, {0, 1}, 0}, {{1, 0}, {3, 0}, 1}, {{1, 0}, {-1, 0}, -1},
      {{1, 0}, {1, 0, 0}, 0}, {{0, 0}, {1, 1}, 0}, {{}, {}, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(SearchRanker::cosineSimilarity(c.a, c.b), c.expected);
}

TEST(SearchRankerTest, ScoreBreakdownJSON) {
  const SearchRanker::ScoreBreakdown b{0.5, 1, 0.25, 0.125, 1.875};
  const nlohmann::json j = b;
  EXPECT_EQ(j, nlohmann::json::parse(R"({"semantic":0.5,"exact":1.0,"lexical":0.25,"recency":0.125,"fused":1.875})"));
  EXPECT_EQ(j.get<SearchRanker::ScoreBreakdown>(), b);
  // The "fused" key is absent here, and decoding must throw instead of filling in a zero.
  EXPECT_THROW(nlohmann::json::parse(R"({"semantic":0.5,"exact":1,"lexical":0,"recency":0})")
                   .get<SearchRanker::ScoreBreakdown>(),
               JSONDecodingError);
}

// A pick needs a top score above zero, a highest possible score above zero, the required
// percentage of it and the required lead over the second. An absent second satisfies the lead. For
// 2 out of 2.5 the share is exactly 80 percent, which is enough.
TEST(WindowSearchAutoPickTest, NeedsAllFourConditions) {
  // Every comparison with NaN except inequality is false, so the rows place it in each
  // floating-point argument in turn and expect no pick.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double top;
    std::optional<double> second;
    double max;
    std::int64_t confidence;
    double margin;
    bool pick;
  } cases[] = {
      {0.9, std::nullopt, 1, 80, 0.2, true},
      {0.9, 0.75, 1, 80, 0.2, false},  // margin 0.15
      {0.9, 0.7, 1, 80, 0.2, true},
      {0.9, std::nullopt, 0, 80, 0.2, false},
      {0.79, std::nullopt, 1, 80, 0.2, false},
      {0, std::nullopt, 1, 0, 0, false},
      {2, std::nullopt, 2.5, 80, 0.2, true},  // 80 % of the highest possible score
      {nan, std::nullopt, 1, 0, 0, false},
      {0.9, nan, 1, 80, 0.2, false},
      {0.9, std::nullopt, nan, 80, 0.2, false},
      {0.9, std::nullopt, 1, 80, nan, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowSearchAutoPick::shouldAutoPick(c.top, c.second, c.max, c.confidence, c.margin), c.pick)
        << c.top << " " << c.second.value_or(-1) << " " << c.max;
}

}  // namespace
}  // namespace kestrova
