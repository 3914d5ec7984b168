// PocketSphinx as a user dictates with it, through the whole program: the full edition on a
// private desktop and sound server that the benchmark starts, its microphone fed in real
// time (paplay into the sink the microphone records), an xterm whose cat writes what it is
// given to a file as the target, the dictation hotkey held while the passage plays and let
// go a second after it ends. Speech is flite's (kal16), the passages free of numbers, so
// the words the program inserts compare with the text spoken.
//
// BM_PocketSphinxReleaseToText/<passage>: the seconds from the hotkey's release until the
// text is in the target (the iteration time, goal: 1.5 s for "breathing", 1.5 s plus
// "end_pass_s" for "runOn", 30 s for "fiveMinutes"), and "wer" the word error rate of the
// inserted text. Beside them, the library's own decode of the same recording as one whole
// file: "wer_whole" its word error rate (goal: "wer" within one point of it, two for
// "fiveMinutes"), "whole_file_s" the seconds it takes (without loading its model). "seconds" is the passage's length.
// "wer_engine_whole" is the word error rate of this engine's own decode of the recording
// given whole, as Reprocess Previous Audio gives it (goal: "wer" within one point of it).
// "end_pass_s" is the end pass of the run-on passage's one utterance, timed in this process
// (PocketSphinx ends an utterance with a second search over all of it).
// The passages:
//  - "short": one sentence (about three seconds);
//  - "breathing": about 35 s read as a reader breathes, pieces of about 20 words with
//    0.35 s of silence between them;
//  - "runOn": about 35 s without any pause;
//  - "fiveMinutes": about five minutes read as a person reads a text aloud, passages of
//    about 35 s without a pause and 0.2 s breaths between them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictation_desk.h"
#include "kit/stt/captured_audio.h"
#include "kit/stt/speech_benchmark_scorer.h"
#include "platform/pocketsphinx/pocketsphinx_transcriber.h"
#include "spoken_passage.h"

