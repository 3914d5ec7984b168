// Takes that overlap, through the whole program: the hotkey held again half a second after
// a take's release, while that take is still at the server, records a second take; the
// first take's text waits until the second hold is let go and goes in first; each take's
// text goes to the window that had the focus when it started (a GTK 3 and a Tk field), and
// waits for Paste Previous Dictation when the user works in the other one, and the user's
// clipboard comes back; Reprocess Previous Audio chosen meanwhile sends no take still on
// its way and retries a failed take in its turn; Escape during the second take ends that
// take alone; and a tap-to-start take with auto-stop off ends at its limit, which the
// indicator names. The
// engine is an HTTP engine at a loopback peer that keeps its first answer (and, when
// asked, its second) until the check lets it go.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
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

constexpr const char* kFirst = "First take.";
constexpr const char* kSecond = "Second take.";
constexpr const char* kUsersCopy = "the user's own words";
constexpr const char* kTkField = "Tk_entry_target.tcl";  // its window's class
constexpr const char* kGtkField = "Gtk_entry_target.py";  // its window's class
constexpr std::uint32_t kEscape = 0xff1b;

class OverlappingTakes : public DictationDesktop {
 protected:
  void SetUp() override {
    DictationDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(speak("open the terminal and show me the weather", spoken()));
    peer_.beforeStop([&] {
      firstAnswer_.open();
      secondAnswer_.open();
      thirdAnswer_.open();
    });
    peer_.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request_, httplib::Response& response) {
      int request = 0;
      std::string answer;
      // How many requests are open at once: one recording at a time goes to the engine.
      struct Open {
        OverlappingTakes& self;
        explicit Open(OverlappingTakes& self) : self(self) {
          std::lock_guard lock(self.mutex_);
          self.mostOpen_ = std::max(self.mostOpen_, ++self.open_);
        }
        ~Open() {
          std::lock_guard lock(self.mutex_);
          --self.open_;
        }
      } open(*this);
      {
        std::lock_guard lock(mutex_);
        request = ++requests_;
        answer = answers_[std::min<std::size_t>(request, answers_.size()) - 1];
        const auto file = request_.files.find("file");
        recordings_.push_back(file == request_.files.end() ? std::string() : file->second.content);
      }
      if (request == 1) {
        firstArrived_.open();
        firstAnswer_.waitOpen(std::chrono::seconds(120));
      }
      if (request == 1 && failFirst_) {
        response.status = 500;
        response.set_content(json{{"error", {{"message", "model overloaded"}}}}.dump(), "application/json");
        return;
      }
      if (request == 2 && holdSecond_) secondAnswer_.waitOpen(std::chrono::seconds(120));
      if (request == 3 && holdThird_) thirdAnswer_.waitOpen(std::chrono::seconds(120));
      if (request == 2 && failSecond_) {
        response.status = 500;
        response.set_content(json{{"error", {{"message", "model overloaded"}}}}.dump(), "application/json");
        return;
      }
      response.set_content(json{{"text", answer}}.dump(), "application/json");
    });
    peer_.start();
  }

  // The program and the GTK field, focused; with `tkField` a Tk field beside it, started
  // first, writing what it holds to tk.txt.
  void start(const json& settings = json::object(), bool tkField = false) {
    json speech{{"backend", "localAPI"},
                {"hyperMode", false},
                {"language", "en-US"},
                {"api", {{"baseURL", peer_.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}};
    speech.update(settings);
    startProgram(speech);
    if (tkField) {
      tk_ = ChildProcess::spawn({"wish", KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/tk_entry_target.tcl",
                                 file("tk.txt").string(), "", "0", "0"},
                                environment());
      EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(file("tk.txt.ready")); })) << "the Tk field never mapped";
    }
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
    ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << "the second hold does not record\n" << program_->err();
  }

  // Take 1 in the GTK field, which the server keeps; then a click into the Tk field and the
  // hotkey held there until take 2 records.
  void secondHoldInTheTkField() {
    dictate();
    ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
    clickInto(kTkField);
    ASSERT_TRUE(waitFor([&] { return activeIs(kTkField); })) << "the click never reached the Tk field";
    pressHotkey();
    ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << "the second hold does not record\n" << program_->err();
  }

  std::filesystem::path file(const std::string& name) const { return home_.dir.path() / name; }
  std::string written(const std::string& name) const {
    return std::filesystem::exists(file(name)) ? readFile(file(name)) : std::string();
  }
  std::vector<std::string> environment() const { return {"DISPLAY=" + server_.display()}; }
  // The user's clipboard: another client offering kUsersCopy.
  ChildProcess ownClipboard() {
    ChildProcess owner = ChildProcess::spawn(
        {KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_clipboard_peer", "own", kUsersCopy}, environment());
    EXPECT_TRUE(waitFor([&] { return clipboardText() == kUsersCopy; })) << "the user's clipboard never came";
    return owner;
  }
  // The clipboard's text as another client reads it now, of the type the user's copy offers.
  std::string clipboardText() {
    std::filesystem::remove(file("clipboard.txt"));
    ChildProcess reader = ChildProcess::spawn(
        {KESTROVA_PASTE_PEER, "read", file("clipboard.txt").string(), "text/plain;charset=utf-8"}, environment());
    reader.wait(std::chrono::seconds(10));
    return written("clipboard.txt");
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

  // Whether the indicator, until it goes (at most 20 s), shows a notice whose title holds
  // `line`.
  bool toldUntilItGoes(const std::string& line) {
    bool told = false;
    waitFor(
        [&] {
          const json shown = indicator();
          told = told || (shown.value("mode", "") == "notice" && shown.value("baseTitle", "").find(line) != std::string::npos);
          return !indicatorShown();
        },
        std::chrono::seconds(20));
    return told;
  }
  bool indicatorSays(const char* field, const std::string& text) {
    return waitFor([&] { return indicator().value(field, "") == text; });
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int mostOpen() {
    std::lock_guard lock(mutex_);
    return mostOpen_;
  }
  std::string sentRecording(std::size_t request) {
    std::lock_guard lock(mutex_);
    return request < recordings_.size() ? recordings_[request] : std::string();
  }
  void quit() { EXPECT_EQ(controlRequest(home_.control().string(), "trigger Quit Kestrova"), "ok"); }

  std::mutex mutex_;
  int requests_ = 0;
  // Requests open now, and the most that were open at once.
  int open_ = 0;
  int mostOpen_ = 0;
  // What the server answers the requests in turn, the last one every request after them.
  std::vector<std::string> answers_{kFirst, kSecond};
  // The recording each request sent, in turn.
  std::vector<std::string> recordings_;
  // The first request waits for firstAnswer_, and fails with a server error when
  // failFirst_; the second waits for secondAnswer_ when held, and fails when failSecond_.
  std::atomic<bool> failFirst_ = false;
  std::atomic<bool> holdSecond_ = false;
  std::atomic<bool> failSecond_ = false;
  // The third request waits for thirdAnswer_ when held.
  std::atomic<bool> holdThird_ = false;
  Gate firstArrived_, firstAnswer_, secondAnswer_, thirdAnswer_;
  ChildProcess tk_;
  LoopbackServer peer_;  // last: it stops before what its handler uses goes
};

TEST_F(OverlappingTakes, ASecondHoldRecordsAndTheTextsGoInInTheOrderSpoken) {
  start();
  secondHoldWhileTheFirstIsTranscribed();
  EXPECT_TRUE(indicatorSays("takes", "Previous take still transcribing…")) << indicator().dump();
  EXPECT_EQ(indicator().value("mode", ""), "recording");

  firstAnswer_.open();  // the first text arrives while the second hold goes on
  EXPECT_TRUE(indicatorSays("takes", "Previous take’s text is held until this recording ends")) << indicator().dump();
  EXPECT_EQ(typedText(), "") << "nothing is pasted while the hotkey is held";
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();

  const std::string both = std::string(kFirst) + " " + kSecond;
  EXPECT_TRUE(waitFor([&] { return typedText() == both; }, std::chrono::seconds(20)))
      << "typed: \"" << typedText() << "\"\n" << program_->err();
  EXPECT_EQ(requests(), 2);
  EXPECT_TRUE(waitFor([&] { return !indicatorShown(); })) << "the indicator goes once both texts are in";
}

// Take 1 in the GTK field; while the server keeps it the user clicks into the Tk field and
// holds the hotkey for take 2, whose text the server keeps too. The user works in the Tk
// field when take 1's text may go in: it waits, named, and Paste Previous Dictation puts it
// where take 1 was spoken.
TEST_F(OverlappingTakes, EachTakesTextGoesToTheWindowThatHadTheFocusWhenItStarted) {
  holdSecond_ = true;
  start(json::object(), true);
  ChildProcess owner = ownClipboard();
  secondHoldInTheTkField();
  if (HasFatalFailure()) return;
  firstAnswer_.open();
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();

  // Told at once: take 2 is still transcribed, so as a line of its dictation.
  const std::string waits =
      "Not pasted into \u201cGTK field\u201d while you work elsewhere \u2014 it goes in when you are back there";
  EXPECT_TRUE(waitFor([&] {
    const json shown = indicator();
    return shown.value("baseTitle", "") == waits || shown.value("takes", "").rfind(waits, 0) == 0;
  })) << indicator().dump() << "\n" << program_->err();
  EXPECT_EQ(typedText(), "");
  EXPECT_EQ(written("tk.txt"), "");
  EXPECT_TRUE(activeIs(kTkField)) << "the focus stays where the user is";
  EXPECT_EQ(clipboardText(), kUsersCopy);
  EXPECT_TRUE(waitFor([&] {
    return controlRequest(home_.control().string(), "trigger Paste Previous Dictation") == "ok";
  })) << "take 1's text is not held";
  EXPECT_TRUE(waitFor([&] { return typedText() == kFirst; }, std::chrono::seconds(20)))
      << "GTK field: \"" << typedText() << "\", Tk field: \"" << written("tk.txt") << "\"\n" << program_->err();

  // Back in the Tk field, take 2's text comes.
  clickInto(kTkField);
  ASSERT_TRUE(waitFor([&] { return activeIs(kTkField); }));
  secondAnswer_.open();
  EXPECT_TRUE(waitFor([&] { return written("tk.txt") == kSecond; }, std::chrono::seconds(20)))
      << "GTK field: \"" << typedText() << "\", Tk field: \"" << written("tk.txt") << "\"\n" << program_->err();
  EXPECT_EQ(typedText(), kFirst);
  EXPECT_TRUE(waitFor([&] { return clipboardText() == kUsersCopy; })) << "the user's clipboard is not back";
}

// Reprocess Previous Audio chosen while take 1 is at the server, and again once its text
// is held while take 2 records. A take on its way is no previous take: Reprocess sends
// nothing and says so at once, and each text goes in once, in the order spoken
// ("Transcribed"). A take the server
// failed is retried in its turn, after take 2 (one recording at a time), and its text goes
// in after take 2's, which the notice says ("FailedAtTheServer").
class ReprocessAmongTakes : public OverlappingTakes, public ::testing::WithParamInterface<bool> {};

TEST_P(ReprocessAmongTakes, AReprocessChosenWhileATakeIsTranscribedSendsNothingTwice) {
  constexpr const char* kReprocessed = "Reprocessed take.";
  const bool failed = GetParam();
  answers_ = {kFirst, kSecond, kReprocessed};
  failFirst_ = failed;
  holdSecond_ = failed;
  start();
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  if (failed) {
    firstAnswer_.open();
    EXPECT_TRUE(waitFor([&] { return indicator().dump().find("Transcription failed") != std::string::npos; }))
        << indicator().dump();
  } else {
    EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
    EXPECT_TRUE(waitFor([&] {
      return indicator().dump().find("The last take is still being transcribed \u2014 its text goes in when it is "
                                     "done") != std::string::npos;
    })) << indicator().dump();
  }
  pressHotkey();
  ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << program_->err();
  if (!failed) {
    // Take 1 is transcribed while take 2 records: its text is held until the release, still
    // on its way in, and no previous take either.
    firstAnswer_.open();
    ASSERT_TRUE(waitFor([&] {
      return indicator().dump().find("Previous take\u2019s text is held until this recording ends") != std::string::npos;
    })) << indicator().dump() << "\n" << program_->err();
    EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
    EXPECT_TRUE(waitFor([&] {
      return indicator().dump().find("The last take\u2019s text is on its way in \u2014 Reprocess Previous Audio can "
                                     "retry the take once it is in") != std::string::npos;
    })) << indicator().dump();
  }
  EXPECT_EQ(requests(), 1) << "a reprocessing went to the server";
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();
  if (failed) {
    ASSERT_TRUE(waitFor([&] { return requests() == 2; })) << "take 2 never reached the server\n" << program_->err();
    EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // time for a retry that does not wait, not a check
    EXPECT_EQ(requests(), 2) << "the retry went to the server while take 2's request was open";
    secondAnswer_.open();
  } else {
    firstAnswer_.open();
  }

  const std::string all = failed ? std::string(kSecond) + " " + kReprocessed : std::string(kFirst) + " " + kSecond;
  EXPECT_TRUE(waitFor([&] { return typedText() == all; }, std::chrono::seconds(20)))
      << "typed: \"" << typedText() << "\"\n" << program_->err();
  EXPECT_EQ(requests(), failed ? 3 : 2);
  EXPECT_EQ(mostOpen(), 1) << "the server had two requests open at once";
  if (failed) {
    EXPECT_TRUE(sentRecording(2) == sentRecording(0)) << "the retried recording is not take 1's";
    EXPECT_TRUE(waitFor([&] {
      return indicator().dump().find(" went in after one later take") != std::string::npos;
    })) << indicator().dump();
  }
}

INSTANTIATE_TEST_SUITE_P(OverlappingTakes, ReprocessAmongTakes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FailedAtTheServer" : "Transcribed";
                         });

// Take 2's request is open at the server when the user chooses Reprocess Previous Audio:
// take 2 is still on its way, so nothing is sent and that is said at once. Once take 2's
// text is in, Reprocess sends take 2's recording, and its text goes in after it; chosen
// again meanwhile, it says so. Neither line comes back once the text it spoke of is in.
TEST_F(OverlappingTakes, AReprocessChosenWhileTheLastTakeIsAtTheServerWaitsForItsAnswer) {
  constexpr const char* kReprocessed = "Reprocessed take.";
  holdSecond_ = true;
  holdThird_ = true;
  answers_ = {kFirst, kSecond, kReprocessed};
  start();
  secondHoldWhileTheFirstIsTranscribed();
  if (HasFatalFailure()) return;
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();
  firstAnswer_.open();
  ASSERT_TRUE(waitFor([&] { return requests() == 2; })) << "take 2 never reached the server\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return typedText() == kFirst; }, std::chrono::seconds(20)))
      << "typed: \"" << typedText() << "\"\n" << program_->err();

  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
  EXPECT_TRUE(waitFor([&] {
    return indicator().dump().find("The last take is still being transcribed") != std::string::npos;
  })) << indicator().dump();
  // Time enough for a reprocessing that does not wait to reach the server, not a check.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(requests(), 2) << "the reprocessing went to the server while take 2's request was open";
  secondAnswer_.open();
  const std::string both = std::string(kFirst) + " " + kSecond;
  EXPECT_TRUE(waitFor([&] { return typedText() == both; }, std::chrono::seconds(20)))
      << "typed: \"" << typedText() << "\"\n" << program_->err();
  EXPECT_FALSE(toldUntilItGoes("still being transcribed")) << "told again once the text was in";
  EXPECT_FALSE(indicatorShown()) << indicator().dump();
  EXPECT_EQ(requests(), 2);

  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
  ASSERT_TRUE(waitFor([&] { return requests() == 3; })) << program_->err();
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
  EXPECT_TRUE(waitFor([&] { return indicator().dump().find("Already reprocessing") != std::string::npos; }))
      << indicator().dump();
  thirdAnswer_.open();
  const std::string all = both + " " + kReprocessed;
  EXPECT_TRUE(waitFor([&] { return typedText() == all; }, std::chrono::seconds(20)))
      << "typed: \"" << typedText() << "\"\n" << program_->err();
  EXPECT_FALSE(toldUntilItGoes("Already reprocessing")) << "told again once the text was in";
  ASSERT_EQ(requests(), 3);
  EXPECT_EQ(mostOpen(), 1) << "the server had two requests open at once";
  EXPECT_TRUE(sentRecording(2) == sentRecording(1)) << "the reprocessed recording is not take 2's";
}

// Take 1 goes to the GTK field and the server fails it while take 2, started in the Tk
// field, records; the user is back in the GTK field when take 2's text comes, so it waits
// for the Tk field. Take 1's failure is told at once on take 2's recording, under the
// notice that take 2's text was not pasted, and stands after it, naming take 1's window,
// beside the text that waits and the tray rows that drop them, until the user acts:
// Reprocess Previous Audio sends take 1's recording again and its text goes to the GTK
// field, and Drop Waiting Texts lets take 2's go.
TEST_F(OverlappingTakes, ATakeThatFailsBehindANewerOneStaysToldUntilReprocessedIntoItsWindow) {
  failFirst_ = true;
  holdSecond_ = true;
  answers_ = {"", kSecond, kFirst};
  start(json::object(), true);
  secondHoldInTheTkField();
  if (HasFatalFailure()) return;
  firstAnswer_.open();  // the server fails take 1 while take 2 records
  const std::string failed = "Transcription failed for the take in \u201cGTK field\u201d";
  EXPECT_TRUE(waitFor([&] {
    const json shown = indicator();
    return shown.value("mode", "") == "recording" && shown.value("failed", "").rfind(failed, 0) == 0;
  })) << indicator().dump();
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();
  clickInto(kGtkField);
  ASSERT_TRUE(waitFor([&] { return activeIs(kGtkField); })) << "the click never reached the GTK field";
  secondAnswer_.open();

  // The newer notice is told over the failure, never instead of it.
  const std::string notPasted = "Not pasted into \u201cTk field\u201d";
  EXPECT_TRUE(waitFor([&] {
    const json shown = indicator();
    return shown.value("baseTitle", "").rfind(notPasted, 0) == 0 && shown.value("failed", "").rfind(failed, 0) == 0;
  })) << indicator().dump();
  EXPECT_TRUE(waitFor([&] {
    const json shown = indicator();
    return shown.value("baseTitle", "").rfind(failed, 0) == 0 && shown.value("visible", false) &&
           shown.value("takes", "") == "1 text waits for \u201cTk field\u201d" &&
           shown.value("detail", "").find("Dismiss Failed Takes, Drop Waiting Texts") != std::string::npos;
  }, std::chrono::seconds(10))) << "what stands once the notice is over\n" << indicator().dump();
  const std::string notice = indicator().value("baseTitle", "");
  EXPECT_NE(notice.find("Reprocess Previous Audio can retry it"), std::string::npos) << notice;
  EXPECT_EQ(typedText(), "");
  EXPECT_EQ(written("tk.txt"), "");

  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
  EXPECT_TRUE(waitFor([&] { return typedText() == kFirst; }, std::chrono::seconds(20)))
      << "GTK field: \"" << typedText() << "\", Tk field: \"" << written("tk.txt") << "\"\n" << program_->err();
  ASSERT_EQ(requests(), 3);
  EXPECT_TRUE(sentRecording(2) == sentRecording(0)) << "the reprocessed recording is not take 1's";
  EXPECT_TRUE(indicatorSays("baseTitle", "1 text waits for \u201cTk field\u201d")) << "take 1 is in\n"
                                                                                     << indicator().dump();
  EXPECT_EQ(indicator().value("failed", ""), "");

  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Drop Waiting Texts"), "ok");
  EXPECT_TRUE(waitFor([&] { return !indicatorShown(); })) << indicator().dump();
  EXPECT_TRUE(loggedSoon("the user dropped 1 waiting text")) << program_->err();
  EXPECT_EQ(written("tk.txt"), "");
}

// Two takes are at the server (one at a time) when the user chooses Quit: the indicator says
// what Quit waits for, both texts go in, then the program ends.
TEST_F(OverlappingTakes, QuitWaitsForTheTakesBeingTranscribedAndDeliversTheirTexts) {
  holdSecond_ = true;
  start();
  secondHoldWhileTheFirstIsTranscribed();
  EXPECT_EQ(playSpoken(), 0);
  releaseHotkey();
  quit();
  EXPECT_TRUE(waitFor([&] { return indicator().value("takes", "").rfind("Quitting", 0) == 0; }))
      << indicator().dump();
  firstAnswer_.open();
  EXPECT_TRUE(waitFor([&] { return requests() == 2; })) << program_->err();
  secondAnswer_.open();
  EXPECT_EQ(program_->wait(std::chrono::seconds(60)), 0) << program_->err();
  EXPECT_EQ(typedText(), std::string(kFirst) + " " + kSecond) << program_->err();
  EXPECT_EQ(mostOpen(), 1) << "the server had two requests open at once";
}

// Quit chosen again, or a termination signal, ends the program at once; what it drops is
// told first.
class EndingAtOnce : public OverlappingTakes, public ::testing::WithParamInterface<bool> {};

TEST_P(EndingAtOnce, ASecondQuitOrASignalEndsAtOnceAndTellsWhatIsDropped) {
  start();
  dictate();
  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(20))) << program_->err();
  if (GetParam()) {
    program_->signal(SIGTERM);
  } else {
    quit();
    EXPECT_TRUE(waitFor([&] { return logged("Quit waits for"); })) << program_->err();
    quit();
  }
  // Quit again says in its exit status that it dropped a take; a signal ends as ever.
  EXPECT_EQ(program_->wait(std::chrono::seconds(10)), GetParam() ? 0 : 1) << program_->err();
  EXPECT_TRUE(logged("Quit drops 1 take")) << program_->err();
}

INSTANTIATE_TEST_SUITE_P(OverlappingTakes, EndingAtOnce, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ASignal" : "ASecondQuit";
                         });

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
  ASSERT_TRUE(waitFor([&] { return takeRecording(); })) << "the tap does not record\n" << program_->err();
  EXPECT_EQ(playSpoken(), 0);

  ASSERT_TRUE(firstArrived_.waitOpen(std::chrono::seconds(45))) << "the take went on past its limit\n"
                                                                << program_->err();
  EXPECT_FALSE(recording());
  EXPECT_TRUE(indicatorSays("detail", "Recording stopped at its 30-second limit")) << indicator().dump();
  firstAnswer_.open();
  EXPECT_TRUE(waitFor([&] { return typedText() == kFirst; }, std::chrono::seconds(20)))
      << "typed: \"" << typedText() << "\"\n" << program_->err();
  // However soon the text came, the limit is told again once the take is over.
  EXPECT_TRUE(indicatorSays("baseTitle", "Recording stopped at its 30-second limit")) << indicator().dump();
}

}  // namespace
}  // namespace kestrova
