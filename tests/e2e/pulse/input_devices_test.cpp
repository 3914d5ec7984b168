// Microphones, capture routes and the record-stream driver against a sound server the
// tests start themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "notifications.h"
#include "test_support.h"
#include "platform/pulse/audio_input_device_monitor.h"
#include "platform/pulse/pulse_microphone_driver.h"
#include "platform/pulse/pulse_volume_hardware.h"

namespace kestrova::pulse {
namespace {

using testing::Notifications;
using testing::PipeFeed;
using testing::waitFor;
using InputError = AudioInputDeviceMonitoring::InputError;

// Compared whole with what resolve and the driver's constructor throw, so a changed wording in
// either fails here.
constexpr auto kUnavailable = "Selected microphone unavailable. Reconnect it or choose System Default.";

TEST(AudioInputDeviceMonitor, ListsResolvesAndTellsBluetoothMicrophones) {
  // The descriptions are picked for the sort check: compared as plain text, "Mic 10" would come
  // before "Mic 2", because '1' sorts below '2'.
  KESTROVA_START_SOUND_SERVER(server, {"load-module module-null-source source_name=usb-mic rate=44100 "
                                       "channels=1 description=\"Mic 10\"",
                                       "load-module module-null-source source_name=desk-mic description=\"Mic 2\"",
                                       "load-module module-null-sink sink_name=speakers"});
  PipeFeed feed;
  server->addPipeSource("headset-mic", "Headset", 16000, 1, feed, "device.bus=bluetooth");
  AudioInputDeviceMonitor monitor(Connection::make(server->address()));

  std::vector<std::string> uids;
  for (const auto& device : monitor.devices()) {
    uids.push_back(device.uid);
    // A device's ID is the server's own source index, the number resolve returns and isBluetooth
    // takes below.
    EXPECT_EQ(device.deviceID, server->sourceIndex(device.uid)) << device.uid;
  }
  // Sorted by description, numbers as numbers; the sink's monitor is no microphone.
  EXPECT_EQ(uids, (std::vector<std::string>{"headset-mic", "desk-mic", "usb-mic", "kestrova-test-mic"}));

  // A name gives that source's index; no name gives the index of whatever source is the default at
  // that moment.
  EXPECT_EQ(monitor.resolve("desk-mic"), server->sourceIndex("desk-mic"));
  EXPECT_EQ(monitor.resolve(std::nullopt), server->sourceIndex("kestrova-test-mic"));
  // Three ways to miss: a name the server doesn't have, a sink's monitor that exists but doesn't
  // count as a microphone, and a real name in the wrong case, which shows that matching is exact.
  for (const char* uid : {"unplugged-mic", "speakers.monitor", "DESK-MIC"}) {
    try {
      monitor.resolve(std::string(uid));
      // ADD_FAILURE records the failure and lets the loop go on, so one name that resolves by
      // mistake doesn't hide the others.
      ADD_FAILURE() << uid << " resolved";
    } catch (const InputError& error) {
      EXPECT_STREQ(error.what(), kUnavailable);
    }
  }
  EXPECT_TRUE(monitor.isBluetooth(*server->sourceIndex("headset-mic")));
  EXPECT_FALSE(monitor.isBluetooth(*server->sourceIndex("usb-mic")));
  // The headset is connected but isn't the default yet, so its presence alone must not make this
  // true.
  EXPECT_FALSE(monitor.isDefaultInputBluetooth());
  server->pactl({"set-default-source", "headset-mic"});
  // The same monitor object must see the switch made a line earlier, so an answer remembered from
  // line to line would fail here.
  EXPECT_TRUE(monitor.isDefaultInputBluetooth());
  // The name is the source's description, not the source name "usb-mic", and it is read over a
  // connection of its own.
  EXPECT_EQ(AudioInputDeviceMonitor::deviceName(*Connection::make(server->address()),
                                                *server->sourceIndex("usb-mic")),
            "Mic 10");

  // A monitor as the default source: there is no default input.
  server->pactl({"set-default-source", "speakers.monitor"});
  // With no default input the two queries differ: resolve has no device to return and throws,
  // while the Bluetooth question is simply answered with false.
  EXPECT_THROW(monitor.resolve(std::nullopt), InputError);
  EXPECT_FALSE(monitor.isDefaultInputBluetooth());
}

TEST(CaptureRouteObserver, FiresOnItsQueueWhenTheDeviceGoesAndForANewDefaultOnlyWhenFollowing) {
  KESTROVA_START_SOUND_SERVER(server);
  // The module's number is kept because unloading it later is how the test makes the device
  // vanish.
  const auto mic = server->loadModule("module-null-source", "source_name=mic-a");
  server->loadModule("module-null-source", "source_name=mic-b");
  AudioInputDeviceMonitor monitor(Connection::make(server->address()));
  // The observers below all watch this index; they differ only in the flag that says whether a new
  // default concerns them too.
  const std::uint32_t device = monitor.resolve("mic-a");
  auto queue = std::make_shared<SerialQueue>("kestrova.test.route");

  // Made first, so its checks would run before the others'; cancelled before anything changes.
  Notifications cancelledNotes(queue);
  // The callback holds its counter by reference, so each counter is declared before its observer
  // and is destroyed after it.
  auto cancelled = monitor.observeRoute(device, true, queue, [&] { cancelledNotes.note(); });
  Notifications followingNotes(queue);
  auto following = monitor.observeRoute(device, true, queue, [&] { followingNotes.note(); });
  Notifications pinnedNotes(queue);
  auto pinned = monitor.observeRoute(device, false, queue, [&] { pinnedNotes.note(); });
  cancelled->cancel();

  server->pactl({"set-default-source", "mic-b"});
  ASSERT_TRUE(followingNotes.reach(1));
  // An empty block on the serial queue returns only after the calls queued ahead of it have run,
  // so a wrong notification already queued is counted before the zero is checked.
  queue->sync([] {});
  EXPECT_EQ(pinnedNotes.count(), 0) << "a new default reached an observer that does not follow it";

  server->unloadModule(mic);
  // The following observer's second call is for the lost device, after the first for the default.
  // The pinned one gets its first call here. reach accepts more than the number asked for, so
  // repeated events don't fail the test.
  ASSERT_TRUE(followingNotes.reach(2));
  ASSERT_TRUE(pinnedNotes.reach(1));
  queue->sync([] {});
  // Checked after both kinds of change, so the cancelled observer had two chances to fire.
  EXPECT_EQ(cancelledNotes.count(), 0);
  EXPECT_TRUE(followingNotes.allOnQueue());
  EXPECT_TRUE(pinnedNotes.allOnQueue());
}

// The samples one driver received, in order.
struct Received {
  // Buffers arrive on a thread other than the test's, so the handler appends under this lock, and
  // size and contains take it while the test polls.
  std::mutex mutex;
  std::vector<float> samples;
  // Counted in frames, not samples, so that it compares directly with the driver's capacityFrames;
  // a stereo frame holds two samples.
  std::size_t largestBuffer = 0;
  std::thread::id thread;

