/*
 * Turns triggers into microphone commands with a single remembered bit. handle() weighs the
 * trigger against the mode and isRecording, updates the bit at once and returns the command, so
 * the caller has to carry that command out for the bit to stay true. trigger() translates hotkey
 * outputs into handle()'s input, while cancelsPendingStart() answers without any stored state.
 */
#include "kit/stt/mic_activation_policy.h"

namespace kestrova {

using Mode = MicActivationPolicy::Mode;
using Trigger = MicActivationPolicy::Trigger;
using Command = MicActivationPolicy::Command;

Mode MicActivationPolicy::modeOf(SpeechToTextConfiguration::ActivationMode activationMode) {
  switch (activationMode) {
    case SpeechToTextConfiguration::ActivationMode::holdToTalk: return Mode::holdToTalk;
    case SpeechToTextConfiguration::ActivationMode::tapToToggle: return Mode::tapToToggle;
  }
  return Mode::holdToTalk;
}

MicActivationPolicy::MicActivationPolicy(const SpeechToTextConfiguration& configuration)
    : MicActivationPolicy(modeOf(configuration.activationMode), configuration.vad.enabled) {}

void MicActivationPolicy::reconfigure(Mode newMode, bool newVadEnabled) {
  // A switch from hold to tap during a recording means the key's release no longer stops it; the
  // next press does.
  mode = newMode;
  vadEnabled = newVadEnabled;
}

void MicActivationPolicy::reconfigure(const SpeechToTextConfiguration& configuration) {
  reconfigure(modeOf(configuration.activationMode), configuration.vad.enabled);
}

Command MicActivationPolicy::handle(Trigger trigger) {
  const bool wasRecording = isRecording;
  switch (trigger) {
    case Trigger::keyDown:
      if (!wasRecording) {
        isRecording = true;
        return Command::start;
      }
      // A repeated key-down while holding changes nothing; in tap to toggle the second press is
      // the stop.
      if (mode == Mode::holdToTalk) return Command::none;
      isRecording = false;
      return Command::stop;
    case Trigger::keyUp:
      // In tap to toggle, press and release give start then none, so recording outlasts the tap.
      if (mode == Mode::tapToToggle || !wasRecording) return Command::none;
      isRecording = false;
      return Command::stop;
    case Trigger::vadSilence:
      if (mode == Mode::holdToTalk || !wasRecording) return Command::none;
      isRecording = false;
      return Command::stop;
    case Trigger::keyDiscard:
    case Trigger::cancel:
      isRecording = false;
      // Uses the state from before the reset, so a cancel while idle yields none.
      return wasRecording ? Command::cancel : Command::none;
  }
  return Command::none;
}

Trigger MicActivationPolicy::trigger(HotKeyProcessor::Output output) {
  switch (output) {
    case HotKeyProcessor::Output::startRecording: return Trigger::keyDown;
    case HotKeyProcessor::Output::stopRecording: return Trigger::keyUp;
    case HotKeyProcessor::Output::cancel: return Trigger::cancel;
    case HotKeyProcessor::Output::discard: return Trigger::keyDiscard;
  }
  return Trigger::cancel;
}

bool MicActivationPolicy::cancelsPendingStart(Trigger trigger, Mode mode) {
  switch (trigger) {
    case Trigger::keyDown:
    case Trigger::vadSilence: return false;
    case Trigger::keyUp: return mode == Mode::holdToTalk;
    case Trigger::keyDiscard:
    case Trigger::cancel: return true;
  }
  return false;
}

}  // namespace kestrova
