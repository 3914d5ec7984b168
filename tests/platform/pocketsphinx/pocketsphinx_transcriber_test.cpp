// PocketSphinx on sentences that flite speaks at test time: what it hears, how a stop ends
// a take, and how the engine reports, loads and frees its model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/stt/audio_canonicalizer.h"
#include "kit/stt/managed_transcriber.h"
#include "kit/stt/microphone_recorder.h"
#include "kit/stt/speech_benchmark_scorer.h"
#include "kit/stt/transcription_timeout.h"
#include "kit/support/error.h"
#include "kit/support/task.h"
#include "platform/pocketsphinx/pocketsphinx_transcriber.h"
#include "test_support.h"

namespace kestrova::pocketsphinx {
namespace {

using Assets = SpeechEngineReadiness::Assets;
using testing::TempDir;

constexpr const char* kSentence = "open the terminal and show me the weather";

// The samples of a 16-bit PCM mono WAV file, as flite writes it.
CapturedAudio readWav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  std::uint32_t rate = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = u32(at + 4);
    if (id == "fmt ") rate = u32(at + 12);
    if (id == "data") {
      std::vector<float> samples(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t s = 0;
        std::memcpy(&s, bytes.data() + at + 8 + 2 * i, 2);
        samples[i] = static_cast<float>(s) / 32768.0f;
      }
      return CapturedAudio(std::move(samples), rate);
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// Whether `condition` holds within `limit`, looked at every 10 ms.
template <class Condition>
bool within(std::chrono::steady_clock::duration limit, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// How many file descriptors this process has open.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A sentence spoken by one of flite's voices.
struct Spoken {
  const char* voice;
  const char* sentence;
  CapturedAudio audio;
};

// Sentences in four voices; "kal" speaks at 8 kHz, the others at 16 kHz.
constexpr std::pair<const char*, const char*> kVoices[] = {
    {"kal16", kSentence},
    {"rms", "please send the report to my manager tomorrow morning"},
    {"slt", "the meeting starts at ten in the conference room"},
    {"kal", "move this window to the left side of the screen"},
};

// The recording scaled by `gain`.
CapturedAudio scaled(const CapturedAudio& audio, float gain) {
  std::vector<float> samples = audio.samples;
  for (float& s : samples) s *= gain;
  return CapturedAudio(std::move(samples), audio.sampleRate);
}

// `seconds` of a quiet room's noise, then the recording.
CapturedAudio afterQuiet(const CapturedAudio& audio, double seconds) {
  std::vector<float> samples;
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * audio.sampleRate); ++i) {
    noise = noise * 1664525u + 1013904223u;
    samples.push_back(static_cast<float>(noise >> 8) / 16777216.0f * 0.002f - 0.001f);
  }
  samples.insert(samples.end(), audio.samples.begin(), audio.samples.end());
  return CapturedAudio(std::move(samples), audio.sampleRate);
}

// The recordings one after another, with `gap` seconds of silence after each, until at
// least `seconds` are filled; the words spoken, in order, through `reference`.
CapturedAudio joined(const std::vector<const Spoken*>& parts, double gap, double seconds, std::string& reference) {
  std::vector<float> samples;
  reference.clear();
  while (static_cast<double>(samples.size()) < seconds * 16000) {
    for (const Spoken* part : parts) {
      if (part->audio.sampleRate != 16000) continue;
      samples.insert(samples.end(), part->audio.samples.begin(), part->audio.samples.end());
      samples.insert(samples.end(), static_cast<std::size_t>(gap * 16000), 0.0f);
      reference += (reference.empty() ? "" : " ") + std::string(part->sentence);
    }
  }
  return CapturedAudio(std::move(samples), 16000);
}

// Nine seconds and more of speech without a pause, in two voices.
constexpr const char* kRunOn =
    "the committee decided that every member of the team should bring their own laptop to the workshop on friday "
    "because the projector in the main hall has been broken since last month";
constexpr const char* kRunOnVoices[] = {"kal16", "slt"};

class PocketSphinxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    spokenAll_ = new std::vector<Spoken>;
    runOn_ = new std::vector<Spoken>;
    const auto speak = [](const char* voice, const char* text, std::vector<Spoken>& into) {
      const auto wav = *dir_ / (std::string(voice) + "-" + std::to_string(into.size()) + ".wav");
      const std::string command =
          std::string("flite -voice ") + voice + " -t '" + text + "' -o '" + wav.string() + "'";
      if (std::system(command.c_str()) != 0) return false;
      into.push_back({voice, text, readWav(wav)});
      return true;
    };
    for (const auto& [voice, sentence] : kVoices) {
      if (!speak(voice, sentence, *spokenAll_)) return;
    }
    for (const char* voice : kRunOnVoices) {
      if (!speak(voice, kRunOn, *runOn_)) return;
    }
    spoken_ = &spokenAll_->front().audio;
  }
  static void TearDownTestSuite() {
    spoken_ = nullptr;
    delete spokenAll_;
    spokenAll_ = nullptr;
    delete runOn_;
    runOn_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!std::filesystem::is_directory(PocketSphinxTranscriber::defaultModelFolder() / "en-us")) {
      if (testing::underCI()) FAIL() << "the PocketSphinx model is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    }
    if (!spoken_ || spokenAll_->size() != std::size(kVoices) || runOn_->size() != std::size(kRunOnVoices)) {
      if (testing::underCI()) FAIL() << "flite is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << "flite is not installed";
    }
  }

