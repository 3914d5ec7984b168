// The output volume and the Bluetooth output volume guard against a sound server the
// tests start themselves. Headsets are null sinks and pipe sources that carry
// device.bus=bluetooth and an address; a profile switch is the sink reloaded under
// another name.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "notifications.h"
#include "platform/pulse/pulse_volume_hardware.h"
#include "test_support.h"

namespace kestrova::pulse {
namespace {

using testing::Notifications;
using testing::PipeFeed;
using testing::waitFor;

// A Bluetooth sink's uid is this address and not its sink name, so the headset keeps its identity
// when a profile switch replaces the sink.
constexpr auto kAddress = "00:1B:66:AA:BB:CC";
// Carries the same address as the sink, which marks the microphone and the output as one headset.
constexpr auto kMicrophoneProperties = "device.bus=bluetooth api.bluez5.address=00:1B:66:AA:BB:CC";
// Raw channel volumes: the server's normal volume is 65536.
constexpr std::uint32_t k30 = 19661;
constexpr std::uint32_t k50 = 32768;
constexpr std::uint32_t k60 = 39322;
constexpr std::uint32_t k130 = 85197;

std::vector<std::uint32_t> stereo(std::uint32_t volume) { return {volume, volume}; }

TEST(PulseVolumeHardware, ReadsWritesAndChecksTheDefaultOutput) {
  KESTROVA_START_SOUND_SERVER(server, {"load-module module-null-sink sink_name=speakers"});
  const auto module = server->addBluetoothSink("headset_a2dp", kAddress);
  server->pactl({"set-default-sink", "headset_a2dp"});
  server->setSinkVolume("headset_a2dp", stereo(k30));
  PulseVolumeHardware hardware(Connection::make(server->address()));

  const auto output = hardware.defaultOutput();
  ASSERT_TRUE(output);
  // The id is the sink's index at present and the uid is the headset's address. A sink without an
  // address, such as "speakers" below, has its name as uid.
  EXPECT_EQ(*output, (ProtectedAudioOutput{*server->sinkIndex("headset_a2dp"), kAddress}));
  EXPECT_TRUE(hardware.defaultOutputIsBluetooth());
  EXPECT_FALSE(hardware.bluetoothInputAndOutput()) << "the default input is no headset";
  EXPECT_TRUE(hardware.canWrite(*output));

  auto reading = hardware.attenuation(*output);
  ASSERT_TRUE(reading);
  EXPECT_NEAR(reading->scalar, 0.30f, 0.0001f);
  ASSERT_TRUE(reading->decibels);
  // PulseAudio's volume scale is cubic, so the decibels are 60 * log10(0.30) = 60 * -0.5229 =
  // -31.37.
  EXPECT_NEAR(*reading->decibels, -31.37f, 0.01f);  // as pactl prints it
  // The way back from decibels must land on the scalar it came from; NaN has no scalar and gives
  // an empty result.
  EXPECT_NEAR(*hardware.scalar(*reading->decibels, *output), 0.30f, 0.0001f);
  EXPECT_FALSE(hardware.scalar(std::nanf(""), *output));

  // A boost reads as 1 and carries the exact volume, which a write puts back.
  server->setSinkVolume("headset_a2dp", stereo(k130));
  reading = hardware.attenuation(*output);
  // 85197 / 65536 is about 1.3, but the scalar is capped at 1, so it alone could not bring the
  // boost back.
  EXPECT_EQ(reading->scalar, 1.0f);
  EXPECT_EQ(reading->channelVolumes, stereo(k130));
  // Moves the volume away first, so the next write has something to restore. There the channel
  // volumes win over the scalar: 1.0 alone would mean 65536, not 85197.
  EXPECT_TRUE(hardware.write(0.5f, *output));
  EXPECT_EQ(server->sinkVolume("headset_a2dp"), stereo(k50));
  EXPECT_TRUE(hardware.write(1.0f, *output, reading->channelVolumes));
  EXPECT_EQ(server->sinkVolume("headset_a2dp"), stereo(k130));

  // Just outside the range at either end, and the two values that aren't finite numbers.
  for (float refused : {1.0001f, -0.1f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
    EXPECT_FALSE(hardware.write(refused, *output)) << refused;
  }
  // Negative zero equals zero, so it lies within the range and mutes the sink, unlike -0.1.
  EXPECT_TRUE(hardware.write(-0.0f, *output));
  EXPECT_EQ(server->sinkVolume("headset_a2dp"), stereo(0));

  // Another default output: never written.
  server->pactl({"set-default-sink", "speakers"});
  // The headset still exists here; write refuses because it is no longer the default output. Its
  // volume stays at the 0 written before.
  EXPECT_FALSE(hardware.write(0.5f, *output));
  EXPECT_EQ(server->sinkVolume("headset_a2dp"), stereo(0));
  EXPECT_EQ(hardware.defaultOutput()->uid, "speakers");
  EXPECT_FALSE(hardware.defaultOutputIsBluetooth());

  // A profile switch: the headset's sink is replaced by another under a new name. The old
  // output names a device that is gone; the new one has the same uid.
  server->unloadModule(module);
  server->addBluetoothSink("headset_hfp", kAddress, 16000, 1);
  server->pactl({"set-default-sink", "headset_hfp"});
  // With the old id gone, reads come back empty, checks and writes give false, and observe throws,
  // though a sink with the same uid is the default by now.
  EXPECT_FALSE(hardware.attenuation(*output));
  EXPECT_FALSE(hardware.canWrite(*output));
  EXPECT_FALSE(hardware.scalar(-10.0f, *output));
  EXPECT_FALSE(hardware.write(0.5f, *output));
  EXPECT_THROW(hardware.observe(*output, std::make_shared<SerialQueue>("kestrova.test.observe"), [](bool) {}),
               PulseVolumeHardware::ObservationError);
  const auto replaced = hardware.defaultOutput();
  EXPECT_EQ(replaced->uid, kAddress);
  // The same uid with a new id: whoever holds an output across a profile switch has to fetch it
  // again.
  EXPECT_NE(replaced->id, output->id);

  // A headset microphone as the default input.
  PipeFeed feed;
  server->addPipeSource("headset_mic", "Headset Microphone", 16000, 1, feed,
                        kMicrophoneProperties);
  server->pactl({"set-default-source", "headset_mic"});
  // True only now that both defaults belong to a headset; the output alone was not enough earlier.
  EXPECT_TRUE(hardware.bluetoothInputAndOutput());
}

TEST(PulseVolumeObservation, TellsRouteChangesFromVolumeChangesOnItsQueue) {
  KESTROVA_START_SOUND_SERVER(server, {"load-module module-null-sink sink_name=speakers"});
  const auto module = server->addBluetoothSink("headset_a2dp", kAddress);
  server->pactl({"set-default-sink", "headset_a2dp"});
  PulseVolumeHardware hardware(Connection::make(server->address()));
  const auto output = *hardware.defaultOutput();
  auto queue = std::make_shared<SerialQueue>("kestrova.test.observe");

  // Made first, so its checks would run before the others'; cancelled before anything changes.
  Notifications cancelledNotes(queue);
  // Its counter must still be zero at the end, after one volume change and three route changes.
  auto cancelled = hardware.observe(output, queue, [&](bool) { cancelledNotes.note(); });
  Notifications routes(queue);
  Notifications volumes(queue);
  // The flag is true for a route change and false for a volume change; separate counters keep a
  // mix-up from cancelling out.
  auto observation = hardware.observe(output, queue, [&](bool route) { route ? routes.note() : volumes.note(); });
  cancelled->cancel();
  // Cancelling twice must be harmless.
  cancelled->cancel();

  server->setSinkVolume("headset_a2dp", stereo(k60));
  ASSERT_TRUE(volumes.reach(1));
  EXPECT_EQ(routes.count(), 0);
  // Each step waits for its own route notification before the next begins: the default moves away,
  // the sink vanishes, and a sink with the same address appears.
  server->pactl({"set-default-sink", "speakers"});
  ASSERT_TRUE(routes.reach(1));
  server->unloadModule(module);
  ASSERT_TRUE(routes.reach(2));
  server->addBluetoothSink("headset_hfp", kAddress, 16000, 1);
  ASSERT_TRUE(routes.reach(3)) << "the same device appearing again";
  // Lets calls already queued finish, so that the exact counts below include them.
  queue->sync([] {});
  // Still one: none of the three route changes may also be told as a volume change.
  EXPECT_EQ(volumes.count(), 1);
  EXPECT_EQ(cancelledNotes.count(), 0);
  EXPECT_TRUE(routes.allOnQueue());
  EXPECT_TRUE(volumes.allOnQueue());
}

// A headset as default input and output, its output at `volume`, and a coordinator over it.
struct Headset {
  // Refers to the test's own harness, so the server has to be declared before the Headset in each
  // test.
  std::optional<testing::PulseHarness>& server;
  PipeFeed feed;
  // The coordinator gets a pointer to this, so it is declared first and destroyed last.
  SupportTelemetry telemetry;
  std::shared_ptr<BluetoothOutputVolumeCoordinator> coordinator;
  // Kept so that a test can unload the sink and imitate a profile switch.
  std::uint32_t sinkModule;

  Headset(std::optional<testing::PulseHarness>& server, std::uint32_t volume) : server(server) {
    sinkModule = server->addBluetoothSink("headset_a2dp", kAddress);
    server->addPipeSource("headset_mic", "Headset Microphone", 16000, 1, feed,
                          kMicrophoneProperties);
    server->pactl({"set-default-sink", "headset_a2dp"});
    server->pactl({"set-default-source", "headset_mic"});
    // The volume is set before the coordinator exists, so a guard begun later starts from a known
    // level.
    server->setSinkVolume("headset_a2dp", stereo(volume));
    coordinator = BluetoothOutputVolumeCoordinator::make(
        std::make_shared<PulseVolumeHardware>(Connection::make(server->address())), {}, nullptr, &telemetry);
  }
  bool volumeBecomes(const std::string& sink, std::uint32_t volume) {
    // Polled, because the volume is put back in answer to server events and not within the test's
    // own call.
    return waitFor([&] { return server->sinkVolume(sink) == stereo(volume); });
  }
  bool confirmed() {
    // The session has to be over before the report is read. The line is found by its position, the
    // twelfth, so a line added above it in the report breaks this check. The count must be exactly
    // one.
    return waitFor([&] { return !coordinator->session(); }) &&
           testing::linesOf(telemetry.report())[11] == "Confirmed output restorations: 1";
  }
};

TEST(BluetoothOutputVolumeGuard, AVolumeRaisedDuringCaptureComesBack) {
  KESTROVA_START_SOUND_SERVER(server);
  Headset headset(server, k30);
  auto guard = headset.coordinator->begin(std::nullopt);
  ASSERT_TRUE(guard);
  guard->checkpoint();
  guard->live();
  // Plays the part of something else raising the volume from 30 to 60 percent. It has to fall back
  // while the capture is still live, before any stop.
  server->setSinkVolume("headset_a2dp", stereo(k60));
  EXPECT_TRUE(headset.volumeBecomes("headset_a2dp", k30));
  guard->willStop();
  guard->stop();
  EXPECT_TRUE(headset.confirmed());
}

TEST(BluetoothOutputVolumeGuard, ABoostedVolumeLoweredDuringCaptureIsBoostedAfterTheStop) {
  KESTROVA_START_SOUND_SERVER(server);
  Headset headset(server, k130);
  auto guard = headset.coordinator->begin(true);
  ASSERT_TRUE(guard);
  guard->live();
  // Lowered this time, from 130 to 50 percent, and the result is checked only after the stop.
  // Getting 85197 back shows that the exact channel volumes are restored, not a scalar capped at
  // 1.
  server->setSinkVolume("headset_a2dp", stereo(k50));
  guard->willStop();
  guard->stop();
  EXPECT_TRUE(headset.volumeBecomes("headset_a2dp", k130));
  EXPECT_TRUE(headset.confirmed());
}

TEST(BluetoothOutputVolumeGuard, TheHeadsetUnderANewProfileIsProtectedToo) {
  KESTROVA_START_SOUND_SERVER(server);
  Headset headset(server, k30);
  auto guard = headset.coordinator->begin(std::nullopt);
  ASSERT_TRUE(guard);
  guard->live();
  // The guarded sink disappears in the middle of the capture. Its replacement shares only the
  // address, so the guard has to recognise the headset by uid and carry the 30 percent over to it.
  server->unloadModule(headset.sinkModule);
  server->addBluetoothSink("headset_hfp", kAddress);
  server->setSinkVolume("headset_hfp", stereo(k60));
  server->pactl({"set-default-sink", "headset_hfp"});
  EXPECT_TRUE(headset.volumeBecomes("headset_hfp", k30));
  // Dropping the guard without willStop or stop must end the session as well, with the restoration
  // confirmed.
  guard.reset();
  EXPECT_TRUE(headset.confirmed());
}

}  // namespace
}  // namespace kestrova::pulse
