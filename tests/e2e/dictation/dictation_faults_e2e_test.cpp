// Dictation when something goes wrong, on a private desktop and sound server: a Hyper
// take whose other engines cannot run on Linux, an HTTP engine whose peer hangs, answers
// HTML or fails with its own message, and the hotkey while the program shuts down. Each
// take ends with the engine's text, or a log line and a notice that names the reason; the
// program never crashes and the indicator never stays up.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "dictation_rig.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kSpokenSentence = "open the terminal and show me the weather";
constexpr const char* kModel = "kestrova-e2e-transcriber";

class DictationFaults : public DictationDesktop {
 protected:
  void SetUp() override {
    DictationDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(speak(kSpokenSentence, spoken()));
  }

  // The take is over: the indicator is gone and the program still answers.
  void expectEndedCleanly() {
    EXPECT_TRUE(waitFor([&] { return !indicatorShown(); }, 20s)) << "the indicator stays\n" << program_->err();
    EXPECT_TRUE(controlJson(home_.control(), "state").has_value()) << "the program no longer answers";
    program_->signal(SIGTERM);
    EXPECT_EQ(program_->wait(), 0) << program_->err();
  }
};

// The text of the first menu row that starts with `prefix`; empty when there is none.
std::string menuRow(const json& items, const std::string& prefix) {
  for (const auto& item : items) {
    const std::string text = item.value("text", "");
    if (text.starts_with(prefix)) return text;
    if (item.contains("submenu")) {
      if (std::string found = menuRow(item.at("submenu"), prefix); !found.empty()) return found;
    }
  }
  return {};
}

// The engines that only exist elsewhere count as downloaded when their model folders hold
// enough bytes (sparse files here), so they join the race and must drop out at once.
void fillModelFolders(const fs::path& models) {
  const struct {
    const char* folder;
    std::uintmax_t bytes;
  } engines[] = {{"whisper-base", 80'000'000}, {"parakeet-v3", 330'000'000}, {"nemotron-en", 310'000'000}};
  for (const auto& engine : engines) {
    fs::create_directories(models / engine.folder);
    const fs::path weights = models / engine.folder / "weights.bin";
    { std::ofstream(weights, std::ios::binary); }
    fs::resize_file(weights, engine.bytes);
  }
}

