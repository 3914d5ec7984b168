// Takes that overlap: a hold started while the take before it is still transcribed records,
// the texts arrive in the order spoken and never while the hotkey is held, Escape ends only
// the newest take, a press that cannot record says so, and the tap-to-start limit ends a
// take with voice activity detection on or off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "kit/stt_runtime/take_queue.h"
#include "loopback_server.h"
#include "stt_runtime_rig.h"

namespace kestrova::stt_runtime_test {
namespace {

using namespace std::chrono_literals;
using Mode = SttStateMachine::Mode::Case;
using Activation = SpeechToTextConfiguration::ActivationMode;

const Modifier kHotkeyHeld = Modifier(0xC0000);  // the default hotkey's modifiers

CapturedAudio speech() { return CapturedAudio(std::vector<float>(16000, 0.1f), CapturedAudio::canonicalSampleRate); }

// Each take starts in the next window of `seen->targets`.
template <class Seen>
std::function<DictationTarget()> windowsInTurn(const std::shared_ptr<Seen>& seen) {
  return [seen] {
    std::lock_guard lock(seen->mutex);
    const std::uint32_t window = seen->targets.front();
    seen->targets.erase(seen->targets.begin());
    return DictationTarget{window, std::nullopt};
  };
}

SpeechToTextConfiguration activation(Activation mode) {
  SpeechToTextConfiguration configuration = plainConfiguration();
  configuration.activationMode = mode;
  configuration.hotkeyStartDelay = 0;
  return configuration;
}

// A rig whose takes are held and released on the hotkey, as a person does.
struct Hands {
  // `wire` sets the runtime's callbacks before it starts.
  explicit Hands(const SpeechToTextConfiguration& configuration = activation(Activation::holdToTalk),
                 const std::function<void(SttRuntime&)>& wire = {},
                 const std::function<void(EngineFactory&)>& setUpEngines = {})
      : rig(configuration, setUpEngines) {
    rig.capture->finalClip = speech();
    if (wire) wire(*rig.runtime);
    rig.startSettled();
  }
  FakeEngine& engine() { return static_cast<FakeEngine&>(*rig.probe.defaultEngine()); }
  void press() {
    rig.tap->deliver(InputEvent::modifiersChanged(kHotkeyHeld, Point{0, 0}));
    rig.probe.settleStart();
  }
  void release() {
    rig.clock->advance(2s);
    rig.tap->deliver(InputEvent::modifiersChanged(Modifier(), Point{0, 0}));
    rig.runtime->waitUntilIdle();
  }
  void escape() {
    rig.tap->deliver(InputEvent::keyDown(KeyCode::escape, Modifier()));
    rig.runtime->waitUntilIdle();
  }
  // The first take, released and held in its transcription until the engine answers.
  void firstTakeTranscribing() {
    engine().answer("first take", true);
    press();
    release();
    ASSERT_TRUE(engine().waitUntil([](const FakeEngine& e) { return e.transcribes == 1; }));
  }
  std::vector<std::string> inserted() {
    std::lock_guard lock(rig.inserter->mutex);
    return rig.inserter->inserted;
  }
  bool waitForInsertions(std::size_t count) {
    return waitFor(rig.inserter->mutex, rig.inserter->changed, [&] { return rig.inserter->inserted.size() >= count; });
  }
  // The newest snapshot that `matches`, waited for.
  std::optional<SttLiveInfo> snapshot(const std::function<bool(const SttLiveInfo&)>& matches) {
    std::optional<SttLiveInfo> found;
    waitFor(rig.published.mutex, rig.published.changed, [&] {
      for (const auto& info : rig.published.live) {
        if (matches(info)) found = info;
      }
      return found.has_value();
    });
    return found;
  }

