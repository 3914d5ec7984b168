// What a take is told with, through the whole program, against a loopback transcription
// server the check holds and counts: a microphone the sound server muted or turned to 0 %
// (told after the release and in the tray), a key that makes the held hotkey another
// shortcut (told from the stop to the text), and Reprocess Previous Audio chosen while the
// take is still transcribed (refused at once, the text going in once).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "dictation_rig.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kAnswer = "Please send the report to Anna today.";
constexpr std::uint32_t kShiftL = 0xffe1;

class TakesTold : public DictationDesktop {
 protected:
  void SetUp() override {
    DictationDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(speak("open the terminal and show me the weather", spoken()));
    peer_.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      ++requests_;
      changed_.notify_all();
      // Held while the check holds the server, as a slow server would be (never past a minute).
      changed_.wait_for(lock, 60s, [&] { return !holding_; });
      response.set_content(json{{"text", kAnswer}}.dump(), "application/json");
    });
    peer_.start();
    startProgram({{"backend", "localAPI"},
                  {"hyperMode", false},
                  {"language", "en-US"},
                  {"api", {{"baseURL", peer_.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}});
    startTarget();
  }
  void TearDown() override { hold(false); }

  void hold(bool held) {
    std::lock_guard lock(mutex_);
    holding_ = held;
    changed_.notify_all();
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Whether the indicator tells `line`, as its title, its detail or its line of the takes.
  bool tells(const std::string& line) {
    const json shown = indicator();
    for (const char* row : {"baseTitle", "detail", "takes"}) {
      if (shown.value(row, "").find(line) != std::string::npos) return true;
    }
    return false;
  }
  // The tray's microphone row once it begins with `prefix`; what it read last otherwise.
  std::string microphoneRow(const std::string& prefix) {
    std::string row;
    waitFor([&] {
      const auto menu = controlJson(home_.control(), "menu");
      row = menu ? rowOf(*menu) : std::string();
      return row.rfind(prefix, 0) == 0 && row != "Microphone: \u2026";
    }, 20s);
    return row;
  }
  // Holds the hotkey until the take listens, plays the sentence into the microphone and
  // calls `during` `into` it, then lets go. The sentence waits for the indicator to say
  // it listens, as a user does: until the first fragment of the microphone reaches the
  // program it says "Starting microphone…", and the check's microphone (a null sink's
  // monitor) may deliver nothing for a second or two after the stream opens.
  void dictateWhile(const std::function<void()>& during, std::chrono::milliseconds into = 1500ms) {
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << "no recording\n" << program_->err();
    ASSERT_TRUE(waitFor([&] { return indicator().value("baseTitle", "").rfind("Listening", 0) == 0; }, 20s))
        << "the take never listened: " << indicator().dump() << "\n" << program_->err();
    ChildProcess player = ChildProcess::spawn({"paplay", "--device=mic-feed", spoken().string()},
                                              {"PULSE_SERVER=" + pulse().address()});
    // `into` counts from the sound's start: a loaded machine starts the player late, and a
    // key meant for the middle of the sentence would come before a word of it was heard.
    // The player's stream beside the desk's room tone.
    EXPECT_TRUE(waitFor([&] {
      const std::string streams = pulse().pactl({"list", "short", "sink-inputs"});
      return std::count(streams.begin(), streams.end(), '\n') >= 2;
    }, 20s)) << "the player never played";
    std::this_thread::sleep_for(into);
    if (during) during();
    EXPECT_EQ(player.wait(20s), 0);
    std::this_thread::sleep_for(1s);
    releaseHotkey();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int requests_ = 0;
  bool holding_ = false;
  LoopbackServer peer_;  // last: it stops before what its handler uses goes

 private:
  static std::string rowOf(const json& items) {
    for (const auto& item : items) {
      const std::string text = item.value("text", "");
      if (text.rfind("Microphone", 0) == 0 || text.rfind("\u26a0 Microphone", 0) == 0) return text;
      if (item.contains("submenu")) {
        if (std::string found = rowOf(item.at("submenu")); !found.empty()) return found;
      }
    }
    return {};
  }
};

// Muted, or at 0 %, the microphone records digital silence: nothing goes to the server, and
// the take says why once it is let go; the tray says so before any take. Muted halfway, the
// first half goes in and the take says which part was not heard.
TEST_F(TakesTold, AMutedMicrophoneIsToldAfterTheReleaseAndInTheTray) {
  const std::string heard = microphoneRow("Microphone: ");
  ASSERT_EQ(heard.rfind("Microphone: ", 0), 0u) << heard;
  const std::string name = heard.substr(std::string("Microphone: ").size());
  const struct {
    const char* name;
    std::vector<std::string> silence, restore;
    const char* held;  // how the tray and the take say it
  } cases[] = {
      {"muted", {"set-source-mute", "dictation-mic", "1"}, {"set-source-mute", "dictation-mic", "0"}, "muted"},
      {"at 0 %", {"set-source-volume", "dictation-mic", "0"}, {"set-source-volume", "dictation-mic", "100%"},
       "at 0 %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pulse().pactl(c.silence);
    EXPECT_EQ(microphoneRow("\u26a0 Microphone: "), "\u26a0 Microphone: " + name + " is " + c.held);
    dictateWhile({});
    const std::string told = "Nothing was heard: the microphone \u201c" + name + "\u201d is " + c.held;
    EXPECT_TRUE(waitFor([&] { return tells(told); }, 30s)) << indicator().dump() << "\n" << program_->err();
    EXPECT_EQ(requests(), 0) << "silence is not sent";
    EXPECT_EQ(typedText(), "");
    pulse().pactl(c.restore);
    EXPECT_EQ(microphoneRow("Microphone: "), heard);
    EXPECT_TRUE(waitFor([&] { return !indicatorShown(); }, 30s)) << indicator().dump();
  }

  // Muted once the sentence's first words are in (flite begins with a breath of silence).
  dictateWhile([&] { pulse().pactl({"set-source-mute", "dictation-mic", "1"}); }, 2500ms);
  EXPECT_TRUE(waitFor([&] { return tells("Nothing was heard after the first "); }, 30s))
      << indicator().dump() << "\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return typedText() == kAnswer; }, 30s)) << "the part heard goes in: " << typedText();
  pulse().pactl({"set-source-mute", "dictation-mic", "0"});
}

// A microphone that silences itself where the sound server cannot see it (a headset's own
// switch, a dead input: the feed without its room tone sends exact zeros), or one that sends
// nothing at all (its source suspended), loses the take: it is told after the release, and
// stays on the tray's Speech to Text menu until the next take.
TEST_F(TakesTold, AMicrophoneThatSendsOnlySilenceOrNothingIsToldAfterTheReleaseAndInTheTray) {
  const std::string heard = microphoneRow("Microphone: ");
  ASSERT_EQ(heard.rfind("Microphone: ", 0), 0u) << heard;
  const std::string microphone = "the microphone \u201c" + heard.substr(std::string("Microphone: ").size()) + "\u201d";
  const auto tone = moduleIndex(pulse(), "module-sine", "sink=mic-feed");
  ASSERT_TRUE(tone);
  const struct {
    const char* name;
    std::function<void()> silence, restore;
    std::string told;
  } cases[] = {
      {"only zeros", [&] { pulse().unloadModule(*tone); }, [&] { roomTone(pulse()); },
       "Nothing was heard from " + microphone + ": it sent only silence \u2014 is its own mute switch on?"},
      {"no sound at all", [&] { pulse().pactl({"suspend-source", "dictation-mic", "1"}); },
       [&] { pulse().pactl({"suspend-source", "dictation-mic", "0"}); },
       "Nothing was heard from " + microphone + ": it sent no sound at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.silence();
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << "no recording\n" << program_->err();
    std::this_thread::sleep_for(2s);  // the user speaks
    releaseHotkey();
    EXPECT_TRUE(waitFor([&] { return tells(c.told); }, 30s)) << indicator().dump() << "\n" << program_->err();
    EXPECT_TRUE(waitFor([&] {
      const auto menu = controlJson(home_.control(), "menu");
      return menu && menu->dump().find("\u26a0 Last take: " + c.told.substr(0, 40)) != std::string::npos;
    }, 20s)) << "the tray keeps it";
    c.restore();
    EXPECT_TRUE(waitFor([&] { return !indicatorShown(); }, 30s)) << indicator().dump();
  }
}

// A microphone that stalls mid-take (its source suspended 3.5 s): the take goes on once it
// runs again, and says after the release how long it heard nothing, from where.
TEST_F(TakesTold, AStalledMicrophoneIsToldWithItsTrueLength) {
  pressHotkey();
  ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << "no recording\n" << program_->err();
  ASSERT_TRUE(waitFor([&] { return indicator().value("baseTitle", "").rfind("Listening", 0) == 0; }, 20s))
      << indicator().dump();
  std::this_thread::sleep_for(1s);
  // The stall lasts at least from the suspension's answer to the resumption's request, at
  // most from its request to the resumption's answer (a loaded machine answers late).
  const auto suspending = std::chrono::steady_clock::now();
  pulse().pactl({"suspend-source", "dictation-mic", "1"});
  const auto suspended = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3500ms);
  const auto resuming = std::chrono::steady_clock::now();
  pulse().pactl({"suspend-source", "dictation-mic", "0"});
  const auto resumed = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);
  releaseHotkey();
  std::string told;
  EXPECT_TRUE(waitFor([&] {
    const json shown = indicator();
    for (const char* row : {"baseTitle", "detail", "takes"}) {
      const std::string line = shown.value(row, "");
      if (const auto at = line.find("The microphone dropped out for "); at != std::string::npos) told = line.substr(at);
    }
    return !told.empty();
  }, 30s)) << indicator().dump() << "\n" << program_->err();
  const double length = std::stod(told.substr(std::string("The microphone dropped out for ").size()));
  // The told length is rounded to a tenth, and a loaded machine hands each buffer on late.
  // The stream the take restarted while the source was suspended may hear its first audio
  // a second or more after the resumption (this desk's microphone is a null sink's monitor,
  // late to start): what was said then was not recorded either.
  const auto seconds = [](auto duration) { return std::chrono::duration<double>(duration).count(); };
  EXPECT_GE(length, seconds(resuming - suspended) - 0.3) << told;
  EXPECT_LE(length, seconds(resumed - suspending) + 2.5) << told;
}

// The rule stands: a key pressed while the modifier-only hotkey is held makes its modifiers
// another shortcut, and the recording stops there. The take says so from the stop until its
// text is in, and what was recorded before goes in once.
TEST_F(TakesTold, AStrayKeyWhileTheHotkeyIsHeldIsTold) {
  hold(true);
  dictateWhile([&] {
    input_.press(input_.keycodeFor(kShiftL));
    input_.release(input_.keycodeFor(kShiftL));
    input_.sync();
  });
  const std::string told =
      "Recording stopped at Shift: Ctrl+Alt became another shortcut \u2014 what you said after it was not recorded";
  EXPECT_TRUE(waitFor([&] { return tells(told); }, 30s)) << indicator().dump() << "\n" << program_->err();
  hold(false);
  EXPECT_TRUE(waitFor([&] { return typedText() == kAnswer; }, 30s)) << typedText() << "\n" << program_->err();
  EXPECT_EQ(requests(), 1);
}

// A headset reconnecting, a loose plug: the microphone gone for a second during a held take
// is waited for, and the take goes on with it; what is said once it is back goes in.
TEST_F(TakesTold, AMicrophoneBackWithinASecondKeepsTheTakeGoing) {
  pressHotkey();
  ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << "no recording\n" << program_->err();
  const auto mic = moduleIndex(pulse(), "module-remap-source", "source_name=dictation-mic");
  ASSERT_TRUE(mic);
  pulse().unloadModule(*mic);
  std::this_thread::sleep_for(1s);  // the plug out, not a wait for the program
  pulse().pactl({"load-module", "module-remap-source", "source_name=dictation-mic", "master=mic-feed.monitor"});
  pulse().pactl({"set-default-source", "dictation-mic"});
  EXPECT_TRUE(waitFor([&] { return recording(); }, 10s)) << "the take records again\n" << program_->err();
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();
  EXPECT_TRUE(waitFor([&] { return typedText() == kAnswer; }, 30s)) << typedText() << "\n" << program_->err();
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(program_->err().find("the recording ends:"), std::string::npos) << program_->err();
}

// Reprocess Previous Audio chosen while "Transcribing" seems stuck: the take still on its way
// is no previous take. Nothing is sent again, the refusal is told at once, and the text goes
// in once.
TEST_F(TakesTold, ReprocessWhileTheTakeIsTranscribedSendsNothingAgain) {
  hold(true);
  dictateWhile({});
  ASSERT_TRUE(waitFor([&] { return requests() == 1; }, 30s)) << program_->err();
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
  EXPECT_TRUE(waitFor([&] {
    return tells("The last take is still being transcribed \u2014 its text goes in when it is done");
  }, 10s)) << indicator().dump() << "\n" << program_->err();
  hold(false);
  EXPECT_TRUE(waitFor([&] { return typedText() == kAnswer; }, 30s)) << typedText();
  std::this_thread::sleep_for(3s);  // a second text would have come by now
  EXPECT_EQ(typedText(), kAnswer);
  EXPECT_EQ(requests(), 1);
}

}  // namespace
}  // namespace kestrova
