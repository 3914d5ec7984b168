// The Dictation pane's sections that talk to the running system: the Bluetooth delay
// settings and diagnostics, dictation practice, the microphone picker and input test, and
// the speech readiness check. Background threads report through a manual run loop; time
// moves only on the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/settings/bluetooth_delay_settings.h"
#include "kit/settings/dictation_practice.h"
#include "kit/settings/microphone_test_model.h"
#include "kit/settings/speech_readiness_check.h"
#include "kit/stt/exclusive_audio_capture_coordinator.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "settings_funnel.h"
#include "test_support.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Delay = BluetoothAudioDelayConfiguration;
using Backend = SpeechToTextConfiguration::Backend;
using Tone = BluetoothDiagnosticsRow::Tone;
using testing::settle;

// The constructor points the preset library at the JSON file in the source tree, so the tests
// don't depend on an installed catalog. It is a type of its own so that it can serve as a base
// class and run before another base is built.
struct TestCatalog {
  TestCatalog() {
    TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR
                                                   "/tests/kit/review/data/TranscriptRewritePresets.json");
  }
};
// Bases are constructed from left to right, so the catalog path is set before FunnelledSettings
// and its model exist. Swapping the two bases would build the settings first, with the library not
// yet pointed at the test file.
struct Funnel : private TestCatalog, testing::FunnelledSettings {};

// ---- Bluetooth audio delay ----

TEST(BluetoothDelaySection, TheActiveWindowShowsMillisecondsOfAtLeastFiftyAndValidationBoundsWhatIsTyped) {
  // Stored values are seconds and shown values are whole milliseconds. 0.0504 is 50.4 ms and shows
  // as 50, while 0.0005 and 0.0125 fall below the minimum and are raised to 50. NaN also shows as
  // 50, so a broken stored number never reaches the integer conversion unguarded.
  const struct {
    double stored;
    long long shown;
  } shown[] = {{0.35, 350}, {0.0504, 50}, {0.0005, 50}, {2.0, 2000}, {0.0125, 50}, {std::nan(""), 50}};
  for (const auto& c : shown) EXPECT_EQ(meteredActiveWindowMilliseconds(c.stored), c.shown) << c.stored;

  // Typed milliseconds pass through the binding into the stored configuration as seconds. 20 and
  // -7 are raised to 0.05 s, 5000 is cut to 2.0 s, and 120 is inside the range and becomes 0.12 s
  // unchanged.
  const struct {
    long long typed;
    double stored;
    long long shownAfter;
  } typed[] = {{20, 0.05, 50}, {-7, 0.05, 50}, {5000, 2.0, 2000}, {120, 0.12, 120}};
  for (const auto& c : typed) {
    Funnel f;
    BluetoothDelayBindings bindings = bluetoothDelayBindings(f.model);
    bindings.meteredActiveWindowMilliseconds.set(c.typed);
    EXPECT_DOUBLE_EQ(f.stored.speechToText.bluetoothAudioDelay.meteredActiveWindow, c.stored) << c.typed;
    // Reading back through the same binding must give the bounded value, not the typed one: after
    // 5000 the field shows 2000.
    EXPECT_EQ(bindings.meteredActiveWindowMilliseconds.get(), c.shownAfter) << c.typed;
  }
}

TEST(BluetoothDelaySection, TheRMSFloorIsKeptWithinItsRangeBothWays) {
  // The floor has to stay between 0.000001 and 0.5. Zero and -1 land on the lower bound, 0.9 on
  // the upper one, and 0.0007 passes through untouched.
  const struct {
    double typed;
    double stored;
  } cases[] = {{0, 0.000001}, {0.9, 0.5}, {-1, 0.000001}, {0.0007, 0.0007}};
  for (const auto& c : cases) {
    Funnel f;
    BluetoothDelayBindings bindings = bluetoothDelayBindings(f.model);
    bindings.meteredRMSFloor.set(c.typed);
    EXPECT_DOUBLE_EQ(f.stored.speechToText.bluetoothAudioDelay.meteredRMSFloor, c.stored) << c.typed;
    // The getter is held to the same number as the store, so what the field shows and what the
    // meter is configured with cannot drift apart.
    EXPECT_DOUBLE_EQ(bindings.meteredRMSFloor.get(), c.stored) << c.typed;
  }
  // NaN compares false against both bounds, so a plain clamp would let it through. The function
  // has to treat it separately, and it gives the lower bound.
  EXPECT_DOUBLE_EQ(clampedMeteredRMSFloor(std::nan("")), 0.000001);
}

