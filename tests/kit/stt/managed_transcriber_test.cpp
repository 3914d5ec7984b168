/*
 * Checks how ManagedTranscriber serializes access to one speech engine: an operation takes a
 * lease, and callers that cannot have it are refused at once instead of queued. For engines with
 * model files the lease also holds a token in the shared registry, which keeps a model's deletion
 * and its use apart. The tests hold an engine call at a gate on a background thread, act on the
 * manager meanwhile, then open the gate and check the answers, the engine's call log and that
 * lease and token came back. The last two tests cover the preview session, which keeps the lease
 * until it is closed.
 */
#include "kit/stt/managed_transcriber.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "kit/support/task.h"
#include "stt_fakes.h"

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Phase = ModelDownloadProgress::Phase;
using testing::eventually;
using testing::FakeEngine;
using namespace std::chrono_literals;

// 1600 samples at 16 kHz, a tenth of a second of audio.
const CapturedAudio kAudio(std::vector<float>(1600, 0.1f), 16000);

// Runs a call that may block on its own thread. Keep the returned future in a variable: the
// destructor of a future from std::async waits for the task, so a discarded one would block on the
// spot.
template <class F>
auto inBackground(F&& body) {
  return std::async(std::launch::async, std::forward<F>(body));
}

// The progress one caller received.
struct Received {
  // Reports can arrive on a different thread from the one that reads the values, so both sides
  // take this lock.
  std::mutex mutex;
  std::vector<ModelDownloadProgress> values;
  // The reporter keeps a pointer to this object, so the object has to outlive any report made
  // through it.
  ModelDownloadProgressReporter reporter() {
    return ModelDownloadProgressReporter([this](const ModelDownloadProgress& p) {
      std::lock_guard lock(mutex);
      values.push_back(p);
    });
  }
  // Returns a copy made under the lock, so a comparison cannot race with a late report.
  std::vector<ModelDownloadProgress> all() {
    std::lock_guard lock(mutex);
    return values;
  }
};

// Members are initialized in declaration order, and the manager is built from the other two, so
// registry and engine must stay declared before it.
struct Fixture {
  std::shared_ptr<SpeechModelResourceRegistry> registry = std::make_shared<SpeechModelResourceRegistry>();
  std::shared_ptr<FakeEngine> engine;
  std::shared_ptr<ManagedTranscriber> managed;
  explicit Fixture(Backend backend = Backend::whisperKit)
      : engine(std::make_shared<FakeEngine>(backend)), managed(ManagedTranscriber::make(engine, registry)) {}
};

TEST(ManagedTranscriber, CallersJoinOnePreparationAndShareItsAnswerAndProgress) {
  Fixture f;
  f.engine->preparing.close();
  Received first, second;
  auto starter = inBackground([&] { return f.managed->prepare(first.reporter(), {}); });
  // Once the engine has been reached, the first caller surely owns the preparation, so the second
  // can only join it.
  ASSERT_TRUE(f.engine->preparing.waitReached());
  const ModelDownloadProgress early(Phase::downloading, 0.25);
  f.engine->reporter().report(early);

  // The joining caller's own stop request neither releases it nor stops the preparation.
  std::stop_source joinerStop;
  auto joiner = inBackground([&] { return f.managed->prepare(second.reporter(), joinerStop.get_token()); });
  // The joiner must be registered before the late value is reported, or it might miss it.
  ASSERT_TRUE(eventually([&] { return f.managed->preparationWaiterCount() == 2; }));
  joinerStop.request_stop();
  const ModelDownloadProgress late(Phase::loading, 0.75);
  f.engine->reporter().report(late);
  f.engine->preparing.open();

  EXPECT_TRUE(starter.get());
  EXPECT_TRUE(joiner.get());
  // Two callers, but the engine prepared once.
  EXPECT_EQ(f.engine->log->count("prepare"), 1);
  EXPECT_EQ(first.all(), (std::vector{early, late}));
  // The joiner gets progress from the moment it joins; the earlier 0.25 value is not replayed to
  // it.
  EXPECT_EQ(second.all(), std::vector{late});
  EXPECT_TRUE(f.managed->isPrepared());
  EXPECT_EQ(f.registry->operationCount("whisper"), 0u);

  // A value the finished preparation reports late reaches no caller of the next one.
  const ModelDownloadProgressReporter stale = f.engine->reporter();
  f.engine->preparing.close();
  Received third;
  auto next = inBackground([&] { return f.managed->prepare(third.reporter(), {}); });
  // The gate counts arrivals over its whole life, so the second preparation is arrival 2.
  ASSERT_TRUE(f.engine->preparing.waitReached(2));
  stale.report(early);
  f.engine->preparing.open();
  EXPECT_TRUE(next.get());
  EXPECT_TRUE(third.all().empty());
}

