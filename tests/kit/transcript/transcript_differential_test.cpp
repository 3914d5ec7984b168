// The word diff, hygiene and the vocabulary pipeline against the reference copy of their
// earlier, slow implementations: on a few thousand generated cases the two must agree
// exactly. The generators aim at the places where a faster algorithm could go wrong: ties
// and repeated words, tolerance spans, number phrases, invalid UTF-8, case folding that
// changes a text's length, and triggers full of regular-expression syntax.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "kit/transcript/transcript_hygiene.h"
#include "kit/transcript/transcript_transform_pipeline.h"
#include "kit/transcript/word_diff.h"
#include "reference/reference.h"

namespace kestrova {
namespace {

using Rule = TranscriptTransformConfiguration::Rule;
using Style = TranscriptTransformConfiguration::Style;

// Readable form of a generated text for failure messages: controls and non-ASCII escaped.
std::string shown(std::string_view text) {
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up compare as large values and print as
  // two hex digits: é comes out as \xC3\xA9. A plain char may be negative there and would print
  // sign-extended. A backslash is printable and passes through as it is.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    }
  }
  return out;
}

// Callers leave surrogates out before they come here, since a lone surrogate has no UTF-8 form.
std::string utf8(UChar32 c) {
  std::string out;
  icu::UnicodeString(c).toUTF8String(out);
  return out;
}

// A seeded source of random choices. The engine's sequence is fixed by the C++ standard, and
// reducing it with % avoids the library's distributions, whose results may differ between
// implementations. Adding or removing a draw anywhere shifts the cases generated after it from the
// same seed.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  // Gives 0 to count - 1. A count of 0 gives 0 without a division by zero and without using up a
  // draw.
  size_t below(size_t count) { return count == 0 ? 0 : static_cast<size_t>(random_() % count); }
  // below(100) gives 0 to 99, so chance(15) holds for the 15 values 0 to 14, chance(0) never holds
  // and chance(100) always does.
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  // The list must not be empty: below(0) returns 0, and items[0] would then be read out of bounds.
  // The result is a reference into the list, so it lives only as long as the list does.
  template <class T>
  const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

  // Joins words with a random white-space separator each.
  std::string joinedBySpace(const std::vector<std::string>& words) {
    // Repeated entries are weights: four of the ten are a single space, so about 40 percent of the
    // gaps are plain and the rest are double, line-breaking or non-ASCII white space.
    static const std::vector<std::string> kSeparators = {" ", " ", " ", " ", "  ", "\n", "\t", "\u00A0", "\u2003", "\r\n"};
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) text += pick(kSeparators);
      text += words[i];
    }
    return text;
  }

 private:
  // Advanced by each draw. The helpers take the generator by reference because a copy would replay
  // the same draws.
  std::mt19937 random_;
};

// ---------------------------------------------------------------------------------------
// Word diff

const std::vector<std::string> kPlainWords = {
    "the", "The", "THE", "a", "cat", "cat.", "cat,", "(cat)", "sat", "on", "mat", "and", "I", "think", "so",
    "\"so\"", "go", "we", "it's", "its", "to", "too", "two", "me", "you", "then", "..."};

// Pieces that can be built from one another, so that an edit can turn one spelling into the next:
// ice and cream against icecream and ice-cream, co- and op against co-op. The escapes add an en
// dash, an em dash, a minus sign, Arabic-Indic digits and a Roman numeral.
const std::vector<std::string> kToleranceWords = {
    "e-mail", "email", "e", "mail", "e\u2013mail", "ice", "cream", "icecream", "ice-cream", "-", "\u2014", "\u2013",
    "--", ",", ".", "well\u2014yes", "co-op", "coop", "co", "op", "-op", "co-", "fine,", "thanks", "finethanks",
    "twenty", "five", "twenty-five", "twenty.", "25", "25.", "hundred", "one", "a", "and", "thousand", "point",
    "oh", "minus", "negative", "-5", "\u22125", "+7", "3rd", "third", "first", "1st", "1,000", "2.5", "two",
    "zero", "nineteen", "ninety", "million", "twelve", "12", "0", "00", "seventh", "7th", "trillion", "billionth",
    "one-hundred", "a-hundred", "\u0661\u0662", "\u216B"};

