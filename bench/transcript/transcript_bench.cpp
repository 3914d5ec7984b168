// Transcript text at dictation speed: the word diffs the chooser and the rewrite review
// draw, and hygiene plus a 200-rule vocabulary over a take. Every benchmark reports the
// heap allocations per run (C++ and ICU).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "heap_allocation_counter.h"
#include "kit/transcript/transcript_hygiene.h"
#include "kit/transcript/transcript_transform_pipeline.h"
#include "kit/transcript/word_diff.h"

namespace {

using namespace kestrova;

using bench::measured;

// Cycles through the 21 entries, with a newline before every 40th word after the first and a space
// before the others. The two cycles drift against each other, so a phrase can straddle a line
// break: word 240 is "york" (240 % 21 = 9), which puts a newline inside "new york". Zero words
// give an empty string.
std::string transcript(int words) {
  static const char* const kWords[] = {"so",    "um",   "the",    "meeting", "is",     "at",     "three",
                                       "comma", "new",  "york",   "office",  "period", "uh",     "please",
                                       "bring", "the",  "the",    "report",  "[BLANK_AUDIO]", "brb", "okay"};
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i) text += (i % 40 == 0) ? "\n" : " ";
    text += kWords[i % (sizeof(kWords) / sizeof(kWords[0]))];
  }
  return text;
}

// None of the 200 numbered terms occurs in the text from transcript(), so they load the matcher
// without ever matching there. Only the two entries added after the loop, "new york" and "brb",
// have words in that text.
TranscriptTransformConfiguration vocabulary() {
  TranscriptTransformConfiguration configuration;
  configuration.spokenPunctuation = true;
  configuration.style = TranscriptTransformConfiguration::Style::sentence;
  for (int i = 0; i < 200; ++i) {
    configuration.replacements.push_back({UUID::random(), "term" + std::to_string(i), "Term " + std::to_string(i)});
  }
  configuration.replacements.push_back({UUID::random(), "new york", "NYC"});
  configuration.snippets.push_back({UUID::random(), "brb", "be right back"});
  return configuration;
}

void hygieneAndPipeline(benchmark::State& state, int words) {
  const std::string text = transcript(words);
  // Built outside the measured body, so the cost of compiling the rules stays out of this result;
  // BM_PipelineCompile measures that part.
  const TranscriptTransformPipeline pipeline(vocabulary());
  measured(state, [&] {
    // Each run starts again from the untouched text, since the later steps replace only this local
    // string. If sanitizing yields no value, the remaining steps run on an empty string.
    std::string cleaned = TranscriptHygiene::sanitized(text, false).value_or("");
    cleaned = TranscriptHygiene::removeSpeakingFillers(cleaned, TranscriptHygiene::defaultSpeakingFillers());
    cleaned = TranscriptHygiene::collapseRepeatedWords(cleaned, 3);
    benchmark::DoNotOptimize(pipeline.apply(cleaned));
  });
}

void BM_HygieneAndPipeline500Words(benchmark::State& state) { hygieneAndPipeline(state, 500); }
BENCHMARK(BM_HygieneAndPipeline500Words)->Unit(benchmark::kMillisecond);

void BM_HygieneAndPipeline5000Words(benchmark::State& state) { hygieneAndPipeline(state, 5000); }
BENCHMARK(BM_HygieneAndPipeline5000Words)->Unit(benchmark::kMillisecond);

void BM_PipelineCompile(benchmark::State& state) {
  const auto configuration = vocabulary();
  // A new pipeline is built and destroyed in every run, while the configuration is made once
  // beforehand. Passing hasMatcher() to DoNotOptimize gives the temporary a result that must be
  // kept.
  measured(state, [&] { benchmark::DoNotOptimize(TranscriptTransformPipeline(configuration).hasMatcher()); });
}
BENCHMARK(BM_PipelineCompile)->Unit(benchmark::kMillisecond);

// Two engines' takes of one dictation, the first of `tokens` words: about 7 % of the words
// differ (replaced, dropped or added), the first engine writes numbers in words where the
// second writes digits, and some compounds are spelled apart in one and joined or
// hyphenated in the other.
struct EnginePair {
  std::string first;
  std::string second;
};

