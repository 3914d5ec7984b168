#pragma once
// The snapshot that drives the floating dictation indicator, and one engine's state in a
// Hyper Mode race. Plain values: the dictation runtime builds them on its queue and
// publishes copies to the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/capture_audio_format.h"
#include "kit/stt/capture_health.h"
#include "kit/stt/stable_partial_transcript.h"
#include "kit/stt/stt_activity.h"
#include "kit/support/clock.h"

namespace kestrova {

// One engine during a race. finished and empty carry the seconds the engine took; two
// states are equal when their cases and seconds are.
class EngineRaceState {
 public:
  enum class Case {
    running,   // still transcribing
    finished,  // answered with text
    empty,     // answered with an empty transcript
    failed,    // the attempt failed
  };

  static EngineRaceState running() { return EngineRaceState(Case::running); }
  static EngineRaceState finished(double seconds) { return EngineRaceState(Case::finished, seconds); }
  static EngineRaceState empty(double seconds) { return EngineRaceState(Case::empty, seconds); }
  static EngineRaceState failed() { return EngineRaceState(Case::failed); }

  Case kind() const { return case_; }
  // The elapsed seconds of finished and empty; absent otherwise.
  std::optional<double> seconds() const { return seconds_; }

  bool operator==(const EngineRaceState&) const = default;

 private:
  explicit EngineRaceState(Case c, std::optional<double> seconds = std::nullopt) : case_(c), seconds_(seconds) {}
  Case case_;
  std::optional<double> seconds_;
};

struct SttLiveInfo {
  // The three fields without a default; the rest are set as members.
  SttLiveInfo(SttActivity activity, SpeechToTextConfiguration::Backend backend, int inputInterruptionCount)
      : activity(activity), backend(backend), inputInterruptionCount(inputInterruptionCount) {}

  SttActivity activity;
  SpeechToTextConfiguration::Backend backend;  // the selected engine
  std::optional<CaptureAudioFormat> format;    // the running capture's format
  std::optional<TimePoint> startedAt;          // the recording's start
  bool isHyper = false;                        // a Hyper Mode race is configured
  int engineCount = 1;                         // engines taking part
  std::vector<SpeechToTextConfiguration::Backend> engines;
  bool micLive = false;  // the microphone delivers audio
  // Raised by the publisher for every snapshot; a consumer drops a snapshot whose seq is
  // not newer than the last one it applied.
  std::uint64_t seq = 0;
  bool firstRun = false;  // the first transcription since launch is under way
  std::optional<std::string> partialTranscript;
  std::optional<std::string> profileName;  // the per-application profile in force
  std::optional<CaptureHealth> captureHealth;
  int inputInterruptionCount;  // microphone interruptions in this take
  std::optional<PartialTranscriptPresentation> partialPresentation;
  // The take the snapshot is about (0: none in particular).
  std::uint64_t take = 0;
  // Earlier takes whose text has not arrived yet (a take started while the one before it
  // was transcribed), and how many of them are transcribed: their text waits for its turn.
  int earlierTakes = 0;
  int earlierTranscribed = 0;
  // The tap-to-start limit ended this take's recording, after this many seconds.
  std::optional<double> endedAtLimit;
  // The take's audio began this many seconds after the press (the microphone started
  // late), so what was said before is not in it. None: from the press. Told while the take
  // records and with its outcome.
  std::optional<double> lateStart;
  // The sound server holds the take's microphone back (muted, at 0 %) as it records, in the
  // user's words: what the tray's microphone row says is said on the recording too.
  std::optional<std::string> microphoneHeldBack;
  // What the take's outcome is told with, from its stop on, in the user's words: why its
  // recording stopped where it did (a key that made the hotkey another shortcut), what of it
  // the microphone did not hear (muted). Set while the take is transcribed; the indicator
  // tells them again once the take is over. On the idle snapshots while the modifiers that
  // became another shortcut are still down, the stop at that key alone: it stays until they
  // are let go.
  std::vector<std::string> notes;
  // The microphone ended this take's recording: why, in a few words ("the microphone was
  // disconnected"). Set while the take is transcribed, and on the idle snapshots while the
  // hotkey held for the take is still down: what is told stays until it is let go.
  std::optional<std::string> inputLost;
  // The take waits for the engines, still busy with earlier takes not yet transcribed
  // (earlierTranscribed < earlierTakes while transcribing): the engine of the oldest of
  // them, none when that take is a race of several. An engine behind an endpoint means its
  // server.
  std::optional<SpeechToTextConfiguration::Backend> earlierEngine;
  // Since when the engine has had that take without answering (its transcription began):
  // how long the server has been silent, whatever this take's own wait. None: not known.
  std::optional<TimePoint> earlierSince;
  // Between takes: a recording reprocessed from the menu is being transcribed, since then.
  std::optional<TimePoint> reprocessingSince;

  bool operator==(const SttLiveInfo&) const = default;
};

}  // namespace kestrova