// Number phrases and the digits another engine writes for them.
const std::vector<std::pair<std::string, std::string>> kNumberPhrases = {
    {"two point five", "2.5"}, {"three point oh one", "3.01"}, {"point five", "0.5"}, {"minus seven", "-7"},
    {"negative two point zero", "-2"}, {"one hundred and twelve", "112"}, {"twenty-five", "25"}, {"first", "1st"},
    {"a thousand", "1,000"}, {"two thousand and one", "2001"}, {"nine hundred ninety nine", "999"},
    {"one million two hundred thousand", "1,200,000"}, {"twenty first", "21st"}, {"zero point one two", ".12"},
    {"a hundred and five", "105"}, {"seven", "\u0667"}, {"three hundredth", "300th"},
    {"5 million", "5,000,000"}, {"two point 5", "2.5"}, {"point 25", ".25"}, {"two point \u0663", "2.\u0663"}, {"0,5 million", "5000000"}};

// Words whose case forms or compositions differ in length, followed by broken UTF-8: a byte that
// is never valid, a three-byte sequence cut short, an encoded surrogate and an overlong form.
const std::vector<std::string> kUnicodeWords = {
    "Stra\u00DFe", "STRASSE", "strasse", "caf\u00E9", "cafe\u0301", "CAF\u00C9", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2",
    "\u0130stanbul", "istanbul", "\uFB01le", "file", "\u212Aelvin", "kelvin", "\u65E5\u672C", "\u01C5", "\u00BFqu\u00E9?",
    "\xFF", "ab\xE2\x82", "\xED\xA0\x80x", "\xC0\xAF", "\U0001D400\U0001D401", "\u2026", "\u00AB\u00BB"};

// Draws the pool first and the word second, so each pool gets an equal share however many words it
// has. With a count above 0 there must be at least one pool, and no pool may be empty.
std::vector<std::string> randomWords(Generator& g, size_t count, const std::vector<const std::vector<std::string>*>& pools) {
  std::vector<std::string> words;
  for (size_t i = 0; i < count; ++i) words.push_back(g.pick(*pools[g.below(pools.size())]));
  return words;
}

// Replaces, drops, adds and reorders words at the given rate.
std::vector<std::string> edited(Generator& g, std::vector<std::string> words, int percent,
                                const std::vector<const std::vector<std::string>*>& pools) {
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size(); ++i) {
    // The rate applies to each word on its own, and about that share of the words goes through one
    // of the five edits below, which are equally likely.
    if (!g.chance(percent)) {
      out.push_back(words[i]);
      continue;
    }
    switch (g.below(5)) {
      case 0: out.push_back(randomWords(g, 1, pools)[0]); break;
      case 1: break;
      case 2: out.push_back(words[i]); out.push_back(randomWords(g, 1, pools)[0]); break;
      // Emits the next word before this one and steps over it, so a b c edited at a gives b a and
      // goes on at c. The last word has no partner and is dropped, as in case 1.
      case 3: if (i + 1 < words.size()) { out.push_back(words[i + 1]); out.push_back(words[i]); ++i; } break;
      // The picked mark is a reference into a temporary vector that lives until the end of the
      // full expression; the concatenation copies it before then.
      default: out.push_back(words[i] + g.pick(std::vector<std::string>{",", ".", "-", "!"})); break;
    }
  }
  return out;
}

struct DiffCase {
  std::string first;
  std::string second;
};

