/*
 * Converts the stored delay settings to and from what the numeric fields show, and builds the help
 * texts and diagnostics rows. The bindings pass values through the same conversions when reading
 * and writing, so an out-of-range stored value is shown corrected but stays as stored until the
 * field is written.
 */
#include "kit/settings/bluetooth_delay_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova {

using Delay = BluetoothAudioDelayConfiguration;

long long meteredActiveWindowMilliseconds(double seconds) {
  const double milliseconds = std::round(seconds * 1000);
  // NaN fails every comparison below and would reach the integer cast, which is undefined for it.
  if (std::isnan(milliseconds)) return bluetooth_delay::kMinimumActiveWindowMilliseconds;
  // The largest `long long` rounds up to 2^63 as a double, so `>=` catches each value the cast
  // could not hold, infinity included.
  if (milliseconds >= static_cast<double>(std::numeric_limits<long long>::max())) {
    return std::numeric_limits<long long>::max();
  }
  // Also takes in negative values and minus infinity: 0.03 s gives 30 and shows 50, while 0.25 s
  // gives 250 and passes.
  if (milliseconds <= static_cast<double>(bluetooth_delay::kMinimumActiveWindowMilliseconds)) {
    return bluetooth_delay::kMinimumActiveWindowMilliseconds;
  }
  return static_cast<long long>(milliseconds);
}

double meteredActiveWindowSeconds(long long milliseconds) {
  // The minimum is applied before dividing: 30 becomes 50 and stores 0.05, while 1500 stores 1.5.
  return static_cast<double>(std::max(milliseconds, bluetooth_delay::kMinimumActiveWindowMilliseconds)) / 1000.0;
}

double clampedMeteredRMSFloor(double value) {
  // Tested first because `std::clamp` does not bring NaN into range; infinities it handles, so
  // plus infinity gives 0.5.
  if (std::isnan(value)) return bluetooth_delay::kMinimumRMSFloor;
  return std::clamp(value, bluetooth_delay::kMinimumRMSFloor, bluetooth_delay::kMaximumRMSFloor);
}

namespace {

template <class Enum, std::size_t N>
BluetoothDelayOptionHelp optionHelp(const std::array<Enum, N>& cases, Enum selected) {
  BluetoothDelayOptionHelp help;
  help.selectedHelp = std::string(helpText(selected));
  // The selected option is listed here too, so its help appears twice in `lines`.
  for (const Enum value : cases) help.options.push_back({std::string(displayName(value)), std::string(helpText(value))});
  return help;
}

}  // namespace

BluetoothDelayOptionHelp BluetoothDelayOptionHelp::of(Delay::RouteMatch selected) {
  return optionHelp(Delay::allRouteMatches, selected);
}

BluetoothDelayOptionHelp BluetoothDelayOptionHelp::of(Delay::ActivityDetection selected) {
  return optionHelp(Delay::allActivityDetections, selected);
}

std::vector<std::string> BluetoothDelayOptionHelp::lines() const {
  std::vector<std::string> out{selectedHelp};
  for (const Option& option : options) out.push_back(option.name + ": " + option.help);
  return out;
}

bool meterRowsEnabled(const BluetoothAudioDelayConfiguration& configuration) {
  return usesMeter(configuration.activityDetection);
}

std::array<BluetoothDiagnosticsRow, 8> bluetoothDiagnosticsRows(const BluetoothAudioDelayDiagnostics& d) {
  using Tone = BluetoothDiagnosticsRow::Tone;
  const auto tone = [](bool warning) { return warning ? Tone::warning : Tone::secondary; };
  // A missing meter result counts as silence and keeps the row in the secondary tone.
  const bool meterHears = d.audioState.meteredOutputAudioIsActive.value_or(false);
  return {{
      {"Decision", d.decisionText(), tone(d.protectsNow), false},
      {"Route", d.routeText(), Tone::secondary, false},
      {"Input", d.inputText(), Tone::secondary, true},
      {"Output", d.outputText(), Tone::secondary, true},
      {"Process stream", d.processStreamText(), tone(d.audioState.outputAudioIsActive), false},
      {"Meter", d.meteredActivityText(), tone(meterHears), true},
      {"Last meter sample", d.lastMeterSampleText(), Tone::secondary, false},
      {"Last audible sample", d.lastAudibleMeterSampleText(), Tone::secondary, false},
  }};
}

BluetoothDelayBindings bluetoothDelayBindings(SettingsModel& settings) {
  // The closures copy this pointer, so the settings model must outlive the bindings.
  SettingsModel* model = &settings;
  return {
      {[model] { return meteredActiveWindowMilliseconds(model->config().speechToText.bluetoothAudioDelay.meteredActiveWindow); },
       [model](const long long& milliseconds) {
         const double seconds = meteredActiveWindowSeconds(milliseconds);
         model->update([seconds](Configuration& c) { c.speechToText.bluetoothAudioDelay.meteredActiveWindow = seconds; });
       }},
      {[model] { return clampedMeteredRMSFloor(model->config().speechToText.bluetoothAudioDelay.meteredRMSFloor); },
       [model](const double& value) {
         const double floor = clampedMeteredRMSFloor(value);
         model->update([floor](Configuration& c) { c.speechToText.bluetoothAudioDelay.meteredRMSFloor = floor; });
       }},
  };
}

}  // namespace kestrova
