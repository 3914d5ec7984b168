// PocketSphinx on a sentence that flite speaks at test time: what it hears, and how the
// engine reports, loads and frees its model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kit/stt/speech_benchmark_scorer.h"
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

// How many file descriptors this process has open.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class PocketSphinxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const auto wav = *dir_ / "spoken.wav";
    const std::string command = "flite -voice kal16 -t '" + std::string(kSentence) + "' -o '" + wav.string() + "'";
    if (std::system(command.c_str()) == 0) spoken_ = new CapturedAudio(readWav(wav));
  }
  static void TearDownTestSuite() {
    delete spoken_;
    spoken_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!std::filesystem::is_directory(PocketSphinxTranscriber::defaultModelFolder() / "en-us")) {
      if (testing::underCI()) FAIL() << "the PocketSphinx model is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    }
    if (!spoken_) {
      if (testing::underCI()) FAIL() << "flite is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << "flite is not installed";
    }
  }

  static inline TempDir* dir_ = nullptr;
  static inline CapturedAudio* spoken_ = nullptr;
};

TEST_F(PocketSphinxTest, HearsMostWordsOfASpokenSentenceAtAnyInputRate) {
  PocketSphinxTranscriber engine;
  ASSERT_TRUE(engine.prepare(std::stop_token{}));
  const std::string heard = engine.transcribe(*spoken_, {});
  const double wer = SpeechBenchmarkScorer::words(kSentence, heard).rate().value_or(1);
  EXPECT_LE(wer, 0.3) << "heard \"" << heard << "\"";

  // The same voice at 48 kHz, louder than full scale in places: converted and clamped.
  std::vector<float> upsampled;
  for (std::size_t i = 0; i + 1 < spoken_->samples.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const float a = spoken_->samples[i], b = spoken_->samples[i + 1];
      upsampled.push_back(1.5f * (a + (b - a) * static_cast<float>(k) / 3.0f));
    }
  }
  const std::string loud = engine.transcribe(CapturedAudio(std::move(upsampled), 48000), {});
  EXPECT_LE(SpeechBenchmarkScorer::words(kSentence, loud).rate().value_or(1), 0.4) << "heard \"" << loud << "\"";

  EXPECT_EQ(engine.transcribe(CapturedAudio(std::vector<float>(16000, 0.0f), 16000), {}), "") << "silence";
  EXPECT_EQ(engine.transcribe(CapturedAudio(), {}), "") << "no samples";
}

TEST_F(PocketSphinxTest, LoadsOnPrepareOrFirstUseAndFreesOnUnload) {
  PocketSphinxTranscriber engine;
  EXPECT_EQ(engine.readiness({}), (SpeechEngineReadiness{true, Assets::present, false,
                                                         "PocketSphinx model installed; it loads on first use."}));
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
       {true, Assets::present, false, "PocketSphinx model installed; it loads on first use."}, nullptr},
      {"another language", "de-DE", PocketSphinxTranscriber::defaultModelFolder(),
       {false, Assets::present, false, "PocketSphinx recognizes US English only."},
       "pocketsphinx prepare failed: PocketSphinx has no model for this language"},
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
