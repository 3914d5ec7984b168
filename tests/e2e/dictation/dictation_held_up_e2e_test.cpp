// Takes held up by something outside the program, through the whole program on a private
// desktop and sound server: the microphone unplugged while the hotkey is held (the take
// says at once that its recording stopped, keeps saying so while the hotkey stays down, and
// what was recorded goes in on release; with another microphone at hand the take goes on
// there instead; a sound server that ends is told the same way), and a take released while
// the server has not answered the one before it (the indicator says it waits for the
// server until its own turn comes).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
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



// The samples of the 16-bit mono WAV the program uploaded; 0 when it is not one.
std::size_t uploadedSamples(const std::string& wav) {
  const std::size_t data = wav.find("data");
  return data == std::string::npos ? 0 : (wav.size() - data - 8) / 2;
}

class HeldUpTakes : public LoopbackDictation {
 protected:
  void SetUp() override {
    startsProgram_ = false;
    LoopbackDictation::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(speak("open the terminal and show me the weather", spoken()));
  }
};

TEST_F(HeldUpTakes, AMicrophoneUnpluggedDuringAHeldTakeIsToldAtOnceAndWhatWasRecordedGoesIn) {
  const struct {
    const char* name;
    bool spare;        // another microphone is plugged in
    bool serverEnds;   // the sound server ends instead
    const char* told;  // what the indicator says while the hotkey stays held; none: the take goes on
    // The hotkey is let go this soon after, before the recording could hear of it: what
    // went is told all the same, while the take is transcribed and after it.
    std::optional<std::chrono::milliseconds> letGoAfter = std::nullopt;
  } cases[] = {
      {"the only microphone", false, false, "Recording stopped: the microphone was disconnected"},
      {"another microphone takes over", true, false, nullptr},
      {"the sound server ends", false, true, "Recording stopped: the sound server stopped"},
      {"the only microphone, just before the release", false, false,
       "Recording stopped: the microphone was disconnected", 150ms},
      {"the sound server ends, just before the release", false, true, "Recording stopped: the sound server stopped",
       150ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> uploads;
    std::mutex uploaded;
    LoopbackServer peer;
    peer.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
      const auto file = request.files.find("file");
      std::lock_guard lock(uploaded);
      uploads.push_back(file == request.files.end() ? std::string() : file->second.content);
      response.set_content(json{{"text", kSentence}}.dump(), "application/json");
    });
    peer.start();
    if (!pulse_) {
      ASSERT_TRUE(startSoundServer());
    }
    // The sound server's own silent source goes: the dictation microphone is the only one,
    // or the spare one beside it, which hears the same speech.
    const auto silent = moduleIndex(pulse(), "module-null-source", "source_name=kestrova-test-mic");
    ASSERT_TRUE(silent);
    pulse().unloadModule(*silent);
    if (c.spare) {
      pulse().loadModule("module-remap-source", "source_name=spare-mic master=mic-feed.monitor");
    }
    startProgram({{"backend", "localAPI"},
                  {"hyperMode", false},
                  {"language", "en-US"},
                  {"api", {{"baseURL", peer.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}});
    startTarget();

    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << "no recording\n" << program_->err();
    ASSERT_EQ(playSpoken(), 0);
    const std::size_t spokenSamples = samplesOf(spoken()).size();
    if (c.serverEnds) {
      pulse().server().stop();
    } else {  // the headset is pulled out
      const auto mic = moduleIndex(pulse(), "module-remap-source", "source_name=dictation-mic");
      ASSERT_TRUE(mic);
      pulse().unloadModule(*mic);
    }

    const auto expectTold = [&] {
      std::string shown;
      EXPECT_TRUE(waitFor([&] {
        const json now = indicator();
        shown = now.value("detail", "") + " | " + now.value("baseTitle", "");
        return shown.find(c.told) != std::string::npos;
      }, 10s)) << shown << "\n" << program_->err();
    };
    if (c.letGoAfter) {
      std::this_thread::sleep_for(*c.letGoAfter);  // the user's hold, not a wait for the program
      releaseHotkey();
      expectTold();
    } else if (c.told) {
      expectTold();
      // Still said while the hotkey stays down, long after the take was transcribed.
      std::this_thread::sleep_for(4s);  // the user's hold, not a wait for the program
      // With how much of the take was kept.
      const std::string title = indicator().value("baseTitle", "");
      EXPECT_TRUE(title.starts_with(std::string(c.told) + " \u2014 the ") &&
                  title.ends_with(" s recorded before it are transcribed"))
          << title;
      EXPECT_TRUE(indicator().value("visible", false));
      EXPECT_EQ(typedText(), "") << "nothing goes in while the hotkey is held";
    } else {
      EXPECT_TRUE(waitFor([&] { return recording("spare-mic"); }, 10s)) << "the take goes on\n" << program_->err();
      EXPECT_TRUE(waitFor([&] {
        return indicator().value("baseTitle", "").starts_with("Listening · 1 input interruption");
      }, 10s)) << indicator().dump();
      ASSERT_EQ(playSpoken(), 0);
    }
    if (!c.letGoAfter) releaseHotkey();

    EXPECT_TRUE(waitFor([&] { return typedText() == kSentence; }, 20s))
        << "typed \"" << typedText() << "\"\n" << program_->err();
    {
      std::lock_guard lock(uploaded);
      ASSERT_EQ(uploads.size(), 1u);
      // Everything recorded is transcribed: the words before the pull, and those said after
      // it into the other microphone.
      EXPECT_GE(uploadedSamples(uploads[0]), (c.spare ? 2 : 1) * spokenSamples);
    }
    if (c.spare) {
      EXPECT_FALSE(logged("the recording ends:")) << program_->err();
    }
    EXPECT_TRUE(waitFor([&] { return !indicatorShown(); }, 10s)) << "the indicator stays\n" << program_->err();
    program_->signal(SIGTERM);
    EXPECT_EQ(program_->wait(), 0) << program_->err();
    program_.reset();
    target_ = ChildProcess();
    pulse_.reset();
  }
}

TEST_F(HeldUpTakes, ATakeBehindOneTheServerHasNotAnsweredSaysItWaitsForTheServer) {
  Gate firstArrived, firstAnswer, secondArrived, secondAnswer;
  std::mutex mutex;
  int requests = 0;
  LoopbackServer peer;
  peer.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
    int request = 0;
    {
      std::lock_guard lock(mutex);
      request = ++requests;
    }
    (request == 1 ? firstArrived : secondArrived).open();
    (request == 1 ? firstAnswer : secondAnswer).waitOpen(120s);
    response.set_content(json{{"text", request == 1 ? "First take." : "Second take."}}.dump(), "application/json");
  });
  peer.beforeStop([&] {
    firstAnswer.open();
    secondAnswer.open();
  });
  peer.start();
  startProgram({{"backend", "localAPI"},
                {"hyperMode", false},
                {"language", "en-US"},
                {"api", {{"baseURL", peer.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}});
  startTarget();

  dictate();
  ASSERT_TRUE(firstArrived.waitOpen(20s)) << "the first take never reached the server\n" << program_->err();
  dictate();

  std::string shown;
  EXPECT_TRUE(waitFor([&] {
    const json now = indicator();
    shown = now.dump();
    return now.value("baseTitle", "") == "Waiting for the server" &&
           now.value("detail", "") == "The server has not answered the previous take yet" &&
           now.value("title", "").starts_with("Waiting for the server  ·  0:");
  }, 10s)) << shown;
  EXPECT_FALSE(secondArrived.isOpen()) << "one take at a time goes to the server";

  // The server answers the first take: the second one is transcribed, and says so.
  firstAnswer.open();
  ASSERT_TRUE(secondArrived.waitOpen(20s)) << program_->err();
  EXPECT_TRUE(waitFor([&] {
    const json now = indicator();
    shown = now.dump();
    return now.value("baseTitle", "") == "Transcribing" && now.value("detail", "").empty();
  }, 10s)) << shown;
  secondAnswer.open();
  EXPECT_TRUE(waitFor([&] { return typedText() == "First take. Second take."; }, 20s))
      << "typed \"" << typedText() << "\"\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return !indicatorShown(); }, 10s)) << "the indicator stays\n" << program_->err();
}

}  // namespace
}  // namespace kestrova