  static const Spoken& voice(std::size_t index) { return (*spokenAll_)[index]; }

  static inline TempDir* dir_ = nullptr;
  static inline std::vector<Spoken>* spokenAll_ = nullptr;
  static inline std::vector<Spoken>* runOn_ = nullptr;
  static inline CapturedAudio* spoken_ = nullptr;
};

TEST_F(PocketSphinxTest, HearsMostWordsOfASpokenSentenceWhateverTheInput) {
  // The same voice at 48 kHz, louder than full scale in places: converted and clamped.
  std::vector<float> upsampled;
  for (std::size_t i = 0; i + 1 < spoken_->samples.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const float a = spoken_->samples[i], b = spoken_->samples[i + 1];
      upsampled.push_back(1.5f * (a + (b - a) * static_cast<float>(k) / 3.0f));
    }
  }
  std::vector<float> broken = spoken_->samples;
  for (std::size_t i = 0; i < broken.size(); i += 97) broken[i] = i % 2 ? std::nanf("") : INFINITY;
  const Spoken& eightKilohertz = voice(3);
  const struct {
    const char* name;
    CapturedAudio audio;
    const char* reference;
    double worstRate;
  } rows[] = {
      {"16 kHz", *spoken_, kSentence, 0.3},
      {"48 kHz, clipped in places", CapturedAudio(std::move(upsampled), 48000), kSentence, 0.4},
      // Half the words: the model listens up to 6.8 kHz, such a recording stops at 4 kHz.
      {"8 kHz", eightKilohertz.audio, eightKilohertz.sentence, 0.7},
      {"clipping at full scale throughout", scaled(*spoken_, 8), kSentence, 0.5},
      {"a twentieth of the level", scaled(*spoken_, 0.05f), kSentence, 0.3},
      {"samples that are no numbers", CapturedAudio(std::move(broken), 16000), kSentence, 0.5},
      {"twenty seconds of a quiet room, then the sentence", afterQuiet(*spoken_, 20), kSentence, 0.3},
  };
  PocketSphinxTranscriber engine;
  ASSERT_TRUE(engine.prepare(std::stop_token{}));
  for (const auto& row : rows) {
    const std::string heard = engine.transcribe(row.audio, {});
    EXPECT_LE(SpeechBenchmarkScorer::words(row.reference, heard).rate().value_or(1), row.worstRate)
        << row.name << ": heard \"" << heard << "\"";
  }

  // Takes with nothing to hear give nothing, and no error.
  const struct {
    const char* name;
    CapturedAudio audio;
  } quiet[] = {
      {"silence", CapturedAudio(std::vector<float>(16000, 0.0f), 16000)},
      {"no samples", CapturedAudio()},
      {"one sample", CapturedAudio(std::vector<float>{0.5f}, 16000)},
  };
  for (const auto& row : quiet) EXPECT_EQ(engine.transcribe(row.audio, {}), "") << row.name;
  // 50 ms of speech is too short for a word, but it is decoded.
  EXPECT_NO_THROW(engine.transcribe(
      CapturedAudio(std::vector<float>(spoken_->samples.begin() + 8000, spoken_->samples.begin() + 8800), 16000), {}));
}

TEST_F(PocketSphinxTest, AFreshDecoderHearsTheSameWordsAsAWarmOne) {
  // Every voice, and one recording at a much lower input level.
  std::vector<CapturedAudio> takes;
  for (const auto& spoken : *spokenAll_) takes.push_back(spoken.audio);
  takes.push_back(scaled(voice(1).audio, 0.1f));

  std::vector<std::string> fresh;
  for (const auto& take : takes) fresh.push_back(PocketSphinxTranscriber().transcribe(take, {}));
  PocketSphinxTranscriber warm;
  for (std::size_t i = 0; i < takes.size(); ++i) {
    EXPECT_EQ(warm.transcribe(takes[i], {}), fresh[i]) << "take " << i << " after the ones before it";
  }
  for (std::size_t i = takes.size(); i-- > 0;) {
    EXPECT_EQ(warm.transcribe(takes[i], {}), fresh[i]) << "take " << i << " in reverse order";
  }
}