// Refusal takes a different form for each call: transcribe throws DecoderBusyError, preview
// returns null and prepare returns false. A prepare is refused during a transcription but joined
// during another preparation.
TEST(ManagedTranscriber, BusyCallersAreAnsweredAtOnce) {
  Fixture f;
  f.engine->preparing.close();
  auto preparing = inBackground([&] { return f.managed->prepare({}); });
  ASSERT_TRUE(f.engine->preparing.waitReached());
  // Written as try and catch because the text of the error is checked as well as its type.
  try {
    f.managed->transcribe(kAudio, {});
    ADD_FAILURE() << "a transcription during the preparation";
  } catch (const DecoderBusyError& error) {
    EXPECT_STREQ(error.what(), "The speech engine is still finishing its previous operation. Try again shortly.");
  }
  EXPECT_EQ(f.managed->preview({}, {}), nullptr);
  f.engine->preparing.open();
  EXPECT_TRUE(preparing.get());

  f.engine->transcribing.close();
  auto transcribing = inBackground([&] { return f.managed->transcribe(kAudio, {}); });
  ASSERT_TRUE(f.engine->transcribing.waitReached());
  EXPECT_FALSE(f.managed->prepare({}));
  f.engine->transcribing.open();
  EXPECT_EQ(transcribing.get(), "text");

  // None of the refused calls left a trace in the engine's log.
  EXPECT_EQ(f.engine->log->calls(), (std::vector<std::string>{"prepare", "transcribe"}));
}

TEST(ManagedTranscriber, AnUnloadDuringAnOperationRunsOnceAtItsRelease) {
  Fixture f;
  ASSERT_TRUE(f.managed->prepare({}));
  f.engine->transcribing.close();
  auto transcribing = inBackground([&] { return f.managed->transcribeResult(kAudio, {}); });
  ASSERT_TRUE(f.engine->transcribing.waitReached());
  // Neither request can run while the transcription holds the lease. Both are remembered as one,
  // which runs when the lease is released, so the log ends with a single unload.
  f.managed->unload({});
  f.managed->unload({});
  EXPECT_EQ(f.engine->log->count("unload"), 0);
  f.engine->transcribing.open();
  // The pending unload does not cost the running caller its text.
  EXPECT_EQ(transcribing.get().rawText, "text");
  EXPECT_EQ(f.engine->log->calls(), (std::vector<std::string>{"prepare", "transcribe", "unload"}));
  EXPECT_FALSE(f.managed->isPrepared());
  EXPECT_FALSE(f.managed->nativeOperationActive());

  // During a preparation the unload turns the answer into false.
  f.engine->preparing.close();
  auto preparing = inBackground([&] { return f.managed->prepare({}); });
  // The preparation at the top of this test passed the open gate and counts as arrival 1.
  ASSERT_TRUE(f.engine->preparing.waitReached(2));
  f.managed->unload({});
  f.engine->preparing.open();
  // The engine did prepare, but it is unloaded again at the release, so answering true would
  // promise readiness that is already gone.
  EXPECT_FALSE(preparing.get());
  EXPECT_FALSE(f.managed->isPrepared());
  // A total over the test: one unload from the transcription above and one from this preparation.
  EXPECT_EQ(f.engine->log->count("unload"), 2);

  // A successful transcription proves the engine ready; an idle unload runs at once.
  EXPECT_EQ(f.managed->transcribe(kAudio, {}), "text");
  EXPECT_TRUE(f.managed->isPrepared());
  f.managed->unload({});
  EXPECT_EQ(f.engine->log->count("unload"), 3);
  EXPECT_FALSE(f.managed->isPrepared());
}

TEST(ManagedTranscriber, WhileItsModelIsBeingDeletedTheEngineIsNotReached) {
  Fixture f(Backend::fluidAudio);
  // Marks the model that belongs to the fluidAudio backend. The token returned is needed to end
  // the deletion; no value would mean the deletion was refused.
  const auto token = f.registry->beginDeletion("parakeet");
  ASSERT_TRUE(token);
  EXPECT_THROW(f.managed->transcribe(kAudio, {}), DecoderBusyError);
  EXPECT_FALSE(f.managed->prepare({}));
  EXPECT_EQ(f.managed->preview({}, {}), nullptr);
  f.managed->unload({});
  // All four calls, the unload included, were stopped before the engine.
  EXPECT_TRUE(f.engine->log->calls().empty());
  EXPECT_FALSE(f.managed->nativeOperationActive());  // every refusal gave the lease back

  f.registry->endDeletion("parakeet", *token);
  EXPECT_TRUE(f.managed->prepare({}));
  EXPECT_EQ(f.managed->transcribe(kAudio, {}), "text");

  // Engines without model files never ask the registry, whatever it has marked.
  for (const char* key : {"whisper", "parakeet", "nemotron"}) ASSERT_TRUE(f.registry->beginDeletion(key)) << key;
  for (Backend backend : {Backend::appleSpeechAnalyzer, Backend::localAPI, Backend::remoteAPI}) {
    auto keyless = ManagedTranscriber::make(std::make_shared<FakeEngine>(backend), f.registry);
    EXPECT_TRUE(keyless->prepare({})) << rawValue(backend);
    EXPECT_EQ(keyless->transcribe(kAudio, {}), "text") << rawValue(backend);
  }
}