// Builds 1000 + 800 + 300 + 40 = 2140 pairs from one generator. The groups share its sequence, so
// changing an earlier loop changes the cases of the later ones too.
std::vector<DiffCase> diffCases() {
  Generator g(20240611);
  const std::vector<const std::vector<std::string>*> plain = {&kPlainWords};
  const std::vector<const std::vector<std::string>*> tolerance = {&kToleranceWords, &kPlainWords};
  const std::vector<const std::vector<std::string>*> everything = {&kPlainWords, &kToleranceWords, &kUnicodeWords};
  std::vector<DiffCase> cases;
  // Random edits over every kind of word.
  for (int n = 0; n < 1000; ++n) {
    // 0 to 19 words, so empty texts are among the cases.
    const auto words = randomWords(g, g.below(20), everything);
    // Braces evaluate from left to right, so the first text's separators are drawn before the
    // edits. The second text draws its own, and even unedited words are usually set apart by
    // different white space on the two sides.
    cases.push_back({g.joinedBySpace(words), g.joinedBySpace(edited(g, words, static_cast<int>(g.below(50)), everything))});
  }
  // Tolerance cases: compounds, dashes and numbers written differently on each side.
  for (int n = 0; n < 800; ++n) {
    auto words = randomWords(g, g.below(14), tolerance);
    for (auto& word : words) {
      // A phrase such as "two point five" stays one element here, which lets the loop over the
      // other side compare it whole. It becomes several words only when the text is joined.
      if (g.chance(15)) word = g.pick(kNumberPhrases).first;
    }
    auto other = edited(g, words, 20, tolerance);
    for (auto& word : other) {
      for (const auto& [spoken, digits] : kNumberPhrases) {
        // About 70 percent of the untouched phrases turn into digits and the rest stay spoken on
        // both sides. A phrase that an edit gave a trailing mark no longer equals the spoken form
        // and keeps its words. Single words from the pool match as well: "first" can become "1st".
        if (word == spoken && g.chance(70)) word = digits;
      }
    }
    cases.push_back({g.joinedBySpace(words), g.joinedBySpace(other)});
  }
  // Repeated words around a change.
  for (int n = 0; n < 300; ++n) {
    const std::vector<std::string> repeated = {"the", g.pick(kPlainWords), g.pick(kToleranceWords)};
    std::vector<std::string> a, b;
    // Half the draws can only give index 0, and the other half choose among all three, so "the"
    // fills about two thirds of the 3 to 17 places. Such runs can be aligned in many equally good
    // ways, and both sides must settle ties alike.
    for (size_t i = 0, count = 3 + g.below(15); i < count; ++i) a.push_back(repeated[g.below(g.chance(50) ? 1 : 3)]);
    b = a;
    // The list has at least three words, so the index is always valid. An insertion therefore
    // lands before an existing word, never after the last.
    const size_t at = g.below(a.size());
    switch (g.below(3)) {
      case 0: b[at] = g.pick(kPlainWords); break;
      case 1: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); break;
      default: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), g.pick(kToleranceWords)); break;
    }
    // Swapping the sides turns the same change round: what was an insertion is then a deletion.
    if (g.chance(50)) std::swap(a, b);
    cases.push_back({g.joinedBySpace(a), g.joinedBySpace(b)});
  }
  // Long equal runs around a small change.
  for (int n = 0; n < 40; ++n) {
    // 20 to 79 words on each side of a middle of 0 to 5. The runs are equal word for word, but
    // their separators are drawn anew for each text, so the bytes usually differ.
    const auto prefix = randomWords(g, 20 + g.below(60), plain);
    const auto suffix = randomWords(g, 20 + g.below(60), plain);
    const auto middle = randomWords(g, g.below(6), everything);
    auto a = prefix, b = prefix;
    a.insert(a.end(), middle.begin(), middle.end());
    const auto changed = edited(g, middle, 60, everything);
    b.insert(b.end(), changed.begin(), changed.end());
    a.insert(a.end(), suffix.begin(), suffix.end());
    b.insert(b.end(), suffix.begin(), suffix.end());
    cases.push_back({g.joinedBySpace(a), g.joinedBySpace(b)});
  }
  return cases;
}