TEST_F(PocketSphinxTest, ALongTakeIsHeardWholeAcrossItsUtterances) {
  std::string reference;
  const CapturedAudio take = joined({&voice(0), &voice(1), &voice(2)}, 0.4, 25, reference);
  PocketSphinxTranscriber engine;
  const std::string heard = engine.transcribe(take, {});
  EXPECT_LE(SpeechBenchmarkScorer::words(reference, heard).rate().value_or(1), 0.2) << "heard \"" << heard << "\"";
}

TEST_F(PocketSphinxTest, SpeechThatRunsOnIsHeardAsTheLibraryHearsTheWholeRecording) {
  // Over six seconds without a pause: one utterance, never cut inside a word.
  PocketSphinxTranscriber engine;
  for (const Spoken& spoken : *runOn_) {
    ASSERT_GT(spoken.audio.duration, 8.0) << spoken.voice;
    std::vector<std::int16_t> samples;
    for (float s : spoken.audio.samples) samples.push_back(static_cast<std::int16_t>(std::lround(s * 32767)));
    EXPECT_EQ(engine.transcribe(spoken.audio, {}), PocketSphinxTranscriber::wholeRecordingWords(samples))
        << spoken.voice;
  }
}

// The engine's progress, which its time limit watches: every search step of a take counts,
// and while an utterance's end pass runs (it reports nothing on its way) the engine may be
// quiet longer, the longer the utterance.
TEST_F(PocketSphinxTest, ItsProgressCountsEveryStepAndAllowsMoreQuietWhileAnUtteranceEnds) {
  using Kind = PocketSphinxTranscriber::DecodeStep::Kind;
  const CapturedAudio& runOn = runOn_->front().audio;  // one utterance of over eight seconds
  const auto engine = std::make_shared<PocketSphinxTranscriber>();
  EXPECT_EQ(engine->transcriptionProgress(), (TranscriptionProgress{0, 30}));
  // What the observer sees; shared with it, as the take's thread outlives the call.
  struct Seen {
    std::mutex mutex;
    std::vector<std::uint64_t> searchSteps;
    std::vector<std::pair<std::size_t, TranscriptionProgress>> endPasses;
    std::promise<void> left;
  };
  const auto seen = std::make_shared<Seen>();
  engine->setDecodeObserver([seen, weak = std::weak_ptr(engine)](const PocketSphinxTranscriber::DecodeStep& step) {
    if (step.kind == Kind::left) return seen->left.set_value();
    // Read on the take's thread: the engine's progress is a pair of counters.
    const TranscriptionProgress now = weak.lock()->transcriptionProgress().value();
    std::lock_guard lock(seen->mutex);
    if (step.kind == Kind::searched) seen->searchSteps.push_back(now.steps);
    if (step.kind == Kind::endingUtterance) seen->endPasses.emplace_back(step.frames, now);
  });
  EXPECT_FALSE(engine->transcribe(runOn, {}).empty());
  seen->left.get_future().wait();

  std::lock_guard lock(seen->mutex);
  ASSERT_GT(seen->searchSteps.size(), 80u);
  EXPECT_TRUE(std::adjacent_find(seen->searchSteps.begin(), seen->searchSteps.end(), std::greater_equal<>()) ==
              seen->searchSteps.end())
      << "each step counts";
  ASSERT_FALSE(seen->endPasses.empty());
  for (const auto& [frames, progress] : seen->endPasses) {
    EXPECT_DOUBLE_EQ(progress.quietSeconds, 30 + 0.5 * static_cast<double>(frames) / 100) << frames;
  }
  EXPECT_GT(seen->endPasses.back().first, 800u);
  EXPECT_DOUBLE_EQ(engine->transcriptionProgress()->quietSeconds, 30) << "no end pass runs now";
  EXPECT_GT(engine->transcriptionProgress()->steps, seen->searchSteps.back());
}