// Starting a deletion asks the engine to retire first. An idle engine is unloaded and the deletion
// goes ahead; a busy one makes beginDeletion return no token.
TEST(ManagedTranscriber, ADeletionRetiresAnIdleEngineAndYieldsToABusyOne) {
  Fixture f;
  ASSERT_TRUE(f.managed->prepare({}));
  const auto token = f.registry->beginDeletion("whisper");
  ASSERT_TRUE(token);
  // The unload is already logged when beginDeletion returns, so the caller can remove the model's
  // files without waiting for the engine to let go of them.
  EXPECT_EQ(f.engine->log->calls(), (std::vector<std::string>{"prepare", "unload"}));
  EXPECT_FALSE(f.managed->isPrepared());
  EXPECT_FALSE(f.managed->nativeOperationActive());
  f.registry->endDeletion("whisper", *token);

  f.engine->transcribing.close();
  auto transcribing = inBackground([&] { return f.managed->transcribe(kAudio, {}); });
  ASSERT_TRUE(f.engine->transcribing.waitReached());
  EXPECT_EQ(f.registry->beginDeletion("whisper"), std::nullopt);
  // A refused deletion must leave no mark, or later operations on this model would be turned away.
  EXPECT_FALSE(f.registry->isBeingDeleted("whisper"));
  f.engine->transcribing.open();
  EXPECT_EQ(transcribing.get(), "text");
  // Still the one unload from the first deletion: the refused one did not queue another for the
  // release.
  EXPECT_EQ(f.engine->log->count("unload"), 1);
}

TEST(ManagedTranscriber, EveryLeaseHoldsOneRegistryTokenUntilReleased) {
  Fixture f;
  f.engine->transcribing.close();
  auto transcribing = inBackground([&] { return f.managed->transcribe(kAudio, {}); });
  ASSERT_TRUE(f.engine->transcribing.waitReached());
  // The registry's count is what lets it see that the model is in use, so it must be 1 for as long
  // as the engine call runs.
  EXPECT_EQ(f.registry->operationCount("whisper"), 1u);
  f.engine->transcribing.open();
  transcribing.get();
  EXPECT_EQ(f.registry->operationCount("whisper"), 0u);

  // An engine failure passes unchanged, after the lease is released.
  struct Failing final : Transcribing {
    Backend backend() const override { return Backend::nemotron; }
    bool prepare(std::stop_token) override { return true; }
    std::string transcribe(const CapturedAudio&, std::stop_token) override { throw std::runtime_error("decoder fault"); }
  };
  auto failing = ManagedTranscriber::make(std::make_shared<Failing>(), f.registry);
  // The engine's own exception type reaches the caller rather than a busy or cancelled error. The
  // checks below show that lease and token come back on this path too.
  EXPECT_THROW(failing->transcribe(kAudio, {}), std::runtime_error);
  EXPECT_FALSE(failing->nativeOperationActive());
  EXPECT_EQ(f.registry->operationCount("nemotron"), 0u);
}

// Cancellation follows the same split as a busy engine: transcribe throws, prepare answers false
// and preview returns null.
TEST(ManagedTranscriber, ACancelledCallerNeverReachesTheEngine) {
  Fixture f;
  std::stop_source cancelled;
  cancelled.request_stop();
  EXPECT_THROW(f.managed->transcribe(kAudio, cancelled.get_token()), Cancelled);
  EXPECT_FALSE(f.managed->prepare(cancelled.get_token()));
  EXPECT_EQ(f.managed->preview({}, cancelled.get_token()), nullptr);
  EXPECT_TRUE(f.engine->log->calls().empty());
  EXPECT_FALSE(f.managed->nativeOperationActive());

  // A caller cancelled during the transcription loses the text; the lease comes back.
  std::stop_source during;
  f.engine->transcribing.close();
  auto transcribing = inBackground([&] { return f.managed->transcribe(kAudio, during.get_token()); });
  ASSERT_TRUE(f.engine->transcribing.waitReached());
  // The gate is never opened here; the stop request itself ends the held engine call. It is sent
  // after the engine was reached, so this is not the early refusal tested above.
  during.request_stop();
  EXPECT_THROW(transcribing.get(), Cancelled);
  EXPECT_FALSE(f.managed->nativeOperationActive());
}

