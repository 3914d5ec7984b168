/*
 * Fills the microphone picker and runs the timed input test. start launches a detached thread that
 * drives the capture, and that thread posts each level to accept and its end to finished, both on
 * the main thread. task_ marks a test as running from start until finished, so stop only requests
 * the end. The generation gate separates live levels from late ones, and the setters tell
 * observers of changes.
 */
#include "kit/settings/microphone_test_model.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

float microphoneTestLevel(float rms) {
  // NaN would come through both the max and the min unchanged, hence the test ahead of them. For
  // other values an RMS of 0.05 fills 0.4 of the meter, and 0.125 or more fills it.
  if (std::isnan(rms)) return 0.0f;
  return std::min(std::max(8.0f * rms, 0.0f), 1.0f);
}

MicrophonePicker MicrophonePicker::of(const std::vector<AudioInputDevice>& devices,
                                      const std::optional<std::string>& stored) {
  MicrophonePicker picker;
  picker.entries.push_back({std::string(microphone_test::kSystemDefault), ""});
  bool listed = false;
  for (const AudioInputDevice& device : devices) {
    picker.entries.push_back({device.name, device.uid});
    listed = listed || (stored && device.uid == *stored);
  }
  // Added before the search below, so a stored uid finds an entry even when its device is gone.
  // With devices A and B and a stored C, the entries are default, A, B, C and `selected` is 3.
  if (stored && !listed) picker.entries.push_back({std::string(microphone_test::kUnavailable), *stored});
  const std::string selection = stored.value_or("");
  for (std::size_t i = 0; i < picker.entries.size(); ++i) {
    if (picker.entries[i].tag == selection) {
      picker.selected = i;
      break;
    }
  }
  return picker;
}

std::optional<std::string> storedInputDevice(std::string_view tag) {
  if (tag.empty()) return std::nullopt;
  return std::string(tag);
}

Binding<std::string> microphoneSelection(SettingsModel& settings) {
  SettingsModel* model = &settings;
  return {[model] { return model->config().speechToText.inputDeviceUID.value_or(""); },
          [model](const std::string& tag) {
            model->update([stored = storedInputDevice(tag)](Configuration& c) { c.speechToText.inputDeviceUID = stored; });
          }};
}

MicrophoneTestButton microphoneTestButton(bool testing, const SettingsModel& settings) {
  // Checked first, so a running test can be stopped even if the grant or the capture has gone
  // since.
  if (testing) return {microphone_test::kStopTest, true};
  return {microphone_test::kTest,
          settings.microphoneTestCapture != nullptr && settings.isGranted(Permission::microphone)};
}

bool showsMicrophonePermissionHint(const SettingsModel& settings) {
  return !settings.isGranted(Permission::microphone);
}

std::shared_ptr<MicrophoneTestModel> MicrophoneTestModel::make(Dependencies dependencies) {
  // The constructor is private, which rules out make_shared. The model must live in a shared_ptr
  // because refresh and start take weak_from_this().
  return std::shared_ptr<MicrophoneTestModel>(new MicrophoneTestModel(std::move(dependencies)));
}

MicrophoneTestModel::MicrophoneTestModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.clock) deps_.clock = systemClock();
}

void MicrophoneTestModel::refresh() {
  std::weak_ptr<MicrophoneTestModel> weak = weak_from_this();
  // The thread gets its own copies of the executor and the lister, so it needs nothing from the
  // model while it blocks.
  BackgroundTask lister("mic-inputs", [weak, main = deps_.main, list = deps_.listDevices](std::stop_token) {
    std::vector<AudioInputDevice> devices = list ? list() : std::vector<AudioInputDevice>{};
    main->post([weak, devices = std::move(devices)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      self->devices_ = std::move(devices);
      self->observers_.notify(Property::devices);
    });
  });
  lister.detach();
}

void MicrophoneTestModel::start(std::shared_ptr<AudioCapturing> capture, std::optional<std::string> uid) {
  if (task_ || !capture) return;
  // Levels carry this token; stop and finished invalidate it, so a value still queued then is
  // ignored by accept.
  const std::uint64_t token = generation_.begin();
  receivedBuffer_ = false;
  setTesting(true);
  setStatus(microphone_test::kStarting);

  std::weak_ptr<MicrophoneTestModel> weak = weak_from_this();
  const std::shared_ptr<MainExecutor> main = deps_.main;
  const std::shared_ptr<Clock> clock = deps_.clock;
  task_.emplace("mic-test", [weak, main, clock, capture, token, uid](std::stop_token stop) {
    const auto finish = [&](bool started) {
      main->post([weak, started] {
        if (auto self = weak.lock()) self->finished(started);
      });
    };
    // A stop that came before the thread got going leaves the capture untouched.
    if (stop.stop_requested()) {
      finish(false);
      return;
    }
    // Every value travels to the main thread on its own, where a stale generation drops it.
    capture->setMeterHandler([weak, main, token](float rms) {
      main->post([weak, token, rms] {
        if (auto self = weak.lock()) self->accept(token, rms);
      });
    });
    // The five seconds count from the start request, so a slow device start shortens the
    // live part instead of stretching the test.
    const TimePoint began = clock->now();
    if (!capture->start(uid)) {
      capture->setMeterHandler({});
      finish(false);
      return;
    }
    // A device that takes 2 s to start leaves 3 s of live level. The stop token lets stop() cut
    // the wait short, and the cleanup below is then the same as after a full run.
    sleepUntil(*clock, saturatingDeadline(began, kTestDuration), stop);
    capture->cancel();
    capture->setMeterHandler({});
    finish(true);
  });
  // The model's end must not wait for the capture: the task finishes on its own.
  task_->detach();
}

void MicrophoneTestModel::stop() {
  if (!task_) return;
  // Invalidated before the status changes, so a queued level cannot put the live text back over
  // the stopping one. task_ stays set until finished runs, and until then start does nothing.
  generation_.invalidate();
  task_->cancel();
  setStatus(microphone_test::kStopping);
}

void MicrophoneTestModel::pressTestButton(const SettingsModel& settings) {
  if (task_) {
    stop();
    return;
  }
  if (!settings.microphoneTestCapture) return;
  start(settings.microphoneTestCapture, settings.config().speechToText.inputDeviceUID);
}

void MicrophoneTestModel::accept(std::uint64_t generation, float rms) {
  if (!generation_.accepts(generation)) return;
  receivedBuffer_ = true;
  setLevel(microphoneTestLevel(rms));
  setStatus(microphone_test::kLive);
}

void MicrophoneTestModel::finished(bool started) {
  // A test that ran its full time never went through stop, so its token is still valid here. task_
  // is cleared before the setters notify, so observers already find no test running.
  generation_.invalidate();
  task_.reset();
  setTesting(false);
  setLevel(0);
  // Success takes both a started device and at least one accepted level; a device that starts but
  // delivers no buffer ends with the no-input text.
  setStatus(started && receivedBuffer_ ? microphone_test::kFinished : microphone_test::kNoInput);
}

// Equal values return early, so the repeated live status of each buffer notifies once. The value
// is stored before notify, letting observers read the new one; setLevel and setTesting follow the
// same order.
void MicrophoneTestModel::setStatus(std::string_view status) {
  if (status_ == status) return;
  status_ = std::string(status);
  observers_.notify(Property::status);
}

void MicrophoneTestModel::setLevel(float level) {
  if (level_ == level) return;
  level_ = level;
  observers_.notify(Property::level);
}

void MicrophoneTestModel::setTesting(bool testing) {
  if (testing_ == testing) return;
  testing_ = testing;
  observers_.notify(Property::testing);
}

}  // namespace kestrova
