#pragma once
// What the microphone does when a trigger arrives (start, stop and transcribe, cancel and
// throw the audio away, or nothing), reconciling the activation mode with the hotkey's
// decisions and the silence signal of voice activity detection.
//
// A plain value that only remembers whether it believes a recording runs. The dictation
// runtime owns one and feeds it, on its serial queue, every hotkey output and silence.
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/hotkey_processor.h"

namespace kestrova {

struct MicActivationPolicy {
  enum class Mode { holdToTalk, tapToToggle };
  enum class Trigger { keyDown, keyUp, keyDiscard, vadSilence, cancel };
  enum class Command { start, stop, cancel, none };

  Mode mode = Mode::holdToTalk;
  bool vadEnabled = false;
  bool isRecording = false;

  MicActivationPolicy() = default;
  MicActivationPolicy(Mode mode, bool vadEnabled) : mode(mode), vadEnabled(vadEnabled) {}
  // The mode from activationMode, vadEnabled from vad.enabled; not recording.
  explicit MicActivationPolicy(const SpeechToTextConfiguration& configuration);

  // Replace the mode and the detection switch; isRecording stays.
  void reconfigure(Mode newMode, bool newVadEnabled);
  void reconfigure(const SpeechToTextConfiguration& configuration);

  // Whether the runtime runs voice activity detection on a recording: tap to toggle with
  // detection on.
  bool armsVAD() const { return mode == Mode::tapToToggle && vadEnabled; }

  // The command for one trigger; updates isRecording. Silence stops a tap-to-toggle
  // recording even with detection off (vadEnabled only decides whether it runs).
  Command handle(Trigger trigger);

  // The policy mode of a configured activation mode.
  static Mode modeOf(SpeechToTextConfiguration::ActivationMode activationMode);
  static Trigger trigger(HotKeyProcessor::Output output);
  // Whether a trigger that arrives while a delayed start is still pending abandons it:
  // a discard and a cancel always, a key-up only in hold to talk.
  static bool cancelsPendingStart(Trigger trigger, Mode mode);

  bool operator==(const MicActivationPolicy&) const = default;
};

}  // namespace kestrova
