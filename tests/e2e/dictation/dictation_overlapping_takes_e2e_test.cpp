// Takes that overlap, through the whole program: the hotkey held again half a second after
// a take's release, while that take is still at the server, records a second take; the
// first take's text waits until the second hold is let go and goes in first; Escape during
// the second take ends that take alone; and a tap-to-start take with auto-stop off ends at
// its limit, which the indicator names. The engine is an HTTP engine at a loopback peer that
// keeps its first answer until the check lets it go, the field a GTK 3 entry.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "dictation_rig.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;

constexpr const char* kFirst = "First take.";
constexpr const char* kSecond = "Second take.";
constexpr std::uint32_t kEscape = 0xff1b;

class OverlappingTakes : public DictationDesktop {
 protected:
  void SetUp() override {
    DictationDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(speak("open the terminal and show me the weather", spoken()));
    peer_.beforeStop([&] { firstAnswer_.open(); });
    peer_.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
      int request = 0;
      {
        std::lock_guard lock(mutex_);
        request = ++requests_;
      }
      if (request == 1) {
        firstArrived_.open();
        firstAnswer_.waitOpen(std::chrono::seconds(120));
      }
      response.set_content(json{{"text", request == 1 ? kFirst : kSecond}}.dump(), "application/json");
    });
    peer_.start();
  }

  void start(const json& settings = json::object()) {
    json speech{{"backend", "localAPI"},
                {"hyperMode", false},
                {"language", "en-US"},
                {"api", {{"baseURL", peer_.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}};
    speech.update(settings);
    startProgram(speech);
    startTarget({}, {}, {"/usr/bin/python3", KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/gtk_entry_target.py"});
  }

  // A first take, released, whose text the server keeps; then, after the pause a person
  // makes, the hotkey held again until the second take records.
  void secondHoldWhileTheFirstIsTranscribed() {
    dictate();
    ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << "the first take never reached the server\n"
                                                                  << program_->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the user's pause, not a check
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return recording(); })) << "the second hold does not record\n" << program_->err();
  }

  // A Tk field of its own, writing what it holds to `name` in the home, started before the
  // GTK field so that the GTK field has the focus once both are up.
  ChildProcess startTkField(const std::string& name) {
    const std::filesystem::path out = home_.dir.path() / name;
    ChildProcess tk = ChildProcess::spawn(
        {"wish", KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/tk_entry_target.tcl", out.string(), "", "0", "0"},
        {"DISPLAY=" + server_.display()});
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(out.string() + ".ready"); })) << "the Tk field never mapped";
    return tk;
  }
  std::string written(const std::string& name) const {
    const std::filesystem::path out = home_.dir.path() / name;
    return std::filesystem::exists(out) ? readFile(out) : std::string();
  }
  // Whether the active window is a window of class `windowClass`.
  bool activeIs(const std::string& windowClass) {
    const xcb_window_t active = activeWindow(tree_.connection());
    for (const auto& found : tree_.viewable(windowClass)) {
      if (found.window == active) return true;
    }
    return false;
  }
  // A click into the window of class `windowClass`, as a user goes to another window.
  void clickInto(const std::string& windowClass) {
    const auto found = tree_.viewable(windowClass);
    ASSERT_FALSE(found.empty()) << "no window of class " << windowClass;
    const auto box = tree_.rootBox(found.front().window);
    RelativePointer pointer(server_.display());
    pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
    clickButton(input_, 1);
  }

  json indicator() { return controlJson(home_.control(), "indicator").value_or(json::object()); }
  bool indicatorSays(const char* field, const std::string& text) {
    return waitFor([&] { return indicator().value(field, "") == text; });
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::mutex mutex_;
  int requests_ = 0;
  Gate firstArrived_, firstAnswer_;
  LoopbackServer peer_;  // last: it stops before what its handler uses goes
};

