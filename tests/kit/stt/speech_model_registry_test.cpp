#include "kit/stt/speech_model_registry.h"

#include <gtest/gtest.h>

#include "kit/stt/mic_start_delay_policy.h"

namespace kestrova {
namespace {

TEST(SpeechModelResourceRegistry, FencesOnlyKeysNobodyHolds) {
  SpeechModelResourceRegistry registry;
  ASSERT_TRUE(registry.acquire("parakeet"));
  EXPECT_EQ(registry.beginDeletion("parakeet"), std::nullopt);  // held by an engine

  const auto token = registry.beginDeletion("whisper");
  ASSERT_TRUE(token);
  EXPECT_EQ(registry.beginDeletion("whisper"), std::nullopt);  // already fenced
  EXPECT_FALSE(registry.acquire("whisper"));                   // no load while fenced

  registry.endDeletion("whisper", UUID::random());  // a foreign token lifts nothing
  EXPECT_TRUE(registry.isFenced("whisper"));
  registry.endDeletion("whisper", *token);
  EXPECT_FALSE(registry.isFenced("whisper"));
  EXPECT_TRUE(registry.acquire("whisper"));

  registry.release("parakeet");
  EXPECT_TRUE(registry.beginDeletion("parakeet"));
}

TEST(MicStartDelayPolicy, ProtectsOnlyABluetoothRouteThatIsPlaying) {
  using Route = BluetoothAudioDelayConfiguration::RouteMatch;
  using Activity = BluetoothAudioDelayConfiguration::ActivityDetection;
  MicStartDelayPolicy::AudioState headset;
  headset.defaultInputIsBluetooth = true;
  headset.defaultOutputIsBluetooth = true;
  headset.outputAudioIsActive = true;
  headset.inputModelUID = "AA:BB";
  headset.outputModelUID = "AA:BB";
  auto otherDevice = headset;
  otherDevice.outputModelUID = "CC:DD";
  auto unidentified = headset;
  unidentified.inputModelUID.reset();
  auto silentMeter = headset;
  silentMeter.meteredOutputAudioIsActive = false;
  auto wiredInput = headset;
  wiredInput.defaultInputIsBluetooth = false;

  const struct {
    MicStartDelayPolicy::AudioState state;
    Route route;
    Activity activity;
    bool protects;
  } cases[] = {
      {headset, Route::anyBluetoothInputAndOutput, Activity::processStream, true},
      {headset, Route::sameDeviceRequired, Activity::processStream, true},
      {headset, Route::anyBluetoothInputAndOutput, Activity::disabled, false},
      {wiredInput, Route::anyBluetoothInputAndOutput, Activity::processStream, false},
      {otherDevice, Route::sameDeviceWhenIdentifiable, Activity::processStream, false},
      {otherDevice, Route::anyBluetoothInputAndOutput, Activity::processStream, true},
      {unidentified, Route::sameDeviceWhenIdentifiable, Activity::processStream, true},
      {unidentified, Route::sameDeviceRequired, Activity::processStream, false},
      {headset, Route::anyBluetoothInputAndOutput, Activity::meteredAudio, false},  // no metered answer
      {silentMeter, Route::anyBluetoothInputAndOutput, Activity::meteredAudioWithProcessFallback, false},
      {headset, Route::anyBluetoothInputAndOutput, Activity::meteredAudioWithProcessFallback, true},
  };
  for (const auto& c : cases) {
    BluetoothAudioDelayConfiguration settings;
    settings.routeMatch = c.route;
    settings.activityDetection = c.activity;
    EXPECT_EQ(c.state.needsBluetoothAudioProtection(settings), c.protects)
        << rawValue(c.route) << " " << rawValue(c.activity);
  }
}

}  // namespace
}  // namespace kestrova