TEST_F(PocketSphinxTest, AStopEndsATakeAtOnceWhateverItsUtteranceAndTheNextTakeIsHeardAsOnAFreshEngine) {
  using Kind = PocketSphinxTranscriber::DecodeStep::Kind;
  std::string reference;
  const CapturedAudio pauses = joined({&voice(0), &voice(1), &voice(2)}, 0.4, 20, reference);
  const CapturedAudio& runOn = runOn_->front().audio;
  const std::string fresh = PocketSphinxTranscriber().transcribe(*spoken_, {});
  const struct {
    const char* name;
    const CapturedAudio& take;
    // Where the stop is requested: after that many frames were searched, or else as the
    // first utterance is about to end.
    std::size_t stopAfterFrames;
    // Whether an end pass follows the stop (a decoder stopped more than six seconds into
    // an utterance is freed instead).
    bool passAfterStop;
  } cases[] = {
      {"short utterances cut in pauses, mid-search", pauses, 900, true},
      {"speech that runs on, three seconds into its search", runOn, 300, true},
      {"speech that runs on, over six seconds into its search", runOn, 700, false},
      {"speech that runs on, as it ends", runOn, 0, true},
      {"a sentence, as it ends", *spoken_, 0, true},
  };
  for (const auto& c : cases) {
    // What the observer sees; shared with it, as an end pass may outlive the call. Read
    // once the take's thread has left.
    struct Watch {
      std::stop_source stop;
      std::atomic<std::size_t> requestedAt = 0;
      // Blocks whose search began after the take's own stop.
      std::atomic<int> searchedAfterStop = 0;
      std::promise<void> returned, left;
      std::shared_future<void> callReturned = returned.get_future().share();
      std::atomic<int> passesAfterStop = 0;
      std::atomic<bool> passBeforeReturn = false;
      // The priority the first pass after the stop ran at.
      std::atomic<int> passNice = 0;
    };
    const auto watch = std::make_shared<Watch>();
    PocketSphinxTranscriber engine;
    // Asked to stop from the decoding thread, right after a step.
    engine.setDecodeObserver([watch, stopAfter = c.stopAfterFrames](const PocketSphinxTranscriber::DecodeStep& step) {
      Watch& w = *watch;
      if (step.kind == Kind::searched) {
        if (step.afterStop) ++w.searchedAfterStop;
        if (stopAfter > 0 && step.frames >= stopAfter && !w.requestedAt) {
          w.requestedAt = step.frames;
          w.stop.request_stop();
        }
      } else if (step.kind == Kind::endingUtterance && stopAfter == 0 && !w.requestedAt) {
        w.requestedAt = step.frames;
        w.stop.request_stop();
      } else if (step.kind == Kind::endedUtterance && w.stop.stop_requested() && w.passesAfterStop++ == 0) {
        // Holds the end pass until the call has returned (a minute at most, so that a call
        // that waits for it fails instead of hanging).
        w.passBeforeReturn = w.callReturned.wait_for(std::chrono::minutes(1)) != std::future_status::ready;
        w.passNice = getpriority(PRIO_PROCESS, 0);
      } else if (step.kind == Kind::left) {
        w.left.set_value();
      }
    });
    EXPECT_THROW(engine.transcribe(c.take, watch->stop.get_token()), Cancelled) << c.name;
    watch->returned.set_value();
    watch->left.get_future().wait();
    EXPECT_GT(watch->requestedAt.load(), 0u) << c.name;
    EXPECT_EQ(watch->searchedAfterStop.load(), 0) << c.name << ": a block was searched after the take's stop";
    if (c.passAfterStop) {
      EXPECT_GT(watch->passesAfterStop.load(), 0) << c.name << ": no end pass after the stop";
      EXPECT_FALSE(watch->passBeforeReturn.load()) << c.name << ": the call waited for the end pass";
      EXPECT_EQ(watch->passNice.load(), 19) << c.name << ": the pass left behind competes for a core";
    } else {
      EXPECT_EQ(watch->passesAfterStop.load(), 0) << c.name << ": the stopped utterance was searched again";
    }
    engine.setDecodeObserver(nullptr);
    EXPECT_EQ(engine.transcribe(*spoken_, {}), fresh) << c.name << ": the next take";
    // Once every decoder is back, one is kept.
    EXPECT_TRUE(within(std::chrono::minutes(1), [&] { return engine.decodersHeld() == 1; }))
        << c.name << ": " << engine.decodersHeld() << " decoders held";
  }
}

TEST_F(PocketSphinxTest, ATakeAfterAStopIsNotKeptWaitingByTheEndPassLeftAtTheLowestPriority) {
  using Kind = PocketSphinxTranscriber::DecodeStep::Kind;
  const CapturedAudio& runOn = runOn_->front().audio;
  const std::string fresh = PocketSphinxTranscriber().transcribe(*spoken_, {});
  struct Watch {
    std::stop_source stop;
    std::promise<bool> servedMeanwhile;
    std::shared_future<void> nextDone;
    std::atomic<bool> seen = false;
    std::atomic<int> passNice = 0;
  };
  auto watch = std::make_shared<Watch>();
  std::promise<void> nextDone;
  watch->nextDone = nextDone.get_future().share();
  PocketSphinxTranscriber engine;
  engine.setDecodeObserver([watch](const PocketSphinxTranscriber::DecodeStep& step) {
    if (step.kind == Kind::endingUtterance && !watch->stop.stop_requested()) watch->stop.request_stop();
    if (step.kind != Kind::endedUtterance || watch->seen.exchange(true)) return;
    // The pass is held (a minute at most) until the next take is done: that take must not
    // wait for this decoder, nor for anything started from this lowered thread.
    watch->passNice = getpriority(PRIO_PROCESS, 0);
    watch->servedMeanwhile.set_value(watch->nextDone.wait_for(std::chrono::minutes(1)) == std::future_status::ready);
  });
  EXPECT_THROW(engine.transcribe(runOn, watch->stop.get_token()), Cancelled);
  engine.setDecodeObserver(nullptr);
  EXPECT_EQ(engine.transcribe(*spoken_, {}), fresh);
  nextDone.set_value();
  EXPECT_TRUE(watch->servedMeanwhile.get_future().get()) << "the next take waited for the pass left behind";
  EXPECT_EQ(watch->passNice.load(), 19);
  EXPECT_TRUE(within(std::chrono::minutes(1), [&] { return engine.decodersHeld() == 1; }));
}

