#pragma once
// The microphone block of the Dictation pane without a toolkit: the input devices to
// choose from and a five-second input test that shows the live level and keeps nothing.
//
// The test talks to its capture in exactly this order: setMeterHandler with the test's
// callback, start(inputDeviceUID), cancel() only when the start succeeded, and
// setMeterHandler with none. It never asks for samples or a clip, so no audio is
// produced. With the lease capture of owner `diagnostic` a test cannot start while
// dictation or voice search holds the microphone, and leaves them undisturbed.
//
// One model per microphone view, owned by it through a shared_ptr. Every member is main
// thread only. The test body and the device listing run on threads of their own that
// hold the model weakly: a model that is gone is no longer reached, yet a running test
// still cancels its capture once its five seconds end.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/settings/settings_model.h"
#include "kit/stt/audio_capturing.h"
#include "kit/stt/audio_input_device.h"
#include "kit/support/clock.h"
#include "kit/support/generation_gate.h"
#include "kit/support/main_executor.h"
#include "kit/support/property_observers.h"
#include "kit/support/task.h"

namespace kestrova {

namespace microphone_test {
inline constexpr std::string_view kPickerLabel = "Microphone";
inline constexpr std::string_view kSystemDefault = "System Default";
inline constexpr std::string_view kUnavailable = "Selected microphone unavailable";
inline constexpr std::string_view kRefresh = "Refresh inputs";
inline constexpr std::string_view kTest = "Test microphone";
inline constexpr std::string_view kStopTest = "Stop input test";
inline constexpr std::string_view kLevelAccessibleName = "Microphone input level";
inline constexpr std::string_view kPermissionHint =
    "Grant Microphone permission in the Permissions section below to test input.";
inline constexpr std::string_view kIdle = "Test your input without transcribing or saving audio.";
inline constexpr std::string_view kStarting = "Starting microphone\u2026";
inline constexpr std::string_view kLive = "Input is live \u00b7 speak to test the level";
inline constexpr std::string_view kStopping = "Stopping input test\u2026";
inline constexpr std::string_view kFinished = "Input test finished. Audio discarded.";
inline constexpr std::string_view kNoInput =
    "No usable input. Check permissions, device selection, and whether another workflow is recording.";
inline constexpr int kLevelBarWidth = 100;
}  // namespace microphone_test

// The meter's fill for one buffer's RMS: min(max(8 x value, 0), 1) in float; NaN gives 0.
float microphoneTestLevel(float rms);

// The picker: "System Default" (tag empty), each listed device by name (tag its uid), and
// "Selected microphone unavailable" (tag the stored uid) when a stored device is not
// listed, so the stored choice stays selected.
struct MicrophonePicker {
  struct Entry {
    std::string title;
    std::string tag;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  std::size_t selected = 0;

  static MicrophonePicker of(const std::vector<AudioInputDevice>& devices, const std::optional<std::string>& stored);
  bool operator==(const MicrophonePicker&) const = default;
};
// What a picked tag stores: the empty tag (the system default) stores absent.
std::optional<std::string> storedInputDevice(std::string_view tag);
// The picker's selection: the stored device's uid, or the empty text for the default;
// writing stores through the funnel, the empty text as absent.
Binding<std::string> microphoneSelection(SettingsModel& settings);

// The test button: "Stop input test" (enabled) while testing; otherwise "Test microphone",
// enabled with a capture and the microphone grant.
struct MicrophoneTestButton {
  std::string_view title;
  bool enabled = false;
  bool operator==(const MicrophoneTestButton&) const = default;
};
MicrophoneTestButton microphoneTestButton(bool testing, const SettingsModel& settings);
// The grant hint shows while the microphone is not granted.
bool showsMicrophonePermissionHint(const SettingsModel& settings);

class MicrophoneTestModel : public std::enable_shared_from_this<MicrophoneTestModel> {
 public:
  static constexpr Duration kTestDuration = std::chrono::seconds(5);

  enum class Property { devices, status, level, testing };
  using Observation = PropertyObservers<Property>::Observation;

  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    // The continuous clock the test's five seconds run on; the system clock when null.
    std::shared_ptr<Clock> clock;
    // Lists the input devices; blocking, called off the main thread. Lists none when empty.
    SettingsModel::InputDeviceLister listDevices;
  };

  static std::shared_ptr<MicrophoneTestModel> make(Dependencies dependencies);
  MicrophoneTestModel(const MicrophoneTestModel&) = delete;
  MicrophoneTestModel& operator=(const MicrophoneTestModel&) = delete;

  const std::vector<AudioInputDevice>& devices() const { return devices_; }
  const std::string& status() const { return status_; }
  float level() const { return level_; }
  bool testing() const { return testing_; }

  // Lists the devices off the main thread and publishes them; the refresh that finishes
  // last wins.
  void refresh();
  // Starts one test from the device `uid` (none: the default input); nothing while a
  // test runs.
  void start(std::shared_ptr<AudioCapturing> capture, std::optional<std::string> uid);
  // Ends the running test early: its level values are dropped from now on, and the test
  // ends through the capture's cancel. Nothing without a test.
  void stop();
  // The test button: stops a running test, else starts one with the settings model's
  // capture and stored device (nothing without a capture).
  void pressTestButton(const SettingsModel& settings);

  [[nodiscard]] Observation observe(Property property, std::function<void()> changed) {
    return observers_.observe(property, std::move(changed));
  }

 private:
  explicit MicrophoneTestModel(Dependencies dependencies);
  void finished(bool started);
  void accept(std::uint64_t generation, float rms);
  void setStatus(std::string_view status);
  void setLevel(float level);
  void setTesting(bool testing);

  Dependencies deps_;
  std::vector<AudioInputDevice> devices_;
  std::string status_{microphone_test::kIdle};
  float level_ = 0;
  bool testing_ = false;
  std::optional<BackgroundTask> task_;
  LatestGenerationGate generation_;
  bool receivedBuffer_ = false;
  PropertyObservers<Property> observers_;
};

}  // namespace kestrova