  Rig rig;
};

TEST(TakeQueue, ATakeWaitsForTheTakesBeforeItAndForTheHold) {
  const auto queue = TakeQueue::make();
  auto first = queue->enter(1);
  auto second = queue->enter(2);
  std::stop_source gaveUp;
  gaveUp.request_stop();
  EXPECT_FALSE(second->awaitTranscription(gaveUp.get_token())) << "the first is still transcribed";
  first->transcribed();
  EXPECT_TRUE(second->awaitTranscription({}));
  EXPECT_FALSE(second->awaitDelivery(gaveUp.get_token())) << "the first is not delivered yet";

  queue->holdDeliveries(true);
  first.reset();  // delivered
  EXPECT_FALSE(second->awaitDelivery(gaveUp.get_token())) << "held while the hotkey is down";
  queue->holdDeliveries(false);
  EXPECT_TRUE(second->awaitDelivery({}));

  auto third = queue->enter(3);
  queue->withdraw(2);  // cancelled: the take after it waits for it no longer
  EXPECT_TRUE(third->awaitDelivery({}));
}

// A reprocessed recording's text between take 1 (transcribed) and take 2 (entered after it).
TEST(TakeQueue, ADeliveryTakesItsTurnAmongTheTakesTexts) {
  const auto queue = TakeQueue::make();
  auto first = queue->enter(1);
  auto reprocessed = queue->enterDelivery();
  auto second = queue->enter(2);
  std::stop_source gaveUp;
  gaveUp.request_stop();
  EXPECT_FALSE(reprocessed->awaitTranscription(gaveUp.get_token())) << "take 1 has the engines";
  first->transcribed();
  EXPECT_TRUE(reprocessed->awaitTranscription(gaveUp.get_token()));
  EXPECT_FALSE(second->awaitTranscription(gaveUp.get_token())) << "one recording at a time is transcribed";
  reprocessed->transcribed();
  EXPECT_TRUE(second->awaitTranscription(gaveUp.get_token()));
  EXPECT_FALSE(reprocessed->awaitDelivery(gaveUp.get_token())) << "take 1's text goes first";

  first.reset();
  queue->holdDeliveries(true);
  EXPECT_FALSE(reprocessed->awaitDelivery(gaveUp.get_token())) << "never under the held hotkey";
  queue->holdDeliveries(false);
  EXPECT_TRUE(reprocessed->awaitDelivery({}));
  EXPECT_FALSE(second->awaitDelivery(gaveUp.get_token())) << "take 2 waits for the delivery before it";
  reprocessed.reset();
  EXPECT_TRUE(second->awaitDelivery({}));

  // The runtime stops: a delivery waits for nothing any more, the hotkey's hold included.
  auto waiting = queue->enter(3);
  auto late = queue->enterDelivery();
  queue->holdDeliveries(true);
  queue->clear();
  EXPECT_TRUE(late->awaitDelivery(gaveUp.get_token()));
}

TEST(SttRuntimeQueue, AHoldDuringTheLastTakesTranscriptionRecordsAndTheTextsArriveInOrder) {
  Hands hands;
  hands.firstTakeTranscribing();

  hands.press();
  ASSERT_EQ(hands.rig.probe.mode(), Mode::recording) << "the second hold records";
  EXPECT_EQ(hands.rig.capture->startCount(), 2);
  EXPECT_TRUE(hands.snapshot([](const SttLiveInfo& info) {
    return info.activity == SttActivity::recording && info.earlierTakes == 1 && info.earlierTranscribed == 0;
  })) << "the indicator shows the first take transcribing behind the recording";
  hands.rig.capture->firstBuffer();
  hands.rig.capture->health(CaptureHealth::listening);
  hands.rig.runtime->waitUntilIdle();
  EXPECT_EQ(hands.rig.published.liveAt(hands.rig.published.liveCount() - 1).earlierTakes, 1)
      << "every snapshot of the recording tells of it, the microphone's too";

  hands.engine().answer("first take");
  ASSERT_TRUE(hands.snapshot([](const SttLiveInfo& info) {
    return info.activity == SttActivity::recording && info.earlierTranscribed == 1;
  }));
  hands.engine().answer("second take");
  EXPECT_TRUE(hands.inserted().empty()) << "nothing is pasted while the hotkey is held";

  hands.release();
  ASSERT_TRUE(hands.waitForInsertions(2));
  EXPECT_EQ(hands.inserted(), (std::vector<std::string>{"first take", "second take"}));
  EXPECT_EQ(hands.engine().count(&FakeEngine::transcribes), 2);
}

// Take 2 released while the engine still has take 1: its snapshots say that it waits, for
// which engine (a race's own when it races one) and since when that engine has had take 1,
// until take 1 is transcribed and take 2's own turn comes.
TEST(SttRuntimeQueue, ATakeBehindOneTheEngineStillHasSaysWhatItWaitsForUntilItsTurn) {
  for (const bool race : {false, true}) {
    SCOPED_TRACE(race ? "a race of one engine" : "one engine");
    SpeechToTextConfiguration configuration = activation(Activation::holdToTalk);
    configuration.hyperMode = race;
    Hands hands(configuration);
    auto* engine = race ? dynamic_cast<FakeEngine*>(hands.rig.probe.hyperEngines().at(0).get()) : &hands.engine();
    ASSERT_TRUE(engine);
    engine->answer("first take", true);
    hands.press();
    hands.release();
    ASSERT_TRUE(engine->waitUntil([](const FakeEngine& e) { return e.transcribes == 1; }));
    const TimePoint sent = hands.rig.clock->now();
    hands.press();
    hands.release();

    const auto waiting = hands.snapshot([](const SttLiveInfo& info) {
      return info.activity == SttActivity::transcribing && info.earlierTakes == 1;
    });
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->earlierTranscribed, 0);
    EXPECT_EQ(waiting->earlierEngine, engine->backend());
    EXPECT_EQ(waiting->earlierSince, sent) << "the engine's silence is counted, not take 2's wait";

    engine->answer("both takes");
    const auto turn = hands.snapshot([](const SttLiveInfo& info) {
      return info.activity == SttActivity::transcribing && info.earlierTranscribed == 1;
    });
    ASSERT_TRUE(turn) << "its own turn is told";
    EXPECT_EQ(turn->earlierEngine, std::nullopt);
    ASSERT_TRUE(hands.waitForInsertions(2));
  }
}

// Take 1's engine runs past its limit and is cut short while take 2 waits: take 1's words
// go in at once, and take 2 has the engine only once it has let take 1 go, rather than find
// it still busy with take 1 (a shared engine then refuses to prepare).
TEST(SttRuntimeQueue, ATakeBehindOneCutShortWaitsUntilTheEngineHasLetItGo) {
  Hands hands;
  FakeEngine& engine = hands.engine();
  {
    std::lock_guard lock(engine.mutex);
    engine.listens = true;
    engine.heardWords = "first words";
    engine.ownLimit = 20;
  }
  hands.firstTakeTranscribing();
  hands.press();
  hands.release();
  const int prepared = engine.count(&FakeEngine::prepares);

  hands.rig.clock->advance(20s);
  ASSERT_TRUE(hands.waitForInsertions(1));
  EXPECT_EQ(hands.inserted(), (std::vector<std::string>{"first words"}));
  hands.rig.runtime->waitUntilIdle();
  EXPECT_EQ(engine.count(&FakeEngine::prepares), prepared) << "take 2 waits while the engine still has take 1";
  EXPECT_EQ(engine.count(&FakeEngine::transcribes), 1);
  const SttLiveInfo shown = hands.rig.published.liveAt(hands.rig.published.liveCount() - 1);
  EXPECT_EQ(shown.activity, SttActivity::transcribing);
  EXPECT_EQ(std::pair(shown.earlierTakes, shown.earlierTranscribed), std::pair(1, 0)) << "and says so";

  // The engine lets take 1 go: take 2 is transcribed.
  engine.answer("second take");
  ASSERT_TRUE(hands.waitForInsertions(2));
  EXPECT_EQ(hands.inserted(), (std::vector<std::string>{"first words", "second take"}));
  EXPECT_EQ(engine.count(&FakeEngine::transcribes), 2);
}

// Take 1 starts in one window, take 2 in another while take 1 is still transcribed: each
// take names its own window wherever its text goes (its recording held for Reprocess, the
// rewrite review, the insert attempt).
TEST(SttRuntimeQueue, EachTakeNamesTheWindowItStartedInUpToItsText) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::uint32_t> targets{0x100, 0x200};  // answered in turn as takes start
    std::vector<std::uint32_t> audio, reviewed;
    std::vector<std::pair<std::string, std::uint32_t>> attempts;
  };
  auto seen = std::make_shared<Seen>();
  SpeechToTextConfiguration configuration = activation(Activation::holdToTalk);
  configuration.transcriptProcessing.enabled = true;
  Hands hands(configuration, [seen](SttRuntime& runtime) {
    runtime.resolveDictationTarget = windowsInTurn(seen);
    runtime.onRecoverableDictationAudio = [seen](const CapturedAudio&, const SpeechToTextConfiguration&,
                                                 std::uint64_t, std::uint32_t window) {
      std::lock_guard lock(seen->mutex);
      seen->audio.push_back(window);
    };
    runtime.reviewTranscriptProcessing = [seen](const std::string& text, const TranscriptProcessingConfiguration& c,
                                                std::uint32_t window) {
      std::lock_guard lock(seen->mutex);
      seen->reviewed.push_back(window);
      return std::optional(TranscriptProcessingReviewOutcome{text, c});
    };
    runtime.onTranscriptInsertAttempt = [seen](const std::string& text, const SpeechToTextConfiguration&,
                                               std::uint32_t window, std::uint64_t) {
      std::lock_guard lock(seen->mutex);
      seen->attempts.emplace_back(text, window);
      return InsertionTarget{window, "XTerm", "xterm", true};
    };
  });
  hands.firstTakeTranscribing();
  hands.press();
  hands.engine().answer("first take");
  ASSERT_TRUE(hands.snapshot([](const SttLiveInfo& info) { return info.earlierTranscribed == 1; }));
  hands.engine().answer("second take");
  hands.release();

  ASSERT_TRUE(hands.waitForInsertions(2));
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->attempts,
            (std::vector<std::pair<std::string, std::uint32_t>>{{"first take", 0x100}, {"second take", 0x200}}));
  EXPECT_EQ(seen->reviewed, (std::vector<std::uint32_t>{0x100, 0x200}));
  EXPECT_EQ(seen->audio, (std::vector<std::uint32_t>{0x100, 0x200}));
}

