// Cleaning and vocabulary transforms over a long dictation.
#include <benchmark/benchmark.h>

#include <string>

#include "kit/transcript/transcript_hygiene.h"
#include "kit/transcript/transcript_transform_pipeline.h"
#include "kit/transcript/word_diff.h"

namespace {

using namespace kestrova;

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

void BM_HygieneAndPipeline5000Words(benchmark::State& state) {
  const std::string text = transcript(5000);
  const TranscriptTransformPipeline pipeline(vocabulary());
  for (auto _ : state) {
    std::string cleaned = TranscriptHygiene::sanitized(text, false).value_or("");
    cleaned = TranscriptHygiene::removeSpeakingFillers(cleaned, TranscriptHygiene::defaultSpeakingFillers());
    cleaned = TranscriptHygiene::collapseRepeatedWords(cleaned, 3);
    benchmark::DoNotOptimize(pipeline.apply(cleaned));
  }
}
BENCHMARK(BM_HygieneAndPipeline5000Words)->Unit(benchmark::kMillisecond);

void BM_PipelineCompile(benchmark::State& state) {
  const auto configuration = vocabulary();
  for (auto _ : state) benchmark::DoNotOptimize(TranscriptTransformPipeline(configuration).hasMatcher());
}
BENCHMARK(BM_PipelineCompile)->Unit(benchmark::kMillisecond);

void BM_WordDiffFlexible(benchmark::State& state) {
  const std::string a = transcript(static_cast<int>(state.range(0)));
  std::string b = a;
  b.replace(b.size() / 2, 5, "twenty five e-mail");
  for (auto _ : state) {
    benchmark::DoNotOptimize(WordDiff::diff(a, b, WordDiff::Options{3}));
  }
}
BENCHMARK(BM_WordDiffFlexible)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
