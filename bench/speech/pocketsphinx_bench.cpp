// PocketSphinx through the speech benchmark's driver: sentences spoken by flite (two
// voices) are transcribed by the full edition's system engine. "wer" is the word error
// rate over all sentences, "rtf" the decoding time over the audio's duration (goal: under
// 0.3; the decoder runs on one core).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "full_edition/speech_engines.h"
#include "speech_benchmark_driver.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char* const kSentences[] = {
    "open the terminal and show me the weather",
    "please send the report to my manager tomorrow morning",
    "the meeting starts at ten in the conference room",
    "move this window to the left side of the screen",
};

// Speaks every sentence into a folder with its manifest; the manifest's path, or empty
// when flite is missing.
fs::path writeFixtures(const fs::path& folder) {
  fs::create_directories(folder);
  json fixtures = json::array();
  int index = 0;
  for (const char* voice : {"kal16", "rms"}) {
    for (const char* sentence : kSentences) {
      const std::string file = "spoken-" + std::to_string(index++) + ".wav";
      const std::string command = std::string("flite -voice ") + voice + " -t '" + sentence + "' -o '" +
                                  (folder / file).string() + "'";
      if (std::system(command.c_str()) != 0) return {};
      fixtures.push_back({{"id", file}, {"audioPath", file}, {"reference", sentence}});
    }
  }
  std::ofstream(folder / "manifest.json") << json{{"version", 1}, {"provenance", "flite"}, {"fixtures", fixtures}};
  std::ofstream(folder / "config.json") << json{{"speechToText", {{"language", "en-US"}}}};
  return folder / "manifest.json";
}

void BM_PocketSphinxThroughTheDriver(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("kestrova-pocketsphinx-bench-" + std::to_string(::getpid()));
  const fs::path manifest = writeFixtures(folder);
  if (manifest.empty()) {
    state.SkipWithError("flite is not installed");
    return;
  }
  const auto factory = kestrova::fullEditionTranscriberFactory();
  double errors = 0, words = 0, decoding = 0, audio = 0;
  for (auto _ : state) {
    std::ostringstream out, err;
    const int status = kestrova::bench::runSpeechBenchmarkDriver(
        {"--manifest", manifest.string(), "--config", (folder / "config.json").string(), "--backend",
         "appleSpeechAnalyzer", "--runs", "1", "--warmups", "1"},
        factory, out, err);
    if (status != 0) {
      state.SkipWithError(err.str().c_str());
      break;
    }
    for (const auto& record : json::parse(out.str())) {
      if (record.value("warmup", false) || !record.contains("rawWER") || record["rawWER"].is_null()) continue;
      const auto& wer = record["rawWER"];
      errors += wer.value("substitutions", 0) + wer.value("deletions", 0) + wer.value("insertions", 0);
      words += wer.value("referenceUnits", 0);
      decoding += record.value("finalSeconds", 0.0);
      audio += record.value("audioSeconds", 0.0);
    }
  }
  if (words > 0) state.counters["wer"] = errors / words;
  if (audio > 0) state.counters["rtf"] = decoding / audio;
  fs::remove_all(folder);
}
BENCHMARK(BM_PocketSphinxThroughTheDriver)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