// Each take names the place its press read (the tab its window showed) back with its text,
// and holds it until the take ends, however it ends: by a newer take's start at the latest,
// the place of a take that ended is let go, and one whose press recorded nothing too.
TEST(SttRuntimeQueue, EachTakeNamesItsPlaceWithItsTextAndLetsItGoOnceItEnds) {
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t places = 0;  // handed out in turn as presses read them, from 1
    std::atomic<bool> takenAway{false};
    std::vector<std::uint64_t> released;
    std::vector<std::pair<std::string, std::uint64_t>> attempts;
  };
  struct Case {
    const char* name;
    void (*firstTake)(Hands&, Seen&);
    std::size_t insertions;  // once the second take's text is in
  };
  const Case cases[] = {
      {"its text went in",
       [](Hands& hands, Seen&) {
         hands.engine().answer("first take");
         hands.press();
         hands.release();
         ASSERT_TRUE(hands.waitForInsertions(1));
       },
       2},
      {"it ended empty",
       [](Hands& hands, Seen&) {
         hands.engine().answer("");
         hands.press();
         hands.release();
         ASSERT_TRUE(hands.engine().waitUntil([](const FakeEngine& e) { return e.answered == 1; }));
       },
       1},
      {"its transcription failed",
       [](Hands& hands, Seen&) {
         {
           std::lock_guard lock(hands.engine().mutex);
           hands.engine().transcribeError = "server error 500";
         }
         hands.press();
         hands.release();
         ASSERT_TRUE(hands.engine().waitUntil([](const FakeEngine& e) { return e.answered == 1; }));
         hands.rig.runtime->waitUntilIdle();
         std::lock_guard lock(hands.engine().mutex);
         hands.engine().transcribeError.reset();
       },
       1},
      {"Escape cancelled it as it recorded",
       [](Hands& hands, Seen&) {
         hands.press();
         hands.escape();
         hands.release();
       },
       1},
      {"its press recorded nothing",
       [](Hands& hands, Seen& seen) {
         seen.takenAway = true;
         hands.press();
         hands.release();
         seen.takenAway = false;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<Seen>();
    Hands hands(activation(Activation::holdToTalk), [seen](SttRuntime& runtime) {
      runtime.resolveDictationTarget = [seen] {
        std::lock_guard lock(seen->mutex);
        auto place = std::make_shared<SpokenPlace>(++seen->places, [seen](std::uint64_t id) {
          std::lock_guard lock(seen->mutex);
          seen->released.push_back(id);
          seen->changed.notify_all();
        });
        return DictationTarget{0x100, std::nullopt, seen->takenAway.load(), std::move(place)};
      };
      runtime.onTranscriptInsertAttempt = [seen](const std::string& text, const SpeechToTextConfiguration&,
                                                 std::uint32_t window, std::uint64_t place) {
        std::lock_guard lock(seen->mutex);
        seen->attempts.emplace_back(text, place);
        return InsertionTarget{window, "XTerm", "xterm", true};
      };
    });
    c.firstTake(hands, *seen);
    hands.rig.runtime->waitUntilIdle();
    hands.engine().answer("second take");
    hands.press();
    hands.release();
    ASSERT_TRUE(hands.waitForInsertions(c.insertions));

    ASSERT_TRUE(waitFor(seen->mutex, seen->changed, [&] {
      return std::find(seen->released.begin(), seen->released.end(), 1u) != seen->released.end();
    })) << "the first take's place is let go";
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->places, 2u) << "one place read at each press";
    ASSERT_FALSE(seen->attempts.empty());
    EXPECT_EQ(seen->attempts.back(), (std::pair<std::string, std::uint64_t>{"second take", 2}));
    if (c.insertions == 2) {
      EXPECT_EQ(seen->attempts.front(), (std::pair<std::string, std::uint64_t>{"first take", 1}));
    }
  }
}

