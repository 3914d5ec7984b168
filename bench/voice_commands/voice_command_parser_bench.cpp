// Parsing a 2,000-word transcript: as a command with a long tail, as dictation that is
// no command, and with mixed scripts.
#include <benchmark/benchmark.h>

#include <string>

#include "kit/voice_commands/voice_command_parser.h"

namespace {

using namespace kestrova;

// The head must bring its own trailing space, because the first word is appended directly to it.
std::string transcript(std::string_view head, bool mixedScripts) {
  static constexpr std::string_view kWords[] = {"the", "quick", "Brown", "fox,", "jumps", "over", "a", "lazy", "dog."};
  static constexpr std::string_view kMixed[] = {"Café", "naïve", "日本語", "Ελληνικά", "😀", "déjà", "vu,", "Straße", "ok."};
  std::string text(head);
  for (int i = 0; i < 2000; ++i) {
    // The 9 must match the length of both arrays; a shorter array would be read past its end.
    text += mixedScripts ? kMixed[i % 9] : kWords[i % 9];
    text += ' ';
  }
  return text;
}

void Parse(benchmark::State& state, std::string_view head, bool mixed) {
  const std::string text = transcript(head, mixed);
  const VoiceCommandConfiguration& configuration = VoiceCommandConfiguration::default_();
  for (auto _ : state) benchmark::DoNotOptimize(VoiceCommandParser::parse(text, configuration));
  // Counts UTF-8 bytes, not characters or words, so the mixed-script text has more bytes for the
  // same 2,000 words. The iteration count is read after the loop, when it is final.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void ParseSearch2000Words(benchmark::State& state) { Parse(state, "Hey Kestrova, search for ", false); }
// With an empty head the text opens straight with "the quick Brown fox,".
void ParseDictation2000Words(benchmark::State& state) { Parse(state, "", false); }
void ParseAgentMixedScripts2000Words(benchmark::State& state) { Parse(state, "command ask agent to ", true); }

BENCHMARK(ParseSearch2000Words)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseDictation2000Words)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseAgentMixedScripts2000Words)->Unit(benchmark::kMicrosecond);

}  // namespace