TEST(ManagedTranscriber, ReadinessIsTheEnginesWithItsOwnPreparedFlag) {
  Fixture f;
  f.engine->transcribing.close();
  auto transcribing = inBackground([&] { return f.managed->transcribe(kAudio, {}); });
  ASSERT_TRUE(f.engine->transcribing.waitReached());
  // Starts from what the engine reports and replaces the prepared field, since the manager's own
  // flag decides that one.
  SpeechEngineReadiness expected = f.engine->reportedReadiness;
  expected.prepared = false;
  EXPECT_EQ(f.managed->readiness({}), expected);  // no lease needed
  f.engine->transcribing.open();
  transcribing.get();
  // The finished transcription set the flag, with no prepare call made.
  expected.prepared = true;
  EXPECT_EQ(f.managed->readiness({}), expected);
}

TEST(ManagedTranscriber, WrappingKeepsLivePartialsOnlyForEnginesThatOfferThem) {
  auto streaming = ManagedTranscriber::wrapping(std::make_shared<FakeEngine>());
  // The static type hides what was built, so the casts reveal which wrapper was chosen: the
  // streaming one for an engine that offers live partials, the plain one otherwise.
  ASSERT_NE(std::dynamic_pointer_cast<ManagedStreamingTranscriber>(streaming), nullptr);
  auto plain = ManagedTranscriber::wrapping(std::make_shared<NoTranscriber>(Backend::whisperKit));
  ASSERT_NE(std::dynamic_pointer_cast<ManagedTranscriber>(plain), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<ManagedTranscriber>(plain)->preview({}, {}), nullptr);

  Fixture f;
  // This engine supports previews in general but returns no session this time. The "session" entry
  // shows that it was asked, so the lease was taken and has to be given back.
  f.engine->offersSession = false;
  EXPECT_EQ(f.managed->preview({}, {}), nullptr);
  EXPECT_EQ(f.engine->log->calls(), std::vector<std::string>{"session"});
  EXPECT_FALSE(f.managed->nativeOperationActive());
  EXPECT_EQ(f.registry->operationCount("whisper"), 0u);
}

// The lease covers the whole life of the session, not just its calls: a transcription is refused
// even while no append is running.
TEST(ManagedPreviewSession, HoldsTheLeaseAndDropsAppendsItCannotTake) {
  Fixture f;
  auto session = f.managed->preview({}, {});
  ASSERT_NE(session, nullptr);
  EXPECT_THROW(f.managed->transcribe(kAudio, {}), DecoderBusyError);

  f.engine->session->appending.close();
  auto first = inBackground([&] { session->append({{1}, 16000}, {}); });
  ASSERT_TRUE(f.engine->session->appending.waitReached());
  // Runs on the test's own thread while the first append is held, so if it waited instead of
  // dropping the block, the test would hang here.
  session->append({{2}, 16000}, {});  // one in flight: dropped
  f.engine->session->appending.open();
  first.get();
  session->append({{3}, 16000}, {});

  // The first finish closes the session and releases the lease. The second finish and the cancel
  // find it closed and do not reach the engine.
  session->finish({});
  session->finish({});
  session->cancel({});
  session->append({{4}, 16000}, {});  // closed: dropped
  // Blocks 2 and 4 are missing: one came while another append was running, the other after the
  // close.
  EXPECT_EQ(f.engine->log->calls(), (std::vector<std::string>{"session", "append 1.000000", "append 3.000000", "finish"}));
  EXPECT_FALSE(f.managed->nativeOperationActive());
  EXPECT_EQ(f.registry->operationCount("whisper"), 0u);
}

TEST(ManagedPreviewSession, ASessionDroppedUnclosedGivesTheLeaseBackWithoutWaiting) {
  Fixture f;
  auto session = f.managed->preview({}, {});
  ASSERT_NE(session, nullptr);
  f.engine->session->ending.close();
  // The destructor returns while the engine's cancel is still held.
  auto dropped = inBackground([&] { session.reset(); });
  ASSERT_EQ(dropped.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(f.engine->session->ending.waitReached());
  // The lease stays taken until the engine's cancel has really ended; releasing it earlier would
  // let a new operation overlap the old session.
  EXPECT_TRUE(f.managed->nativeOperationActive());
  f.engine->session->ending.open();
  // The release happens on another thread some time after the gate opens, so the test polls for
  // it.
  ASSERT_TRUE(eventually([&] { return !f.managed->nativeOperationActive(); }));
  EXPECT_EQ(f.engine->log->count("cancel"), 1);
  EXPECT_EQ(f.managed->transcribe(kAudio, {}), "text");
}

}  // namespace
}  // namespace kestrova