// Take 1 fails while take 2 records: the failure is told at once, with take 1's number (the
// one its held recording came with) and window, and take 2's text still goes in.
TEST(SttRuntimeQueue, ATakeThatFailsBehindANewerOneIsToldWithItsNumberAndWindow) {
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> targets{0x100, 0x200};
    std::vector<std::pair<std::uint64_t, std::uint32_t>> held, failed;
  };
  auto seen = std::make_shared<Seen>();
  Hands hands(activation(Activation::holdToTalk), [seen](SttRuntime& runtime) {
    runtime.resolveDictationTarget = windowsInTurn(seen);
    runtime.onRecoverableDictationAudio = [seen](const CapturedAudio&, const SpeechToTextConfiguration&,
                                                 std::uint64_t take, std::uint32_t window) {
      std::lock_guard lock(seen->mutex);
      seen->held.emplace_back(take, window);
    };
    runtime.onTranscriptionFailed = [seen](const TranscriptionFailure& failure, std::uint64_t take,
                                           std::uint32_t window) {
      std::lock_guard lock(seen->mutex);
      EXPECT_EQ(failure.reason, "server error 500");
      seen->failed.emplace_back(take, window);
      seen->changed.notify_all();
    };
  });
  hands.firstTakeTranscribing();
  hands.press();
  {
    std::lock_guard lock(hands.engine().mutex);
    hands.engine().transcribeError = "server error 500";
  }
  hands.engine().answer("");
  ASSERT_TRUE(waitFor(seen->mutex, seen->changed, [&] { return !seen->failed.empty(); }));
  EXPECT_EQ(hands.rig.probe.mode(), Mode::recording) << "take 2 records on";
  {
    std::lock_guard lock(hands.engine().mutex);
    hands.engine().transcribeError.reset();
  }
  hands.engine().answer("second take");
  hands.release();

  ASSERT_TRUE(hands.waitForInsertions(1));
  EXPECT_EQ(hands.inserted(), std::vector<std::string>{"second take"});
  std::lock_guard lock(seen->mutex);
  ASSERT_EQ(seen->held.size(), 2u);
  EXPECT_EQ(seen->held[0].second, 0x100u);
  EXPECT_NE(seen->held[0].first, seen->held[1].first);
  EXPECT_EQ(seen->failed, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{seen->held[0]}));
}

