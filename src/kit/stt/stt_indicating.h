#pragma once
// The floating dictation indicator as the dictation runtime, voice window search and
// transcript delivery drive it. The application's one indicator (a floating window of the
// app layer) implements it; code without a window reaches it only through this seam.
//
// Main thread only: callers on other threads hop there first, in the order their values
// were published.
#include <optional>
#include <string>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/models/model_status.h"
#include "kit/stt/microphone_level_meter.h"
#include "kit/stt/stt_live_info.h"

namespace kestrova {

class SttIndicating {
 public:
  virtual ~SttIndicating() = default;
  // A dictation snapshot: idle hides, recording and transcribing show. A snapshot whose
  // non-zero seq is not newer than the last applied one is dropped; seq 0 always applies.
  virtual void update(const SttLiveInfo& info) = 0;
  // One microphone level reading of the recording shown; others are dropped.
  virtual void updateMicrophoneLevel(const MicrophoneLevelReading& reading) = 0;
  // One engine's state in a Hyper Mode race.
  virtual void updateEngineRace(SpeechToTextConfiguration::Backend backend, const EngineRaceState& state) = 0;
  // The selected engine's model status, shown in the subtitle.
  virtual void updateModelStatus(const ModelStatus& status) = 0;
  // True shows "Refining transcript…"; false takes only that notice away.
  virtual void setTranscriptProcessing(bool active) = 0;
  // A one-line notice that hides itself after `duration` seconds; one that comes while a
  // dictation is on screen is shown once the dictation ends.
  virtual void flashNotice(const std::string& message, double duration) = 0;
  // Takes the notice `message` away, shown or still waiting for a dictation to end: what it
  // told is over. Any other notice stays.
  virtual void withdrawNotice(const std::string& message) = 0;
  // A notice about the takes on their way (Reprocess refused while the last take's text is
  // not in, or while a retry runs): a line of the dictation on screen while that shows, and
  // not told again once it is over, when that text is in (or its failure told); with no
  // dictation on screen, a notice like flashNotice's.
  virtual void flashNoticeOnTakes(const std::string& message, double duration) { flashNotice(message, duration); }
  // Takes the indicator off screen.
  virtual void hide() = 0;
  // A press that did not record, told at once whatever is on screen (a recording, another
  // take's transcription, a voice search).
  virtual void tellRefusedPress(const std::string& message) = 0;
  // What Quit waits for, shown until the program ends or it is cleared (none); notices
  // wait behind it.
  virtual void setEnding(const std::optional<std::string>& line) = 0;
  // The small line of the texts that wait to go in (none: none wait), shown until they are
  // in, behind every other notice.
  virtual void setWaiting(const std::optional<std::string>& /*line*/) {}
  // The line of the takes whose words did not all arrive (none: none), shown under whatever
  // else shows until the user acts on them (Reprocess, Dismiss Failed Takes).
  virtual void setFailed(const std::optional<std::string>& /*line*/) {}
};

}  // namespace kestrova
