// A Hyper race of two HTTP engines at loopback peers, the second one slow: both finish
// and the chooser gets their two texts, or the user ends the race early and the take is
// resolved from the engine that had finished.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/http/curl_http_transport.h"
#include "kit/stt/http_transcriber.h"
#include "loopback_server.h"
#include "stt_runtime_rig.h"

namespace kestrova::stt_runtime_test {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LoopbackServer;

// An OpenAI-compatible transcription peer answering `text`, after `release` opens when set.
struct Peer {
  // The handler captures this, so a Peer must stay where it was built. Inside the body the plain
  // names text and release mean the parameters, the first already moved from, hence the this-> on
  // each use.
  Peer(std::string text, std::shared_ptr<Gate> release) : text(std::move(text)), release(std::move(release)) {
    server.routes().Post("/v1/audio/transcriptions", [this](const httplib::Request&, httplib::Response& res) {
      // Opened before the wait, so a test can tell that the request has arrived while its answer
      // is still held back.
      requested.open();
      if (this->release) this->release->waitOpen();
      res.set_content(nlohmann::json{{"text", this->text}}.dump(), "application/json");
    });
    // A test that fails before opening the gate would otherwise leave the handler blocked while
    // the server stops. The hook holds its own share of the gate.
    if (this->release) server.beforeStop([gate = this->release] { gate->open(); });
    server.start();
  }
  std::shared_ptr<Transcribing> engine(Backend backend) {
    return std::make_shared<HTTPTranscriber>(
        backend, OpenAICompatibleClient(server.url("/v1"), std::nullopt, 10, std::make_shared<CurlHTTPTransport>()),
        "whisper-1");
  }

  std::string text;
  std::shared_ptr<Gate> release;
  Gate requested;
  // Declared last so that it is destroyed first, while the text and gates its handler uses still
  // exist.
  LoopbackServer server;
};

struct HTTPRace {
  explicit HTTPRace(std::optional<TranscriptSelectionOutcome> choice)
      : rig(configuration(), [this](EngineFactory& factory) {
          // The two backends serve only as labels here: each gets an HTTP engine at its own peer,
          // and any other backend gets none.
          factory.substitute = [this](Backend backend) -> std::shared_ptr<Transcribing> {
            if (backend == Backend::appleSpeechAnalyzer) return fast.engine(backend);
            if (backend == Backend::whisperKit) return slow.engine(backend);
            return nullptr;
          };
        }) {
    // Every state is kept, not just the latest, and the notify wakes a test waiting in finished().
    rig.runtime->onEngineRaceChanged = [this](Backend backend, const EngineRaceState& state) {
      std::lock_guard lock(mutex);
      states.emplace_back(backend, state);
      changed.notify_all();
    };
    // Answers with the fixed choice whatever is offered; the groups are kept for the test to
    // check.
    rig.runtime->chooseTranscript = [this, choice](const std::vector<TranscriptGroup>& offered,
                                                   const std::vector<Backend>&, const SpeechToTextConfiguration&,
                                                   std::uint32_t) {
      std::lock_guard lock(mutex);
      groups = offered;
      return choice;
    };
    // The on-device engine is always there; whisperKit is reported downloaded.
    rig.runtime->updateAvailableSpeechBackends({Backend::appleSpeechAnalyzer, Backend::whisperKit}, std::nullopt);
    rig.capture->finalClip = CapturedAudio(std::vector<float>(32000, 0.1f), CapturedAudio::canonicalSampleRate);
    // Comes last, once the callbacks, the available backends and the clip are in place.
    rig.startSettled();
  }
  static SpeechToTextConfiguration configuration() {
    SpeechToTextConfiguration c = plainConfiguration();
    c.hyperMode = true;
    return c;
  }
  void recordAndRelease() {
    rig.probe.beginTake(std::nullopt, std::nullopt);
    rig.clock->advance(2s);
    rig.probe.reduce(SttStateMachine::Event::recordingStopRequested(rig.clock->now()));
  }
  // Searches the whole history, so a finish reported before the call still counts.
  bool finished(Backend backend) {
    return waitFor(mutex, changed, [&] {
      return std::any_of(states.begin(), states.end(), [&](const auto& entry) {
        return entry.first == backend && entry.second.kind() == EngineRaceState::Case::finished;
      });
    });
  }
  std::vector<std::string> inserted() {
    std::lock_guard lock(rig.inserter->mutex);
    return rig.inserter->inserted;
  }

  Peer fast{"please send the report to the whole team today", nullptr};
  Peer slow{"we should paint the kitchen a warm yellow soon", std::make_shared<Gate>()};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Backend, EngineRaceState>> states;
  std::vector<TranscriptGroup> groups;
  // Declared after all that its callbacks use, so it is built after the peers and destroyed before
  // them, the mutex and the lists.
  Rig rig;
};

TEST(SttRuntimeHTTPRace, DisagreeingEnginesGoToTheChooserAsTwoGroups) {
  // The choice is the slower engine's text, so a take that simply used the first finisher would
  // fail the last check.
  HTTPRace race(TranscriptSelectionOutcome{"we should paint the kitchen a warm yellow soon", {}});
  ASSERT_EQ(race.rig.probe.activeEngineBackends(), (std::vector{Backend::appleSpeechAnalyzer, Backend::whisperKit}));

  race.recordAndRelease();
  ASSERT_TRUE(race.finished(Backend::appleSpeechAnalyzer));
  ASSERT_TRUE(race.slow.requested.waitOpen());
  // Opened only after the fast engine has finished and the slow request has arrived, which fixes
  // the order of the race.
  race.slow.release->open();
  race.rig.probe.settleTake();

  ASSERT_EQ(race.groups.size(), 2u);
  // A set, because the order in which the groups are offered does not matter here.
  std::set<Backend> offered;
  for (const auto& group : race.groups) offered.insert(group.backends.begin(), group.backends.end());
  EXPECT_EQ(offered, (std::set{Backend::appleSpeechAnalyzer, Backend::whisperKit}));
  EXPECT_EQ(race.inserted(), std::vector<std::string>{"we should paint the kitchen a warm yellow soon"});
}

TEST(SttRuntimeHTTPRace, EndingTheRaceEarlyResolvesFromTheFinishedEngine) {
  HTTPRace race(std::nullopt);

  race.recordAndRelease();
  ASSERT_TRUE(race.finished(Backend::appleSpeechAnalyzer));
  ASSERT_TRUE(race.slow.requested.waitOpen());
  race.rig.probe.finalizeTranscriptionNow();  // what Escape does while a race runs
  // The text must arrive while the slow peer is still held, which shows that the take does not
  // wait for it.
  ASSERT_TRUE(race.rig.inserter->waitForInsertion());
  // Lets the slow request end; its late answer must add no second insertion.
  race.slow.release->open();
  race.rig.probe.settleTake();

  // Still empty only if the chooser was never asked, since it records whatever it is offered.
  EXPECT_TRUE(race.groups.empty());
  EXPECT_EQ(race.inserted(), std::vector<std::string>{"please send the report to the whole team today"});
}

}  // namespace
}  // namespace kestrova::stt_runtime_test