TEST(BluetoothDelaySection, HelpShowsTheSelectedOptionThenEveryOptionByItsTitle) {
  const BluetoothDelayOptionHelp metered = BluetoothDelayOptionHelp::of(Delay::ActivityDetection::meteredAudio);
  // The lines are the help of the selected option followed by one "title: help" line for each of
  // the four options, which makes five. Index 1 is therefore the first option and index 4 the
  // last.
  const std::vector<std::string> lines = metered.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], helpText(Delay::ActivityDetection::meteredAudio));
  EXPECT_EQ(lines[1], "Process stream: " + std::string(helpText(Delay::ActivityDetection::processStream)));
  EXPECT_EQ(lines[4], "Off: " + std::string(helpText(Delay::ActivityDetection::disabled)));
  // Another choice changes the first line only.
  const BluetoothDelayOptionHelp off = BluetoothDelayOptionHelp::of(Delay::ActivityDetection::disabled);
  EXPECT_EQ(off.options, metered.options);
  EXPECT_NE(off.selectedHelp, metered.selectedHelp);

  const BluetoothDelayOptionHelp route = BluetoothDelayOptionHelp::of(Delay::RouteMatch::sameDeviceRequired);
  // Index 1 is read next, so the size is asserted first; a shorter list stops the test here
  // instead of reading past the end.
  ASSERT_EQ(route.options.size(), 3u);
  EXPECT_EQ(route.options[1].name, "Same device if known");
  EXPECT_EQ(route.selectedHelp, helpText(Delay::RouteMatch::sameDeviceRequired));
}

TEST(BluetoothDelaySection, OnlyTheMeterChecksEnableTheMeterRows) {
  // The meter rows matter for the two checks that use the audio meter, including the one that
  // falls back to the process stream. With the process stream alone or with detection off, they
  // are disabled.
  const struct {
    Delay::ActivityDetection check;
    bool enabled;
  } cases[] = {{Delay::ActivityDetection::processStream, false},
               {Delay::ActivityDetection::meteredAudio, true},
               {Delay::ActivityDetection::meteredAudioWithProcessFallback, true},
               {Delay::ActivityDetection::disabled, false}};
  for (const auto& c : cases) {
    Delay configuration;
    configuration.activityDetection = c.check;
    EXPECT_EQ(meterRowsEnabled(configuration), c.enabled) << rawValue(c.check);
  }
}

TEST(BluetoothDelaySection, DiagnosticsRowsReadTheSnapshotAndWarnWhileProtecting) {
  // The unavailable snapshot stands for the time before any diagnostics exist. It still yields the
  // full set of rows with neutral texts and the secondary tone, so the pane needs no empty state.
  const auto before = bluetoothDiagnosticsRows(BluetoothAudioDelayDiagnostics::unavailable());
  // The order is part of what is checked, because the assertions below pick rows by index: 0 is
  // the decision, 1 the route, 5 the meter and 6 the last sample.
  const std::vector<std::string> labels = {"Decision", "Route",          "Input",           "Output",
                                           "Process stream", "Meter", "Last meter sample", "Last audible sample"};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(before[i].label, labels[i]);
    EXPECT_EQ(before[i].tone, Tone::secondary) << labels[i];
  }
  EXPECT_EQ(before[0].value, "Normal delay");
  EXPECT_EQ(before[1].value, "Input is not Bluetooth");
  EXPECT_EQ(before[4].value, "Inactive");
  EXPECT_EQ(before[5].value, "Off");
  EXPECT_EQ(before[6].value, "Off");
  EXPECT_EQ(before[7].value, "Off");

  // Builds the opposite case, in which the delay protects: input and output are both Bluetooth and
  // share a name, the output is active, and the meter has heard something. The decision, process
  // stream and meter rows then turn to the warning tone.
  Delay configuration;
  configuration.activityDetection = Delay::ActivityDetection::meteredAudio;
  MicStartDelayPolicy::AudioState state;
  state.defaultInputIsBluetooth = state.defaultOutputIsBluetooth = true;
  state.outputAudioIsActive = true;
  state.meteredOutputAudioIsActive = true;
  state.defaultInputDeviceName = state.defaultOutputDeviceName = "Headset";
  SystemAudioMeterSnapshot meter;
  meter.wantsRunning = meter.running = true;
  // The snapshot carries its own present moment, so ages are computed from the values given here
  // and not from a real clock. With both samples placed 250 ms before it, the age row reads "250
  // ms ago".
  const TimePoint now(1h);
  meter.lastSampleAt = meter.lastAudibleAt = now - 250ms;
  meter.lastRMS = 0.01;
  const auto playing = bluetoothDiagnosticsRows(BluetoothAudioDelayDiagnostics(configuration, state, meter, now));
  EXPECT_EQ(playing[0].value, "Protected delay");
  EXPECT_EQ(playing[0].tone, Tone::warning);
  EXPECT_EQ(playing[1].value, "Same Bluetooth endpoint");
  EXPECT_EQ(playing[2].value, "Headset (Bluetooth)");
  // Cutting a long device name in the middle keeps its beginning and the "(Bluetooth)" suffix
  // readable.
  EXPECT_TRUE(playing[2].truncatesMiddle);
  EXPECT_EQ(playing[4].tone, Tone::warning);
  // The RMS is written with five decimals, so 0.01 appears as 0.01000.
  EXPECT_EQ(playing[5].value, "Audible, RMS 0.01000");
  EXPECT_EQ(playing[5].tone, Tone::warning);
  EXPECT_EQ(playing[6].value, "250 ms ago");
}

