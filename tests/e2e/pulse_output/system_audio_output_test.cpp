// The default output route and the system-audio meter against a sound server the tests
// start themselves: a null sink and source that call themselves a Bluetooth headset with
// one address, playback streams of the tests' own that run, cork, play a tone or silence.
#include <gtest/gtest.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kit/stt/system_audio_activity_meter.h"
#include "platform/pulse/server_calls.h"
#include "platform/pulse/pulse_system_audio_output_monitor.h"
#include "platform/pulse/system_audio_stream.h"
#include "pulse_harness.h"
#include "x_harness.h"

namespace kestrova::pulse {
namespace {

using testing::PulseHarness;
using testing::waitFor;
using Detection = BluetoothAudioDelayConfiguration::ActivityDetection;

// Checks what the output monitor and the activity meter report by changing a running sound
// server's defaults and streams and then asking them. The start macros bring up that server or
// skip the test, and Playback adds sound to a named sink. The monitor is queried directly, so its
// answers are compared at once, after the stream or the default has changed. The meter gets its
// samples from a recording stream in the background, so its tests call apply, wait until it has
// settled, and then poll for the expected level. One test uses a socket that does not answer in
// place of a server.
constexpr auto kAddress = "AA:BB:CC:DD:EE:01";

// GTEST_SKIP returns from the enclosing function, so this works only directly in a test body or
// another void function. The macro declares the harness in the caller's scope, where it lives
// until the test ends, and it leaves off the last semicolon so that the caller writes it.
#define START_SOUND_SERVER(harness, ...)                               \
  auto harness = PulseHarness::start(__VA_ARGS__);                     \
  if (!harness) GTEST_SKIP() << ::kestrova::testing::PulseServer::skipReason()

// A headset (sink and microphone with one address), a desk microphone and speakers; the
// headset is the default output, its microphone (fed through `feed`) the default input.
std::optional<PulseHarness> startHeadset(testing::PipeFeed& feed) {
  // The speakers and the desk microphone are loaded at startup, so a non-default sink and source
  // exist for the tests to switch to.
  auto server = PulseHarness::start(
      {"load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers",
       "load-module module-null-source source_name=desk_mic description=Desk"});
  if (!server) return server;
  server->addBluetoothSink("headset", kAddress);
  server->addPipeSource("headset_mic", "Headset Microphone", 16000, 1, feed,
                        std::string("device.bus=bluetooth api.bluez5.address=") + kAddress);
  // Both defaults are set by name once their devices exist, so the route does not depend on which
  // device the server would pick by itself.
  server->pactl({"set-default-sink", "headset"});
  server->pactl({"set-default-source", "headset_mic"});
  return server;
}

// The feed is declared before the server because the headset microphone is built on it. Locals are
// destroyed in reverse order, so the server goes first and the feed outlives it.
#define START_HEADSET(server)              \
  testing::PipeFeed feed;                  \
  auto server = startHeadset(feed);        \
  if (!server) GTEST_SKIP() << ::kestrova::testing::PulseServer::skipReason()

// A playback stream of the test's own: float32 stereo at 48 kHz, a 440 Hz tone at half
// scale or silence, corked or running.
class Playback {
 public:
  Playback(std::shared_ptr<Connection> connection, const std::string& sink) : connection_(std::move(connection)) {
    // Connecting is asynchronous: the state callback only signals the loop, and the wait then
    // checks the state again. loop_ is set before the callback is registered because the callback
    // reads it. Once the constructor returns, the stream is ready, so a test can ask about
    // activity without polling.
    connection_->run([&](Connection::Call& call) {
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
      stream_ = pa_stream_new(call.context(), "test playback", &spec, nullptr);
      loop_ = call.mainloop();
      pa_stream_set_state_callback(stream_, [](pa_stream*, void* user) {
        pa_threaded_mainloop_signal(static_cast<Playback*>(user)->loop_, 0);
      }, this);
      pa_stream_set_write_callback(stream_, &Playback::write, this);
      pa_stream_connect_playback(stream_, sink.c_str(), nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
      call.waitUntil([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; });
    });
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) throw std::runtime_error("no playback stream");
  }
  ~Playback() {
    // The callbacks are cleared before the disconnect, which itself changes the stream's state and
    // would otherwise call back into an object being destroyed. The unref gives up the reference
    // that pa_stream_new returned.
    connection_->withLock([&] {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    });
  }