  MicrophoneCaptureDriver::BufferHandler handler() {
    return [this](const MicrophoneBuffer& buffer) {
      std::lock_guard lock(mutex);
      samples.insert(samples.end(), buffer.samples.begin(), buffer.samples.end());
      largestBuffer = std::max(largestBuffer, buffer.frameCount);
      thread = std::this_thread::get_id();
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return samples.size();
  }
  // Whether `expected` arrived whole and in order (after whatever came before it).
  bool contains(const std::vector<float>& expected) {
    std::lock_guard lock(mutex);
    // The match is exact to the float, so a lost, repeated, rescaled or resampled sample makes it
    // fail. What the source delivered before the written samples is skipped.
    return std::search(samples.begin(), samples.end(), expected.begin(), expected.end()) != samples.end();
  }
};

// Distinct stereo frames: left rises, right falls.
std::vector<float> ramp(std::size_t frames, float start) {
  // ramp(2, 0.1f) gives 0.1, -0.1, 0.10001, -0.10001: two samples per frame. As no two frames are
  // alike and the channels have opposite signs, a dropped frame or swapped channels can't pass as
  // a match.
  std::vector<float> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    samples.push_back(start + static_cast<float>(i) * 1e-5f);
    samples.push_back(-start - static_cast<float>(i) * 1e-5f);
  }
  return samples;
}

TEST(PulseMicrophoneDriver, RecordsAChosenSourceAtItsOwnFormatAndHandsOnEverySample) {
  KESTROVA_START_SOUND_SERVER(server);
  PipeFeed feed;
  server->addPipeSource("line-in", "Line In", 48000, 2, feed);
  auto connection = Connection::make(server->address());

  PulseMicrophoneDriver first(connection, "line-in");
  // The rate and channel count are those given to addPipeSource, and the name is the source's
  // description, not "line-in". Nothing is converted at this level.
  EXPECT_EQ(first.format(), (CaptureAudioFormat{48000, 2, 32, true, "Line In"}));
  EXPECT_EQ(first.inputDeviceID(), server->sourceIndex("line-in"));
  Received one;
  first.start(one.handler());

  // Ten times the driver's buffer, written at once.
  const auto take = ramp(10 * first.capacityFrames(), 0.1f);
  // The take is 20 times capacityFrames in samples, more than one callback may carry, so it can
  // only arrive whole if the driver hands on several buffers without a gap.
  feed.write(take);
  ASSERT_TRUE(waitFor([&] { return one.contains(take); })) << "received " << one.size() << " samples";
  EXPECT_LE(one.largestBuffer, first.capacityFrames());
  EXPECT_NE(one.thread, std::this_thread::get_id());

  // A stream on a chosen microphone stays there.
  const auto streams = server->sourceOutputs();
  ASSERT_EQ(streams.size(), 1u);
  // The stream's number is the text before the first tab of its line. The server has to refuse the
  // move, which pactl reports by throwing.
  EXPECT_THROW(server->pactl({"move-source-output", streams[0].substr(0, streams[0].find('\t')), "kestrova-test-mic"}),
               std::runtime_error);

  first.stop();
  // Taken after stop and compared again once the second driver has received its 9600 samples, so a
  // late callback to the first would show as growth.
  const std::size_t afterStop = one.size();
  PulseMicrophoneDriver second(connection, "line-in");
  Received two;
  second.start(two.handler());
  const auto more = ramp(4800, 0.5f);
  feed.write(more);
  ASSERT_TRUE(waitFor([&] { return two.contains(more); }));
  EXPECT_EQ(one.size(), afterStop) << "a stopped driver called back";
  second.stop();
  // A second stop must do no harm.
  second.stop();
  EXPECT_TRUE(server->sourceOutputs().empty());
}

TEST(PulseMicrophoneDriver, AnUnknownMicrophoneOrNoDefaultInputLeavesNoStream) {
  KESTROVA_START_SOUND_SERVER(server, {"load-module module-null-sink sink_name=speakers"});
  auto connection = Connection::make(server->address());
  try {
    // The failure has to come from the constructor; start is never reached.
    PulseMicrophoneDriver driver(connection, "unplugged-mic");
    ADD_FAILURE() << "opened a microphone that is not there";
  } catch (const InputError& error) {
    EXPECT_STREQ(error.what(), kUnavailable);
  }
  server->pactl({"set-default-source", "speakers.monitor"});
  EXPECT_THROW(PulseMicrophoneDriver(connection, std::nullopt), InputError);
  // One check covers both failed constructions, since a stream left by either would still be
  // listed.
  EXPECT_TRUE(server->sourceOutputs().empty());
}

TEST(PulseMicrophoneDriver, ARestartedServerServesTheNextCapture) {
  KESTROVA_START_SOUND_SERVER(server);
  auto connection = Connection::make(server->address());
  {
    PulseMicrophoneDriver driver(connection, std::nullopt);
    Received received;
    driver.start(received.handler());
    ASSERT_TRUE(waitFor([&] { return received.size() > 0; }));
  }
  // Capturing starts before the restart, so the message about the lost connection can't slip by.
  testing::ScopedLogCapture log;
  server->server().restart();
  // The connection object is the one used before the restart, so it has to reach the new server by
  // itself.
  PulseMicrophoneDriver driver(connection, std::nullopt);
  // The loss was told once, when the connection dropped.
  const auto losses = [&] {
    const auto messages = log->messages("audio");
    return std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
      // rfind with position 0 tests for a prefix only; the rest of the message, the reason, is
      // left open.
      return m.rfind("the sound server connection was lost: ", 0) == 0;
    });
  };
  // Waits for the first message before counting, as it may come later than the driver's
  // construction.
  EXPECT_TRUE(waitFor([&] { return losses() > 0; }));
  EXPECT_EQ(losses(), 1);
  EXPECT_EQ(driver.format().deviceName, AudioInputDeviceMonitor::deviceName(*connection, *driver.inputDeviceID()));
  Received received;
  driver.start(received.handler());
  EXPECT_TRUE(waitFor([&] { return received.size() > 0; }));
}