// A recording reprocessed from the menu while take 1 is transcribed and before take 2 is
// held: it is transcribed after take 1 and before take 2, and its text goes in after take
// 1's, before take 2's, once the hotkey is let go.
TEST(SttRuntimeQueue, AReprocessedTextGoesInInItsTurnAmongTheTakes) {
  // Opened on the runtime's threads: made first, so that they outlive them.
  testing::Gate transcribable, due;
  Hands hands;
  hands.firstTakeTranscribing();
  std::shared_ptr<DictationTurn> turn = hands.rig.runtime->deliveryTurn();
  ASSERT_NE(turn, nullptr);
  turn->whenTranscriptionDue([&] { transcribable.open(); });
  turn->whenDue([&] {
    // As the delivery inserts the reprocessed text.
    hands.rig.inserter->insert("reprocessed", TextInsertion{}, {});
    due.open();
  });

  hands.press();
  EXPECT_FALSE(transcribable.isOpen()) << "take 1 is still transcribed";
  hands.engine().answer("first take");
  ASSERT_TRUE(transcribable.waitOpen());
  ASSERT_TRUE(hands.snapshot([](const SttLiveInfo& info) { return info.earlierTranscribed == 1; }));
  hands.engine().answer("second take");
  hands.rig.runtime->waitUntilIdle();
  EXPECT_FALSE(due.isOpen()) << "not while the hotkey is held";
  EXPECT_TRUE(hands.inserted().empty());

  hands.release();
  ASSERT_TRUE(due.waitOpen());
  EXPECT_EQ(hands.inserted(), (std::vector<std::string>{"first take", "reprocessed"}));
  EXPECT_EQ(hands.engine().count(&FakeEngine::transcribes), 1) << "take 2 waits for the reprocessed transcription";
  turn->transcribed();
  ASSERT_TRUE(hands.engine().waitUntil([](const FakeEngine& e) { return e.transcribes == 2; }));
  turn.reset();  // delivered
  ASSERT_TRUE(hands.waitForInsertions(3));
  EXPECT_EQ(hands.inserted(), (std::vector<std::string>{"first take", "reprocessed", "second take"}));

  hands.rig.runtime->stop();
  EXPECT_EQ(hands.rig.runtime->deliveryTurn(), nullptr) << "no order to keep once the runtime stops";
}

// A recording reprocessed between takes is told as being transcribed, since its turn came,
// until its transcription ends; behind a take still transcribed it waits untold.
TEST(SttRuntimeQueue, AReprocessedRecordingIsShownAtWorkUntilItsTranscriptionEnds) {
  testing::Gate transcribable;  // opened on the runtime's thread: made first, to outlive it
  Hands hands;
  hands.firstTakeTranscribing();
  std::shared_ptr<DictationTurn> turn = hands.rig.runtime->deliveryTurn();
  turn->whenTranscriptionDue([&] { transcribable.open(); });
  hands.rig.runtime->waitUntilIdle();
  EXPECT_FALSE(hands.rig.published.liveAt(hands.rig.published.liveCount() - 1).reprocessingSince);

  hands.rig.clock->advance(3s);
  const TimePoint due = hands.rig.clock->now();
  hands.engine().answer("first take");
  ASSERT_TRUE(transcribable.waitOpen());
  const auto working = hands.snapshot([](const SttLiveInfo& info) { return info.reprocessingSince.has_value(); });
  ASSERT_TRUE(working);
  EXPECT_EQ(working->activity, SttActivity::transcribing);
  EXPECT_EQ(working->reprocessingSince, due);

  hands.rig.clock->advance(75s);
  turn->transcribed();
  hands.rig.runtime->waitUntilIdle();
  const SttLiveInfo after = hands.rig.published.liveAt(hands.rig.published.liveCount() - 1);
  EXPECT_EQ(after.activity, SttActivity::idle);
  EXPECT_FALSE(after.reprocessingSince);
}

