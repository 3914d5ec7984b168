// Parsing modifier text as the settings, the tray menu and configuration decoding do.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kit/keys/modifier.h"

namespace {

void parseFreeText(benchmark::State& state) {
  // Separators, letter case and padding differ between the five texts, and one is symbols alone,
  // so the time is an average over these forms.
  const std::vector<std::string> inputs{"fn+option", "Left+Cmd, shift", "\u2303\u2325\u21e7\u2318",
                                        "right ctrl fn", "  opt - globe  "};
  std::size_t i = 0;
  for (auto _ : state) {
    // The index runs on past the end and wraps, so iteration 7 parses inputs[2].
    benchmark::DoNotOptimize(kestrova::Modifier::parsing(inputs[i++ % inputs.size()]));
  }
}
BENCHMARK(parseFreeText);

void parseTokenList(benchmark::State& state) {
  const std::vector<std::string> tokens{"right control", "option", "shift", "left command", "fn"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrova::Modifier::tokens(tokens));
  }
}
BENCHMARK(parseTokenList);

void unknownToken(benchmark::State& state) {
  for (auto _ : state) {
    // A throw is caught inside the timed loop, so the figure includes unwinding as well as the
    // parse.
    try {
      benchmark::DoNotOptimize(kestrova::Modifier::parsing("ctrl+hyper"));
    } catch (const kestrova::Modifier::UnknownTokenError& error) {
      benchmark::DoNotOptimize(error.what());
    }
  }
}
BENCHMARK(unknownToken);

}  // namespace