  void playTone(bool tone) { tone_ = tone; }
  // Waits for the server's acknowledgement, so the monitor can be asked right after the call.
  // PulseAudio takes a plain function pointer, which rules out a capturing lambda; the loop and
  // the flag therefore travel through the user pointer in Wake, which lives on this call's stack.
  void cork(bool corked) {
    connection_->run([&](Connection::Call& call) {
      bool done = false;
      struct Wake {
        pa_threaded_mainloop* loop;
        bool* done;
      } wake{loop_, &done};
      call.wait(pa_stream_cork(stream_, corked ? 1 : 0,
                               [](pa_stream*, int, void* user) {
                                 auto* wake = static_cast<Wake*>(user);
                                 *wake->done = true;
                                 pa_threaded_mainloop_signal(wake->loop, 0);
                               },
                               &wake),
                [&] { return done; });
    });
  }

 private:
  // Fills as many bytes as the server asks for, two equal floats a frame: 3840 bytes are 960
  // floats, or 480 frames, or 10 ms at 48 kHz. Silence is written as zeros, so the stream keeps
  // running, unlike a corked one. The phase carries over between calls, which keeps the sine
  // unbroken across buffers.
  static void write(pa_stream* stream, std::size_t bytes, void* user) {
    auto* self = static_cast<Playback*>(user);
    std::vector<float> samples(bytes / sizeof(float));
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
      const float value = self->tone_ ? 0.5f * static_cast<float>(std::sin(self->phase_)) : 0.0f;
      self->phase_ += 2 * M_PI * 440 / 48000;
      samples[i] = samples[i + 1] = value;
    }
    // With no free callback PulseAudio copies the data, so the vector may go out of scope right
    // after the call.
    pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }

