#include "full_edition/speech_feature.h"

#include <utility>

#include "app/stt/pasteboard_injector.h"
#include "app/stt/pasted_page_watch.h"
#include "kit/features/feature_id.h"
#include "kit/stt/waiting_texts.h"
#include "platform/memory/freed_memory.h"

namespace kestrova {

namespace {
// How long the notice of a failed insertion stays, as long as every dictation notice.
constexpr double kNoticeSeconds = 2.4;


}  // namespace

PresentInserter::PresentInserter(std::shared_ptr<TextInserting> inner,
                                 std::function<InsertionTarget(std::uint32_t, std::uint64_t)> reconsider,
                                 Waiting waiting,
                                 std::function<void(std::uint32_t, std::uint64_t, bool)> settled)
    : inner_(std::move(inner)),
      reconsider_(std::move(reconsider)),
      waiting_(std::move(waiting)),
      settled_(std::move(settled)) {}

InsertionOutcome PresentInserter::insert(const std::string& text, const TextInsertion& how, std::stop_token stop) {
  TextInsertion now = how;
  InsertionOutcome outcome = inner_->insert(text, now, stop);
  for (int look = 0; look < kLooksAgain && outcome == InsertionOutcome::waiting && now.target.reachable &&
                     reconsider_ && !stop.stop_requested();
       ++look) {
    InsertionTarget target = reconsider_(how.target.window, how.target.place);
    target.hotkeyKey = how.target.hotkeyKey;
    target.place = how.target.place;
    // What the text carries goes with it, looked at again as it is now.
    if (target.reachable) target.where = how.target.where;
    now.target = target;
    outcome = inner_->insert(text, now, stop);
  }
  // Typed in part as the user went elsewhere: the rest waits for the return, in its place.
  if (outcome.stoppedElsewhere() && waiting_) {
    const std::string rest = WaitingTexts::restOf(text, now.target.separator, outcome.typedCharacters(),
                                                  outcome.totalCharacters());
    if (!rest.empty()) {
      waiting_(text, how.target.window, how.target.place,
               TypedRest{text, rest, outcome.typedCharacters(), outcome.totalCharacters()});
      return outcome;
    }
  }
  if (outcome == InsertionOutcome::waiting) {
    if (waiting_) waiting_(text, how.target.window, how.target.place, std::nullopt);
  } else if (settled_) {
    settled_(how.target.window, how.target.place, outcome.typedNothing());
  }
  return outcome;
}

void wireSttRuntime(SttRuntime& runtime, const AppFeatureContext& context) {
  using Backend = SpeechToTextConfiguration::Backend;
  const std::shared_ptr<MainExecutor> main = context.main;
  // The app shell owns the indicator (a widget). Work posted to the main thread holds it
  // weakly: otherwise work still queued at shutdown would destroy the widget while the
  // application drops its queued events, and the program would hang on the way out.
  const std::weak_ptr<SttIndicating> indicator = context.indicator;
  const std::shared_ptr<ModelStatusSink> sink = context.statusSink;
  // Runs `work` with the indicator on the main thread, in the order of the calls.
  auto onIndicator = [main, indicator](auto work) {
    if (!main || indicator.expired()) return;
    main->post([indicator, work = std::move(work)] {
      if (const auto shown = indicator.lock()) work(*shown);
    });
  };
  auto onSink = [main, sink](auto work) {
    if (!main || !sink) return;
    main->post([sink, work = std::move(work)] { work(*sink); });
  };

  runtime.onLiveInfoChanged = [onIndicator](const SttLiveInfo& info) {
    onIndicator([info](SttIndicating& i) { i.update(info); });
  };
  runtime.onMicrophoneLevelChanged = [onIndicator](const MicrophoneLevelReading& reading) {
    onIndicator([reading](SttIndicating& i) { i.updateMicrophoneLevel(reading); });
  };
  runtime.onEngineRaceChanged = [onIndicator](Backend backend, const EngineRaceState& state) {
    onIndicator([backend, state](SttIndicating& i) { i.updateEngineRace(backend, state); });
  };
  runtime.onTranscriptProcessingChanged = [onIndicator](bool active) {
    onIndicator([active](SttIndicating& i) { i.setTranscriptProcessing(active); });
  };
  runtime.onPressNotRecorded = [onIndicator, onceFree = context.onceKeyboardFree](const std::string& message) {
    auto tell = [onIndicator, message] { onIndicator([message](SttIndicating& i) { i.tellRefusedPress(message); }); };
    // Logged at once; drawn once a launcher or a locker has let the keyboard go.
    if (onceFree) {
      onceFree(tell);
    } else {
      tell();
    }
  };
  runtime.onInjectionFailed = [onIndicator, notSeenIn = context.onTextNotSeenIn](InsertionOutcome outcome) {
    // A text that waits is told by the delivery, which names its window; so is the rest of
    // one typed in part, which goes on from where it stopped.
    if (outcome == InsertionOutcome::waiting || outcome.stoppedElsewhere()) return;
    // A write answered late may still have gone in, and a text refused before any key went
    // out (lines for a terminal or a remote desktop, too long to type) left the field as it
    // was: the text before the next one is kept, and the next one is set apart from it.
    // After any other failure nothing of this text is known to be there.
    if (notSeenIn && !(outcome == InsertionOutcome::unconfirmed) && !outcome.typedNothing()) notSeenIn();
    onIndicator([outcome](SttIndicating& i) { i.flashNotice(std::string(noticeText(outcome)), kNoticeSeconds); });
  };
  // A text told as maybe not arrived that its window fetched after all (a busy page).
  app::PasteboardInjector::setOnLateArrival([onIndicator] {
    onIndicator([](SttIndicating& i) { i.withdrawNotice(noticeText(InsertionOutcome::unfetched)); });
  });
  // A text counted as in whose page's read to insert it was refused after all (the user had
  // gone to another application): nothing of it is in its field.
  app::PasteboardInjector::setOnLostAfterAll([onIndicator, notSeenIn = context.onTextNotSeenIn] {
    if (notSeenIn) notSeenIn();
    onIndicator([](SttIndicating& i) {
      i.flashNotice(std::string(noticeText(InsertionOutcome::unfetched)), kNoticeSeconds);
    });
  });
  // A text that went into a page the browser left as the next one loaded: the next page's
  // field holds nothing of it to be set apart from.
  app::PastedPageWatch::setOnLeft([onIndicator, notSeenIn = context.onTextNotSeenIn] {
    if (notSeenIn) notSeenIn();
    onIndicator([](SttIndicating& i) { i.flashNotice(app::PastedPageWatch::kNotice, kNoticeSeconds); });
  });
  runtime.onModelStatusChanged = [onSink, onIndicator](const ModelStatus& status) {
    onIndicator([status](SttIndicating& i) { i.updateModelStatus(status); });
    onSink([status](ModelStatusSink& s) { s.report(FeatureID::speechToText, status); });
  };
  runtime.onEngineModelStatusChanged = [onSink](Backend backend, const ModelStatus& status) {
    onSink([backend, status](ModelStatusSink& s) { s.reportSttEngine(backend, status); });
  };
  runtime.onEndpointAnswered = [onSink](Backend backend, bool answered) {
    onSink([backend, answered](ModelStatusSink& s) { s.reportSttEndpoint(backend, answered); });
  };

  runtime.microphones = context.microphones;
  runtime.takeMemoryFreed = [] { memory::giveFreedMemoryBack(); };
  runtime.onVoiceCommand = context.onVoiceCommand;
  runtime.onDictationPressed = context.onDictationPressed;
  runtime.onDictationRecordingStarted = context.onDictationRecordingStarted;
  runtime.resolveDictationTarget = context.resolveDictationTarget;
  runtime.onRecoverableDictationAudio = context.onRecoverableDictationAudio;
  runtime.onDictationAudioRecoveryDiscarded = context.onDictationAudioRecoveryDiscarded;
  runtime.onDictationTranscriptionEnded = context.onDictationTranscriptionEnded;
  runtime.onTranscriptInsertAttempt = context.onTranscriptInsertAttempt;
  runtime.onTranscriptionFailed = context.onTranscriptionFailed;
  runtime.onTranscriptionCutShort = context.onTranscriptionCutShort;
  runtime.onTranscriptDelivery = context.onTranscriptDelivery;
  runtime.chooseTranscript = context.chooseTranscript;
  runtime.reviewTranscriptProcessing = context.reviewTranscriptProcessing;
}

FeatureDescriptor speechFeatureDescriptor(const AppFeatureContext& context) {
  FeatureDescriptor descriptor;
  descriptor.id = FeatureID::speechToText;
  descriptor.requiredPermissions = requiredPermissions(FeatureID::speechToText);
  descriptor.isEnabled = [](const Configuration& configuration) { return configuration.speechToText.enabled; };
  descriptor.makeRuntime = [context](const Configuration& configuration) -> std::shared_ptr<FeatureRuntime> {
    const SpeechToTextConfiguration& speech = configuration.speechToText;
    auto inserter = std::make_shared<PresentInserter>(std::make_shared<app::PasteboardInjector>(context.main),
                                                      context.reconsiderInsertion, context.onTextWaiting,
                                                      context.onTextSettled);
    auto runtime = SttRuntime::make(speech, context.eventTapFactory(EventKinds::keyboardAndClicks), context.capture,
                                    context.transcriberFactory, context.transcriptPostProcessor, inserter,
                                    context.maintenanceTickerFactory(), context.audioStateSnapshot,
                                    context.selectingInput);
    wireSttRuntime(*runtime, context);
    return std::make_shared<SpeechFeatureRuntime>(std::move(runtime));
  };
  return descriptor;
}

}  // namespace kestrova
