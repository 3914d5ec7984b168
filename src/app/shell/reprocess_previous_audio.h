#pragma once
// "Reprocess Previous Audio" of the delivery of dictated text, with what it retries: the
// takes' recordings (held while a take is transcribed and for its configured window after,
// a failed take's until a retry puts its text in or the user dismisses it) and the takes
// that failed or were cut short, told on the indicator until the user acts on them. A
// reprocess retries the oldest told failed take whose recording is held (when failed takes
// are told and none of theirs is held, it says so and sends nothing), else the newest
// recording once the last take's text has gone in (never while that take is transcribed,
// its text on its way in or waiting: sent again, it would go in twice; ReprocessRefusal),
// with the engines of its configuration on background tasks of their own, lets the user
// choose where their results differ, and delivers its text in its turn among the takes,
// into its take's window.
//
// Main thread only; the engines run on background tasks, each holding its own engine, and
// post their results back. Callbacks hold this object weakly.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/expiry_timer.h"
#include "kit/accessibility/running_applications.h"
#include "kit/comparison/transcript_arbiter.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/dictation_settings/transcript_processing_result.h"
#include "kit/stt/dictation_audio_recovery_buffer.h"
#include "kit/stt/failed_takes.h"
#include "kit/stt/stt_runtime_controlling.h"
#include "kit/stt/transcribing.h"
#include "kit/stt/transcription_failure.h"
#include "kit/stt/waiting_texts.h"
#include "kit/support/clock.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

class ReprocessPreviousAudio : public std::enable_shared_from_this<ReprocessPreviousAudio> {
 public:
  using Backend = SpeechToTextConfiguration::Backend;
  template <class T>
  using Completion = std::function<void(T)>;

