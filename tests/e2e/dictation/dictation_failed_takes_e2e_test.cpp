// Takes whose transcription failed, through the whole program, against a loopback
// transcription server that answers each request as the check scripts it: a failed take's
// recording is held for as long as its failure is told, well past the audio hold, and
// Reprocess Previous Audio retries that take into its window rather than the newest one;
// failures are summed with the server's own words kept apart from the program's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictation_rig.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kOverloaded = "The model is overloaded (test server).";
// What the indicator says of a failure of that server, after the take's window.
const std::string kServerSaid = std::string("server error 500 \u201c") + kOverloaded + "\u201d";

class FailedTakesAtTheServer : public DictationDesktop {
 protected:
  // One scripted answer: a server error with kOverloaded, or a transcript.
  struct Answer {
    bool fails = false;
    std::string text;
  };

  void SetUp() override {
    DictationDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(speak("open the terminal and show me the weather", spoken()));
    peer_.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        const auto file = request.files.find("file");
        recordings_.push_back(file == request.files.end() ? std::string() : file->second.content);
        answer = answers_[std::min(recordings_.size(), answers_.size()) - 1];
      }
      if (answer.fails) {
        response.status = 500;
        response.set_content(json{{"error", {{"message", kOverloaded}, {"type", "server_error"}}}}.dump(),
                             "application/json");
        return;
      }
      response.set_content(json{{"text", answer.text}}.dump(), "application/json");
    });
    peer_.start();
  }

  // The program with the loopback engine and an audio hold of `hold` seconds, and the field.
  void start(double hold) {
    startProgram({{"backend", "localAPI"},
                  {"hyperMode", false},
                  {"language", "en-US"},
                  {"audioRecoveryWindow", hold},
                  {"api", {{"baseURL", peer_.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}});
    startTarget();
  }

  // The line that tells the failed takes: the standing notice's title, or its own row.
  std::string failedLine() {
    const json shown = indicator();
    const std::string row = shown.value("failed", "");
    if (!row.empty()) return row;
    const std::string title = shown.value("baseTitle", "");
    return shown.value("visible", false) && title.find("failed") != std::string::npos ? title : std::string();
  }
  std::size_t requests() {
    std::lock_guard lock(mutex_);
    return recordings_.size();
  }
  std::string recording(std::size_t request) {
    std::lock_guard lock(mutex_);
    return request < recordings_.size() ? recordings_[request] : std::string();
  }
  void trigger(const std::string& row) {
    EXPECT_EQ(controlRequest(home_.control().string(), "trigger " + row), "ok") << row;
  }

  std::mutex mutex_;
  std::vector<Answer> answers_;
  std::vector<std::string> recordings_;  // what each request sent, in turn
  LoopbackServer peer_;                  // last: it stops before what its handler uses goes
};

// Take 1 fails at the server, take 2 goes in. The audio hold is 2 s, yet take 1's line
// still offers the retry long after; Reprocess sends take 1's recording, not take 2's, and
// its text goes into the field once, after take 2's.
TEST_F(FailedTakesAtTheServer, AFailedTakesRecordingOutlastsTheHoldAndReprocessRetriesThatTake) {
  answers_ = {{true, ""}, {false, "Second take."}, {false, "First take."}};
  start(2);
  dictate();
  std::string line;
  EXPECT_TRUE(waitFor([&] { return (line = failedLine()).find(kServerSaid) != std::string::npos; }, 60s))
      << line << "\n" << program_->err();
  EXPECT_EQ(line.rfind("Transcription failed for the take in \u201c", 0), 0u) << line;
  EXPECT_NE(line.find("\u201d: " + kServerSaid + " \u2014 Reprocess Previous Audio can retry it"), std::string::npos)
      << line;

  dictate();
  EXPECT_TRUE(waitFor([&] { return typedText() == "Second take."; }, 60s)) << typedText() << "\n" << program_->err();
  // Twice the hold, and more: the failure is still told with its retry.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    line = failedLine();
    ASSERT_NE(line.find("Reprocess Previous Audio can retry it"), std::string::npos) << line;
    std::this_thread::sleep_for(250ms);  // a look now and then, not a measure of time
  }

  trigger("Reprocess Previous Audio");
  EXPECT_TRUE(waitFor([&] { return typedText() == "Second take. First take."; }, 60s))
      << typedText() << "\n" << program_->err();
  ASSERT_EQ(requests(), 3u);
  EXPECT_TRUE(recording(2) == recording(0)) << "the retry did not send take 1's recording";
  EXPECT_TRUE(waitFor([&] { return failedLine().empty(); })) << failedLine();
}

// Two takes fail alike: one line counts them with the server's own words in quotes, apart
// from the program's brackets and dashes.
TEST_F(FailedTakesAtTheServer, TwoFailuresAreSummedWithTheServersOwnWordsApart) {
  answers_ = {{true, ""}};
  start(30);
  dictate();
  EXPECT_TRUE(waitFor([&] { return failedLine().find(kServerSaid) != std::string::npos; }, 60s)) << failedLine();
  dictate();
  std::string line;
  EXPECT_TRUE(waitFor([&] { return (line = failedLine()).rfind("2 takes failed for \u201c", 0) == 0; }, 60s)) << line;
  EXPECT_NE(line.find("\u201d: " + kServerSaid + " \u2014 Reprocess Previous Audio can retry them, oldest first"),
            std::string::npos)
      << line;
  trigger("Dismiss Failed Takes");
  EXPECT_TRUE(waitFor([&] { return failedLine().empty(); })) << failedLine();
}

}  // namespace
}  // namespace kestrova
