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
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "dictation_rig.h"
#include "kit/stt/speech_benchmark_scorer.h"
#include "loopback_server.h"
#include "pulse_harness.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;

constexpr uint32_t kControlL = 0xffe3, kAltL = 0xffe9;
// Left alone by hygiene, the vocabulary and the default processing.
constexpr const char* kPeerSentence = "Please send the report to Anna today.";
constexpr const char* kSpokenSentence = "open the terminal and show me the weather";
constexpr const char* kModel = "kestrova-e2e-transcriber";

class Dictation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v flite >/dev/null 2>&1 && command -v paplay >/dev/null 2>&1") != 0) {
      if (underCI()) FAIL() << "flite or paplay is missing (scripts/install-deps installs them)";
      GTEST_SKIP() << "flite or paplay is not installed";
    }
    pulse_.emplace(PulseHarness::start({"load-module module-null-sink sink_name=mic-feed rate=16000 channels=1",
                                        "load-module module-remap-source source_name=dictation-mic "
                                        "master=mic-feed.monitor",
                                        "set-default-source dictation-mic"}));
    if (!*pulse_) GTEST_SKIP() << PulseServer::skipReason();
    ASSERT_TRUE(speak(kSpokenSentence, home_.dir.path() / "spoken.wav"));
  }

  PulseHarness& pulse() { return **pulse_; }

  // Starts the program with dictation on and these speech settings, and waits until the
  // dictation runtime has reported its engine.
  void startProgram(const json& speech) {
    json settings = speech;
    settings["enabled"] = true;
    writeFile(home_.dir.path() / "config" / "kestrova" / "config.json", json{{"speechToText", settings}}.dump());
    program_.emplace(KESTROVA_PROGRAM, std::vector<std::string>{},
                     home_.environment(server_.display(), {"PULSE_SERVER=" + pulse().address()}),
                     home_.dir.path().string());
    std::optional<json> menu;
    ASSERT_TRUE(waitFor(
        [&] {
          menu = controlJson(home_.control(), "menu");
          return menu && menuHasRow(*menu, "Model: ", "Model: \u2014");
        },
        std::chrono::seconds(20)))
        << (menu ? menu->dump() : "no menu") << "\n" << program_->err();
  }

  // A separate client with one empty text field, focused; the active window once it is.
  xcb_window_t startTarget() {
    target_ = ChildProcess::spawn({KESTROVA_LINE_EDIT_TARGET, typed().string(), "", "0", "0"},
                                  {"DISPLAY=" + server_.display(), "QT_QPA_PLATFORM=xcb"});
    EXPECT_TRUE(waitFor([&] { return fs::exists(typed().string() + ".ready"); })) << "the target never got the focus";
    // The window manager marks the focused client active on its own time.
    xcb_window_t active = XCB_NONE;
    EXPECT_TRUE(waitFor([&] {
      active = activeWindow(tree_.connection());
      const auto pid = active == XCB_NONE ? std::vector<uint32_t>{}
                                          : property32(tree_.connection(), active,
                                                       internAtom(tree_.connection(), "_NET_WM_PID"),
                                                       XCB_ATOM_CARDINAL);
      return !pid.empty() && static_cast<pid_t>(pid[0]) == target_.pid();
    })) << "the target never became the active window";
    return active;
  }
  fs::path typed() const { return home_.dir.path() / "typed.txt"; }
  std::string typedText() const { return fs::exists(typed()) ? readFile(typed()) : std::string(); }

  // Whether a record stream reads the microphone (the system-audio meter reads the sink's
  // monitor, not it).
  bool recording() {
    const auto mic = pulse().sourceIndex("dictation-mic");
    for (const auto& line : pulse().sourceOutputs()) {
      const auto tab = line.find('\t');
      if (mic && tab != std::string::npos && std::strtoul(line.c_str() + tab + 1, nullptr, 10) == *mic) return true;
    }
    return false;
  }
  bool indicatorShown() {
    for (const auto& found : tree_.viewable("kestrova")) {
      if (found.overrideRedirect) return true;
    }
    return false;
  }

  // Holds the dictation hotkey (Control + Alt) until the recording runs, plays the spoken
  // sentence into the microphone, then releases the hotkey. The active window is checked
  // all along.
  void dictate(xcb_window_t active) {
    input_.press(input_.keycodeFor(kControlL));
    input_.press(input_.keycodeFor(kAltL));
    input_.sync();
    EXPECT_TRUE(waitFor([&] { return recording(); })) << "no recording\n" << program_->err();
    EXPECT_TRUE(waitFor([&] { return indicatorShown(); })) << "the indicator shows while recording";
    EXPECT_EQ(activeWindow(tree_.connection()), active);
    ChildProcess player = ChildProcess::spawn(
        {"paplay", "--device=mic-feed", (home_.dir.path() / "spoken.wav").string()},
        {"PULSE_SERVER=" + pulse().address()});
    EXPECT_EQ(player.wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(activeWindow(tree_.connection()), active);
    input_.release(input_.keycodeFor(kAltL));
    input_.release(input_.keycodeFor(kControlL));
    input_.sync();
  }

  XvfbServer server_;
  OpenboxSession windowManager_{server_.display()};
  WindowTree tree_{server_.display()};
  XTestInput input_{server_.display()};
  DesktopHome home_;
  std::optional<std::optional<PulseHarness>> pulse_;
  std::optional<ProgramProcess> program_;
  ChildProcess target_;
};

TEST_F(Dictation, TheLoopbackEnginesSentenceIsTypedIntoTheFocusedClient) {
  LoopbackServer peer;
  std::mutex mutex;
  std::vector<std::string> requests;
  peer.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request.get_file_value("model").content);
    }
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

}  // namespace
}  // namespace kestrova