// The library never shrinks the search tables an utterance grew (half a megabyte per second
// of it): a decoder that ended an utterance over six seconds long is replaced by a fresh
// one, also when a stop let its end pass finish (the fresh one then loads for the next
// take), and one that only heard short utterances serves the next take.
TEST_F(PocketSphinxTest, ADecoderThatEndedALongUtteranceIsReplacedAfterItsTake) {
  using Kind = PocketSphinxTranscriber::DecodeStep::Kind;
  const CapturedAudio& runOn = runOn_->front().audio;
  ASSERT_GT(runOn.duration, 8.0);
  const std::string fresh = PocketSphinxTranscriber().transcribe(*spoken_, {});
  const struct {
    const char* name;
    const CapturedAudio& take;
    bool stoppedAsItEnds;  // asked to stop as its first utterance's end pass begins
    bool replaced;
  } cases[] = {
      {"a sentence", *spoken_, false, false},
      {"speech that runs on", runOn, false, true},
      {"speech that runs on, stopped as it ends", runOn, true, true},
  };
  for (const auto& c : cases) {
    PocketSphinxTranscriber engine;
    ASSERT_TRUE(engine.prepare(std::stop_token{})) << c.name;
    std::stop_source stop;
    if (c.stoppedAsItEnds) {
      engine.setDecodeObserver([&stop](const PocketSphinxTranscriber::DecodeStep& step) {
        if (step.kind == Kind::endingUtterance) stop.request_stop();
      });
    }
    try {
      engine.transcribe(c.take, stop.get_token());
    } catch (const Cancelled&) {
      EXPECT_TRUE(c.stoppedAsItEnds) << c.name;
    }
    engine.setDecodeObserver(nullptr);
    // Once the take's decoder is back, or freed.
    EXPECT_TRUE(within(std::chrono::minutes(1), [&] { return engine.decodersHeld() <= 1; })) << c.name;
    EXPECT_EQ(engine.transcribe(*spoken_, {}), fresh) << c.name << ": the next take";
    EXPECT_TRUE(within(std::chrono::minutes(1), [&] { return engine.decodersHeld() == 1; })) << c.name;
    EXPECT_EQ(engine.decodersLoaded(), c.replaced ? 2u : 1u) << c.name;
  }
}

TEST_F(PocketSphinxTest, ATakeHeardWhileItIsRecordedLeavesOnlyItsEndToDecode) {
  using Kind = PocketSphinxTranscriber::DecodeStep::Kind;
  std::string reference;
  const CapturedAudio take = joined({&voice(0), &voice(1), &voice(2)}, 0.4, 15, reference);
  const std::string whole = PocketSphinxTranscriber().transcribe(take, {});

  PocketSphinxTranscriber engine;
  ASSERT_TRUE(engine.prepare(std::stop_token{}));
  struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t searched = 0;
  };
  auto watch = std::make_shared<Watch>();
  engine.setDecodeObserver([watch](const PocketSphinxTranscriber::DecodeStep& step) {
    if (step.kind != Kind::searched) return;
    std::lock_guard lock(watch->mutex);
    watch->searched = step.frames;
    watch->changed.notify_all();
  });
  const std::shared_ptr<TakeListener> listener = engine.listen();
  ASSERT_TRUE(listener);
  // Heard as the capture delivers it: 20 ms at a time, at the pace it is spoken.
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < take.samples.size(); at += 320) {
    const std::size_t count = std::min<std::size_t>(320, take.samples.size() - at);
    std::this_thread::sleep_until(began + std::chrono::microseconds(at * 1000000 / 16000));
    listener->hear(std::span<const float>(take.samples).subspan(at, count));
  }
  // Heard as it came: all but the last second or so is searched by now (the front end
  // reads whole seconds, and the search stays a pause behind the newest frame).
  const double endPasses = 15 + 0.1 * take.duration;
  EXPECT_TRUE(within(std::chrono::minutes(2), [&] { return engine.transcriptionSeconds(take).value() < endPasses + 1.3; }))
      << engine.transcriptionSeconds(take).value() - endPasses << " s left to search";
  // The words so far: what a take cut short at this moment would keep. All but the last
  // two seconds or so (the second not yet read, and the search's last second, whose words
  // are looked at once a second).
  const auto count = [](const std::string& text) {
    std::istringstream words(text);
    return std::distance(std::istream_iterator<std::string>(words), {});
  };
  const std::string soFar = listener->wordsSoFar();
  EXPECT_GT(count(soFar), count(reference) * 4 / 5) << "so far: \"" << soFar << "\"";
  std::size_t searchedBefore = 0;
  {
    std::lock_guard lock(watch->mutex);
    searchedBefore = watch->searched;
  }
  const std::string heard = engine.transcribe(take, {});
  EXPECT_LE(watch->searched - searchedBefore, 130u) << "searched again at the end";
  // As accurate as the same recording given whole: at most one word more wrong.
  const auto heardScore = SpeechBenchmarkScorer::words(reference, heard);
  EXPECT_LE(heardScore.errors(), SpeechBenchmarkScorer::words(reference, whole).errors() + 1)
      << "heard \"" << heard << "\"\nwhole \"" << whole << "\"";
}

