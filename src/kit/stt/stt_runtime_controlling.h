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

#include "kit/dictation_settings/speech_to_text_configuration.h"

namespace kestrova {

// A text's turn among the dictated texts (SttRuntimeControlling::deliveryTurn()). Dropping
// it gives the turn up: the texts after it go on.
class DictationTurn {
 public:
  virtual ~DictationTurn() = default;
  // Calls `due` once, on a thread of its own, when the turn has come: the texts of the takes
  // before it have gone in, no take records and the hotkey is let go; at once when the
  // runtime has stopped since. Never once the turn is dropped. Once per turn.
  virtual void whenDue(std::function<void()> due) = 0;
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
  // A turn for a text delivered after the fact (a recording reprocessed from the menu),
  // taken now: its text goes in after the texts of the takes spoken before and before
  // those of the takes started after, never while a take records or the hotkey is held.
  // None when there is no order to keep (the runtime does not run). Any thread.
  virtual std::shared_ptr<DictationTurn> deliveryTurn() { return nullptr; }
};

}  // namespace kestrova
