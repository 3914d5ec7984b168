#pragma once
// The decision core of hotkey dictation: a pure reducer over the take's mode. Its owner,
// the dictation runtime, keeps one machine on its serial queue, feeds it one event at a
// time and performs the returned effects itself, in list order. The machine reads no
// clock and does no I/O: every time arrives inside an event. A plain value without locks;
// copying it copies the whole state.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/dictation_settings/transcript_processing_result.h"
#include "kit/stt/stt_activity.h"
#include "kit/support/clock.h"

namespace kestrova {

// A side effect the owner performs for the machine.
struct SttEffect {
  enum class Kind {
    injectText,                // insert `text` into the target application
    injectSelectedTranscript,  // insert `selection`'s text with its rewrite settings
    startCapture,              // begin microphone capture for a new take
    transcribeCapturedAudio,   // finish capture and transcribe; answer with exactly one
                               // of transcriptReady, transcriptChosen or transcriptFailed
    discardCapture,            // stop capture if it runs and drop the take's audio
    requestMicPermission,      // ask the platform for microphone access
  };

  Kind kind = Kind::startCapture;
  std::string text;                                  // injectText only
  std::optional<TranscriptSelectionOutcome> selection;  // injectSelectedTranscript only

  static SttEffect injectText(std::string text) { return {Kind::injectText, std::move(text), std::nullopt}; }
  static SttEffect injectSelectedTranscript(TranscriptSelectionOutcome outcome) {
    return {Kind::injectSelectedTranscript, {}, std::move(outcome)};
  }
  static SttEffect startCapture() { return {Kind::startCapture, {}, std::nullopt}; }
  static SttEffect transcribeCapturedAudio() { return {Kind::transcribeCapturedAudio, {}, std::nullopt}; }
  static SttEffect discardCapture() { return {Kind::discardCapture, {}, std::nullopt}; }
  static SttEffect requestMicPermission() { return {Kind::requestMicPermission, {}, std::nullopt}; }

  bool operator==(const SttEffect&) const = default;
};

class SttStateMachine {
 public:
  // Where the take stands. Two modes are equal when their cases are and, for recording,
  // their start times.
  class Mode {
   public:
    enum class Case {
      needsMicPermission,  // the initial mode; dictation cannot start
      idle,                // ready for a take
      recording,           // the microphone is being captured
      transcribing,        // capture finished; a transcript is awaited
    };

    static Mode needsMicPermission() { return Mode(Case::needsMicPermission); }
    static Mode idle() { return Mode(Case::idle); }
    static Mode recording(TimePoint startedAt) { return Mode(Case::recording, startedAt); }
    static Mode transcribing() { return Mode(Case::transcribing); }

    Case kind() const { return case_; }
    // The timestamp of the start event; present in recording only.
    std::optional<TimePoint> startedAt() const { return startedAt_; }

    bool operator==(const Mode&) const = default;

   private:
    explicit Mode(Case c, std::optional<TimePoint> startedAt = std::nullopt) : case_(c), startedAt_(startedAt) {}
    Case case_;
    std::optional<TimePoint> startedAt_;
  };

  struct Event {
    struct Started {  // the owner runs; whether microphone access is granted
      bool micGranted = false;
    };
    struct MicPermissionChanged {
      bool granted = false;
    };
    struct RecordingStartRequested {
      TimePoint at;
    };
    struct RecordingStopRequested {
      TimePoint at;
    };
    struct TranscriptReady {
      std::string text;
    };
    struct TranscriptChosen {  // the user's pick when engines disagreed
      TranscriptSelectionOutcome outcome;
    };
    struct ConfigChanged {
      SpeechToTextConfiguration configuration;
    };
    struct RecordingStartFailed {};  // startCapture could not start the microphone
    struct RecordingCancelled {};
    struct TranscriptFailed {};

    std::variant<Started, MicPermissionChanged, RecordingStartRequested, RecordingStopRequested, TranscriptReady,
                 TranscriptChosen, ConfigChanged, RecordingStartFailed, RecordingCancelled, TranscriptFailed>
        value;

    static Event started(bool micGranted) { return {Started{micGranted}}; }
    static Event micPermissionChanged(bool granted) { return {MicPermissionChanged{granted}}; }
    static Event recordingStartRequested(TimePoint at) { return {RecordingStartRequested{at}}; }
    static Event recordingStopRequested(TimePoint at) { return {RecordingStopRequested{at}}; }
    static Event transcriptReady(std::string text) { return {TranscriptReady{std::move(text)}}; }
    static Event transcriptChosen(TranscriptSelectionOutcome outcome) {
      return {TranscriptChosen{std::move(outcome)}};
    }
    static Event configChanged(SpeechToTextConfiguration configuration) {
      return {ConfigChanged{std::move(configuration)}};
    }
    static Event recordingStartFailed() { return {RecordingStartFailed{}}; }
    static Event recordingCancelled() { return {RecordingCancelled{}}; }
    static Event transcriptFailed() { return {TranscriptFailed{}}; }
  };

  // Mode needsMicPermission, no recording snapshot.
  explicit SttStateMachine(SpeechToTextConfiguration configuration);

  // The current settings; replaced only by configChanged.
  const SpeechToTextConfiguration& configuration() const { return configuration_; }
  const Mode& mode() const { return mode_; }
  // True while recording or transcribing.
  bool isBusy() const;
  SttActivity activity() const;

  // Applies one event and returns the effects to perform: none or exactly one. An event
  // that does not apply to the current mode changes nothing. A stop is decided by the
  // short-press rule on the settings in force when the recording started; a transcript
  // that is blank (only white space) ends the take without an effect, and a text that is
  // not blank is carried untrimmed.
  //
  // A start while transcribing records a new take (startCapture): what the user says is
  // never thrown away. The take being transcribed goes on outside the machine, with its
  // owner, which delivers its text before the new take's (delivery()); the transcript
  // events that follow concern the new take.
  std::vector<SttEffect> reduce(const Event& event);

  // The effect a take's transcript asks for, whichever take it is: the text (or the chosen
  // transcript) to insert, or nothing for a blank one or any other event.
  static std::vector<SttEffect> delivery(const Event& event);

 private:
  std::vector<SttEffect> stop(TimePoint at);

  SpeechToTextConfiguration configuration_;
  Mode mode_ = Mode::needsMicPermission();
  // A copy of configuration_ taken by every accepted start; never cleared.
  std::optional<SpeechToTextConfiguration> recordingConfiguration_;
};

}  // namespace kestrova