TEST_F(OverlappingTakes, ASecondHoldRecordsAndTheTextsGoInInTheOrderSpoken) {
  start();
  secondHoldWhileTheFirstIsTranscribed();
  EXPECT_TRUE(indicatorSays("takes", "Previous take still transcribing…")) << indicator().dump();
  EXPECT_EQ(indicator().value("mode", ""), "recording");

  firstAnswer_.open();  // the first text arrives while the second hold goes on
  EXPECT_TRUE(indicatorSays("takes", "Previous take’s text goes in when this recording ends")) << indicator().dump();
  EXPECT_EQ(typedText(), "") << "nothing is pasted while the hotkey is held";
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();

  const std::string both = std::string(kFirst) + kSecond;
  EXPECT_TRUE(waitFor([&] { return typedText() == both; }, std::chrono::seconds(20)))
      << "typed: \"" << typedText() << "\"\n" << program_->err();
  EXPECT_EQ(requests(), 2);
  EXPECT_TRUE(waitFor([&] { return !indicatorShown(); })) << "the indicator goes once both texts are in";
}

TEST_F(OverlappingTakes, EachTakesTextGoesToTheWindowThatHadTheFocusWhenItStarted) {
  ChildProcess tk;
  {
    json speech{{"backend", "localAPI"},
                {"hyperMode", false},
                {"language", "en-US"},
                {"api", {{"baseURL", peer_.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}};
    startProgram(speech);
    tk = startTkField("tk.txt");
    startTarget({}, {}, {"/usr/bin/python3", KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/gtk_entry_target.py"});
  }
  dictate();  // into the GTK field
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  clickInto("Tk_entry_target.tcl");
  ASSERT_TRUE(waitFor([&] { return activeIs("Tk_entry_target.tcl"); })) << "the click never reached the Tk field";
  pressHotkey();
  ASSERT_TRUE(waitFor([&] { return recording(); })) << "the second hold does not record\n" << program_->err();
  firstAnswer_.open();
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();

  EXPECT_TRUE(waitFor([&] { return typedText() == kFirst && written("tk.txt") == kSecond; }, std::chrono::seconds(20)))
      << "GTK field: \"" << typedText() << "\", Tk field: \"" << written("tk.txt") << "\"\n" << program_->err();
}

TEST_F(OverlappingTakes, EscapeDuringTheSecondTakeLeavesTheFirstTakesText) {
  start();
  secondHoldWhileTheFirstIsTranscribed();

  input_.press(input_.keycodeFor(kEscape));
  input_.release(input_.keycodeFor(kEscape));
  input_.sync();
  EXPECT_TRUE(waitFor([&] { return !recording(); })) << "Escape ends the second take\n" << program_->err();
  releaseHotkey();
  firstAnswer_.open();

  EXPECT_TRUE(waitFor([&] { return typedText() == kFirst; }, std::chrono::seconds(20)))
      << "typed: \"" << typedText() << "\"\n" << program_->err();
  EXPECT_EQ(requests(), 1) << "the second take never reaches the server";
}

TEST_F(OverlappingTakes, ATapToStartTakeWithAutoStopOffEndsAtItsLimit) {
  start({{"activationMode", "tapToToggle"}, {"vad", {{"enabled", false}, {"dictationMaxDuration", 30}}}});
  pressHotkey();
  releaseHotkey();
  ASSERT_TRUE(waitFor([&] { return recording(); })) << "the tap does not record\n" << program_->err();
  EXPECT_EQ(playSpoken(), 0);

  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(45))) << "the take went on past its limit\n"
                                                                << program_->err();
  EXPECT_FALSE(recording());
  EXPECT_TRUE(indicatorSays("detail", "Recording stopped at its 30-second limit")) << indicator().dump();
  firstAnswer_.open();
  EXPECT_TRUE(waitFor([&] { return typedText() == kFirst; }, std::chrono::seconds(20)))
      << "typed: \"" << typedText() << "\"\n" << program_->err();
}

}  // namespace
}  // namespace kestrova