TEST_F(DictationFaults, AHyperTakeIsDeliveredByPocketSphinxAlone) {
  const struct {
    const char* name;
    bool modelFolders;
  } cases[] = {
      {"the other engines' models are on disk", true},
      {"the models folder is missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(modelsFolder());
    fs::remove(typed());
    if (c.modelFolders) fillModelFolders(modelsFolder());
    startProgram({{"backend", "appleSpeechAnalyzer"}, {"hyperMode", true}, {"language", "en-US"}});
    {
      // The engines that cannot run here never join the race, even with their folders on disk.
      EXPECT_TRUE(waitFor([&] { return logged("racing 1 DOWNLOADED engine(s): appleSpeechAnalyzer\n"); },
                          20s))
          << program_->err();
      EXPECT_FALSE(logged("DOWNLOADED engine(s): appleSpeechAnalyzer, ")) << program_->err();
    }
    startTarget();
    dictate();

    EXPECT_TRUE(waitFor([&] { return !typedText().empty(); }, 60s)) << "nothing typed\n" << program_->err();
    {
      // The engines the race left out are told as such in the dictation menu.
      const auto menu = controlJson(home_.control(), "menu");
      ASSERT_TRUE(menu.has_value());
      for (const char* engine : {"WhisperKit", "Parakeet", "Nemotron", "PocketSphinx"}) {
        const std::string row = menuRow(*menu, engine);
        EXPECT_EQ(row.ends_with("  \u2014  not available on Linux"), std::string(engine) != "PocketSphinx")
            << engine << ": " << row;
      }
    }
    {
      EXPECT_TRUE(loggedSoon("engine appleSpeechAnalyzer \u2192 in")) << program_->err();
      for (const char* other : {"engine whisperKit", "engine fluidAudio", "engine nemotron"}) {
        EXPECT_FALSE(logged(other)) << program_->err();
      }
    }
    expectEndedCleanly();
    target_ = ChildProcess();
    program_.reset();
  }
}

TEST_F(DictationFaults, AFaultyHTTPPeerEndsTheTakeWithANoticeAndReprocessingDeliversOnceItIsFixed) {
  constexpr const char* kSentence = "Please send the report to Anna today.";
  const struct {
    const char* name;
    bool hangs;
    int status;
    std::string answer;
    const char* line;    // the runtime's log line
    const char* reason;  // what the indicator's notice says went wrong
  } cases[] = {
      {"a peer that never answers is cut at the time limit", true, 200, "", "transcription timed out after",
       "no answer within"},
      {"a peer that answers HTML", false, 200, "<html>busy</html>", "transcription failed (localAPI)",
       "the server's reply could not be read"},
      {"a peer that sends 10 MB of garbage", false, 200, std::string(10 * 1024 * 1024, '\x9c'),
       "transcription failed (localAPI)", "the server's reply could not be read"},
      {"a peer that fails with its own message", false, 500,
       R"({"error":{"message":"model overloaded\nretry later","type":"server_error"}})",
       "transcription failed (localAPI): The server answered with HTTP status 500: model overloaded",
       "server error 500 \u201cmodel overloaded\u201d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(typed());
    Gate release;
    std::mutex mutex;
    int requests = 0;
    bool fixed = false;
    // Made after what its handler uses, so that it stops (and opens the gate) before they go.
    LoopbackServer peer;
    peer.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
      bool answerWell = false;
      {
        std::lock_guard lock(mutex);
        ++requests;
        answerWell = fixed;
      }
      if (answerWell) {
        response.set_content(json{{"text", kSentence}}.dump(), "application/json");
        return;
      }
      if (c.hangs) release.waitOpen(180s);
      response.status = c.status;
      response.set_content(c.answer, "application/json");
    });
    peer.beforeStop([&] { release.open(); });
    peer.start();
    startProgram({{"backend", "localAPI"},
                  {"hyperMode", false},
                  {"language", "en-US"},
                  {"api", {{"baseURL", peer.url("/v1")}, {"apiKey", ""}, {"model", kModel}}}});
    startTarget();
    dictate();

    // The single-engine limit for a few seconds of speech is a little over half a minute,
    // longer than the default 30 s audio hold: the hold lasts while the take transcribes.
    EXPECT_TRUE(waitFor([&] { return logged(c.line); }, 90s)) << program_->err();
    // The notice is read from the indicator's model; it names the take's window, what went
    // wrong, and that the take can be retried.
    std::string notice;
    EXPECT_TRUE(waitFor([&] {
      notice = controlJson(home_.control(), "indicator").value_or(json::object()).value("baseTitle", "");
      return notice.rfind("Transcription failed for the take in \u201c", 0) == 0 &&
             notice.find(std::string("\u201d: ") + c.reason) != std::string::npos;
    }, 20s)) << notice << "\n" << program_->err();
    EXPECT_NE(notice.find("Reprocess Previous Audio can retry it"), std::string::npos) << notice;
    // It stays told until its text is in (the indicator goes once it is, below).
    EXPECT_EQ(typedText(), "");

    // The peer is mended: reprocessing the held audio delivers the text into the field.
    {
      std::lock_guard lock(mutex);
      fixed = true;
    }
    release.open();
    EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
    EXPECT_TRUE(waitFor([&] { return typedText() == kSentence; }, 30s))
        << "typed \"" << typedText() << "\"\n" << program_->err();
    expectEndedCleanly();
    program_.reset();
    target_ = ChildProcess();
  }
}

TEST_F(DictationFaults, TheHotkeyDuringShutdownEndsTheProgramCleanly) {
  const struct {
    const char* name;
    bool recordingFirst;
  } cases[] = {
      {"the program is told to quit while a take records", true},
      {"the hotkey is pressed as the program is told to quit", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startProgram({{"backend", "appleSpeechAnalyzer"}, {"hyperMode", false}, {"language", "en-US"}});
    if (c.recordingFirst) {
      pressHotkey();
      EXPECT_TRUE(waitFor([&] { return takeRecording(); })) << "no recording\n" << program_->err();
      program_->signal(SIGTERM);
    } else {
      program_->signal(SIGTERM);
      pressHotkey();
    }
    releaseHotkey();
    EXPECT_EQ(program_->wait(30s), 0) << program_->err();
    EXPECT_TRUE(waitFor([&] { return !indicatorShown(); })) << "an indicator outlives the program";
    EXPECT_TRUE(waitFor([&] { return !recording(); })) << "the microphone stays open";
    program_.reset();
  }
}

}  // namespace
}  // namespace kestrova