// ---- Practice ----

TEST(DictationPractice, TheInstructionNamesEachHeldModifierJoinedByPlus) {
  // A modifier with a side bit is named with its side, so option plus rightOption gives "Right
  // Alt" and not two entries. Without a side bit just the plain name appears, as in "Ctrl +
  // Shift". The key comes last, and a hotkey may lack either the key or the modifiers.
  const struct {
    HotKey hotkey;
    std::string text;
  } cases[] = {
      {{std::nullopt, Modifier::option | Modifier::rightOption}, "Right Alt"},
      {{KeyCode{9}, Modifier::control | Modifier::shift}, "Ctrl + Shift + key V"},
      {{std::nullopt, Modifier::command | Modifier::leftCommand | Modifier::fn}, "Left Super + Hyper"},
      {{KeyCode{49}, Modifier()}, "key Space"},
  };
  for (const auto& c : cases) EXPECT_EQ(practiceHotkeyText(c.hotkey), c.text);
  EXPECT_EQ(practiceInstruction({std::nullopt, Modifier::option | Modifier::rightOption}),
            "Use Right Alt to dictate a short sentence here.");
  EXPECT_EQ(practiceStatus(""), dictation_practice::kWaiting);
  // Text made of spaces already counts as arrived. The status tests for emptiness without
  // trimming, so whatever dictation inserts ends the waiting text.
  EXPECT_EQ(practiceStatus("  "), dictation_practice::kArrived);
}

TEST(DictationPractice, StartingNeedsDictationAndBothGrantsAndOnlyDisabledDictationHints) {
  // In the second row the microphone has no entry at all and in the third accessibility is
  // explicitly false; both block starting. Neither shows the hint, which is tied to dictation
  // being switched off, as in the first row.
  const struct {
    bool enabled;
    std::map<Permission, bool> granted;
    bool canStart;
    bool hint;
  } cases[] = {
      {false, {{Permission::microphone, true}, {Permission::accessibility, true}}, false, true},
      {true, {{Permission::accessibility, true}}, false, false},
      {true, {{Permission::microphone, true}, {Permission::accessibility, false}}, false, false},
      {true, {{Permission::microphone, true}, {Permission::accessibility, true}}, true, false},
  };
  for (const auto& c : cases) {
    Funnel f;
    f.outside([&](Configuration& config) { config.speechToText.enabled = c.enabled; });
    f.model.setGranted(c.granted);
    EXPECT_EQ(canStartPractice(f.model), c.canStart);
    EXPECT_EQ(showsPracticeHint(f.model), c.hint);
  }
}

