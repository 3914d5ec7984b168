/*
 * Tests how long a transcription may take, how TranscriptionTimeout::run enforces that, and how a
 * failure is put into words. The limit tests check plain arithmetic from backend, recording length
 * and race profile. The run tests start an operation in the background, wait until it is under way
 * and move a ManualClock just short of the limit and then onto it. Operations are held by
 * shared_ptr because run returns at the limit without waiting for them. The last tests turn
 * time-outs and server errors into the short reasons a user reads.
 */
#include "kit/stt/transcription_timeout.h"

#include "kit/http/openai_client_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Profile = TranscriptionTimeoutProfile;
using namespace std::chrono_literals;

TEST(TranscriptionTimeout, LimitsGrowWithTheRecordingAndAreCappedAfterTheRaceFactor) {
  // In a race the limit is multiplied by 1.25: 45 s for 10 s on whisperKit become 56.25 s. The cap
  // comes after the factor, so the rows of 120 s and 180 s stop at 300 instead of going beyond it.
  // A negative duration counts as zero, which leaves nemotron its base of 15 s, or 18.75 s in a
  // race, and a duration that is not a number still gets a finite limit.
  const struct {
    Backend backend;
    Profile profile;
    double duration;
    double limit;
  } cases[] = {
      {Backend::whisperKit, Profile::singleEngine, 10, 45},
      {Backend::whisperKit, Profile::hyperRace, 10, 56.25},
      {Backend::appleSpeechAnalyzer, Profile::singleEngine, 200, 180},
      {Backend::whisperKit, Profile::hyperRace, 120, 300},
      {Backend::nemotron, Profile::singleEngine, -5, 15},
      {Backend::nemotron, Profile::hyperRace, -5, 18.75},
      {Backend::fluidAudio, Profile::hyperRace, 100, 143.75},
      {Backend::localAPI, Profile::singleEngine, 0, 30},
      {Backend::remoteAPI, Profile::hyperRace, 180, 300},
      {Backend::remoteAPI, Profile::singleEngine, std::nan(""), 30},
  };
  for (const auto& c : cases) {
    // The recording has no samples and a given duration, so the limit can come from the duration
    // alone.
    EXPECT_DOUBLE_EQ(TranscriptionTimeout::seconds(CapturedAudio({}, 16000, c.duration), c.backend, c.profile), c.limit)
        << rawValue(c.backend) << " " << c.duration;
  }
  // Preparation takes the same race factor: 1.25 x 120 s.
  EXPECT_DOUBLE_EQ(TranscriptionTimeout::preparationSeconds(Backend::whisperKit, Profile::hyperRace), 150);
  EXPECT_DOUBLE_EQ(TranscriptionTimeout::preparationSeconds(Backend::remoteAPI, Profile::singleEngine), 45);
  EXPECT_DOUBLE_EQ(TranscriptionTimeout::preparationSeconds(Backend::fluidAudio, Profile::singleEngine), 90);
}

// An engine with a limit of its own, or none.
class OwnLimitEngine final : public Transcribing {
 public:
  explicit OwnLimitEngine(std::optional<double> own) : own_(own) {}
  using Transcribing::prepare;
  Backend backend() const override { return Backend::appleSpeechAnalyzer; }
  bool prepare(std::stop_token) override { return true; }
  std::string transcribe(const CapturedAudio&, std::stop_token) override { return {}; }
  // An empty value hands the choice back to the limit of the backend.
  std::optional<double> transcriptionSeconds(const CapturedAudio&) const override { return own_; }

 private:
  std::optional<double> own_;
};