  // A re-transcription's engine must report readiness within this many seconds.
  static constexpr double readinessSeconds = 5;

  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    std::shared_ptr<Clock> clock;
    // The indicator: a notice, a notice withdrawn, the line of the failed takes.
    std::function<void(const std::string&)> notice;
    std::function<void(const std::string&)> withdrawNotice;
    // A notice about the takes on their way, not told again once the dictation shown is
    // over (none: as any notice).
    std::function<void(const std::string&)> noticeOnTakes;
    std::function<void(const std::optional<std::string>&)> setFailedLine;
    // Whether "Reprocess Previous Audio" and "Dismiss Failed Takes" are offered.
    std::function<void(bool)> setAudioAvailable;
    std::function<void(bool)> setFailedAvailable;
    TranscriberFactory transcriberFactory;
    std::function<bool(Backend)> isModelDownloaded;
    std::function<void(Backend, bool answered)> endpointAnswered;
    // The turn of the reprocessed text among the takes' texts; none: at once.
    std::function<std::shared_ptr<DictationTurn>()> deliveryTurn;
    // Delivers the reprocessed text into its take's window: the rewrite review, the hold,
    // the insertion; answers false only when the insertion failed.
    std::function<void(const std::string&, const SpeechToTextConfiguration&, std::optional<WindowID>,
                       Completion<bool>)>
        deliverText;
    // The chooser among results that differ.
    std::function<void(const std::vector<TranscriptGroup>&, const std::vector<Backend>&, std::optional<WindowID>,
                       const SpeechToTextConfiguration&, Completion<std::optional<TranscriptSelectionOutcome>>)>
        offerComparison;
    // Quit waits: the failed takes' recordings stay held meanwhile.
    std::function<bool()> quitting;
    // What tells whether the last take's text has gone in: the takes the dictation has not
    // delivered yet (transcribed, or their text on its way in), a text handed on to go in
    // whose insertion has not ended, the texts that wait, and a window's name. While that
    // text is not in, the newest recording is not sent again. Each may be empty.
    std::function<TakesInFlight()> takesInFlight;
    std::function<bool()> textOnItsWay;
    std::function<const WaitingTexts*()> waitingTexts;
    std::function<std::optional<std::string>(std::optional<WindowID>)> windowName;
  };

  static std::shared_ptr<ReprocessPreviousAudio> make(Dependencies dependencies);

  // A take's recording from `source`: held while its transcription runs and for its window
  // after (a recording longer than the hold is not held, and said so).
  void record(const CapturedAudio& audio, const SpeechToTextConfiguration& configuration, std::uint64_t take,
              std::optional<WindowID> source);
  // Its transcription ended; `failed`: without text, and a retry could help.
  void transcriptionEnded(std::uint64_t take, bool failed);
  // The newest recording is not needed (its text ran as a command); failed takes' stay.
  void clearNewest();
  // Take `take` of the window named `window` failed, or was cut short: told at once and kept
  // told, with the reason and whether its held audio can be tried again. A take cut short
  // put in `kept` (as its engine gave them): its retry puts in only the words after those.
  void failed(const TranscriptionFailure& failure, std::uint64_t take, std::optional<std::string> window);
  void cutShort(const std::string& reason, std::uint64_t take, std::optional<std::string> window,
                const std::string& kept = {});
  // "Dismiss Failed Takes".
  void dismiss();
  // "Reprocess Previous Audio".
  void reprocess();

  // Quit waits: the failed takes held now, whose recordings then stay held.
  std::vector<std::uint64_t> failedTakesHeld();
  void holdForQuit();
  // Termination: the expiry and a running re-transcription end, the recordings go.
  void shutdown();

  bool reprocessing() const { return run_ != nullptr; }
  // The take whose recording the running retry sends; 0: none runs, or it has no number.
  std::uint64_t retried() const;
  const FailedTakes& failedTakes() const { return failed_; }
  DictationAudioRecoveryBuffer& audioRecovery() { return audioRecovery_; }

 private:
  struct Run;
  explicit ReprocessPreviousAudio(Dependencies dependencies) : deps_(std::move(dependencies)) {}
  void tell(FailedTakes::Outcome outcome, const std::string& reason, std::uint64_t take,
            std::optional<std::string> window, bool retryable, const std::string& kept = {});
  // The recording a reprocess sends now; none: nothing is sent (said why).
  std::optional<DictationAudioRecoveryBuffer::Entry> chooseEntry(TimePoint now);
  // What is said when the last take's text has not gone in yet; none once it has.
  // `onItsWay`: it is transcribed or on its way in, not waiting.
  std::optional<std::string> lastTakeNotIn(bool& onItsWay);
  const std::function<void(const std::string&)>& noticeOnTakes() const;
  void failedChanged();
  void refreshRetries(TimePoint now);
  void refreshMenu(TimePoint now);
  void scheduleExpiry(TimePoint now);
  void expire();
  void whenTurnDue(const std::shared_ptr<Run>& run, void (DictationTurn::*wait)(std::function<void()>),
                   std::function<void(const std::shared_ptr<Run>&)> then);
  std::vector<std::shared_ptr<Transcribing>> engines(const SpeechToTextConfiguration& configuration);
  void transcribe(const std::shared_ptr<Run>& run, Completion<std::optional<TranscriptSelectionOutcome>> completion);
  void resolve(const std::shared_ptr<Run>& run, Completion<std::optional<TranscriptSelectionOutcome>> completion);

  Dependencies deps_;
  DictationAudioRecoveryBuffer audioRecovery_;
  ExpiryTimer expiry_;
  FailedTakes failed_;
  std::shared_ptr<Run> run_;
  // The last take whose recording was too long to hold (0: none).
  std::uint64_t tooLongTake_ = 0;
  // The last take whose recording was not kept because the user holds none (0: none).
  std::uint64_t notKeptTake_ = 0;
  // The take whose transcription runs (the engines take one at a time): its text is on its
  // way, and sending its recording again would put it in twice.
  std::optional<std::uint64_t> transcribing_;
  // The last number the waiting texts had given when the last recording was handed over: a
  // text that waits with a higher one is that take's.
  std::uint64_t waitingBefore_ = 0;
  // When each take was handed over, as the user's clock said it ("10:42"): a retried take's
  // text that goes in after later takes says which take it was. Kept for the takes held or
  // told.
  std::map<std::uint64_t, std::string> spokenAt_;
  // The takes whose transcription ended without failing, the newest last (a bounded few).
  std::vector<std::uint64_t> endedTakes_;
  // After a retried take's text went in: where it went, when later takes went in first.
  void tellWhereItWent(std::uint64_t take);
};

}  // namespace kestrova::app