// Take 1's live words stay with take 1: take 2, recorded while take 1 is transcribed, shows
// only its own words, or none.
TEST(SttRuntimeQueue, ATakeShowsOnlyItsOwnLiveWords) {
  SpeechToTextConfiguration configuration = activation(Activation::holdToTalk);
  configuration.livePartialTranscription = true;
  Hands hands(configuration, {}, [&](EngineFactory& engines) { engines.streaming = {configuration.backend}; });
  const auto engine = hands.rig.engines.streamingFor(configuration.backend);
  engine->hold(false, false, true);
  hands.press();
  hands.rig.probe.settlePreview();
  engine->partial("words of the first take");
  hands.rig.runtime->waitUntilIdle();
  ASSERT_TRUE(hands.snapshot([](const SttLiveInfo& info) { return info.partialTranscript.has_value(); }));
  hands.release();
  ASSERT_EQ(hands.rig.probe.mode(), Mode::transcribing);

  hands.rig.published.clear();
  hands.press();
  hands.rig.probe.settlePreview();
  ASSERT_TRUE(hands.rig.probe.recordingStartedAt());
  hands.rig.capture->firstBuffer();
  hands.rig.runtime->waitUntilIdle();
  ASSERT_TRUE(hands.snapshot([](const SttLiveInfo& info) { return info.micLive; }));
  std::lock_guard lock(hands.rig.published.mutex);
  for (const SttLiveInfo& info : hands.rig.published.live) {
    EXPECT_EQ(info.partialTranscript, std::nullopt) << "take 2 shows take 1's words";
  }
  engine->hold(false, false);
}

// A preview holds its engine while it runs (an on-device engine serves one caller at a
// time): take 2's preview opens only once take 1, started before it, is transcribed, so
// that take 1 finds its engine free; both texts go in.
TEST(SttRuntimeQueue, ANewerTakesPreviewWaitsUntilTheEarlierTakeIsTranscribed) {
  SpeechToTextConfiguration configuration = activation(Activation::holdToTalk);
  configuration.livePartialTranscription = true;
  Hands hands(configuration, {}, [&](EngineFactory& engines) { engines.streaming = {configuration.backend}; });
  const auto engine = hands.rig.engines.streamingFor(configuration.backend);
  engine->transcript = "a take";
  engine->hold(false, false, true);
  hands.press();
  hands.rig.probe.settlePreview();
  ASSERT_EQ(engine->asked(), 1);
  hands.release();

  hands.press();
  hands.rig.probe.settlePreview();
  ASSERT_EQ(hands.rig.probe.mode(), Mode::recording);
  EXPECT_EQ(engine->asked(), 1) << "take 2's preview opened while take 1 waited for the engine";
  EXPECT_FALSE(hands.rig.probe.hasPreview());

  engine->hold(false, false);  // take 1 is transcribed
  EXPECT_TRUE(engine->waitUntilAsked(2)) << "take 2's preview never opened";
  hands.release();
  ASSERT_TRUE(hands.waitForInsertions(2));
  EXPECT_EQ(hands.inserted(), (std::vector<std::string>{"a take", "a take"}));
}

// An engine that offers no preview at the take's start (busy with a preparation for a
// moment) is asked again while the take records: the take shows its words once it offers
// one, and is asked no more once the take has ended.
TEST(SttRuntimeQueue, APreviewTheEngineCouldNotOpenAtTheStartOpensLater) {
  SpeechToTextConfiguration configuration = activation(Activation::holdToTalk);
  configuration.livePartialTranscription = true;
  Hands hands(configuration, {}, [&](EngineFactory& engines) { engines.streaming = {configuration.backend}; });
  const auto engine = hands.rig.engines.streamingFor(configuration.backend);
  {
    std::lock_guard lock(engine->mutex);
    engine->offersSession = false;
  }
  hands.press();
  ASSERT_TRUE(engine->waitUntilAsked(2)) << "the engine was asked once only";
  EXPECT_FALSE(hands.rig.probe.hasPreview());
  {
    std::lock_guard lock(engine->mutex);
    engine->offersSession = true;
  }
  EXPECT_TRUE(waitFor(engine->mutex, engine->changed, [&] { return !engine->sessions.empty(); }));
  hands.rig.probe.settlePreview();
  EXPECT_TRUE(hands.rig.probe.hasPreview());
  engine->partial("words of the take");
  EXPECT_TRUE(hands.snapshot([](const SttLiveInfo& info) { return info.partialTranscript.has_value(); }));

  hands.release();
  const int asked = engine->asked();
  std::this_thread::sleep_for(600ms);  // past two more looks, were the engine still asked
  EXPECT_EQ(engine->asked(), asked);
}