TEST(TranscriptionTimeout, AnEngineWithALimitOfItsOwnIsTimedByItAndPocketSphinxByWhatIsLeft) {
  const CapturedAudio minutes(std::vector<float>{}, 16000, 300);
  // The engine's own limit takes the race's factor and no cap; without one, its row.
  EXPECT_DOUBLE_EQ(TranscriptionTimeout::seconds(minutes, OwnLimitEngine(46), Profile::singleEngine), 46);
  // 1.25 x 46 s. With no limit of its own, the same engine gets 180 s below, the value that the
  // table above also expects for 200 s on this backend.
  EXPECT_DOUBLE_EQ(TranscriptionTimeout::seconds(minutes, OwnLimitEngine(46), Profile::hyperRace), 57.5);
  EXPECT_DOUBLE_EQ(TranscriptionTimeout::seconds(minutes, OwnLimitEngine(std::nullopt), Profile::singleEngine), 180);
  // PocketSphinx: 15 s, 1 s per second left to search, 0.1 s per second of the take, at
  // most 300 s.
  const struct {
    // The first row is 15 + 0.2 + 30 = 45.2 s and the second 15 + 3.3 + 0.33 = 18.63 s. The third
    // would be 15 + 300 + 30 = 345 s and is capped at 300. Negative values count as zero, which
    // leaves the base of 15 s.
    double left, duration, limit;
  } cases[] = {
      {0.2, 300, 45.2},   // five minutes heard while recorded
      {3.3, 3.3, 18.63},  // a short take decoded at its end
      {300, 300, 300},    // five minutes given whole
      {-1, -5, 15},
  };
  for (const auto& c : cases) {
    // Compared with a tolerance, since tenths have no exact binary form and the sum may be off in
    // its last digits.
    EXPECT_NEAR(TranscriptionTimeout::pocketSphinxSeconds(c.left, c.duration), c.limit, 1e-9)
        << c.left << " of " << c.duration;
  }
}

TEST(TranscriptionTimeout, TheTimeOutNamesTheEffectiveLimit) {
  // Zero, negative and not-a-number limits all become one millisecond, so a time-out always has a
  // positive limit to name. The text keeps one decimal, which is why 0.001 reads as 0.0s.
  const struct {
    double seconds;
    double effective;
    const char* text;
  } cases[] = {
      {2.5, 2.5, "transcription timed out after 2.5s"},
      {22.5, 22.5, "transcription timed out after 22.5s"},
      {0, 0.001, "transcription timed out after 0.0s"},
      {-3, 0.001, "transcription timed out after 0.0s"},
      {std::nan(""), 0.001, "transcription timed out after 0.0s"},
  };
  for (const auto& c : cases) {
    const double effective = TranscriptionTimeout::effectiveSeconds(c.seconds);
    EXPECT_DOUBLE_EQ(effective, c.effective);
    EXPECT_STREQ(TranscriptionTimedOutError(effective).what(), c.text);
  }
}

// An operation the test lets go: it answers when released, or ends once asked to stop
// (with the error an engine would give), and says which happened.
struct Operation {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool started = false;
  bool released = false;
  // Takes one value, so an Operation can be run once.
  std::promise<bool> sawStop;  // true: it was asked to stop