TEST(DictationPractice, EachEndCancelsOnceAndOnlyTheOwnerOrTheWindowEndsIt) {
  Funnel f;
  int cancels = 0;
  // The counter stands in for the real cancelling work, so every path that ends a practice can be
  // checked for how often it triggers that work.
  f.model.onCancelPractice = [&] { ++cancels; };

  DictationPracticeOwnership view;
  view.start(f.model);
  EXPECT_TRUE(f.model.practiceActive());
  view.finish(f.model);
  // The second finish finds nothing left to end. Without that, a view that finishes and then
  // disappears would cancel twice.
  view.finish(f.model);
  EXPECT_FALSE(f.model.practiceActive());
  EXPECT_EQ(cancels, 1);

  // The window closes first; the view's disappearance afterwards adds nothing.
  view.start(f.model);
  // Passing no owner ends whichever practice is running, which is how the window closes one it did
  // not start. The view still believes it owns the practice, so its own finish has to be harmless
  // afterwards.
  f.model.finishPractice(std::nullopt);
  view.finish(f.model);
  EXPECT_EQ(cancels, 2);

  // A practice opened elsewhere shows as active here, but this view cannot end it.
  DictationPracticeOwnership elsewhere;
  elsewhere.start(f.model);
  // The running practice belongs to the other ownership object, so this finish leaves it active
  // and the count stays at 2. Ending it through its owner brings the count to 3.
  view.finish(f.model);
  EXPECT_TRUE(f.model.practiceActive());
  EXPECT_EQ(cancels, 2);
  elsewhere.finish(f.model);
  EXPECT_FALSE(f.model.practiceActive());
  EXPECT_EQ(cancels, 3);
}

// ---- Microphone ----