// What Quit waits for: take 1 at the engine, take 2 recording; Quit ends the recording as
// its release would, and both texts go in once the hotkey is let go. A recording reprocessed
// from the menu is not counted among the takes: the shell names it.
TEST(SttRuntimeQueue, TheTakesInFlightAreToldAndARecordingEndsForQuit) {
  Hands hands(activation(Activation::holdToTalk), [](SttRuntime& runtime) {
    runtime.resolveDictationTarget = [windows = std::make_shared<std::vector<std::uint32_t>>(
                                          std::vector<std::uint32_t>{0x100, 0x200})] {
      const std::uint32_t window = windows->front();
      windows->erase(windows->begin());
      return DictationTarget{window, std::nullopt};
    };
  });
  EXPECT_EQ(hands.rig.runtime->takesInFlight().count(), 0);
  {
    const auto reprocessed = hands.rig.runtime->deliveryTurn();
    ASSERT_NE(reprocessed, nullptr);
    EXPECT_EQ(hands.rig.runtime->takesInFlight().count(), 0) << "the shell tells a reprocessed recording itself";
  }
  hands.firstTakeTranscribing();
  hands.press();
  TakesInFlight expected;
  expected.recording = true;
  expected.transcribing = 1;
  expected.windows = {0x100, 0x200};
  EXPECT_EQ(hands.rig.runtime->takesInFlight(), expected);

  hands.engine().answer("second take", true);  // take 1 goes on holding the engine
  hands.rig.clock->advance(2s);
  hands.rig.runtime->endRecording();
  hands.rig.runtime->waitUntilIdle();
  EXPECT_EQ(hands.rig.probe.mode(), Mode::transcribing);
  expected.recording = false;
  expected.transcribing = 2;
  EXPECT_EQ(hands.rig.runtime->takesInFlight(), expected);

  hands.release();  // the hotkey let go: texts may go in
  EXPECT_EQ(hands.rig.runtime->takesInFlight(), expected) << "the release stops nothing more";
  hands.engine().answer("first take");
  ASSERT_TRUE(hands.waitForInsertions(2));
  EXPECT_EQ(hands.inserted(), (std::vector<std::string>{"first take", "first take"}));
  // The insertions end on their own threads; each take leaves as its own ends.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (hands.rig.runtime->takesInFlight().count() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_EQ(hands.rig.runtime->takesInFlight().count(), 0);
  hands.rig.runtime->endRecording();  // nothing records: nothing happens
  hands.rig.runtime->waitUntilIdle();
  EXPECT_EQ(hands.rig.probe.mode(), Mode::idle);
}

