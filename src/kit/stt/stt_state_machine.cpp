/*
 * Moves a dictation take's mode forward one event at a time and returns the effect its owner has
 * to perform, if there is one. The handler chosen in reduce() sets the next mode; a stop is judged
 * in stop(), and a transcript is turned into an effect by delivery(). A usual take goes from idle
 * to recording, on to transcribing at its stop and back to idle at its transcript. The settings
 * exist twice, as the current ones and as the copy taken at the last accepted start.
 */
#include "kit/stt/stt_state_machine.h"

#include "kit/stt/recording_decision_engine.h"
#include "kit/support/text.h"

namespace kestrova {
namespace {

// Joins the call operators of several lambdas into one overload set, so that std::visit picks the
// handler by the event's type. An event type without a handler fails to compile instead of being
// ignored.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

bool isBlank(std::string_view text) { return trimWhitespace(text).empty(); }

}  // namespace

SttStateMachine::SttStateMachine(SpeechToTextConfiguration configuration)
    : configuration_(std::move(configuration)) {}

bool SttStateMachine::isBusy() const {
  return mode_.kind() == Mode::Case::recording || mode_.kind() == Mode::Case::transcribing;
}

SttActivity SttStateMachine::activity() const {
  switch (mode_.kind()) {
    case Mode::Case::recording: return SttActivity::recording;
    case Mode::Case::transcribing: return SttActivity::transcribing;
    case Mode::Case::needsMicPermission:
    case Mode::Case::idle: break;
  }
  return SttActivity::idle;
}

std::vector<SttEffect> SttStateMachine::reduce(const Event& event) {
  using Case = Mode::Case;
  // Read before a handler runs, because handlers may assign mode_ first and still need the mode
  // that was left, as when access is lost during a recording.
  const Case current = mode_.kind();
  return std::visit(
      Overloaded{
          [&](const Event::Started& e) -> std::vector<SttEffect> {
            // Resets from any mode; a running capture is the owner's to stop.
            if (e.micGranted) {
              mode_ = Mode::idle();
              return {};
            }
            mode_ = Mode::needsMicPermission();
            return {SttEffect::requestMicPermission()};
          },
          [&](const Event::MicPermissionChanged& e) -> std::vector<SttEffect> {
            if (e.granted) {
              // Other modes are left alone, so a grant repeated during a recording does not end
              // it.
              if (current == Case::needsMicPermission) mode_ = Mode::idle();
              return {};
            }
            mode_ = Mode::needsMicPermission();
            if (current == Case::recording || current == Case::transcribing) return {SttEffect::discardCapture()};
            return {};
          },
          [&](const Event::RecordingStartRequested& e) -> std::vector<SttEffect> {
            // A take started while the one before it is transcribed records too: that take
            // goes on behind it, its owner delivers its text first.
            if (current != Case::idle && current != Case::transcribing) return {};
            mode_ = Mode::recording(e.at);
            // Hotkey or minimum-time changes made during the recording first count for the next
            // take.
            recordingConfiguration_ = configuration_;
            return {SttEffect::startCapture()};
          },
          [&](const Event::RecordingStopRequested& e) -> std::vector<SttEffect> {
            if (current != Case::recording) return {};
            return stop(e.at);
          },
          [&](const Event::TranscriptReady&) -> std::vector<SttEffect> {
            // Also turns away a transcript that arrives after a cancel or while a newer take
            // records, so it cannot end that take.
            if (current != Case::transcribing) return {};
            // Set before delivery() looks at the text, so a blank transcript ends the take too.
            mode_ = Mode::idle();
            return delivery(event);
          },
          [&](const Event::TranscriptChosen&) -> std::vector<SttEffect> {
            if (current != Case::transcribing) return {};
            mode_ = Mode::idle();
            return delivery(event);
          },
          [&](const Event::ConfigChanged& e) -> std::vector<SttEffect> {
            configuration_ = e.configuration;
            return {};
          },
          [&](const Event::RecordingStartFailed&) -> std::vector<SttEffect> {
            if (current == Case::recording) mode_ = Mode::idle();
            return {};
          },
          [&](const Event::RecordingCancelled&) -> std::vector<SttEffect> {
            if (current != Case::recording && current != Case::transcribing) return {};
            mode_ = Mode::idle();
            return {SttEffect::discardCapture()};
          },
          [&](const Event::TranscriptFailed&) -> std::vector<SttEffect> {
            if (current == Case::transcribing) mode_ = Mode::idle();
            return {};
          },
      },
      event.value);
}

std::vector<SttEffect> SttStateMachine::delivery(const Event& event) {
  if (const auto* ready = std::get_if<Event::TranscriptReady>(&event.value)) {
    if (isBlank(ready->text)) return {};
    return {SttEffect::injectText(ready->text)};
  }
  if (const auto* chosen = std::get_if<Event::TranscriptChosen>(&event.value)) {
    if (isBlank(chosen->outcome.text)) return {};
    return {SttEffect::injectSelectedTranscript(chosen->outcome)};
  }
  return {};
}

std::vector<SttEffect> SttStateMachine::stop(TimePoint at) {
  const SpeechToTextConfiguration& settings = recordingConfiguration_ ? *recordingConfiguration_ : configuration_;
  // mode_ has to be recording still: its start time is gone once another mode is assigned, so both
  // assignments come after the decision.
  const RecordingDecisionEngine::Context context{settings.hotkey, settings.minimumKeyTime, mode_.startedAt(), at};
  if (RecordingDecisionEngine::decide(context) == RecordingDecisionEngine::Decision::discardShortRecording) {
    mode_ = Mode::idle();
    return {SttEffect::discardCapture()};
  }
  mode_ = Mode::transcribing();
  return {SttEffect::transcribeCapturedAudio()};
}

}  // namespace kestrova
