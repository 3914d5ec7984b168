// Dictation from a held hotkey to text typed into another application, on a private
// desktop (Xvfb, openbox) and a private sound server whose default microphone is the
// monitor of a null sink, remapped into a source, that the test plays speech into. The
// target is a separate X client with one focused text field that writes what it holds to
// a file. Once with an HTTP engine at a loopback peer, once with PocketSphinx.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixture.h"
#include "dictation_rig.h"
#include "kit/stt/captured_audio.h"
#include "kit/stt/speech_benchmark_scorer.h"
#include "loopback_server.h"
#include "pulse_harness.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;

// Left alone by hygiene, the vocabulary and the default processing.
constexpr const char* kPeerSentence = "Please send the report to Anna today.";
constexpr const char* kSpokenSentence = "open the terminal and show me the weather";
constexpr const char* kModel = "kestrova-e2e-transcriber";
// A run-on passage of 13 s.
const std::vector<std::string> kPassage{"please send the report to my manager tomorrow morning", kSpokenSentence,
                                        "the meeting starts at ten in the conference room",
                                        "remember to bring the printed slides and the budget for next year"};

class Dictation : public DictationDesktop {
 protected:
  void SetUp() override {
    DictationDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(speak(kSpokenSentence, spoken()));
  }

  // The passage of these sentences, one after another without a pause, in spoken().
  void speakPassage(const std::vector<std::string>& sentences) {
    std::vector<float> samples;
    for (const std::string& sentence : sentences) {
      const fs::path wav = home_.dir.path() / "sentence.wav";
      ASSERT_TRUE(speak(sentence, wav));
      const std::vector<float> spoken = samplesOf(wav);
      samples.insert(samples.end(), spoken.begin(), spoken.end());
    }
    const std::vector<std::uint8_t> bytes = CapturedAudio(std::move(samples), 16000).wavData();
    std::ofstream(spoken(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // PocketSphinx with these settings too, and the focused field, once its model is loaded.
  xcb_window_t startPocketSphinx(const json& settings = json::object()) {
    json speech{{"backend", "appleSpeechAnalyzer"}, {"hyperMode", false}, {"language", "en-US"}};
    speech.update(settings);
    startProgram(speech);
    const xcb_window_t active = startTarget();
    EXPECT_TRUE(waitFor([&] {
      const auto menu = controlJson(home_.control(), "menu");
      return menu && menuHasRow(*menu, "Model: ready", "");
    }, std::chrono::seconds(60))) << program_->err();
    return active;
  }

  // Holds the dictation hotkey (Control + Alt) until the recording runs, plays the spoken
  // sentence into the microphone, then releases the hotkey. The active window is checked
  // all along.
  void dictate(xcb_window_t active) {
    pressHotkey();
    EXPECT_TRUE(waitFor([&] { return takeRecording(); })) << "no recording\n" << program_->err();
    EXPECT_TRUE(waitFor([&] { return indicatorShown(); })) << "the indicator shows while recording";
    EXPECT_EQ(activeWindow(tree_.connection()), active);
    EXPECT_EQ(playSpoken(), 0);
    EXPECT_EQ(activeWindow(tree_.connection()), active);
    releaseHotkey();
  }
};

// The first take of a launch with an engine behind an endpoint: while the server works on
// it, the indicator speaks of no download and no first load of on-device models.
TEST_F(Dictation, TheLoopbackEnginesSentenceIsTypedIntoTheFocusedClient) {
  std::mutex mutex;
  std::vector<std::string> requests;
  Gate arrived, answer;
  LoopbackServer peer;  // stops before what its handler uses goes
  peer.beforeStop([&] { answer.open(); });
  peer.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request.get_file_value("model").content);
    }
    arrived.open();
    answer.waitOpen();
    if (request.get_file_value("model").content != kModel || request.get_file_value("file").content.size() < 1000) {
      response.status = 400;
      return;
    }
    response.set_content(json{{"text", kPeerSentence}}.dump(), "application/json");
  });
  peer.start();
  // An API engine never races: Hyper Mode (on by default) would take the on-device engine.
  startProgram({{"backend", "localAPI"},
                {"hyperMode", false},
                {"language", "en-US"},
                {"api", {{"baseURL", peer.url("/v1")}, {"apiKey", ""}, {"model", kModel}}}});
  const xcb_window_t active = startTarget();
  dictate(active);

  ASSERT_TRUE(arrived.waitOpen(std::chrono::seconds(20))) << "the take never reached the server\n" << program_->err();
  json shown;
  EXPECT_TRUE(waitFor([&] {
    shown = controlJson(home_.control(), "indicator").value_or(json::object());
    return shown.value("mode", "") == "transcribingPlain" && shown.value("visible", false);
  })) << shown.dump();
  for (const char* field : {"title", "subtitle", "detail"}) {
    const std::string text = shown.value(field, "?");
    for (const char* word : {"download", "First run", "on-device"}) {
      EXPECT_EQ(text.find(word), std::string::npos) << field << ": " << text;
    }
  }
  EXPECT_EQ(shown.value("subtitle", ""), "Local API");
  answer.open();

  EXPECT_TRUE(waitFor([&] { return typedText() == kPeerSentence; }, std::chrono::seconds(20)))
      << "typed: \"" << typedText() << "\"\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return !indicatorShown(); })) << "the indicator goes once the text is in";
  EXPECT_EQ(activeWindow(tree_.connection()), active);
  std::lock_guard lock(mutex);
  EXPECT_EQ(requests, std::vector<std::string>{kModel});
}

