#pragma once
// The "Bluetooth audio delay" section of the Dictation pane without a toolkit: its fixed
// texts, the conversions between the stored settings and the two numeric fields, the
// option help under each picker, which rows the activity check enables, and the eight
// rows of the live diagnostics with their tones.
//
// Plain values and functions, any thread; the bindings belong to the settings model and
// so to the main thread.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kit/dictation_settings/voice_activity_configuration.h"
#include "kit/settings/settings_model.h"
#include "kit/stt/system_audio_output_monitor.h"

namespace kestrova {

namespace bluetooth_delay {
inline constexpr std::string_view kHeader = "Bluetooth audio delay";
inline constexpr std::string_view kFooter =
    "The extra delay protects Bluetooth playback only when opening the selected Bluetooth mic would interrupt active "
    "Bluetooth output. Process stream is the legacy low-latency signal; metered audio is stricter but depends on the "
    "optional live meter.";
inline constexpr std::string_view kRouteMatchLabel = "Route match";
inline constexpr std::string_view kActivityCheckLabel = "Activity check";
inline constexpr std::string_view kActiveWindowLabel = "Meter active window";
inline constexpr std::string_view kActiveWindowCaption =
    "How long a positive meter sample remains active for hotkey decisions. Shorter reacts faster when audio stops; "
    "longer smooths small gaps in playback.";
inline constexpr std::string_view kRMSFloorLabel = "Meter RMS floor";
inline constexpr std::string_view kRMSFloorCaption =
    "Minimum system-audio RMS level treated as audible output. Lower catches quieter audio; higher ignores very quiet "
    "or near-silent streams.";
// The RMS floor field writes exactly this many fraction digits.
inline constexpr int kRMSFloorFractionDigits = 6;
inline constexpr long long kMinimumActiveWindowMilliseconds = 50;
inline constexpr double kMinimumRMSFloor = 0.000001;
inline constexpr double kMaximumRMSFloor = 0.5;
}  // namespace bluetooth_delay

// Stored seconds to shown milliseconds: rounded, halves away from zero, never below 50;
// NaN shows 50 and a value too large for the result the largest one.
long long meteredActiveWindowMilliseconds(double seconds);
// Typed milliseconds to stored seconds; below 50 stores 0.05. No upper bound: the
// configuration's validation clamps.
double meteredActiveWindowSeconds(long long milliseconds);
// The RMS floor kept within 0.000001...0.5, both shown and stored; NaN takes the floor.
double clampedMeteredRMSFloor(double value);

// The help under a picker: the selected option's help, then every option of the
// enumeration in declaration order with its picker title.
struct BluetoothDelayOptionHelp {
  struct Option {
    std::string name;
    std::string help;
    bool operator==(const Option&) const = default;
  };
  std::string selectedHelp;
  std::vector<Option> options;

  static BluetoothDelayOptionHelp of(BluetoothAudioDelayConfiguration::RouteMatch selected);
  static BluetoothDelayOptionHelp of(BluetoothAudioDelayConfiguration::ActivityDetection selected);
  // The drawn lines: selectedHelp, then "<name>: <help>" per option.
  std::vector<std::string> lines() const;

  bool operator==(const BluetoothDelayOptionHelp&) const = default;
};

// The meter rows (the two numeric fields and their captions) apply only while the
// activity check uses the meter; otherwise they are disabled and keep their values.
bool meterRowsEnabled(const BluetoothAudioDelayConfiguration& configuration);

// One row of the diagnostics block.
struct BluetoothDiagnosticsRow {
  enum class Tone { secondary, warning };
  std::string label;
  std::string value;
  Tone tone = Tone::secondary;
  // One line, shortened in the middle when it does not fit.
  bool truncatesMiddle = false;

  bool operator==(const BluetoothDiagnosticsRow&) const = default;
};
// "Decision", "Route", "Input", "Output", "Process stream", "Meter", "Last meter sample",
// "Last audible sample", in this order. Decision, process stream and meter take the
// warning tone while the delay protects, output plays and the meter hears audio.
std::array<BluetoothDiagnosticsRow, 8> bluetoothDiagnosticsRows(const BluetoothAudioDelayDiagnostics& diagnostics);

// The section's two derived numeric values, each writing its one field through the funnel.
struct BluetoothDelayBindings {
  Binding<long long> meteredActiveWindowMilliseconds;
  Binding<double> meteredRMSFloor;
};
BluetoothDelayBindings bluetoothDelayBindings(SettingsModel& settings);

}  // namespace kestrova