// Two calls wait on one connection when the server goes away: the call that finds it gone
// first drops the connection and finds no server for a new one; the other, woken after,
// ends with nothing, never stopping the program on the connection dropped under it.
TEST(Connection, TwoCallsWaitingWhenTheServerGoesAwayBothEndWithNothing) {
  KESTROVA_START_SOUND_SERVER(server);
  auto connection = Connection::make(server->address(), std::chrono::milliseconds(5000));
  std::atomic<int> waiting{0};
  const auto call = [&] {
    return connection->run([&](Connection::Call& c) {
      ++waiting;
      // The condition never holds, so the wait can't end by success.
      c.waitUntil([] { return false; });
    });
  };
  // std::launch::async forces a thread for each call. A deferred call would not start before get,
  // and the count below would never reach two.
  auto first = std::async(std::launch::async, call);
  auto second = std::async(std::launch::async, call);
  // Both calls must be inside run before the server stops; otherwise one of them would meet a
  // server already gone, which is another case.
  ASSERT_TRUE(waitFor([&] { return waiting.load() >= 2; }));
  server->server().stop();
  // get also rethrows what the call threw, so an escaping exception fails the test too.
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
}

TEST(Connection, ALostOrStalledServerGivesEmptyAnswers) {
  testing::StalledSocket stalled;
  // Two failures with the same expected answers: a socket the test holds itself, and a path where
  // there is no socket.
  for (const std::string& address : {stalled.address(), std::string("unix:/nonexistent/kestrova-test/native")}) {
    SCOPED_TRACE(address);
    auto connection = Connection::make(address, std::chrono::milliseconds(300));
    AudioInputDeviceMonitor monitor(connection);
    EXPECT_TRUE(monitor.devices().empty());
    // Queries that can answer "none" do so; those that must deliver a device throw.
    EXPECT_THROW(monitor.resolve(std::nullopt), InputError);
    EXPECT_FALSE(monitor.isDefaultInputBluetooth());
    EXPECT_THROW(PulseMicrophoneDriver(connection, std::nullopt), InputError);
    PulseVolumeHardware hardware(connection);
    EXPECT_FALSE(hardware.defaultOutput());
    // 0.5 is a volume that write accepts elsewhere, so the refusal here comes from the server and
    // not from the value.
    EXPECT_FALSE(hardware.write(0.5f, {0, "speakers"}));
  }
}

}  // namespace
}  // namespace kestrova::pulse
