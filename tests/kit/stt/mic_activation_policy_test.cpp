/*
 * Checks the state machine that turns key, silence and cancel triggers into start, stop, cancel or
 * no command, depending on the activation mode and on whether a take is running. handle both
 * returns the command and updates isRecording, so the tests check the two together. They also
 * cover a change of mode in mid-take, the mapping from hotkey outputs to triggers, and which
 * triggers call off a start that is still pending.
 */
#include "kit/stt/mic_activation_policy.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Mode = MicActivationPolicy::Mode;
using Trigger = MicActivationPolicy::Trigger;
using Command = MicActivationPolicy::Command;

// In hold-to-talk the press starts and the release stops; a repeated press is ignored. In
// tap-to-toggle each press flips the state and releases mean nothing. Stopping and cancelling are
// separate commands, and without a running take neither is issued.
TEST(MicActivationPolicy, HandlesEachTriggerByModeAndRecordingState) {
  const struct {
    Trigger trigger;
    Mode mode;
    bool recording;
    Command command;
    bool recordingAfter;
  } cases[] = {
      {Trigger::keyDown, Mode::holdToTalk, false, Command::start, true},
      {Trigger::keyDown, Mode::holdToTalk, true, Command::none, true},
      {Trigger::keyDown, Mode::tapToToggle, false, Command::start, true},
      {Trigger::keyDown, Mode::tapToToggle, true, Command::stop, false},
      {Trigger::keyUp, Mode::holdToTalk, true, Command::stop, false},
      {Trigger::keyUp, Mode::holdToTalk, false, Command::none, false},
      {Trigger::keyUp, Mode::tapToToggle, true, Command::none, true},
      {Trigger::keyUp, Mode::tapToToggle, false, Command::none, false},
      {Trigger::vadSilence, Mode::tapToToggle, true, Command::stop, false},
      {Trigger::vadSilence, Mode::tapToToggle, false, Command::none, false},
      {Trigger::vadSilence, Mode::holdToTalk, true, Command::none, true},
      {Trigger::keyDiscard, Mode::holdToTalk, true, Command::cancel, false},
      {Trigger::keyDiscard, Mode::tapToToggle, false, Command::none, false},
      {Trigger::cancel, Mode::tapToToggle, true, Command::cancel, false},
      {Trigger::cancel, Mode::holdToTalk, false, Command::none, false},
  };
  for (const auto& c : cases) {
    // Detection off throughout: silence still stops a tap-to-toggle take.
    MicActivationPolicy policy(c.mode, false);
    // Sets the state directly, so a row does not depend on an earlier trigger having worked.
    policy.isRecording = c.recording;
    EXPECT_EQ(policy.handle(c.trigger), c.command)
        << static_cast<int>(c.trigger) << " mode " << static_cast<int>(c.mode) << " recording " << c.recording;
    // Checked as well as the command, because the next trigger is judged by this flag: a stop that
    // left it true would make the next tap stop again instead of starting.
    EXPECT_EQ(policy.isRecording, c.recordingAfter);
  }
}

TEST(MicActivationPolicy, ReconfigureKeepsTheRunningTake) {
  SpeechToTextConfiguration configuration;
  configuration.activationMode = SpeechToTextConfiguration::ActivationMode::holdToTalk;
  // Enabling detection in the settings is not enough to arm it; the mode has to be tap-to-toggle
  // as well.
  configuration.vad.enabled = true;
  MicActivationPolicy policy(configuration);
  EXPECT_FALSE(policy.armsVAD());  // hold to talk never runs detection
  // The rest of the test needs a running take, so a failure here ends it.
  ASSERT_EQ(policy.handle(Trigger::keyDown), Command::start);

  configuration.activationMode = SpeechToTextConfiguration::ActivationMode::tapToToggle;
  // The mode changes while the key that started the take is still down.
  policy.reconfigure(configuration);
  EXPECT_EQ(policy.mode, Mode::tapToToggle);
  EXPECT_TRUE(policy.isRecording);
  EXPECT_TRUE(policy.armsVAD());
  // The release is judged by the new mode, so letting go of the key that began a hold-to-talk take
  // no longer ends it. The next press does.
  EXPECT_EQ(policy.handle(Trigger::keyUp), Command::none);
  EXPECT_EQ(policy.handle(Trigger::keyDown), Command::stop);

  // This overload takes mode and detection directly. The mode is unchanged, so it is the false
  // that disarms detection.
  policy.reconfigure(Mode::tapToToggle, false);
  EXPECT_FALSE(policy.armsVAD());
}

TEST(MicActivationPolicy, HotkeyOutputsAndPendingStarts) {
  using Output = HotKeyProcessor::Output;
  // Start and stop outputs become key-down and key-up rather than commands, so the policy still
  // decides by mode what they do.
  EXPECT_EQ(MicActivationPolicy::trigger(Output::startRecording), Trigger::keyDown);
  EXPECT_EQ(MicActivationPolicy::trigger(Output::stopRecording), Trigger::keyUp);
  EXPECT_EQ(MicActivationPolicy::trigger(Output::cancel), Trigger::cancel);
  EXPECT_EQ(MicActivationPolicy::trigger(Output::discard), Trigger::keyDiscard);

  // A pending start is one whose delay has not run out yet. Releasing the key calls it off in
  // hold-to-talk, where the release means the user is done, but not in tap-to-toggle, where each
  // tap ends in a release. Discard and cancel call it off in both modes.
  const struct {
    Trigger trigger;
    bool inHold;
    bool inTap;
  } cases[] = {
      {Trigger::keyDown, false, false},   {Trigger::vadSilence, false, false}, {Trigger::keyUp, true, false},
      {Trigger::keyDiscard, true, true}, {Trigger::cancel, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MicActivationPolicy::cancelsPendingStart(c.trigger, Mode::holdToTalk), c.inHold)
        << static_cast<int>(c.trigger);
    EXPECT_EQ(MicActivationPolicy::cancelsPendingStart(c.trigger, Mode::tapToToggle), c.inTap)
        << static_cast<int>(c.trigger);
  }
}

}  // namespace
}  // namespace kestrova
