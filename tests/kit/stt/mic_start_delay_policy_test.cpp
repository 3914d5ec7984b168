/*
 * Checks how long a microphone start is delayed to protect Bluetooth playback. An audio snapshot
 * is first judged for protection, from its route, the identity of its two ends and an activity
 * signal; decision then combines that answer with the configured base delay, the kind of start and
 * a multiplier. AdaptiveMicStartDelay supplies such a multiplier, which shrinks with each
 * successful use and grows back with rest. Times are passed in explicitly, so no test waits on a
 * real clock.
 */
#include "kit/stt/mic_start_delay_policy.h"

#include <limits>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using AudioState = MicStartDelayPolicy::AudioState;
using Identity = AudioState::BluetoothRouteIdentity;
using Intent = MicStartDelayPolicy::StartIntent;
using Decision = MicStartDelayPolicy::Decision;
using Route = BluetoothAudioDelayConfiguration::RouteMatch;
using Activity = BluetoothAudioDelayConfiguration::ActivityDetection;

// Fed in as bad multipliers and base delays, to show that neither turns the resulting delay into
// NaN or infinity.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A Bluetooth headset as input and output with music playing; the two ends share only
// their model id.
AudioState playingHeadset() {
  AudioState state;
  state.defaultInputIsBluetooth = true;
  state.defaultOutputIsBluetooth = true;
  state.outputAudioIsActive = true;
  // The two unique ids differ although both ends are one headset, so the model ids have to make
  // the match.
  state.defaultInputDeviceUID = "bluez_input.AA_BB";
  state.defaultOutputDeviceUID = "bluez_output.AA_BB.1";
  state.defaultInputModelUID = "AA:BB";
  state.defaultOutputModelUID = "AA:BB";
  return state;
}

TEST(MicStartDelayPolicy, ProtectionFollowsRouteRuleAndActivitySignal) {
  const AudioState headset = playingHeadset();
  auto otherDevice = headset;
  // Different model ids on top of different unique ids leave nothing in common: two known,
  // distinct devices.
  otherDevice.defaultOutputModelUID = "CC:DD";
  // Copied from otherDevice, so the model ids still disagree and the match can come from the
  // unique ids alone: " AB-12 " and "ab-12" both normalize to "ab-12".
  auto spacedCase = otherDevice;  // only the unique ids agree, once trimmed and lower-cased
  spacedCase.defaultInputDeviceUID = " AB-12 ";
  spacedCase.defaultOutputDeviceUID = "ab-12";
  auto crossedKinds = otherDevice;  // the same text as a unique id and as a name is no match
  crossedKinds.defaultInputDeviceUID = "headset";
  crossedKinds.defaultOutputDeviceName = "headset";
  auto unidentified = headset;  // an output with no id, model id or (only a blank) name
  unidentified.defaultOutputDeviceUID.reset();
  unidentified.defaultOutputModelUID.reset();
  // A name of nothing but whitespace, here with an em space, trims to nothing and counts as
  // missing.
  unidentified.defaultOutputDeviceName = " \u2003\n";
  // The process signal stays on while the meter reads silence. loudMeter below is the reverse, so
  // the pair shows which signal each detection mode follows.
  auto silentMeter = headset;
  silentMeter.meteredOutputAudioIsActive = false;
  auto loudMeter = headset;
  loudMeter.outputAudioIsActive = false;
  loudMeter.meteredOutputAudioIsActive = true;
  auto wiredInput = headset;
  wiredInput.defaultInputIsBluetooth = false;
  auto wiredOutput = headset;
  wiredOutput.defaultOutputIsBluetooth = false;

  const struct {
    const char* name;
    AudioState state;
    Route route;
    Activity activity;
    bool protects;
  } cases[] = {
      {"same headset", headset, Route::sameDeviceRequired, Activity::processStream, true},
      {"detection off", headset, Route::anyBluetoothInputAndOutput, Activity::disabled, false},
      {"wired input", wiredInput, Route::anyBluetoothInputAndOutput, Activity::processStream, false},
      {"wired output", wiredOutput, Route::anyBluetoothInputAndOutput, Activity::processStream, false},
      {"two devices, any route", otherDevice, Route::anyBluetoothInputAndOutput, Activity::processStream, true},
      {"two devices, identifiable", otherDevice, Route::sameDeviceWhenIdentifiable, Activity::processStream, false},
      {"ids match once normalized", spacedCase, Route::sameDeviceRequired, Activity::processStream, true},
      {"a uid never matches a name", crossedKinds, Route::sameDeviceWhenIdentifiable, Activity::processStream,
       false},
      {"unidentified, when identifiable", unidentified, Route::sameDeviceWhenIdentifiable, Activity::processStream,
       true},
      {"unidentified, required", unidentified, Route::sameDeviceRequired, Activity::processStream, false},
      {"metered without a reading", headset, Route::anyBluetoothInputAndOutput, Activity::meteredAudio, false},
      {"metered and loud", loudMeter, Route::anyBluetoothInputAndOutput, Activity::meteredAudio, true},
      {"meter silent overrides the process", silentMeter, Route::anyBluetoothInputAndOutput,
       Activity::meteredAudioWithProcessFallback, false},
      {"no reading falls back to the process", headset, Route::anyBluetoothInputAndOutput,
       Activity::meteredAudioWithProcessFallback, true},
  };
  for (const auto& c : cases) {
    BluetoothAudioDelayConfiguration settings;
    settings.routeMatch = c.route;
    settings.activityDetection = c.activity;
    EXPECT_EQ(c.state.needsBluetoothAudioProtection(settings), c.protects) << c.name;
  }

  EXPECT_TRUE(headset.needsBluetoothAudioProtection());
  EXPECT_TRUE(otherDevice.needsBluetoothAudioProtection());  // the plain form has no route rule
  EXPECT_FALSE(loudMeter.needsBluetoothAudioProtection());   // nor a meter

  // Each snapshot gives one identity. A wired end is reported before any ids are compared:
  // wiredInput still has matching model ids, yet is not called the same endpoint.
  const struct {
    AudioState state;
    Identity identity;
  } identities[] = {
      {wiredInput, Identity::inputNotBluetooth}, {wiredOutput, Identity::outputNotBluetooth},
      {unidentified, Identity::identityUnavailable}, {headset, Identity::sameEndpoint},
      {spacedCase, Identity::sameEndpoint},      {otherDevice, Identity::differentEndpoints},
  };
  for (const auto& c : identities) {
    EXPECT_EQ(c.state.bluetoothRouteIdentity(), c.identity) << static_cast<int>(c.identity);
  }
}