  std::string operator()(std::stop_token stop) {
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    // The wait gives back the predicate's value: true when released, false when a stop ended it
    // first. If both have happened, the release counts and the text is returned.
    const bool answered = changed.wait(lock, stop, [this] { return released; });
    sawStop.set_value(!answered);
    // A plain engine error on purpose: run has to report its own time-out or cancellation and not
    // this consequence of the stop.
    if (!answered) throw std::runtime_error("transport error: request aborted");
    return "late text";
  }
  void waitUntilStarted() {
    std::unique_lock lock(mutex);
    // Checks the flag under the lock, so a start that came before this call is not missed.
    changed.wait(lock, [this] { return started; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

template <class F>
auto inBackground(F&& body) {
  // A thread of its own is needed, because run blocks until the limit and the test is what moves
  // the clock towards it.
  return std::async(std::launch::async, std::forward<F>(body));
}

TEST(TranscriptionTimeout, TheLimitCutsOffAnOperationThatDoesNotAnswer) {
  // Reach is the clock time at which the cut must come. A limit of 0 or -1 s is raised to 1 ms, so
  // nothing happens at 999 us and the time-out comes at 1000 us.
  const struct {
    double seconds;
    Duration reach;
    double reported;
  } cases[] = {{0.2, 200ms, 0.2}, {0, 1ms, 0.001}, {-1, 1ms, 0.001}};
  for (const auto& c : cases) {
    auto clock = std::make_shared<ManualClock>();
    auto operation = std::make_shared<Operation>();
    auto answer = inBackground([&] {
      // The lambda holds its own shared_ptr, since the operation may still be running after run
      // has thrown.
      return TranscriptionTimeout::run(c.seconds, [operation](std::stop_token stop) { return (*operation)(stop); }, {}, clock);
    });
    operation->waitUntilStarted();
    clock->advance(c.reach - 1us);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    clock->advance(1us);
    try {
      answer.get();
      ADD_FAILURE() << "no time-out";
    } catch (const TranscriptionTimedOutError& error) {
      EXPECT_DOUBLE_EQ(error.seconds, c.reported);
    }
    // Waits until the operation has really noticed the stop, which may be after the error reached
    // the caller.
    EXPECT_TRUE(operation->sawStop.get_future().get());  // asked to stop, not awaited
  }
}

TEST(TranscriptionTimeout, TheFirstOutcomeOfTheOperationWins) {
  auto clock = std::make_shared<ManualClock>();
  EXPECT_EQ(TranscriptionTimeout::run(1.0, [](std::stop_token) { return std::string("text"); }, {}, clock), "text");
  // An empty optional is an answer like any other and must not be taken for a missing one.
  EXPECT_EQ(TranscriptionTimeout::run(1.0, [](std::stop_token) { return std::optional<bool>(); }, {}, clock), std::nullopt);

  struct EngineError : std::runtime_error {
    EngineError() : std::runtime_error("decoder failed") {}
  };
  EXPECT_THROW(TranscriptionTimeout::run(1.0, [](std::stop_token) -> bool { throw EngineError(); }, {}, clock),
               EngineError);
}

TEST(TranscriptionTimeout, AnEndlessOrHugeLimitNeverFires) {
  // 6e9 s would fit into a 64-bit count of nanoseconds, which ends near 9.2e9 s, but not when
  // added to a clock that already stands at a million hours, or 3.6e9 s. The late start of the
  // clock therefore tests the sum and not just the conversion.
  for (double seconds : {std::numeric_limits<double>::infinity(), 1e300, 6e9}) {
    auto clock = std::make_shared<ManualClock>(TimePoint(std::chrono::hours(1'000'000)));
    auto operation = std::make_shared<Operation>();
    auto answer = inBackground([&] {
      return TranscriptionTimeout::run(seconds, [operation](std::stop_token stop) { return (*operation)(stop); }, {}, clock);
    });
    operation->waitUntilStarted();
    // A hundred years are about 3.2e9 s, still short of the smallest limit in the list.
    clock->advance(std::chrono::hours(24 * 365 * 100));
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << seconds;
    operation->release();
    EXPECT_EQ(answer.get(), "late text") << seconds;
  }
}

TEST(TranscriptionTimeout, ACancelledCallerIsToldCancelledEvenWhenTheEngineFailsOnTheStop) {
  auto clock = std::make_shared<ManualClock>();
  auto operation = std::make_shared<Operation>();
  std::stop_source caller;
  auto answer = inBackground([&] {
    return TranscriptionTimeout::run(1.0, [operation](std::stop_token stop) { return (*operation)(stop); },
                                     caller.get_token(), clock);
  });
  operation->waitUntilStarted();
  caller.request_stop();
  // The operation throws its transport error after the stop, yet the caller's own cancellation is
  // what has to come out.
  EXPECT_THROW(answer.get(), Cancelled);
  EXPECT_TRUE(operation->sawStop.get_future().get());
  clock->advance(2s);  // nothing left to time out
}

TEST(TranscriptionTimeout, ACallerCancelledBeforehandIsToldCancelled) {
  auto clock = std::make_shared<ManualClock>();
  std::stop_source caller;
  caller.request_stop();
  auto operation = std::make_shared<Operation>();
  // Runs on the test's own thread, since with the stop already requested nothing has to be
  // released or timed out first.
  EXPECT_THROW(TranscriptionTimeout::run(
                   1.0, [operation](std::stop_token stop) { return (*operation)(stop); }, caller.get_token(), clock),
               Cancelled);
}

// An engine's progress as the watch reads it; the test waits until a step was seen, so
// that the clock moves on only from then.
struct Steps {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t steps = 0;
  std::uint64_t seen = 0;
  double quiet = 3;
  bool silentStep = false;  // the steps after the last one tell nothing on their way

  // Notes which step was handed out and wakes the test, so that waitUntilSeen knows the watch is
  // up to date.
  std::optional<TranscriptionProgress> read() {
    std::lock_guard lock(mutex);
    seen = steps;
    changed.notify_all();
    return TranscriptionProgress{steps, quiet, silentStep};
  }
  void step() {
    std::lock_guard lock(mutex);
    // Wakes nobody: the test waits for the watch to read the step, not for the step itself.
    ++steps;
  }
  bool waitUntilSeen() {
    std::unique_lock lock(mutex);
    // The 10 s are real time and not the manual clock's, so a watch that stops reading fails the
    // test instead of hanging it.
    return changed.wait_for(lock, 10s, [this] { return seen == steps; });
  }
};

TEST(TranscriptionTimeout, AnEngineThatKeepsProgressingIsCutOnlyWhenItStallsOrReachesTheCeiling) {
  using Kind = TranscriptionTimedOutError::Kind;
  // With a quiet time of 3 s and a ceiling of 100 s, the first two rows step until 60 s, are still
  // running at 61.9 s and are cut at 63 s. The third steps until 99 s and is cut at 100 s after
  // one quiet second, so the ceiling must be the cause. The first two differ in silentStep alone,
  // which changes the kind of the error and not its time.
  const struct {
    const char* name;
    int stepsTaken;      // one a second, from the start
    Duration stillThen;  // after the last step: no time-out yet
    Duration cutThen;    // after the last step: timed out
    TranscriptionTimedOutError expected;
    bool silentStep = false;  // a step that tells nothing runs after the last one
  } cases[] = {
      // Well past any plain limit of a few seconds, then quiet for longer than it may be.
      {"stalls after a minute of steps", 60, 1900ms, 3s, TranscriptionTimedOutError(3, Kind::stalled)},
      // Quiet as long, but in a step that tells nothing: still at work, and said so.
      {"a silent step runs past its time", 60, 1900ms, 3s, TranscriptionTimedOutError(3, Kind::silentStep), true},
      // A step now and then: never quiet for 3 s, and cut at the ceiling all the same.
      {"steps on to the ceiling", 99, 0s, 1s, TranscriptionTimedOutError(100, Kind::ceiling)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    auto operation = std::make_shared<Operation>();
    auto steps = std::make_shared<Steps>();
    // Set before the background thread exists, so it needs no lock.
    steps->silentStep = c.silentStep;
    auto answer = inBackground([&] {
      return TranscriptionTimeout::run(TranscriptionWatch{100, [steps] { return steps->read(); }, std::nullopt},
                                       [operation](std::stop_token stop) { return (*operation)(stop); }, {}, clock);
    });
    operation->waitUntilStarted();
    for (int i = 0; i < c.stepsTaken; ++i) {
      // The step comes before the clock moves, so the watch finds something new when it looks at
      // the later time and starts counting the quiet afresh.
      steps->step();
      clock->advance(1s);
      ASSERT_TRUE(steps->waitUntilSeen());
      ASSERT_EQ(answer.wait_for(0s), std::future_status::timeout) << "cut after " << i + 1 << " s of steps";
    }
    clock->advance(c.stillThen);
    ASSERT_TRUE(steps->waitUntilSeen());
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    // Moves on by what is missing, such as 3 s - 1.9 s = 1.1 s, because stillThen has already
    // passed.
    clock->advance(c.cutThen - c.stillThen);
    try {
      answer.get();
      ADD_FAILURE() << "no time-out";
    } catch (const TranscriptionTimedOutError& error) {
      EXPECT_EQ(error, c.expected);
    }
    EXPECT_TRUE(operation->sawStop.get_future().get());
  }
}

TEST(TranscriptionTimeout, TheWatchSaysWhenAnOperationItGaveUpOnHasEnded) {
  auto clock = std::make_shared<ManualClock>();
  // An engine that does not hear the stop: it ends only when let go.
  auto release = std::make_shared<std::promise<void>>();
  // Shared, because the lambda that waits on it has to be copyable, which a plain future would
  // prevent.
  std::shared_future<void> released = release->get_future().share();
  auto start = std::make_shared<std::promise<void>>();
  OneShotPromise<void> ended;
  auto answer = inBackground([&] {
    // The empty second member means that no progress is told, so the plain limit of 1 s holds. The
    // watch gets a copy of ended, and the test reads the outcome from the original.
    return TranscriptionTimeout::run(TranscriptionWatch{1, {}, ended},
                                     [released, start](std::stop_token) {
                                       start->set_value();
                                       released.wait();
                                       return std::string("late");
                                     },
                                     {}, clock);
  });
  start->get_future().wait();
  clock->advance(1s);
  EXPECT_THROW(answer.get(), TranscriptionTimedOutError);
  // The caller already has its time-out here, but ended must stay open until the operation itself
  // returns; whoever waits for it can then tell that the engine is no longer in use.
  EXPECT_FALSE(ended.isResolved()) << "the engine is still at it";
  release->set_value();
  // Bounded in real time, since the engine's thread ends when it gets round to it and no clock
  // drives it.
  EXPECT_EQ(ended.future().wait_for(10s), std::future_status::ready);

  // An operation that answers in time ends as it answers.
  OneShotPromise<void> answered;
  EXPECT_EQ(TranscriptionTimeout::run(TranscriptionWatch{1, {}, answered},
                                      [](std::stop_token) { return std::string("text"); }, {}, clock),
            "text");
  EXPECT_EQ(answered.future().wait_for(10s), std::future_status::ready);
}

// An engine that tells its progress, or not, with its own limit.
class ProgressEngine final : public Transcribing {
 public:
  explicit ProgressEngine(std::optional<TranscriptionProgress> progress) : progress_(progress) {}
  using Transcribing::prepare;
  Backend backend() const override { return Backend::appleSpeechAnalyzer; }
  bool prepare(std::stop_token) override { return true; }
  std::string transcribe(const CapturedAudio&, std::stop_token) override { return {}; }
  // Fixed at 20 s whatever the take, so the expected limits below follow from it directly.
  std::optional<double> transcriptionSeconds(const CapturedAudio&) const override { return 20; }
  std::optional<TranscriptionProgress> transcriptionProgress() const override { return progress_; }

 private:
  std::optional<TranscriptionProgress> progress_;
};

TEST(TranscriptionTimeout, AnEngineThatTellsItsProgressIsWatchedUpToTenTimesItsLimit) {
  const CapturedAudio take(std::vector<float>{}, 16000, 30);
  const auto plain = TranscriptionTimeout::watch(take, std::make_shared<ProgressEngine>(std::nullopt),
                                                 Profile::hyperRace);
  // 20 s x 1.25 for the race. An engine that tells nothing leaves the progress function empty, and
  // with it the ordinary limit in force.
  EXPECT_DOUBLE_EQ(plain.seconds, 25);
  EXPECT_FALSE(plain.progress);
  const auto watched = TranscriptionTimeout::watch(
      take, std::make_shared<ProgressEngine>(TranscriptionProgress{7, 30}), Profile::singleEngine);
  // Ten times the 20 s, as a ceiling: while steps keep coming, being quiet for too long is what
  // normally ends the run.
  EXPECT_DOUBLE_EQ(watched.seconds, 200);
  ASSERT_TRUE(watched.progress);
  EXPECT_EQ(watched.progress(), (TranscriptionProgress{7, 30}));
  // PocketSphinx may be quiet 30 s, and longer while an utterance's end pass runs.
  EXPECT_DOUBLE_EQ(TranscriptionTimeout::pocketSphinxQuietSeconds(0), 30);
  EXPECT_DOUBLE_EQ(TranscriptionTimeout::pocketSphinxQuietSeconds(60), 60);
}

TEST(TranscriptionFailureReason, ACutShortTakeSaysWhatItsEngineDidAndWhatWasKept) {
  using Kind = TranscriptionTimedOutError::Kind;
  // The kind picks the wording and the word count the ending: no ending for 0, a singular for 1, a
  // number otherwise. Times are rounded to whole seconds, 45.8 to 46, and long ones are split into
  // minutes: 458.4 s is 7 min 38 s, and 180 s is 3 min with no seconds named.
  const struct {
    TranscriptionTimedOutError error;
    std::size_t words;
    const char* reason;
  } cases[] = {
      {TranscriptionTimedOutError(30, Kind::stalled), 77,
       "PocketSphinx made no progress for 30 s; only its first 77 words go in"},
      {TranscriptionTimedOutError(458.4, Kind::ceiling), 1,
       "PocketSphinx was still at work after 7 min 38 s; only its first word goes in"},
      {TranscriptionTimedOutError(180, Kind::ceiling), 3,
       "PocketSphinx was still at work after 3 min; only its first 3 words go in"},
      {TranscriptionTimedOutError(45.8), 12, "PocketSphinx gave no answer within 46 s; only its first 12 words go in"},
      {TranscriptionTimedOutError(31, Kind::stalled), 0, "PocketSphinx made no progress for 31 s"},
      {TranscriptionTimedOutError(73, Kind::silentStep), 40,
       "PocketSphinx was still on its last pass over the speech after 73 s; only its first 40 words go in"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engineLimitReason(c.error, "PocketSphinx", c.words), c.reason);
  }
  // Without an engine's name or a word count, the reason speaks of the engine in general and says
  // nothing of words kept.
  EXPECT_EQ(transcriptionFailureReason(TranscriptionTimedOutError(30, Kind::stalled)),
            "the engine made no progress for 30 s");
}

TEST(TranscriptionFailureReason, NamesTheFailureInAFewWords) {
  EXPECT_EQ(transcriptionFailureReason(TranscriptionTimedOutError(34.2)), "no answer within 34 s");
  EXPECT_EQ(transcriptionFailureReason(OpenAIClientError::http(500, R"({"error":"model overloaded"})")),
            "server error 500 \u201cmodel overloaded\u201d");
  // Brackets and the full stop inside the server's message are kept as they are. The raw literal
  // would end at a bracket directly followed by a quote, which the full stop between them prevents
  // here.
  EXPECT_EQ(transcriptionFailureReason(OpenAIClientError::http(500, R"({"error":"The model is overloaded (test server)."})")),
            "server error 500 \u201cThe model is overloaded (test server).\u201d");
  // Without a body there is no message to quote, so the status stands alone.
  EXPECT_EQ(transcriptionFailureReason(OpenAIClientError::http(404)), "server error 404");
  EXPECT_EQ(transcriptionFailureReason(OpenAIClientError::malformedResponse()), "the server's reply could not be read");
  EXPECT_EQ(transcriptionFailureReason(OpenAIClientError::transport("curl 7")), "the server could not be reached (curl 7)");
  // The same curl code as above, but with a detail: the detail then replaces the code in the text.
  EXPECT_EQ(transcriptionFailureReason(OpenAIClientError::transport("curl 7", "nothing listens at 127.0.0.1:8080")),
            "the server could not be reached: nothing listens at 127.0.0.1:8080");
  // A server that took the connection was reached: what it did is said alone.
  EXPECT_EQ(transcriptionFailureReason(
                OpenAIClientError::transport("curl 52", "127.0.0.1:8080 closed the connection without an answer")),
            "127.0.0.1:8080 closed the connection without an answer");
  EXPECT_EQ(transcriptionFailureReason(OpenAIClientError::transport("curl 56", "the connection to 127.0.0.1:8080 broke off")),
            "the connection to 127.0.0.1:8080 broke off");
  // An error of no special kind is passed on in its own words.
  EXPECT_EQ(transcriptionFailureReason(std::runtime_error("engine fault")), "engine fault");
}

}  // namespace
}  // namespace kestrova