// Writes =[ for equal, +[ for insert and -[ for any other operation, each followed by the escaped
// text, so that two segment lists can be compared by eye in a failure message.
std::string describe(const std::vector<WordDiff::Segment>& segments) {
  std::string out;
  for (const auto& s : segments) {
    out += s.op == WordDiff::Op::equal ? " =[" : s.op == WordDiff::Op::insert ? " +[" : " -[";
    out += shown(s.text) + "]";
  }
  return out;
}

TEST(TranscriptDifferential, WordDiffAgreesWithTheReference) {
  int failures = 0;
  const auto cases = diffCases();
  for (const auto& c : cases) {
    // The values 0 to 3 are every combination of the two lowest option bits. After five failures
    // the condition stops further comparisons, which keeps one broken rule from flooding the log.
    for (uint32_t options = 0; options < 4 && failures < 5; ++options) {
      const auto expected = reference::WordDiff::diff(c.first, c.second, WordDiff::Options{options});
      const auto actual = WordDiff::diff(c.first, c.second, WordDiff::Options{options});
      // Compared by hand rather than with EXPECT_EQ so that failures can be counted and the texts,
      // which may hold invalid UTF-8, are printed escaped.
      if (actual != expected) {
        ++failures;
        ADD_FAILURE() << "options " << options << "\nfirst:  " << shown(c.first) << "\nsecond: " << shown(c.second)
                      << "\nexpected:" << describe(expected) << "\nactual:  " << describe(actual);
      }
    }
  }
}