// A microphone that records whatever the test hands it: 48 kHz stereo buffers of a
// sound server's size.
class FeedDriver final : public MicrophoneCaptureDriver {
 public:
  explicit FeedDriver(std::shared_ptr<BufferHandler> handler) : handler_(std::move(handler)) {
    format_.sampleRate = 48000;
    format_.channelCount = 2;
  }
  const CaptureAudioFormat& format() const override { return format_; }
  std::optional<std::uint32_t> inputDeviceID() const override { return 1; }
  void start(BufferHandler onBuffer) override { *handler_ = std::move(onBuffer); }
  void stop() override { *handler_ = nullptr; }

 private:
  std::shared_ptr<BufferHandler> handler_;
  CaptureAudioFormat format_;
};

TEST_F(PocketSphinxTest, ATakeHeardThroughTheRecorderGivesTheWordsOfReprocessingOnEveryRun) {
  // Over six seconds of sentences and pauses after two seconds of a quiet room, the first
  // sentence quieter than the others (the speaker moved closer), as the microphone gives
  // them: 48 kHz stereo.
  std::string reference;
  const Spoken quieter{voice(2).voice, voice(2).sentence, scaled(voice(2).audio, 0.1f)};
  const CapturedAudio spoken = afterQuiet(joined({&quieter, &voice(0), &voice(1)}, 0.4, 14, reference), 2);
  std::vector<float> stereo;
  for (std::size_t i = 0; i + 1 < spoken.samples.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const float a = spoken.samples[i], b = spoken.samples[i + 1];
      const float sample = a + (b - a) * static_cast<float>(k) / 3.0f;
      stereo.insert(stereo.end(), {sample, sample});
    }
  }

  using Kind = PocketSphinxTranscriber::DecodeStep::Kind;
  // How the decoding keeps up with the audio: held back until the take ends (a loaded
  // machine: the recording arrives all at once), or following the audio as it is spoken.
  enum class Pace { heldBack, asSpoken };
  const struct {
    const char* name;
    Pace pace;
    std::size_t frames;  // stereo frames per buffer
  } runs[] = {
      {"decoding held back, 1024-frame buffers", Pace::heldBack, 1024},
      {"decoding as spoken, 960-frame buffers", Pace::asSpoken, 960},
      {"decoding held back, 441-frame buffers", Pace::heldBack, 441},
  };
  std::optional<std::string> first;
  for (const auto& run : runs) {
    auto handler = std::make_shared<MicrophoneCaptureDriver::BufferHandler>();
    MicrophoneRecorder::Dependencies dependencies;
    dependencies.makeDriver = [handler](const std::optional<std::string>&) {
      return std::make_unique<FeedDriver>(handler);
    };
    const auto recorder = MicrophoneRecorder::make(std::move(dependencies));
    PocketSphinxTranscriber engine;
    ASSERT_TRUE(engine.prepare(std::stop_token{}));
    // Held at its first search step until the recording is whole.
    struct Watch {
      std::mutex mutex;
      std::condition_variable changed;
      bool release = false;
    };
    auto watch = std::make_shared<Watch>();
    if (run.pace == Pace::heldBack) {
      engine.setDecodeObserver([watch](const PocketSphinxTranscriber::DecodeStep& step) {
        if (step.kind != Kind::searched) return;
        std::unique_lock lock(watch->mutex);
        watch->changed.wait_for(lock, std::chrono::minutes(1), [&] { return watch->release; });
      });
    }

    // The runtime's feed: the recorder's pieces, made 16 kHz as they come.
    const std::shared_ptr<TakeListener> listener = engine.listen();
    ASSERT_TRUE(listener);
    FilteredAudioCanonicalizer canonicalizer;
    recorder->setSampleHandler([&](const CapturedAudioChunk& chunk) {
      if (auto converted = canonicalizer.convert(chunk)) listener->hear(converted->samples);
    });
    ASSERT_TRUE(recorder->start(std::nullopt));
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stereo.size(); at += run.frames * 2) {
      const std::size_t count = std::min(run.frames * 2, stereo.size() - at);
      if (run.pace == Pace::asSpoken) std::this_thread::sleep_until(began + std::chrono::microseconds(at / 2 * 1000 / 48));
      (*handler)(MicrophoneBuffer{std::span<const float>(stereo).subspan(at, count), count / 2, 2, 48000});
    }
    recorder->setSampleHandler({});
    const std::optional<CapturedAudio> clip = recorder->stopAndFinalize({});
    ASSERT_TRUE(clip);
    {
      std::lock_guard lock(watch->mutex);
      watch->release = true;
      watch->changed.notify_all();
    }
    const std::string heard = engine.transcribe(*clip, {});
    engine.setDecodeObserver(nullptr);
    // Reprocessing the held audio, on this engine and on a fresh one.
    EXPECT_EQ(engine.transcribe(*clip, {}), heard) << run.name;
    EXPECT_EQ(PocketSphinxTranscriber().transcribe(*clip, {}), heard) << run.name;
    if (!first) {
      first = heard;
      EXPECT_LE(SpeechBenchmarkScorer::words(reference, heard).rate().value_or(1), 0.25) << heard;
    }
    EXPECT_EQ(heard, *first) << run.name;
  }
}

