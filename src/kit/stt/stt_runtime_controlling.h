#pragma once
// What the coordinator and the shell ask of the running dictation runtime: cancel a
// practice take aimed at this program, follow changes of the models on disk, and give a
// text delivered after the fact its turn among the takes' texts. The dictation runtime
// implements it; they find it by narrowing the running speech feature.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"

namespace kestrova {

// A text's turn among the dictated texts (SttRuntimeControlling::deliveryTurn()): first its
// transcription's, then its delivery's. Dropping it gives the turn up: the takes after it go
// on.
class DictationTurn {
 public:
  virtual ~DictationTurn() = default;
  // Calls `due` once, on a thread of its own, when the text may be transcribed: the takes
  // before it have been (the engines hear one take at a time); at once when the runtime has
  // stopped since. Never once the turn is dropped. Once per turn.
  virtual void whenTranscriptionDue(std::function<void()> due) = 0;
  // Its transcription ended, however it ended: the takes after it may be transcribed.
  virtual void transcribed() = 0;
  // Calls `due` once, on a thread of its own, when the turn has come: the texts of the takes
  // before it have gone in, no take records and the hotkey is let go; at once when the
  // runtime has stopped since. Never once the turn is dropped. Once per turn.
  virtual void whenDue(std::function<void()> due) = 0;
};

// The takes whose text has not gone in yet, as Quit waits for them.
struct TakesInFlight {
  bool recording = false;
  // Being transcribed or waiting for it; a recording reprocessed from the menu is not
  // counted here (its turn was taken by the shell, which tells it).
  int transcribing = 0;
  int delivering = 0;    // transcribed, their text on its way in
  // The windows their texts go to, oldest first (0: none known), the recording's last.
  std::vector<std::uint32_t> windows;

  int count() const { return (recording ? 1 : 0) + transcribing + delivering; }
  bool operator==(const TakesInFlight&) const = default;
};

class SttRuntimeControlling {
 public:
  virtual ~SttRuntimeControlling() = default;
  // Cancels the current take when it targets the application with this identity.
  virtual void cancelPracticeTake(const std::string& targetBundleIdentifier) = 0;
  // Forgets prepared engines and, while idle, prepares them again.
  virtual void modelsDidChange() = 0;
  // The engines whose models are on disk, for the language they were computed for.
  virtual void updateAvailableSpeechBackends(const std::set<SpeechToTextConfiguration::Backend>& backends,
                                             const std::optional<std::string>& language) = 0;
  // A turn for a text transcribed and delivered after the fact (a recording reprocessed from
  // the menu), taken now: it is transcribed after the takes spoken before and before those
  // started after, and its text goes in in that order too, never while a take records or
  // the hotkey is held. None when there is no order to keep (the runtime does not run). Any
  // thread.
  virtual std::shared_ptr<DictationTurn> deliveryTurn() { return nullptr; }
  // What has not gone in yet. Any thread.
  virtual TakesInFlight takesInFlight() const { return {}; }
  // Whether texts are held back now: a take records or the hotkey is down, so that a paste
  // keystroke would carry the chord or land in the take being spoken. Any thread.
  virtual bool deliveriesHeld() const { return false; }
  // Ends a recording as its release would, so that its take is transcribed and goes in
  // too (Quit). Nothing while none records. Any thread.
  virtual void endRecording() {}
};

}  // namespace kestrova