TEST(SttRuntimeQueue, EscapeEndsTheNewestTakeOnly) {
  const struct {
    const char* name;
    bool releasedFirst;  // Escape during the second take's transcription, else its recording
  } cases[] = {{"while the second take records", false}, {"while the second take is transcribed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hands hands;
    hands.firstTakeTranscribing();
    hands.press();
    if (c.releasedFirst) hands.release();

    hands.escape();
    if (!c.releasedFirst) hands.release();
    EXPECT_EQ(hands.rig.probe.mode(), Mode::idle);
    hands.engine().answer("first take");

    ASSERT_TRUE(hands.waitForInsertions(1));
    hands.rig.probe.settleTake();
    EXPECT_EQ(hands.inserted(), std::vector<std::string>{"first take"});
    EXPECT_EQ(hands.engine().count(&FakeEngine::transcribes), 1) << "the second take is never transcribed";
  }
}

// A press the microphone refuses is told, with the recorder's reason, and publishes no
// recording: what the indicator shows (the last take, a voice search) stays. A press while
// another program holds the keyboard (a launcher, a locked screen) keeps nothing: the
// microphone opened at the press is let go once the holder is known.
TEST(SttRuntimeQueue, APressThatCannotRecordSaysWhyAndLeavesTheIndicatorAlone) {
  const struct {
    const char* name;
    bool takeTranscribing;
    bool keyboardTakenAway;
    std::string refusal, told;
    // The press rule's own words for the holder (empty: another program).
    std::string holder = "";
  } cases[] = {
      {"while the last take is transcribed", true, false, "",
       "This press did not record: the microphone is busy"},
      {"with the sound server gone", false, false, "the sound server is not running",
       "This press did not record: the sound server is not running"},
      {"while window search listens", false, false, "window search is listening",
       "This press did not record: window search is listening"},
      {"while another program holds the keyboard", false, true, "",
       "This press did not record: another program holds the keyboard"},
      {"while another program holds the keyboard and the last take is transcribed", true, true, "",
       "This press did not record: another program holds the keyboard"},
      {"while the program's own menu is open", false, true, "", "This press did not record: the menu is open",
       "the menu is open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto told = std::make_shared<std::vector<std::string>>();
    auto takenAway = std::make_shared<std::atomic<bool>>(false);
    Hands hands(activation(Activation::holdToTalk), [told, takenAway, holder = c.holder](SttRuntime& runtime) {
      runtime.onPressNotRecorded = [told](const std::string& message) { told->push_back(message); };
      runtime.resolveDictationTarget = [takenAway, holder] {
        return DictationTarget{7, std::nullopt, takenAway->load(), nullptr, holder};
      };
    });
    if (c.takeTranscribing) hands.firstTakeTranscribing();
    if (!c.keyboardTakenAway) hands.rig.capture->failStarts(c.refusal);
    *takenAway = c.keyboardTakenAway;
    hands.rig.published.clear();
    const int starts = hands.rig.capture->startCount();
    const int cancels = hands.rig.capture->cancelCount();

    hands.press();
    hands.rig.runtime->waitUntilIdle();
    EXPECT_EQ(*told, std::vector<std::string>{c.told});
    EXPECT_TRUE(hands.rig.published.live.empty()) << "nothing is published for a press that did not record";
    if (c.keyboardTakenAway) {
      // The microphone opened at the press, before the holder was known, is let go.
      const int opened = hands.rig.capture->startCount() - starts;
      EXPECT_LE(opened, 1);
      EXPECT_TRUE(hands.rig.capture->waitForCancels(cancels + opened)) << "the microphone opened at the press runs on";
    }
    hands.release();
    EXPECT_EQ(*told, (std::vector<std::string>{c.told, c.told})) << "told again as the keys are let go";
    if (!c.takeTranscribing) continue;
    hands.engine().answer("first take");
    ASSERT_TRUE(hands.waitForInsertions(1));
    EXPECT_EQ(hands.inserted(), std::vector<std::string>{"first take"});
  }
}

// A press right after a release, before a busy machine has got the last take's stop going:
// the press records as soon as that take lets the microphone go, and nothing says it did not.
TEST(SttRuntimeQueue, APressRightAfterAReleaseRecordsOnceTheLastTakeLetsTheMicrophoneGo) {
  auto told = std::make_shared<std::vector<std::string>>();
  Hands hands(activation(Activation::holdToTalk), [told](SttRuntime& runtime) {
    runtime.onPressNotRecorded = [told](const std::string& message) { told->push_back(message); };
  });
  FakeCapture& capture = *hands.rig.capture;
  {
    std::lock_guard lock(capture.mutex);
    capture.leased = true;
    capture.finalizeEntryHeld = true;
  }
  hands.press();
  hands.release();
  hands.rig.tap->deliver(InputEvent::modifiersChanged(kHotkeyHeld, Point{0, 0}));
  ASSERT_TRUE(waitFor(capture.mutex, capture.changed, [&] { return capture.waitingStarts == 1; }))
      << "the press was refused: " << ::testing::PrintToString(*told);
  {
    std::lock_guard lock(capture.mutex);
    capture.finalizeEntryHeld = false;
    capture.changed.notify_all();
  }
  hands.rig.probe.settleStart();
  EXPECT_EQ(capture.startCount(), 2);
  EXPECT_TRUE(told->empty());
  EXPECT_EQ(hands.rig.probe.recordingStartedAt().has_value(), true) << "the second take records";
  hands.release();
}

TEST(SttRuntimeQueue, TheTapToStartLimitEndsATakeWithOrWithoutAutoStop) {
  const struct {
    const char* name;
    Activation mode;
    bool autoStop;
    bool ends;
  } cases[] = {
      {"tap to start, auto-stop off", Activation::tapToToggle, false, true},
      {"tap to start, auto-stop on", Activation::tapToToggle, true, true},
      {"hold to talk", Activation::holdToTalk, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechToTextConfiguration configuration = activation(c.mode);
    configuration.vad.enabled = c.autoStop;
    configuration.vad.dictationMaxDuration = 30;
    Hands hands(configuration);
    hands.engine().answer("", true);
    hands.press();
    if (c.mode == Activation::tapToToggle) hands.rig.tap->deliver(InputEvent::modifiersChanged(Modifier(), {0, 0}));
    ASSERT_EQ(hands.rig.probe.mode(), Mode::recording);

    hands.rig.clock->advance(29s);
    hands.rig.runtime->waitUntilIdle();
    EXPECT_EQ(hands.rig.probe.mode(), Mode::recording);
    hands.rig.clock->advance(1s);
    hands.rig.runtime->waitUntilIdle();

    EXPECT_EQ(hands.rig.probe.mode(), c.ends ? Mode::transcribing : Mode::recording);
    if (c.ends) {
      const auto shown = hands.snapshot([](const SttLiveInfo& info) { return info.activity == SttActivity::transcribing; });
      ASSERT_TRUE(shown);
      EXPECT_EQ(shown->endedAtLimit, 30.0) << "the indicator is told the limit ended it";
    }
  }
}

}  // namespace
}  // namespace kestrova::stt_runtime_test