TEST_F(PocketSphinxTest, ItsLivePreviewShowsTheWordsOfTheTakeBeingHeard) {
  std::string reference;
  const CapturedAudio take = joined({&voice(0), &voice(1), &voice(2)}, 0.4, 15, reference);
  const auto engine = std::make_shared<PocketSphinxTranscriber>();
  // As the runtime holds it: the managed wrapper offers the preview.
  const auto live = std::dynamic_pointer_cast<LivePartialTranscribing>(ManagedTranscriber::wrapping(engine));
  ASSERT_TRUE(live);
  std::vector<std::string> shown;
  const auto show = [&](const std::string& text) { shown.push_back(text); };
  EXPECT_FALSE(live->makeLivePartialSession(show, {})) << "no take is heard";

  const std::shared_ptr<TakeListener> listener = engine->listen();
  const auto session = live->makeLivePartialSession(show, {});
  ASSERT_TRUE(session);
  const CapturedAudioChunk chunk{std::vector<float>(320, 0.0f), 16000};
  listener->hear(take.samples);
  EXPECT_TRUE(within(std::chrono::minutes(2), [&] {
    session->append(chunk, {});
    return !shown.empty() && shown.back() == listener->wordsSoFar() &&
           engine->transcriptionSeconds(take).value() < 15 + 0.1 * take.duration + 1.3;
  })) << "shown: " << (shown.empty() ? "nothing" : shown.back());
  // A text is shown once, and only as it grows with the take: never empty, never a repeat,
  // however often the audio comes.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_FALSE(shown[i].empty());
    if (i > 0) {
      EXPECT_NE(shown[i], shown[i - 1]);
    }
  }
  session->cancel({});
  // The preview decoded nothing of its own: the take's words are the recording's.
  EXPECT_EQ(engine->transcribe(take, {}), PocketSphinxTranscriber().transcribe(take, {}));
}

TEST_F(PocketSphinxTest, ATakeHeardWhileRecordedGivesTheWordsOfTheRecordingTranscribed) {
  const std::string fresh = PocketSphinxTranscriber().transcribe(*spoken_, {});
  const CapturedAudio& other = voice(1).audio;
  const struct {
    const char* name;
    const CapturedAudio& heard;
    // How much of it is heard before the take ends.
    double part;
  } cases[] = {
      {"a short take heard whole: decoded as a recording given whole", *spoken_, 1.0},
      {"heard in part: the rest comes with the recording", *spoken_, 0.5},
      {"another recording than the one heard: decoded on its own", other, 1.0},
  };
  for (const auto& c : cases) {
    PocketSphinxTranscriber engine;
    auto listener = engine.listen();
    ASSERT_TRUE(listener);
    const auto count = static_cast<std::size_t>(static_cast<double>(c.heard.samples.size()) * c.part);
    listener->hear(std::span<const float>(c.heard.samples).first(count));
    EXPECT_EQ(engine.transcribe(*spoken_, {}), fresh) << c.name;
    listener.reset();
    EXPECT_TRUE(within(std::chrono::minutes(1), [&] { return engine.decodersHeld() == 1; })) << c.name;
  }
  // A take let go while it records gives its decoder back to the next.
  PocketSphinxTranscriber engine;
  auto listener = engine.listen();
  listener->hear(runOn_->front().audio.samples);
  listener.reset();
  EXPECT_EQ(engine.transcribe(*spoken_, {}), fresh);
  EXPECT_TRUE(within(std::chrono::minutes(1), [&] { return engine.decodersHeld() == 1; }));
  // A recording never heard has all of it left.
  EXPECT_DOUBLE_EQ(engine.transcriptionSeconds(*spoken_).value(),
                   TranscriptionTimeout::pocketSphinxSeconds(spoken_->duration, spoken_->duration));
}