TEST(MicStartDelayPolicy, DecisionStretchesTheBaseDelayOnlyUnderProtection) {
  AudioState quiet = playingHeadset();
  quiet.outputAudioIsActive = false;
  // Decision lists the delay, the multiplier used, whether protection applied, and a flag that is
  // true for hold starts. A discrete start has no delay of its own and gets one only when the
  // multiplier exceeds 1.
  const struct {
    const char* name;
    AudioState audio;
    double base;
    double multiplier;
    Decision hold;
    Decision discrete;
  } cases[] = {
      {"nothing playing", quiet, 0.4, 3.0, {0.4, 1.0, false, true}, {0, 1.0, false, false}},
      {"music playing", playingHeadset(), 0.4, 3.0, {1.2, 3.0, true, true}, {1.2, 3.0, true, false}},
      {"a multiplier below 1 is 1", playingHeadset(), 0.4, 0.5, {0.4, 1.0, true, true}, {0, 1.0, true, false}},
      {"a NaN multiplier is 1", playingHeadset(), 0.4, kNaN, {0.4, 1.0, true, true}, {0, 1.0, true, false}},
      {"a negative base is none", playingHeadset(), -1, 3.0, {0, 3.0, true, true}, {0, 3.0, true, false}},
      {"a NaN base is none", playingHeadset(), kNaN, 3.0, {0, 3.0, true, true}, {0, 3.0, true, false}},
      {"no base under an infinite multiplier", playingHeadset(), 0, kInf, {0, kInf, true, true},
       {0, kInf, true, false}},
  };
  for (const auto& c : cases) {
    SpeechToTextConfiguration configuration;
    configuration.hotkeyStartDelay = c.base;
    Decision hold = MicStartDelayPolicy::decision(configuration, Intent::hold, c.audio, c.multiplier);
    Decision discrete = MicStartDelayPolicy::decision(configuration, Intent::discrete, c.audio, c.multiplier);
    EXPECT_DOUBLE_EQ(hold.delay, c.hold.delay) << c.name;
    EXPECT_DOUBLE_EQ(discrete.delay, c.discrete.delay) << c.name;
    // In doubles 0.4 * 3.0 is not exactly 1.2, so the delay is compared with a tolerance above.
    // Copying in the expected value lets the exact comparison below cover the remaining fields.
    hold.delay = c.hold.delay;
    discrete.delay = c.discrete.delay;
    EXPECT_EQ(hold, c.hold) << c.name;
    EXPECT_EQ(discrete, c.discrete) << c.name;
  }
}

TEST(AdaptiveMicStartDelay, ShrinksWithUseAndRelaxesWithRest) {
  // Starting an hour in leaves room for the case below that looks 30 s into the past.
  const TimePoint t0(std::chrono::hours(1));
  const auto after = [t0](double seconds) { return t0 + durationFromSeconds(seconds); };

  AdaptiveMicStartDelay fresh;
  EXPECT_DOUBLE_EQ(fresh.multiplier(t0), 3.0);
  fresh.recordSuccess(t0);
  // One success takes off 5 %: 3.0 * 0.95 = 2.85.
  EXPECT_DOUBLE_EQ(fresh.learned, 2.85);
  for (int i = 1; i <= 40; ++i) fresh.recordSuccess(after(i));  // every second: 5 % each, down to the floor
  // From 2.85 the floor of 1.1 is reached after 19 of the 40 uses; the rest must not go below it.
  // Uses one second apart leave no time to relax.
  EXPECT_DOUBLE_EQ(fresh.learned, 1.1);
  EXPECT_EQ(fresh.lastUse, after(40));

  // A learned value of 1.5, last used at t0. It holds for 120 s, then climbs evenly back to 3.0
  // over the next 1200 s: at 720 s it is halfway, 1.5 + 0.5 * 1.5 = 2.25, and past 1320 s it stays
  // at 3.0.
  const AdaptiveMicStartDelay relaxed{1.5, t0};
  const struct {
    TimePoint now;
    double expected;
  } cases[] = {
      {after(60), 1.5},  {after(120), 1.5},   {after(720), 2.25}, {after(1320), 3.0}, {after(5000), 3.0},
      {t0 - std::chrono::seconds(30), 1.5},  // a clock that went backwards counts as recent
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(relaxed.multiplier(c.now), c.expected);

  AdaptiveMicStartDelay afterRest = relaxed;
  afterRest.recordSuccess(after(720));  // shrinks the relaxed value, not the stored one
  // 2.25 * 0.95 is about 2.14. Shrinking the stored 1.5 would have given about 1.43 and ignored
  // the rest period.
  EXPECT_DOUBLE_EQ(afterRest.learned, 2.25 * 0.95);
}

}  // namespace
}  // namespace kestrova