EnginePair enginePair(int tokens) {
  static const char* const kVocabulary[] = {
      "the",      "a",        "we",       "should",  "meet",     "at",       "office",   "about",
      "report",   "and",      "then",     "send",    "it",       "to",       "team",     "before",
      "friday",   "please",   "check",    "numbers", "in",       "budget",   "so",       "that",
      "everyone", "knows",    "what",     "is",      "left",     "for",      "quarter",  "I",
      "think",    "this",     "will",     "work",    "if",       "you",      "can",      "call",
      "me",       "later",    "today",    "with",    "update",   "on",       "project",  "of",
      "our",      "customer", "needs",    "more",    "time",     "review",   "contract", "draft"};
  static const struct {
    const char* words;
    const char* digits;
  } kNumbers[] = {{"twenty five", "25"}, {"three", "3"}, {"one hundred and twelve", "112"},
                  {"forty-two", "42"},   {"seventh", "7th"}, {"two thousand", "2,000"}};
  static const struct {
    const char* apart;
    const char* together;
  } kCompounds[] = {{"e mail", "e-mail"}, {"ice cream", "icecream"}, {"check in", "check-in"}};
  // The fixed seed makes each call with the same size return the same pair, so benchmarks can be
  // compared. Every pick advances this one generator: adding, removing or reordering a draw
  // changes all the text after it.
  std::mt19937 random(42);
  auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
  EnginePair pair;
  auto append = [](std::string& text, const char* words) {
    if (!text.empty()) text += ' ';
    text += words;
  };
  // Counts spaces plus one: "one hundred and twelve" is 4 words, while "forty-two" is 1 because a
  // hyphen does not separate.
  auto wordCount = [](const char* words) { return 1 + static_cast<int>(std::count(words, words + std::strlen(words), ' ')); };
  // The header has no increment because the branches advance by differing amounts, counting words
  // of the first text only. The last phrase may overshoot: at tokens - 1, a four-word number ends
  // the loop with i at tokens + 3.
  for (int i = 0; i < tokens;) {
    const size_t roll = pick(100);
    // Of 100 rolls, 0 to 3 give a number, 4 and 5 a compound, and the other 94 a single word.
    if (roll < 4) {
      const auto& n = kNumbers[pick(std::size(kNumbers))];
      append(pair.first, n.words);
      append(pair.second, n.digits);
      i += wordCount(n.words);
    } else if (roll < 6) {
      const auto& c = kCompounds[pick(std::size(kCompounds))];
      append(pair.first, c.apart);
      append(pair.second, c.together);
      i += wordCount(c.apart);
    } else {
      std::string word = kVocabulary[pick(std::size(kVocabulary))];
      // About one word in twelve carries a comma or full stop. The second draw happens only when
      // the first hits.
      if (pick(12) == 0) word += pick(2) ? "," : ".";
      const size_t change = pick(100);
      // Rolls 0 to 2 replace the word, 3 and 4 drop it from the second text, and 5 and 6 add it to
      // the second alone. A replacement is drawn from the same vocabulary, so it can occasionally
      // repeat the word it replaces.
      if (change < 3) {
        append(pair.first, word.c_str());
        append(pair.second, kVocabulary[pick(std::size(kVocabulary))]);
      } else if (change < 5) {
        append(pair.first, word.c_str());
      } else if (change < 7) {
        append(pair.second, word.c_str());
        // Skips the increment below, since the first text gained no word.
        continue;
      } else {
        append(pair.first, word.c_str());
        append(pair.second, word.c_str());
      }
      i += 1;
    }
  }
  return pair;
}

void BM_WordDiffFlexible(benchmark::State& state) {
  const EnginePair pair = enginePair(static_cast<int>(state.range(0)));
  const WordDiff::Options both{WordDiff::Options::ignoreSpacingAndDashes | WordDiff::Options::ignoreNumberFormatting};
  measured(state, [&] { benchmark::DoNotOptimize(WordDiff::diff(pair.first, pair.second, both)); });
}
BENCHMARK(BM_WordDiffFlexible)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_WordDiffPlain(benchmark::State& state) {
  const EnginePair pair = enginePair(static_cast<int>(state.range(0)));
  // The pair equals the one BM_WordDiffFlexible gets for the same argument, so a difference
  // between the two results comes from the options.
  measured(state, [&] { benchmark::DoNotOptimize(WordDiff::diff(pair.first, pair.second)); });
}
BENCHMARK(BM_WordDiffPlain)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

// 5,000 tokens a side is past the table limit: the linear-space diff.
void BM_WordDiffBoundedPath(benchmark::State& state) {
  const EnginePair pair = enginePair(static_cast<int>(state.range(0)));
  // The same options as BM_WordDiffFlexible, so only the input size sets the two apart.
  const WordDiff::Options both{WordDiff::Options::ignoreSpacingAndDashes | WordDiff::Options::ignoreNumberFormatting};
  measured(state, [&] { benchmark::DoNotOptimize(WordDiff::diff(pair.first, pair.second, both)); });
}
BENCHMARK(BM_WordDiffBoundedPath)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