namespace {

using namespace kestrova::testing;
using kestrova::CapturedAudio;
using kestrova::pocketsphinx::PocketSphinxTranscriber;
using Clock = std::chrono::steady_clock;

enum class Passage { shortTake, breathing, runOn, fiveMinutes };

const char* const kSentence = "please send the report to my manager tomorrow morning";

// Lower-case words without punctuation, as the scorer compares them.
std::string wordsOf(const std::string& text) {
  std::string words;
  for (char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (std::isspace(static_cast<unsigned char>(c)) && !words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

// The passage's recording (a WAV in `folder`) and the words spoken; none when flite fails.
std::optional<std::pair<std::filesystem::path, std::string>> record(Passage passage,
                                                                    const std::filesystem::path& folder) {
  std::vector<std::string> texts;
  double gap = 0;
  switch (passage) {
    case Passage::shortTake: texts = {kSentence}; break;
    case Passage::breathing:
      texts.assign(std::begin(kReadingPieces), std::end(kReadingPieces));
      gap = 0.35;
      break;
    case Passage::runOn: texts = {kRunOn}; break;
    case Passage::fiveMinutes:
      // Nine passages of about 35 s, each the run-on text or the pieces read on without a
      // pause.
      for (int i = 0; i < 9; ++i) {
        std::string all;
        for (const char* piece : kReadingPieces) all += std::string(all.empty() ? "" : " and ") + piece;
        texts.push_back(i % 2 ? all : kRunOn);
      }
      gap = 0.2;
      break;
  }
  std::vector<float> samples;
  std::string reference;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto piece = folder / ("piece-" + std::to_string(i) + ".wav");
    if (!speak(texts[i], piece)) return std::nullopt;
    const std::vector<float> spoken = samplesOf(piece);
    if (i > 0) samples.insert(samples.end(), static_cast<std::size_t>(gap * 16000), 0.0f);
    samples.insert(samples.end(), spoken.begin(), spoken.end());
    reference += (reference.empty() ? "" : " ") + wordsOf(texts[i]);
  }
  const auto wav = folder / "passage.wav";
  writeRecording(std::move(samples), wav);
  return std::pair{wav, reference};
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_PocketSphinxReleaseToText(benchmark::State& state, Passage passage) {
  std::optional<DictationDesk> desk;
  if (const std::string why = DictationDesk::start(desk); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const auto recorded = record(passage, desk->home_.dir.path());
  if (!recorded) {
    state.SkipWithError("flite could not speak the passage");
    return;
  }
  const auto& [wav, reference] = *recorded;
  const std::vector<float> samples = samplesOf(wav);
  const double duration = static_cast<double>(samples.size()) / 16000;

  // The library's decode of the whole file, and the end pass of a take's last utterance.
  std::vector<std::int16_t> pcm;
  for (float s : samples) pcm.push_back(kestrova::pocketsphinx::pcm16(s));
  // Its loading is timed apart, on a recording of a tenth of a second, and not counted.
  const Clock::time_point loadStarted = Clock::now();
  PocketSphinxTranscriber::wholeRecordingWords(std::vector<std::int16_t>(1600, 0));
  const Clock::time_point wholeStarted = Clock::now();
  const std::string whole = PocketSphinxTranscriber::wholeRecordingWords(pcm);
  state.counters["whole_file_s"] = seconds((Clock::now() - wholeStarted) - (wholeStarted - loadStarted));
  state.counters["wer_whole"] = kestrova::SpeechBenchmarkScorer::words(reference, whole).rate().value_or(1);
  state.counters["seconds"] = duration;
  {
    PocketSphinxTranscriber engine;
    Clock::time_point ending{}, ended{};
    engine.setDecodeObserver([&](const PocketSphinxTranscriber::DecodeStep& step) {
      using Kind = PocketSphinxTranscriber::DecodeStep::Kind;
      if (step.kind == Kind::endingUtterance) ending = Clock::now();
      if (step.kind == Kind::endedUtterance) ended = Clock::now();
    });
    const std::string engineWhole = engine.transcribe(CapturedAudio(samples, 16000), {});
    state.counters["wer_engine_whole"] =
        kestrova::SpeechBenchmarkScorer::words(reference, engineWhole).rate().value_or(1);
    if (passage == Passage::runOn) state.counters["end_pass_s"] = seconds(ended - ending);
  }

  std::string error = desk->launchProgram({{"backend", "appleSpeechAnalyzer"}, {"hyperMode", false},
                                           {"language", "en-US"}, {"audioRecoveryWindow", 30}});
  const std::filesystem::path written = desk->home_.dir.path() / "xterm.txt";
  ChildProcess terminal;
  if (error.empty()) error = desk->launchXtermTarget(written, terminal);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto typed = [&] { return readFile(written); };

  double errors = 0, words = 0;
  for (auto _ : state) {
    const std::size_t before = typed().size();
    desk->pressHotkey();
    if (!waitFor([&] { return desk->recording(); })) {
      state.SkipWithError(("no recording\n" + desk->program_->err()).c_str());
      break;
    }
    ChildProcess player =
        ChildProcess::spawn({"paplay", "--device=mic-feed", wav.string()}, {"PULSE_SERVER=" + desk->pulse().address()});
    if (player.wait(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::duration<double>(duration + 30))) !=
        0) {
      state.SkipWithError("paplay failed");
      break;
    }
    // A second of the room after the last word, so no word is still on its way.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Clock::time_point released = Clock::now();
    desk->releaseHotkey();
    std::optional<Clock::time_point> inserted;
    const Clock::time_point deadline = released + std::chrono::seconds(300);
    while (Clock::now() < deadline) {
      if (typed().size() > before) {
        inserted = Clock::now();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!inserted) {
      state.SkipWithError(("the take's text never arrived\n" + desk->program_->err()).c_str());
      break;
    }
    state.SetIterationTime(seconds(*inserted - released));
    // The whole text, once the target has it all.
    std::string text = typed();
    for (std::size_t size = 0; size != text.size();) {
      size = text.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      text = typed();
    }
    const auto score = kestrova::SpeechBenchmarkScorer::words(reference, wordsOf(text.substr(before)));
    errors += static_cast<double>(score.errors());
    words += static_cast<double>(score.referenceUnits);
    if (!waitFor([&] { return !desk->indicatorShown() && !desk->recording(); }, std::chrono::seconds(60))) {
      state.SkipWithError("the indicator stayed after the take");
      break;
    }
  }
  if (words > 0) state.counters["wer"] = errors / words;
  desk->program_.reset();
}
BENCHMARK_CAPTURE(BM_PocketSphinxReleaseToText, short, Passage::shortTake)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_PocketSphinxReleaseToText, breathing, Passage::breathing)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_PocketSphinxReleaseToText, runOn, Passage::runOn)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_PocketSphinxReleaseToText, fiveMinutes, Passage::fiveMinutes)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