TEST_F(Dictation, PocketSphinxHearsTheSpokenSentence) {
  startProgram({{"backend", "appleSpeechAnalyzer"}, {"language", "en-US"}});
  const xcb_window_t active = startTarget();
  dictate(active);

  EXPECT_TRUE(waitFor([&] { return !typedText().empty(); }, std::chrono::seconds(30)))
      << "nothing typed\n" << program_->err();
  const std::string heard = typedText();
  const auto score = SpeechBenchmarkScorer::words(kSpokenSentence, heard);
  const double wer = score.rate().value_or(1);
  RecordProperty("word_error_rate", std::to_string(wer));
  std::printf("PocketSphinx heard \"%s\": word error rate %.3f\n", heard.c_str(), wer);
  // At least 70 % of the words arrive.
  EXPECT_LE(static_cast<double>(score.substitutions + score.deletions) / static_cast<double>(score.referenceUnits), 0.3)
      << heard;
  EXPECT_EQ(activeWindow(tree_.connection()), active);
}

// A take over six seconds, with pauses and a quiet start, three times over: each is typed
// with the words that Reprocess Previous Audio then gives for its held audio, and while it
// records, the indicator shows the words heard so far (before the take ends: the passage
// is 13 s long, its words come once its first six seconds are in).
TEST_F(Dictation, APocketSphinxTakeIsTypedWithTheWordsOfReprocessingItsAudioEveryTime) {
  std::vector<float> samples(static_cast<std::size_t>(1.5 * 16000), 0.0f);
  for (const char* sentence : {"please send the report to my manager tomorrow morning", kSpokenSentence,
                               "the meeting starts at ten in the conference room"}) {
    const fs::path wav = home_.dir.path() / "sentence.wav";
    ASSERT_TRUE(speak(sentence, wav));
    const std::vector<float> spoken = samplesOf(wav);
    samples.insert(samples.end(), spoken.begin(), spoken.end());
    samples.insert(samples.end(), static_cast<std::size_t>(0.4 * 16000), 0.0f);
  }
  {
    const std::vector<std::uint8_t> bytes = CapturedAudio(std::move(samples), 16000).wavData();
    std::ofstream(spoken(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  startProgram({{"backend", "appleSpeechAnalyzer"},
                {"hyperMode", false},
                {"language", "en-US"},
                {"livePartialTranscription", true},
                {"audioRecoveryWindow", 120}});
  const xcb_window_t active = startTarget();
  // The engine loaded at the start: a preview opens only while nothing else holds it.
  EXPECT_TRUE(waitFor([&] {
    const auto menu = controlJson(home_.control(), "menu");
    return menu && menuHasRow(*menu, "Model: ready", "");
  }, std::chrono::seconds(60))) << program_->err();
  // What the field gains once `act` ran, when it stops growing.
  const auto added = [&](const auto& act) {
    const std::size_t before = typedText().size();
    act();
    EXPECT_TRUE(waitFor([&] { return typedText().size() > before; }, std::chrono::seconds(60)))
        << "nothing typed\n" << program_->err();
    std::string text = typedText();
    for (std::size_t size = 0; size != text.size();) {
      size = text.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      text = typedText();
    }
    EXPECT_TRUE(waitFor([&] { return !indicatorShown(); }, std::chrono::seconds(30))) << program_->err();
    std::istringstream words(text.substr(std::min(before, text.size())));
    std::string joined;
    for (std::string word; words >> word;) joined += (joined.empty() ? "" : " ") + word;
    return joined;
  };
  for (int run = 0; run < 3; ++run) {
    std::string partial;
    const std::string heard = added([&] {
      pressHotkey();
      EXPECT_TRUE(waitFor([&] { return takeRecording(); })) << "no recording\n" << program_->err();
      ChildProcess player = ChildProcess::spawn({"paplay", "--device=mic-feed", spoken().string()},
                                                {"PULSE_SERVER=" + pulse().address()});
      EXPECT_TRUE(waitFor([&] {
        partial = controlJson(home_.control(), "indicator").value_or(nlohmann::json::object()).value("partial", "");
        return !partial.empty();
      }, std::chrono::seconds(30))) << "no words while speaking\n" << program_->err();
      EXPECT_EQ(player.wait(std::chrono::seconds(30)), 0);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      releaseHotkey();
    });
    const std::string reprocessed = added([&] {
      EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
    });
    // Each take's recording begins at another moment of the sound, so its words may differ
    // from the last take's; never from its own audio's.
    EXPECT_EQ(heard, reprocessed) << "take " << run;
    EXPECT_LE(SpeechBenchmarkScorer::words("please send the report to my manager tomorrow morning " +
                                               std::string(kSpokenSentence) +
                                               " the meeting starts at ten in the conference room",
                                           heard)
                  .rate()
                  .value_or(1),
              0.3)
        << heard;
  }
  EXPECT_EQ(activeWindow(tree_.connection()), active);
}

// A PocketSphinx take of a long passage, and at once the hotkey held again while that take
// is still decoded or its text waits, with nothing spoken: the second take shows no words (none of the first
// take's), and neither take says on the indicator or in the menu that the model, which is
// here and only loaded, downloads.
TEST_F(Dictation, ATakeStartedWhileTheLastIsDecodedShowsNoneOfItsWordsAndNoDownload) {
  speakPassage(kPassage);
  const xcb_window_t active = startPocketSphinx({{"livePartialTranscription", true}});

  // Every line of the indicator or the menu that said a model downloads, and the indicator
  // as last read.
  std::vector<std::string> downloads;
  json shown;
  const std::function<void(const json&)> gather = [&](const json& value) {
    if (value.is_string() && value.get<std::string>().find("downloading") != std::string::npos) {
      downloads.push_back(value.get<std::string>());
    }
    if (value.is_structured()) {
      for (const auto& item : value) gather(item);
    }
  };
  const auto look = [&] {
    shown = controlJson(home_.control(), "indicator").value_or(json::object());
    gather(shown);
    gather(controlJson(home_.control(), "menu").value_or(json::array()));
  };

  pressHotkey();
  ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << "no recording\n" << program_->err();
  {
    ChildProcess player = ChildProcess::spawn({"paplay", "--device=mic-feed", spoken().string()},
                                              {"PULSE_SERVER=" + pulse().address()});
    // The first take's words show while it records (on a loaded machine the preview may
    // show none before the passage ends: then there is nothing the second take could show).
    std::string firstWords;
    EXPECT_TRUE(waitFor([&] {
      look();
      if (!shown.value("partial", "").empty()) firstWords = shown.value("partial", "");
      return player.wait(std::chrono::milliseconds(50)).has_value();
    }, std::chrono::seconds(60)));
    std::printf("the first take showed \"%s\"\n", firstWords.c_str());
  }
  releaseHotkey();
  // The hotkey again at once, as one who goes on talking: the first take's text waits from
  // this press on. Nothing is said in the second take.
  pressHotkey();
  // The first take is still decoded, or its text waits for this recording's end.
  ASSERT_TRUE(waitFor([&] {
    look();
    return shown.value("mode", "") == "recording" && !shown.value("takes", "").empty();
  })) << "the second take does not record behind the first: " << shown.dump() << "\n" << program_->err();
  // Watched for as long as the first take is decoded, and a few seconds more.
  const auto since = std::chrono::steady_clock::now();
  for (auto now = since;
       now < since + std::chrono::seconds(60) &&
       (now < since + std::chrono::seconds(4) || shown.value("takes", "") == "Previous take still transcribing…");
       now = std::chrono::steady_clock::now()) {
    look();
    if (shown.value("mode", "") != "recording") break;
    EXPECT_EQ(shown.value("partial", ""), "") << "the second take shows words it never heard";
    if (!shown.value("partial", "").empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  releaseHotkey();
  EXPECT_TRUE(waitFor([&] {
    look();
    return !typedText().empty() && !indicatorShown();
  }, std::chrono::seconds(60))) << "typed: \"" << typedText() << "\"\n" << program_->err();
  EXPECT_EQ(downloads, std::vector<std::string>{}) << "a take said that the model downloads";
  EXPECT_EQ(activeWindow(tree_.connection()), active);
}

// Quit chosen right after a PocketSphinx take's release, while the take is decoded: the
// program says what it waits for, the take's words go in, then it ends.
TEST_F(Dictation, QuitRightAfterAPocketSphinxTakeWaitsForItsWords) {
  speakPassage(kPassage);
  const xcb_window_t active = startPocketSphinx();
  dictate(active);
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Quit Kestrova"), "ok");
  EXPECT_EQ(program_->wait(std::chrono::seconds(90)), 0) << program_->err();
  EXPECT_NE(program_->err().find("Quit waits for 1 take"), std::string::npos) << program_->err();
  std::string passage;
  for (const std::string& sentence : kPassage) passage += (passage.empty() ? "" : " ") + sentence;
  EXPECT_LE(SpeechBenchmarkScorer::words(passage, typedText()).rate().value_or(1), 0.3)
      << "typed: \"" << typedText() << "\"\n" << program_->err();
}

// Two microphones; the one the take records from is unloaded mid-take (a headset
// unplugged). The take goes on on the other: the sentence spoken after the switch is
// heard, and the capture's first buffer was reported as live once, at the take's start.
TEST_F(Dictation, ATakeWhoseMicrophoneIsUnloadedGoesOnOnTheOtherOne) {
  // The module that made a source.
  const auto moduleOf = [&](const std::string& source) -> std::optional<std::uint32_t> {
    std::istringstream modules(pulse().pactl({"list", "short", "modules"}));
    for (std::string line; std::getline(modules, line);) {
      const std::string argument = "source_name=" + source;
      const auto at = line.find(argument);
      const auto after = at == std::string::npos ? at : at + argument.size();
      if (at != std::string::npos && (after == line.size() || line[after] == ' ' || line[after] == '\t')) {
        return static_cast<std::uint32_t>(std::stoul(line));
      }
    }
    return std::nullopt;
  };
  // The sound server's silent stand-in goes, so the spare is the one microphone left.
  const auto silent = moduleOf("kestrova-test-mic");
  ASSERT_TRUE(silent.has_value());
  pulse().unloadModule(*silent);
  pulse().loadModule("module-remap-source", "source_name=spare-mic master=mic-feed.monitor");
  const auto module = moduleOf("dictation-mic");
  ASSERT_TRUE(module.has_value());
  startProgram({{"backend", "appleSpeechAnalyzer"}, {"hyperMode", false}, {"language", "en-US"}});
  const xcb_window_t active = startTarget();

  pressHotkey();
  ASSERT_TRUE(waitFor([&] { return recording("dictation-mic"); })) << "no recording\n" << program_->err();
  constexpr const char* kLive = "stt hotkey to mic-live ms=";
  EXPECT_TRUE(waitFor([&] { return program_->err().find(kLive) != std::string::npos; }))
      << "the first buffer is reported as live\n" << program_->err();
  pulse().unloadModule(*module);
  EXPECT_TRUE(waitFor([&] { return recording("spare-mic"); })) << "the take goes on on the other microphone\n"
                                                                 << program_->err();
  EXPECT_TRUE(indicatorShown()) << "still recording";
  // Spoken once the other microphone's capture runs (its first buffer is logged as the
  // take's was): on a loaded machine the sound server takes seconds to deliver it, and the
  // new stream shows on the server before the old capture's stop is logged. A sound
  // server that moved the stream itself restarts no capture: then the wait runs out and
  // the moved stream hears the sentence.
  const auto captures = [&] {
    const std::string log = program_->err();
    std::size_t count = 0;
    for (auto at = log.find("stt first buffer ms="); at != std::string::npos;
         at = log.find("stt first buffer ms=", at + 1)) {
      ++count;
    }
    return count;
  };
  waitFor([&] { return captures() == 2; });
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();

  EXPECT_TRUE(waitFor([&] { return !typedText().empty(); }, std::chrono::seconds(30)))
      << "nothing typed\n" << program_->err();
  const auto score = SpeechBenchmarkScorer::words(kSpokenSentence, typedText());
  EXPECT_LE(static_cast<double>(score.substitutions + score.deletions) / static_cast<double>(score.referenceUnits), 0.3)
      << "heard: " << typedText() << "\n" << program_->err();
  const std::string log = program_->err();
  EXPECT_EQ(log.find(kLive), log.rfind(kLive)) << "one take, one first buffer reported as live\n" << log;
  EXPECT_EQ(activeWindow(tree_.connection()), active);
}

}  // namespace
}  // namespace kestrova