  std::shared_ptr<Connection> connection_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_stream* stream_ = nullptr;
  // Atomic because the test thread sets it while the write callback reads it on the loop's thread.
  // phase_ needs no such care, as only the callback touches it.
  std::atomic<bool> tone_ = true;
  double phase_ = 0;
};

TEST(PulseSystemAudioOutputMonitor, DescribesTheDefaultRouteAndWhetherItPlays) {
  START_HEADSET(server);
  auto connection = Connection::make(server->address());
  PulseSystemAudioOutputMonitor monitor(connection);

  // The metered value has three states, and none must stay distinct from false. Nothing plays yet,
  // so outputAudioIsActive stays false even when the metered value is true: the two are reported
  // independently.
  for (const std::optional<bool> metered : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
    const auto state = monitor.audioState(metered);
    EXPECT_EQ(state.meteredOutputAudioIsActive, metered) << "passes through";
    EXPECT_TRUE(state.defaultInputIsBluetooth);
    EXPECT_TRUE(state.defaultOutputIsBluetooth);
    EXPECT_FALSE(state.outputAudioIsActive);
    EXPECT_EQ(state.defaultInputDeviceUID, "headset_mic");
    EXPECT_EQ(state.defaultInputModelUID, kAddress);
    EXPECT_EQ(state.defaultInputDeviceName, "Headset Microphone");
    EXPECT_EQ(state.defaultOutputDeviceUID, "headset");
    EXPECT_EQ(state.defaultOutputModelUID, kAddress);
    EXPECT_EQ(state.defaultOutputDeviceName, "Kestrova Headset");
  }
  EXPECT_TRUE(monitor.isDefaultOutputBluetooth());

  Playback playback(connection, "headset");
  EXPECT_TRUE(monitor.isOutputActive());
  EXPECT_TRUE(monitor.audioState(std::nullopt).outputAudioIsActive);
  playback.cork(true);
  EXPECT_FALSE(monitor.isOutputActive()) << "a corked stream plays nothing";
  Playback elsewhere(connection, "speakers");
  EXPECT_FALSE(monitor.isOutputActive()) << "playing on another sink is not playing on the default one";
  playback.cork(false);
  EXPECT_TRUE(monitor.isOutputActive());

  // Speakers are no headset.
  server->pactl({"set-default-sink", "speakers"});
  // The first stream still runs on the headset here, so this answer follows the default sink and
  // not the sink in use.
  EXPECT_FALSE(monitor.isDefaultOutputBluetooth());
  const auto speakers = monitor.audioState(std::nullopt);
  EXPECT_FALSE(speakers.defaultOutputIsBluetooth);
  EXPECT_EQ(speakers.defaultOutputDeviceUID, "speakers");
  EXPECT_EQ(speakers.defaultOutputModelUID, std::nullopt);
  EXPECT_EQ(speakers.defaultOutputDeviceName, "Speakers");

  // A monitor as the default source is no input at all.
  server->pactl({"set-default-source", "speakers.monitor"});
  const auto noInput = monitor.audioState(std::nullopt);
  EXPECT_FALSE(noInput.defaultInputIsBluetooth);
  EXPECT_EQ(noInput.defaultInputDeviceUID, std::nullopt);
  EXPECT_EQ(noInput.defaultInputDeviceName, std::nullopt);
  EXPECT_EQ(noInput.defaultOutputDeviceUID, "speakers");
}

TEST(PulseSystemAudioOutputMonitor, SelectingAnInputReplacesOnlyTheInputSide) {
  START_HEADSET(server);
  PulseSystemAudioOutputMonitor monitor(Connection::make(server->address()));
  const auto route = monitor.audioState(true);

  // A source that is not there and a sink's monitor give the same result: the requested uid is
  // kept, while the model and name are none and Bluetooth is false.
  const struct {
    const char* uid;
    bool bluetooth;
    std::optional<std::string> model, name;
  } cases[] = {
      {"desk_mic", false, std::nullopt, "Desk"},
      {"headset_mic", true, kAddress, "Headset Microphone"},
      {"unplugged_mic", false, std::nullopt, std::nullopt},
      {"speakers.monitor", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    const auto state = monitor.selectingInput(c.uid, route);
    EXPECT_EQ(state.defaultInputIsBluetooth, c.bluetooth);
    EXPECT_EQ(state.defaultInputDeviceUID, c.uid);
    EXPECT_EQ(state.defaultInputModelUID, c.model);
    EXPECT_EQ(state.defaultInputDeviceName, c.name);
    EXPECT_EQ(state.defaultOutputDeviceUID, route.defaultOutputDeviceUID);
    EXPECT_EQ(state.defaultOutputIsBluetooth, route.defaultOutputIsBluetooth);
    // The route was taken with a metered value of true, which must survive the replacement of the
    // input.
    EXPECT_EQ(state.meteredOutputAudioIsActive, true);
  }
}

TEST(PulseSystemAudioOutputMonitor, AServerThatDoesNotAnswerGivesFalseAndNone) {
  testing::StalledSocket stalled;
  PulseSystemAudioOutputMonitor monitor(Connection::make(stalled.address(), std::chrono::milliseconds(200)));
  const auto state = monitor.audioState(false);
  EXPECT_FALSE(state.defaultOutputIsBluetooth);
  EXPECT_FALSE(state.outputAudioIsActive);
  EXPECT_EQ(state.defaultOutputDeviceUID, std::nullopt);
  EXPECT_EQ(state.meteredOutputAudioIsActive, false);
  EXPECT_FALSE(monitor.isOutputActive());
  EXPECT_FALSE(monitor.isDefaultOutputBluetooth());
  // The selected uid comes from the caller, so it is kept even when the server tells nothing about
  // the device.
  EXPECT_EQ(monitor.selectingInput("mic", state).defaultInputDeviceUID, "mic");
}

// The callback holds its own reference to the connection, so the meter can open another stream
// later, after a stop or a failure, even if the caller has let go of the connection.
std::shared_ptr<SystemAudioActivityMeter> meterOn(const std::shared_ptr<Connection>& connection) {
  return SystemAudioActivityMeter::make(
      [connection](SystemAudioActivityMeter::SampleHandler onSample, SystemAudioActivityMeter::StopHandler onStop) {
        return SystemAudioStream::start(connection, std::move(onSample), std::move(onStop));
      },
      systemClock());
}

BluetoothAudioDelayConfiguration metered() {
  BluetoothAudioDelayConfiguration c;
  c.activityDetection = Detection::meteredAudio;
  // The floor lies far below the test tone's RMS of about 0.354 and above the zero of written
  // silence, so the two fall clearly on either side.
  c.meteredRMSFloor = 0.01;
  return c;
}

TEST(SystemAudioMeterOnPulse, HearsAToneThenSilenceAndFollowsANewDefaultSink) {
  START_HEADSET(server);
  server->pactl({"set-default-sink", "speakers"});
  auto connection = Connection::make(server->address());
  auto meter = meterOn(connection);
  // The result is optional: none means the meter cannot tell, and it equals neither true nor
  // false. Comparing with false therefore waits for measured silence and is not met by a meter
  // without samples.
  const auto audible = [&] { return meter->isOutputRecentlyAudible(systemClock()->now()); };

  meter->apply(metered());
  meter->waitUntilSettled();
  ASSERT_TRUE(meter->snapshot().running) << meter->snapshot().lastErrorDescription.value_or("");
  EXPECT_TRUE(waitFor([&] { return audible() == false; })) << "the idle sink's monitor delivers silence";

  {
    // The inner scope ends this stream before the default changes, so sound heard later can come
    // only from the headset.
    Playback speakers(connection, "speakers");
    EXPECT_TRUE(waitFor([&] { return audible() == true; }));
    // A half-scale sine: an RMS of 0.5 / sqrt(2) once whole fragments of it arrive.
    EXPECT_TRUE(waitFor([&] { return std::abs(meter->snapshot().lastRMS.value_or(0) - 0.3536) < 0.02; }))
        << meter->snapshot().lastRMS.value_or(-1);
    // The stream goes on running with zeros, so the meter has to judge the level and not whether a
    // stream exists.
    speakers.playTone(false);
    EXPECT_TRUE(waitFor([&] { return audible() == false; }));
  }

  // The headset becomes the default output: the meter hears it, not the speakers.
  server->pactl({"set-default-sink", "headset"});
  Playback headset(connection, "headset");
  EXPECT_TRUE(waitFor([&] { return audible() == true; })) << "the meter moved to the new default's monitor";
  EXPECT_TRUE(meter->snapshot().running) << "a route change is no stop";
  const auto outputs = server->sourceOutputs();
  // Exactly one recording stream means the move to the new sink left no second one behind on the
  // speakers' monitor.
  ASSERT_EQ(outputs.size(), 1u);
  std::istringstream fields(outputs[0]);
  std::uint32_t output = 0, source = 0;
  // The first two fields of a listed line are the stream's index and the index of the source it
  // records from.
  fields >> output >> source;
  EXPECT_EQ(source, server->sourceIndex("headset.monitor")) << outputs[0];
  meter->apply(BluetoothAudioDelayConfiguration{});
  meter->waitUntilSettled();
  EXPECT_TRUE(server->sourceOutputs().empty()) << "turned off, the stream is gone";
}

TEST(SystemAudioMeterOnPulse, AStreamTheServerKillsLeavesTheMeterUnavailable) {
  START_HEADSET(server);
  auto meter = meterOn(Connection::make(server->address()));
  meter->apply(metered());
  meter->waitUntilSettled();
  ASSERT_TRUE(meter->snapshot().running);
  const auto outputs = server->sourceOutputs();
  ASSERT_EQ(outputs.size(), 1u);
  std::istringstream fields(outputs[0]);
  std::string index;
  fields >> index;

  // What "pactl kill-source-output" would send; this pactl has no such command.
  bool killed = false;
  Connection::make(server->address())->run([&](Connection::Call& call) {
    killed = succeeds(call, [&](pa_context* context, pa_context_success_cb_t callback, void* user) {
      return pa_context_kill_source_output(context, static_cast<std::uint32_t>(std::stoul(index)), callback, user);
    });
  });
  ASSERT_TRUE(killed) << outputs[0];
  // The kill reaches the meter asynchronously. Settling alone could return before the news
  // arrives, so the error is awaited first.
  ASSERT_TRUE(waitFor([&] { return meter->snapshot().lastErrorDescription.has_value(); }));
  meter->waitUntilSettled();
  const auto snapshot = meter->snapshot();
  EXPECT_TRUE(snapshot.wantsRunning);
  EXPECT_FALSE(snapshot.running);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the message free.
  EXPECT_EQ(snapshot.lastErrorDescription->rfind("the sound server ended the system-audio stream", 0), 0u)
      << *snapshot.lastErrorDescription;
  // None, not false: a meter without a stream must not pass for silence.
  EXPECT_EQ(meter->isOutputRecentlyAudible(systemClock()->now()), std::nullopt);
  EXPECT_TRUE(server->sourceOutputs().empty()) << "no retry by itself";

  meter->apply(metered());
  meter->waitUntilSettled();
  EXPECT_TRUE(meter->snapshot().running) << "the next apply starts again";
}

TEST(SystemAudioMeterOnPulse, WithoutAnyOutputTheMeterIsUnavailableWithWhy) {
  // No modules are requested here, unlike in startHeadset, so the test loads no sink whose monitor
  // could be recorded.
  START_SOUND_SERVER(server);
  auto meter = meterOn(Connection::make(server->address()));
  meter->apply(metered());
  meter->waitUntilSettled();
  EXPECT_EQ(meter->snapshot().lastErrorDescription, SystemAudioStream::StreamError::noOutput().what());
}

}  // namespace
}  // namespace kestrova::pulse