TEST_F(PocketSphinxTest, LoadsOnPrepareOrFirstUseAndFreesOnUnload) {
  PocketSphinxTranscriber engine;
  EXPECT_EQ(engine.readiness({}), (SpeechEngineReadiness{true, Assets::present, false,
                                                         "PocketSphinx model installed; it loads on first use.",
                                                         {"en-US"}}));
  EXPECT_TRUE(engine.prepare(std::stop_token{}));
  EXPECT_TRUE(engine.readiness({}).prepared);
  engine.unload({});
  EXPECT_FALSE(engine.isLoaded());
  EXPECT_FALSE(engine.transcribe(*spoken_, {}).empty()) << "a transcription loads the model again";
  EXPECT_TRUE(engine.isLoaded());

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(engine.transcribe(*spoken_, stopped.get_token()), Cancelled);
  EXPECT_FALSE(engine.prepare(stopped.get_token()));
  EXPECT_FALSE(engine.transcribe(*spoken_, {}).empty()) << "a cancelled call leaves the decoder usable";
}

TEST_F(PocketSphinxTest, DecodersLoadAgainAndAgainWithoutKeepingDescriptorsOrPrinting) {
  TempDir dir;
  const auto printed = dir / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);

  // Two engines, as when dictation and a spoken search each hold one.
  PocketSphinxTranscriber dictation, search;
  ASSERT_TRUE(dictation.prepare(std::stop_token{}));
  dictation.unload({});
  const std::size_t before = openDescriptors();
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(dictation.prepare(std::stop_token{}));
    EXPECT_TRUE(search.prepare(std::stop_token{}));
    EXPECT_FALSE(dictation.transcribe(*spoken_, {}).empty());
    dictation.unload({});
    search.unload({});
  }
  const std::size_t after = openDescriptors();

  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_EQ(after, before) << "every load leaves a descriptor open";
  EXPECT_EQ(std::filesystem::file_size(printed), 0u) << "the library printed to standard error";
}

TEST_F(PocketSphinxTest, RefusesOtherLanguagesAndMissingModels) {
  TempDir empty;
  const struct {
    const char* name;
    std::optional<std::string> language;
    std::filesystem::path folder;
    SpeechEngineReadiness readiness;
    const char* logged;
  } cases[] = {
      {"English variants", "en_GB", PocketSphinxTranscriber::defaultModelFolder(),
       {true, Assets::present, false, "PocketSphinx model installed; it loads on first use.", {"en-US"}}, nullptr},
      // What it lacks is told with the languages of the models it found and what to change.
      {"another language", "de-DE", PocketSphinxTranscriber::defaultModelFolder(),
       {false, Assets::present, false,
        "PocketSphinx has no model for de-DE (models found: en-US); change the language to en-US in Settings "
        "\u2192 Dictation, or choose another engine.",
        {"en-US"}},
       "pocketsphinx prepare failed: PocketSphinx has no model for de-DE (models found: en-US); change the language"},
      {"another language and no model at all", "fr-FR", empty.path() / "nowhere",
       {false, Assets::missing, false, "PocketSphinx has no model for fr-FR (no models found); choose another engine.",
        {}},
       "pocketsphinx prepare failed: PocketSphinx has no model for fr-FR (no models found)"},
      {"a missing model folder", std::nullopt, empty.path() / "nowhere",
       {true, Assets::missing, false, "PocketSphinx model not found in " + (empty.path() / "nowhere").string() + "."},
       "pocketsphinx prepare failed: PocketSphinx model not found in "},
  };
  for (const auto& c : cases) {
    testing::ScopedLogCapture capture;
    PocketSphinxTranscriber engine(c.language, c.folder);
    EXPECT_EQ(engine.readiness({}), c.readiness) << c.name;
    EXPECT_EQ(engine.prepare(std::stop_token{}), c.logged == nullptr) << c.name;
    if (!c.logged) continue;
    EXPECT_THROW(engine.transcribe(*spoken_, {}), Error) << c.name;
    bool found = false;
    for (const auto& record : capture->records()) found |= record.message.rfind(c.logged, 0) == 0;
    EXPECT_TRUE(found) << c.name;
  }
  EXPECT_TRUE(PocketSphinxTranscriber::supportsLanguage("EN"));
  EXPECT_FALSE(PocketSphinxTranscriber::supportsLanguage("eng"));
}

}  // namespace
}  // namespace kestrova::pocketsphinx