TEST(MicrophoneTest, TheLevelIsEightTimesTheRMSWithinZeroToOne) {
  const float inf = std::numeric_limits<float>::infinity();
  // The level is the RMS times eight, limited to 0 through 1: 0.05 gives 0.4, 0.125 gives exactly
  // 1, and 0.5 would give 4 and is cut. Negative values and negative infinity become 0, and so
  // does NaN, which a meter bar could not draw.
  const struct {
    float rms;
    float level;
  } cases[] = {{0.05f, 0.4f}, {0.125f, 1}, {0.5f, 1}, {0, 0}, {-0.3f, 0}, {1e30f, 1}, {inf, 1}, {-inf, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(microphoneTestLevel(c.rms), c.level) << c.rms;
}

TEST(MicrophoneTest, ThePickerKeepsAStoredDeviceThatIsNotListedSelected) {
  const std::vector<AudioInputDevice> devices = {{"usb", "USB Mic", 3}, {"hs", "Headset", 7}};
  // The system default is entry 0 and the devices follow in listing order, so "hs" is at index 2.
  // "gone" matches no device, so an extra entry is appended at index 3 and selected. That keeps
  // the stored choice visible instead of silently switching to the default.
  const struct {
    std::optional<std::string> stored;
    std::vector<std::string> titles;
    std::size_t selected;
  } cases[] = {
      {std::nullopt, {"System Default", "USB Mic", "Headset"}, 0},
      {"hs", {"System Default", "USB Mic", "Headset"}, 2},
      {"gone", {"System Default", "USB Mic", "Headset", "Selected microphone unavailable"}, 3},
  };
  for (const auto& c : cases) {
    const MicrophonePicker picker = MicrophonePicker::of(devices, c.stored);
    std::vector<std::string> titles;
    for (const auto& entry : picker.entries) titles.push_back(entry.title);
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(picker.selected, c.selected);
    // The selected entry has to carry the stored identifier as its tag, including for the appended
    // entry; otherwise showing the picker could write back a different device.
    EXPECT_EQ(picker.entries[picker.selected].tag, c.stored.value_or(""));
  }
  // Before the first listing the stored device shows as unavailable.
  EXPECT_EQ(MicrophonePicker::of({}, "hs").entries.back().title, "Selected microphone unavailable");

  Funnel f;
  Binding<std::string> selection = microphoneSelection(f.model);
  selection.set("usb");
  EXPECT_EQ(f.stored.speechToText.inputDeviceUID, "usb");
  // The default entry's tag is turned into an absent identifier on the way in and back into the
  // tag on the way out.
  selection.set("");
  EXPECT_EQ(f.stored.speechToText.inputDeviceUID, std::nullopt);
  EXPECT_EQ(selection.get(), "");
}

// A capture that records its calls and calls the meter from a thread of its own.
class FakeCapture final : public AudioCapturing {
 public:
  // Read in start without the lock, so a test sets it before it hands the capture to a model.
  bool startResult = true;

  bool start() override { return start(std::nullopt); }
  bool start(const std::optional<std::string>& uid) override {
    record("start " + uid.value_or("default"));
    return startResult;
  }
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token) override {
    record("stopAndFinalize");
    return std::nullopt;
  }
  void cancel() override { record("cancel"); }
  void setMeterHandler(LevelHandler handler) override {
    // The call is recorded before the handler is moved away, since a moved-from function no longer
    // tells whether one was given. It also has to come before the lock below: record takes the
    // same non-recursive mutex, and calling it with the lock held would deadlock.
    record(handler ? "meter" : "meter none");
    std::lock_guard lock(mutex_);
    meter_ = std::move(handler);
  }
  // Sample and level handlers are noted but not kept, so emit drives the meter alone. Should the
  // model install one of them, the exact call lists in the tests would show it.
  void setSampleHandler(SampleHandler) override { record("samples"); }
  void setLevelHandler(LevelHandler) override { record("level"); }

  // Delivers one buffer's RMS from another thread, as a recorder does.
  void emit(float rms) {
    // The thread is joined before emit returns, so the handler has finished by then and the
    // captured values outlive it. What the handler posted to the run loop may still be waiting
    // there.
    std::thread([this, rms] {
      LevelHandler meter;
      {
        std::lock_guard lock(mutex_);
        // The handler is copied under the lock and called after it is released. A handler that
        // called back into this capture would otherwise block on the mutex, and a concurrent
        // setMeterHandler could replace it during the call.
        meter = meter_;
      }
      if (meter) meter(rms);
    }).join();
  }
  std::vector<std::string> calls() const {
    // Returns a copy, so callers can search or compare the list while another thread goes on
    // recording.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool called(const std::string& call) const {
    const auto list = calls();
    return std::find(list.begin(), list.end(), call) != list.end();
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Guards the call list and the meter handler, both of which are reached from more than one
  // thread. It is mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  LevelHandler meter_;
};

// Members are initialised in the order written, so the loop and the capture exist before the model
// that is built from the loop. The device lister holds a pointer to this rig, which therefore must
// not be copied or moved while its model lives.
struct MicrophoneRig {
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
  std::vector<AudioInputDevice> listed;
  // The lister reads the list at the time of the call, so a test may fill it after construction
  // and before a refresh.
  std::shared_ptr<MicrophoneTestModel> model = MicrophoneTestModel::make(
      {loop, loop->sharedClock(), [this] { return listed; }});

  // Waits for the recorded call itself and not for an amount of time, because the model may reach
  // the capture from a background thread. A call recorded by an earlier run satisfies it at once.
  bool waitForCall(const std::string& call) { return settle(*loop, [&] { return capture->called(call); }); }
  bool waitUntilIdle() { return settle(*loop, [&] { return !model->testing(); }); }
};

TEST(MicrophoneTest, ATestShowsTheLiveLevelForFiveSecondsThenDiscardsTheCapture) {
  MicrophoneRig rig;
  rig.model->start(rig.capture, "usb");
  // The model counts as testing as soon as start returns, before the capture has confirmed
  // anything. That is what lets a second press be ignored.
  EXPECT_TRUE(rig.model->testing());
  EXPECT_EQ(rig.model->status(), microphone_test::kStarting);
  // The meter handler is installed before the capture is started, so once this call is seen, the
  // buffer emitted next has a handler to go to.
  ASSERT_TRUE(rig.waitForCall("start usb"));

  rig.capture->emit(0.05f);
  ASSERT_TRUE(settle(*rig.loop, [&] { return rig.model->level() > 0; }));
  EXPECT_FLOAT_EQ(rig.model->level(), 0.4f);
  EXPECT_EQ(rig.model->status(), microphone_test::kLive);

  // 4.9 seconds in, the test has to be still live: an RMS of 0.2 would give 1.6 and shows as 1.
  rig.loop->clock().advance(4900ms);
  rig.capture->emit(0.2f);
  ASSERT_TRUE(settle(*rig.loop, [&] { return rig.model->level() == 1.0f; }));
  EXPECT_TRUE(rig.model->testing());

  // The last 100 ms complete the five seconds. The status becomes finished, not no input, because
  // buffers did arrive, and the level falls back to 0.
  rig.loop->clock().advance(100ms);
  ASSERT_TRUE(rig.waitUntilIdle());
  EXPECT_EQ(rig.model->status(), microphone_test::kFinished);
  EXPECT_EQ(rig.model->level(), 0.0f);
  // The full sequence matters. The handler goes in before start so that no early buffer is lost,
  // the capture ends through cancel so no audio is finalized, and the handler is removed last.
  EXPECT_EQ(rig.capture->calls(), (std::vector<std::string>{"meter", "start usb", "cancel", "meter none"}));
}

TEST(MicrophoneTest, AFailedStartOrASilentCaptureEndsWithTheNoInputText) {
  {
    MicrophoneRig rig;
    rig.capture->startResult = false;
    rig.model->start(rig.capture, std::nullopt);
    ASSERT_TRUE(rig.waitUntilIdle());
    EXPECT_EQ(rig.model->status(), microphone_test::kNoInput);
    // No cancel appears here: a capture that never started has nothing to discard. The handler is
    // still removed, so nothing stays attached to the capture.
    EXPECT_EQ(rig.capture->calls(), (std::vector<std::string>{"meter", "start default", "meter none"}));
  }
  {
    MicrophoneRig rig;
    rig.model->start(rig.capture, std::nullopt);
    ASSERT_TRUE(rig.waitForCall("start default"));
    // Start succeeded but no buffer was emitted. Running out the full five seconds then reports no
    // input, the same text a failed start gives.
    rig.loop->clock().advance(5s);
    ASSERT_TRUE(rig.waitUntilIdle());
    EXPECT_EQ(rig.model->status(), microphone_test::kNoInput);
  }
}

TEST(MicrophoneTest, StoppingDropsLaterValuesAndEndsThroughCancel) {
  MicrophoneRig rig;
  rig.model->start(rig.capture, std::nullopt);
  ASSERT_TRUE(rig.waitForCall("start default"));
  // A second start while the test runs does nothing.
  rig.model->start(rig.capture, "other");
  rig.capture->emit(0.1f);
  ASSERT_TRUE(settle(*rig.loop, [&] { return rig.model->level() > 0; }));

  // Stopping takes effect in two steps: the status changes at once, and the model becomes idle
  // when the capture has been ended. The buffer emitted in between would show as 0.08, but it must
  // not bring the level back.
  rig.model->stop();
  EXPECT_EQ(rig.model->status(), microphone_test::kStopping);
  rig.capture->emit(0.01f);
  ASSERT_TRUE(rig.waitUntilIdle());
  EXPECT_EQ(rig.model->status(), microphone_test::kFinished);
  EXPECT_EQ(rig.model->level(), 0.0f);
  EXPECT_FALSE(rig.capture->called("start other"));
  EXPECT_TRUE(rig.capture->called("cancel"));

  // Stopped before any buffer: no input.
  rig.model->start(rig.capture, std::nullopt);
  rig.model->stop();
  ASSERT_TRUE(rig.waitUntilIdle());
  EXPECT_EQ(rig.model->status(), microphone_test::kNoInput);
}

TEST(MicrophoneTest, AModelThatIsGoneStillHasItsCaptureCancelled) {
  MicrophoneRig rig;
  rig.model->start(rig.capture, std::nullopt);
  ASSERT_TRUE(rig.waitForCall("start default"));
  // Drops the rig's reference while the capture runs. The buffer and the timeout that follow have
  // to cope with a model that no longer exists.
  rig.model.reset();
  rig.capture->emit(0.1f);
  rig.loop->clock().advance(5s);
  // Removing the handler is the last step of ending a capture, so once it is seen, the cancel is
  // already in the list and can be checked without another wait.
  ASSERT_TRUE(rig.waitForCall("meter none"));
  EXPECT_TRUE(rig.capture->called("cancel"));
  // Runs whatever was still posted to the loop, to show that it does no harm without the model.
  rig.loop->runUntilIdle();
}

TEST(MicrophoneTest, ATestWhileDictationHoldsTheMicrophoneLeavesDictationAlone) {
  auto recorder = std::make_shared<FakeCapture>();
  // Both owners get their captures from one coordinator over a single recorder. Dictation starts
  // first and holds it, so the diagnostic start is refused and the model takes the same path as
  // for a failed start.
  auto microphone = ExclusiveAudioCaptureCoordinator::make(recorder);
  auto dictation = microphone->capture(AudioCaptureOwner::dictation);
  ASSERT_TRUE(dictation->start(std::nullopt));

  MicrophoneRig rig;
  rig.model->start(microphone->capture(AudioCaptureOwner::diagnostic), std::nullopt);
  ASSERT_TRUE(rig.waitUntilIdle());
  EXPECT_EQ(rig.model->status(), microphone_test::kNoInput);
  EXPECT_TRUE(dictation->isCapturing());
  // The refused test must not send a cancel to the shared recorder, which would end the dictation
  // that is still capturing.
  EXPECT_FALSE(recorder->called("cancel"));
}

TEST(MicrophoneTest, TheButtonNeedsACaptureAndTheGrantAndRefreshListsTheDevices) {
  Funnel f;
  // The button needs both the grant and a capture: it stays disabled with neither and with the
  // grant alone, and is enabled once both exist. The permission hint follows the grant and ignores
  // the capture.
  EXPECT_EQ(microphoneTestButton(false, f.model), (MicrophoneTestButton{microphone_test::kTest, false}));
  EXPECT_TRUE(showsMicrophonePermissionHint(f.model));
  f.model.setGranted({{Permission::microphone, true}});
  EXPECT_EQ(microphoneTestButton(false, f.model), (MicrophoneTestButton{microphone_test::kTest, false}));
  EXPECT_FALSE(showsMicrophonePermissionHint(f.model));
  f.model.microphoneTestCapture = std::make_shared<FakeCapture>();
  EXPECT_EQ(microphoneTestButton(false, f.model), (MicrophoneTestButton{microphone_test::kTest, true}));
  f.model.setGranted({});
  // While a test runs the button stays enabled even after the grant is withdrawn, so the user can
  // still stop it.
  EXPECT_EQ(microphoneTestButton(true, f.model), (MicrophoneTestButton{microphone_test::kStopTest, true}));

  MicrophoneRig rig;
  rig.listed = {{"usb", "USB Mic", 3}};
  int published = 0;
  // The observation has to be kept in a variable, since it ends when it is destroyed. Waiting for
  // one publication shows that the list arrives through the loop and not inside refresh.
  auto observation = rig.model->observe(MicrophoneTestModel::Property::devices, [&] { ++published; });
  rig.model->refresh();
  ASSERT_TRUE(settle(*rig.loop, [&] { return published == 1; }));
  EXPECT_EQ(rig.model->devices(), rig.listed);
}

// ---- Speech readiness ----

// An engine whose readiness answers at once, or waits until released.
class ReadinessEngine final : public Transcribing {
 public:
  explicit ReadinessEngine(Backend backend, bool hangs) : backend_(backend), hangs_(hangs) {}
  Backend backend() const override { return backend_; }
  bool prepare(std::stop_token) override { return false; }
  std::string transcribe(const CapturedAudio&, std::stop_token) override { return {}; }
  // The stop token is ignored, so a hanging engine behaves like one that cannot be interrupted,
  // and the check has to give up on its own.
  SpeechEngineReadiness readiness(std::stop_token) override {
    // Set before the wait, so a test can tell that the engine has been reached even when it does
    // not answer.
    asked = true;
    if (hangs_) {
      std::unique_lock lock(mutex_);
      // The condition is checked before sleeping as well as after waking, so a release that comes
      // first is not missed and a spurious wake-up does not end the wait.
      released_.wait(lock, [&] { return release_; });
    }
    // The detail names the backend, which lets a test see from the text alone which engine
    // answered.
    return {true, SpeechEngineReadiness::Assets::present, true, std::string(rawValue(backend_)) + " is ready"};
  }
  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  std::atomic<bool> asked = false;

 private:
  Backend backend_;
  bool hangs_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

// The factory and the check refer back to members of this rig. Set hangs before starting a check,
// because it is read when the factory builds the engine, and later changes do not affect an engine
// already made.
struct ReadinessRig : Funnel {
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  bool hangs = false;
  std::shared_ptr<ReadinessEngine> engine;
  std::shared_ptr<SpeechReadinessCheck> check;

  ReadinessRig() {
    model.transcriberFactory = [this](Backend backend, const APIEndpointConfig&, const std::optional<std::string>&) {
      // Keeps the latest engine reachable, so a test can see whether it was asked and can release
      // it. Another check replaces it.
      engine = std::make_shared<ReadinessEngine>(backend, hangs);
      return engine;
    };
    check = SpeechReadinessCheck::make(model, loop, loop->sharedClock(), std::string(speech_readiness::kStartingDetail));
  }
  bool waitUntilDone() { return settle(*loop, [&] { return !check->checking(); }); }
};

TEST(SpeechReadiness, ACheckShowsTheEngineOfThePressAnswer) {
  ReadinessRig rig;
  rig.outside([](Configuration& c) { c.speechToText.backend = Backend::remoteAPI; });
  EXPECT_EQ(rig.check->detail(), speech_readiness::kStartingDetail);
  ASSERT_TRUE(rig.check->canCheck());
  rig.check->check();
  // A running check blocks another one, so two answers cannot compete for the same detail text.
  EXPECT_FALSE(rig.check->canCheck());
  // An edit after the press does not change which engine is asked.
  rig.outside([](Configuration& c) { c.speechToText.backend = Backend::localAPI; });
  ASSERT_TRUE(rig.waitUntilDone());
  EXPECT_EQ(rig.check->detail(), "remoteAPI is ready");
  EXPECT_TRUE(rig.check->canCheck());

  // The next check takes the backend as it is at this press, so the edit made during the first one
  // now applies.
  rig.check->check();
  ASSERT_TRUE(rig.waitUntilDone());
  EXPECT_EQ(rig.check->detail(), "localAPI is ready");
}

TEST(SpeechReadiness, AnEngineThatNeverAnswersTimesOutAtFiveSecondsAndItsLateAnswerChangesNothing) {
  ReadinessRig rig;
  rig.hangs = true;
  rig.check->check();
  // The engine has to be inside its wait before time moves, so that the timeout is measured
  // against a question that was really asked.
  ASSERT_TRUE(settle(*rig.loop, [&] { return rig.engine && rig.engine->asked; }));
  rig.loop->clock().advance(4999ms);
  // Runs everything due at 4999 ms, so the check still being active afterwards means the limit has
  // not been reached. One more millisecond makes exactly five seconds.
  rig.loop->runUntilIdle();
  EXPECT_TRUE(rig.check->checking());
  rig.loop->clock().advance(1ms);
  ASSERT_TRUE(rig.waitUntilDone());
  EXPECT_EQ(rig.check->detail(), speech_readiness::kTimedOut);
  EXPECT_TRUE(rig.check->canCheck());

  int changes = 0;
  // Observing begins after the timeout text was set, so the counter leaves that change out and
  // would register a later overwrite.
  auto observation = rig.check->observe(SpeechReadinessCheck::Property::detail, [&] { ++changes; });
  // Also frees the thread that is blocked inside readiness, which would otherwise go on waiting.
  rig.engine->release();
  rig.loop->runUntilIdle();
  EXPECT_EQ(changes, 0);
}

TEST(SpeechReadiness, WithoutAFactoryNothingRunsAndAGoneCheckIsNotReached) {
  Funnel f;
  auto loop = std::make_shared<ManualRunLoop>();
  auto check = SpeechReadinessCheck::make(f.model, loop, loop->sharedClock(), "start");
  // The factory is looked up when the check is pressed, not when it is made: the same object
  // refuses now and works once a factory is set below.
  EXPECT_FALSE(check->canCheck());
  check->check();
  EXPECT_FALSE(check->checking());
  EXPECT_EQ(loop->pendingCount(), 0u);

  f.model.transcriberFactory = [](Backend backend, const APIEndpointConfig&, const std::optional<std::string>&) {
    return std::make_shared<NoTranscriber>(backend);
  };
  check->check();
  ASSERT_TRUE(settle(*loop, [&] { return !check->checking(); }));
  EXPECT_EQ(check->detail(), "Preparation has not been checked.");

  // The view went away while its check ran: the answer arrives and reaches nothing.
  check->check();
  check.reset();
  // The answer comes from a real thread, so the wait is bounded by real time; the manual clock
  // would never reach a limit by itself. The bound keeps a lost answer from hanging the test.
  const auto bound = std::chrono::steady_clock::now() + 10s;
  while (loop->pendingCount() == 0 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  // Exactly one task runs: the answer, which finds its check gone. The manual clock has not moved,
  // so the timeout cannot have added a second one.
  EXPECT_EQ(loop->runUntilIdle(), 1u);
}

}  // namespace
}  // namespace kestrova