TEST(TranscriptDifferential, WordDiffPastTheTableLimitAgreesWithTheReference) {
  Generator g(7);
  const std::vector<const std::vector<std::string>*> pools = {&kPlainWords, &kToleranceWords};
  // At a rate of 8 percent, about 160 of 2000 words are edited, so the two long texts stay mostly
  // equal with changes scattered through them.
  for (size_t count : {2000u, 2100u}) {
    const auto words = randomWords(g, count, pools);
    const std::string a = g.joinedBySpace(words), b = g.joinedBySpace(edited(g, words, 8, pools));
    // Neither or both of the two lowest option bits; the shorter cases above cover each bit alone.
    for (uint32_t options : {0u, 3u}) {
      EXPECT_EQ(WordDiff::diff(a, b, WordDiff::Options{options}), reference::WordDiff::diff(a, b, WordDiff::Options{options}))
          << count << " words, options " << options;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Hygiene

const std::vector<std::string> kHygieneWords = {
    "[BLANK_AUDIO]", "[ blank audio ]", "[blank_Audio]", "(Music)", "(  NOISE\t)", "<inaudible>", "< pause>",
    "\u266A instrumental \u266A", "\u266Bmusic\u266B", "\u266A Silence\u266A", "[Laughter]", "[music][noise]",
    "(typing) [buzzer]", "[\u017Filence]", "[MU\u017FIC]", "(BLANK AUDIO)", "[", "]", "(", ")", "\u266A",
    "um", "Um,", "uhh", "Hmmmm", "Err", "mm", "M", "uh-huh", "ERM", "uhm", "ahh", "eh.", "em", "hm", "mmm",
    "I", "I", "go", "go", "the", "end.", "end", "Hello,", "hello", "going", "to", "no", "no.", "so", "so,",
    "Thank", "you", "you.", "Thank you.", "bye", "Bye!", "watching", "for", "please", "subscribe",
    "Stra\u00DFe", "STRASSE", "strasse", "\uFB01ne", "fine", "\u03A3\u039F\u03A6\u039F\u03A3", "\u03C3\u03BF\u03C6\u03BF\u03C2",
    "\u212Aelvin", "kelvin", "\u0130", "i\u0307", "caf\u00E9", "cafe\u0301", "don't", "--", "...", "42", "\u0661",
    "\xFF", "ab\xE2\x82", "\U0001D400"};

// Joins 0 to 15 entries. The empty separator glues neighbours together, as in "(Music)um", so
// markers and words also meet without white space between them. One text in five gets a further
// separator drawn for each end.
std::string hygieneText(Generator& g) {
  static const std::vector<std::string> kSeparators = {" ", " ", " ", "  ", "\t", "\n", "\r\n", "\u2028", "\u00A0", ""};
  std::string text;
  for (size_t i = 0, count = g.below(16); i < count; ++i) {
    if (i) text += g.pick(kSeparators);
    text += g.pick(kHygieneWords);
  }
  if (g.chance(20)) text = g.pick(kSeparators) + text + g.pick(kSeparators);
  return text;
}

TEST(TranscriptDifferential, HygieneAgreesWithTheReference) {
  Generator g(99);
  // Stands beside the default fillers. Its entries are already folded except "straße", and "fine"
  // has a counterpart spelled with the fi ligature among the words.
  const std::set<std::string> custom = {"so", "the", "stra\u00DFe", "fine", "mm"};
  int failures = 0;
  // The parameters are generic because the results differ in type, such as an optional from
  // sanitized and a string key from wordKey. Both results are computed before the call, so the
  // limit of five silences reports within a round, and the loop condition ends the run.
  auto check = [&](const auto& expected, const auto& actual, const char* what, const std::string& text) {
    if (expected == actual || failures >= 5) return;
    ++failures;
    ADD_FAILURE() << what << " differs for " << shown(text);
  };
  for (int n = 0; n < 3000 && failures < 5; ++n) {
    const std::string text = hygieneText(g);
    for (bool drop : {false, true}) {
      check(reference::TranscriptHygiene::sanitized(text, drop), TranscriptHygiene::sanitized(text, drop), "sanitized", text);
    }
    check(reference::TranscriptHygiene::normalize(text), TranscriptHygiene::normalize(text), "normalize", text);
    // 0 to 4, so the smallest limit is tried along with longer ones.
    const int limit = static_cast<int>(g.below(5));
    check(reference::TranscriptHygiene::collapseRepeatedWords(text, limit),
          TranscriptHygiene::collapseRepeatedWords(text, limit), "collapseRepeatedWords", text);
    check(reference::TranscriptHygiene::collapseAdjacentDuplicates(text, limit),
          TranscriptHygiene::collapseAdjacentDuplicates(text, limit), "collapseAdjacentDuplicates", text);
    for (const auto* fillers : {&TranscriptHygiene::defaultSpeakingFillers(), &custom}) {
      check(reference::TranscriptHygiene::removeSpeakingFillers(text, *fillers),
            TranscriptHygiene::removeSpeakingFillers(text, *fillers), "removeSpeakingFillers", text);
      check(reference::TranscriptHygiene::removeSpeakingFillersInLine(text, *fillers),
            TranscriptHygiene::removeSpeakingFillersInLine(text, *fillers), "removeSpeakingFillersInLine", text);
    }
    const std::string& word = g.pick(kHygieneWords);
    // The reference's key goes to both filler checks below, so a difference in wordKey is reported
    // once and not again as a filler difference.
    const std::string key = reference::TranscriptHygiene::wordKey(word);
    check(key, TranscriptHygiene::wordKey(word), "wordKey", word);
    check(reference::TranscriptHygiene::isSpeakingFillerKey(key, custom), TranscriptHygiene::isSpeakingFillerKey(key, custom),
          "isSpeakingFillerKey", key);
  }
}

// ---------------------------------------------------------------------------------------
// Vocabulary pipeline

// Triggers full of pattern syntax, and pairs that only case folding makes equal: sharp s
// and "ss", the fi ligature and "fi", final and medial sigma, the Kelvin sign and "k".
const std::vector<std::string> kTriggers = {
    "cat", "Cat", "new", "new york", "york", "c++", "a.b", "(x)", "$5", "\\d", "[a]", "x{2}", "^", "a|b", "what?",
    "*star*", "\\Q", "-", "(?i)", "#tag", "stra\u00DFe", "strasse", "STRASSE", "ss", "\u00DF", "s", "\u1E9E",
    "\uFB01", "fi", "file", "\uFB01le", "f", "\u03C3\u03BF\u03C6\u03CC\u03C2", "\u03C3\u03BF\u03C6\u03CC\u03C3",
    "\u03C2", "\u03C3", "\u03A3", "\u212A", "k", "K", "kelvin", "\u212Aelvin", "\u0130", "i", "i\u0307", "comma",
    "period", "literal comma", "new line", "\u00E9", "e\u0301", "_x", "x_", "1st", "\u65E5\u672C", "a b", "a  b",
    "tab\tword", "\u0345", "\u03B9", "ok", "o k", "\U0001D400"};

const std::vector<std::string> kReplacements = {"X", ",", ".", "\n", "\n\n", "", "?", "NYC", "be right back",
                                                "cat", "a comma b", "\u00DF", ":", ";", "!", "line\nbreak"};

// Returns the text upper-cased, lower-cased, folded or unchanged, with equal chance. The length
// can change: "straße" becomes "STRASSE" in upper case and "strasse" when folded. The root locale
// keeps language rules such as the Turkish dotted i out of it.
std::string caseVariant(Generator& g, const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  switch (g.below(4)) {
    case 0: u.toUpper(icu::Locale::getRoot()); break;
    case 1: u.toLower(icu::Locale::getRoot()); break;
    case 2: u.foldCase(); break;
    default: break;
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

TranscriptTransformConfiguration randomVocabulary(Generator& g) {
  TranscriptTransformConfiguration configuration;
  for (size_t i = 0, count = g.below(12); i < count; ++i) {
    // Triggers are drawn with repetition, so one vocabulary can hold the same trigger twice, or
    // two that differ only in case, with different replacements. Both pipelines must then choose
    // the same rule. The id takes no draw from g.
    configuration.replacements.push_back({UUID::random(), caseVariant(g, g.pick(kTriggers)), g.pick(kReplacements)});
  }
  for (size_t i = 0, count = g.below(4); i < count; ++i) {
    configuration.snippets.push_back({UUID::random(), caseVariant(g, g.pick(kTriggers)), g.pick(kReplacements)});
  }
  configuration.spokenPunctuation = g.chance(50);
  // Covers the styles with the values 0 to 2. A style added after them is not generated until this
  // bound is raised.
  configuration.style = static_cast<Style>(g.below(3));
  return configuration;
}

std::string pipelineText(Generator& g) {
  // What may stand next to a trigger: white space, punctuation and quotes, but also "_", "1" and
  // "a", which can make the trigger part of a longer word, and the empty string, which joins it to
  // its neighbour.
  static const std::vector<std::string> kAround = {" ", " ", "  ", "\t", "\n", ".", ",", "_", "1", "a", "\"", "`",
                                                   "\u201C", "\u201D", "'", "-", "", "\u0345", "\u00A0", " \t "};
  std::string text;
  for (size_t i = 0, count = g.below(12); i < count; ++i) {
    text += g.pick(kAround);
    // About 70 percent of the entries are triggers, whether or not the current vocabulary holds
    // them, so texts have both hits and near misses.
    text += g.chance(70) ? caseVariant(g, g.pick(kTriggers)) : g.pick(kHygieneWords);
  }
  if (g.chance(50)) text += g.pick(kAround);
  return text;
}

TEST(TranscriptDifferential, PipelineAgreesWithTheReference) {
  Generator g(4711);
  int failures = 0;
  // Up to 150 vocabularies with 25 texts each, 3750 in all. A pipeline is built once per
  // vocabulary and reused, so apply must not depend on earlier texts.
  for (int n = 0; n < 150 && failures < 5; ++n) {
    const auto configuration = randomVocabulary(g);
    const reference::TranscriptTransformPipeline expected(configuration);
    const TranscriptTransformPipeline actual(configuration);
    EXPECT_EQ(actual.hasMatcher(), expected.hasMatcher());
    for (int t = 0; t < 25 && failures < 5; ++t) {
      const std::string text = pipelineText(g);
      if (actual.apply(text) != expected.apply(text)) {
        ++failures;
        std::string rules;
        for (const auto& r : actual.rules()) rules += " [" + shown(r.trigger) + "]";
        ADD_FAILURE() << "text " << shown(text) << "\nrules" << rules << "\nexpected " << shown(expected.apply(text))
                      << "\nactual   " << shown(actual.apply(text));
      }
    }
  }
}

// A vocabulary whose expression is far longer than any typed one: 256 triggers of 128
// letters with three accents each.
TEST(TranscriptDifferential, PipelineOfAHugeVocabularyAgreesWithTheReference) {
  TranscriptTransformConfiguration configuration;
  for (int r = 0; r < 256; ++r) {
    std::string trigger;
    for (int letter = 0; letter < 128; ++letter) {
      // The first two letters tell the triggers apart: r / 26 gives the first and (r + 1) % 26 the
      // second. Rule 7 starts with a and i, rule 200 with h and t.
      trigger += static_cast<char>('a' + (letter == 0 ? r / 26 : (r + letter) % 26));
      // Each accent takes two bytes, so a letter with its three takes 7, a trigger 896 and the
      // whole vocabulary 229,376 bytes.
      trigger += "\u0301\u0302\u0303";
    }
    configuration.replacements.push_back({UUID::random(), trigger, std::to_string(r)});
  }
  const reference::TranscriptTransformPipeline expected(configuration);
  const TranscriptTransformPipeline actual(configuration);
  EXPECT_EQ(actual.hasMatcher(), expected.hasMatcher());
  const std::string text = "say " + configuration.replacements[7].trigger + " and " + configuration.replacements[200].trigger;
  EXPECT_EQ(actual.apply(text), expected.apply(text));
  // Agreement alone would also hold if both pipelines left the text untouched, so the result is
  // spelled out too.
  EXPECT_EQ(actual.apply(text), "say 7 and 200");
}

// Triggers and texts that differ only where case folding makes them equal, both ways round,
// inside a text and at its very end: the kit matches exactly when ICU's matcher does.
TEST(TranscriptDifferential, PipelineFoldingPairsMatchExactlyWhenIcuDoes) {
  const struct {
    const char* trigger;
    const char* text;
  } pairs[] = {
      {"stra\u00DFe", "strasse"}, {"strasse", "stra\u00DFe"}, {"\u00DF", "ss"}, {"ss", "\u00DF"}, {"s", "\u00DF"},
      {"\uFB01le", "file"},       {"file", "\uFB01le"},       {"\uFB01", "fi"}, {"fi", "\uFB01"}, {"f", "\uFB01"},
      {"\u03C3\u03BF\u03C6\u03CC\u03C2", "\u03C3\u03BF\u03C6\u03CC\u03C3"}, {"\u03C2", "\u03C3"}, {"\u03C3", "\u03C2"},
      {"\u212Aelvin", "kelvin"},  {"kelvin", "\u212Aelvin"},  {"\u212A", "k"}, {"k", "\u212A"}, {"K", "\u212A"},
  };
  for (const auto& pair : pairs) {
    TranscriptTransformConfiguration configuration;
    configuration.replacements = {{UUID::random(), pair.trigger, "<hit>"}};
    const reference::TranscriptTransformPipeline expected(configuration);
    const TranscriptTransformPipeline actual(configuration);
    // The pair's text alone, after a word, before a word, before a full stop and straight after a
    // letter. In the first, second and last it ends the text, where an expansion such as ß to ss
    // has nothing after it.
    for (const std::string& text : {std::string(pair.text), "say " + std::string(pair.text), std::string(pair.text) + " now",
                                   std::string(pair.text) + ".", "x" + std::string(pair.text)}) {
      EXPECT_EQ(actual.apply(text), expected.apply(text)) << shown(pair.trigger) << " in " << shown(text);
    }
  }
}

// Every code point of the first plane and a sample of the others, once before and once
// after a trigger: the word boundary must be ICU's, whose letter class is closed over case.
TEST(TranscriptDifferential, PipelineWordBoundariesAgreeWithTheReference) {
  TranscriptTransformConfiguration configuration;
  configuration.replacements = {{UUID::random(), "x", "Y"}};
  const reference::TranscriptTransformPipeline expected(configuration);
  const TranscriptTransformPipeline actual(configuration);
  std::string text;
  auto flush = [&] {
    EXPECT_EQ(actual.apply(text), expected.apply(text));
    text.clear();
  };
  // Steps by 1 through 0xFFFF and by 61 from 0x10000 on. Being odd, 61 shares no factor with
  // power-of-two block sizes, so the samples fall at varying offsets within blocks.
  for (UChar32 c = 1; c <= 0x10FFFF; c += (c < 0x10000 ? 1 : 61)) {
    if (U_IS_SURROGATE(c)) continue;
    // The same character stands on both sides of the trigger, and the space keeps one group from
    // touching the next.
    text += utf8(c) + "x" + utf8(c) + " ";
    // Compares in batches of a little over 8000 bytes, so a mismatch points to a short range of
    // code points. The flush after the loop is needed for the last, partly filled batch.
    if (text.size() > 8000) flush();
  }
  flush();
}

// Every code point that case mapping touches, as a one-letter trigger and inside a longer
// one, against its upper, lower and folded forms in the middle and at the end of a text.
TEST(TranscriptDifferential, PipelineCaseFoldingAgreesWithTheReference) {
  std::vector<UChar32> cased;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    icu::UnicodeString folded(c);
    folded.foldCase();
    // The string folding is the full one and may expand, while u_toupper and u_tolower map one
    // code point to one. Both are needed: ß has no single-character mapping here and is found only
    // because it folds to "ss".
    if (folded != icu::UnicodeString(c) || u_toupper(c) != c || u_tolower(c) != c) cased.push_back(c);
  }
  // Gives the character itself, then its upper, lower and folded forms. For ß these are ß, SS, ß
  // and ss; repeats are kept.
  auto forms = [](UChar32 c) {
    std::vector<std::string> out;
    icu::UnicodeString s(c);
    for (int i = 0; i < 4; ++i) {
      icu::UnicodeString v(s);
      if (i == 1) v.toUpper(icu::Locale::getRoot());
      if (i == 2) v.toLower(icu::Locale::getRoot());
      if (i == 3) v.foldCase();
      std::string u8;
      v.toUTF8String(u8);
      out.push_back(u8);
    }
    return out;
  };
  for (size_t from = 0; from < cased.size(); from += 250) {
    for (bool longer : {false, true}) {
      TranscriptTransformConfiguration configuration;
      std::string text;
      for (size_t i = from; i < std::min(from + 250, cased.size()); ++i) {
        const std::string letter = utf8(cased[i]);
        // The replacement carries the index into cased, so the output shows which rule matched
        // when several letters fold alike.
        configuration.replacements.push_back({UUID::random(), longer ? "q" + letter + "q" : letter, "<" + std::to_string(i) + ">"});
        // The frame is Q in the text and q in the trigger, so a longer trigger matches only if its
        // plain letters are folded along with the one under test.
        for (const auto& form : forms(cased[i])) text += (longer ? "Q" + form + "Q" : form) + " ";
      }
      const reference::TranscriptTransformPipeline expected(configuration);
      const TranscriptTransformPipeline actual(configuration);
      EXPECT_EQ(actual.apply(text), expected.apply(text)) << "from " << from;
      // At the very end of the text, where a folded expansion has nothing after it.
      for (size_t i = from; i < std::min(from + 250, cased.size()); i += 7) {
        for (const auto& form : forms(cased[i])) {
          const std::string end = "a " + (longer ? "q" + form + "q" : form);
          EXPECT_EQ(actual.apply(end), expected.apply(end)) << shown(end);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrova
