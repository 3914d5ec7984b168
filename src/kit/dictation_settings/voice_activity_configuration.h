#pragma once
// Two small dictation settings: voice activity detection (auto-stop on silence, clip
// length caps) and when to add the Bluetooth playback-protection delay before the
// microphone opens. Both are nested in SpeechToTextConfiguration under "vad" and
// "bluetoothAudioDelay".
#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/raw_value.h"

namespace kestrova {

struct VADConfig {
  bool enabled = true;
  double silenceTimeout = 0.6;        // seconds, 0.2...4
  double maxDuration = 10;            // seconds, 2...30 (a spoken query)
  double dictationMaxDuration = 300;  // seconds, 30...1800 (tap-to-start dictation)
  double onsetRMS = 0.008;            // 0.001...0.3
  double minSpeech = 0.2;             // seconds, 0...maxDuration
  double speechSensitivity = 3.0;     // 1.5...8
  double silenceSensitivity = 1.6;    // 1.1...(speechSensitivity - 0.2)

  static const VADConfig& default_();

  // Every field clamped to its range, in field order (NaN takes the lower bound); after
  // it every number is finite.
  VADConfig validated() const;
  bool isValid() const { return validated() == *this; }

  bool operator==(const VADConfig&) const = default;
};

// Every field under its name; a NaN or an infinity throws NonFiniteNumberError. Decoding:
// absent or null keys, and values of the wrong type, take their defaults, each on its own.
// No clamping.
void to_json(nlohmann::json& j, const VADConfig& value);
void from_json(const nlohmann::json& j, VADConfig& value);

struct BluetoothAudioDelayConfiguration {
  // Which input/output route counts as one Bluetooth headset.
  enum class RouteMatch { anyBluetoothInputAndOutput, sameDeviceWhenIdentifiable, sameDeviceRequired };
  // How playing audio is detected.
  enum class ActivityDetection { processStream, meteredAudio, meteredAudioWithProcessFallback, disabled };

  static constexpr std::array<RouteMatch, 3> allRouteMatches = {
      RouteMatch::anyBluetoothInputAndOutput, RouteMatch::sameDeviceWhenIdentifiable,
      RouteMatch::sameDeviceRequired};
  static constexpr std::array<ActivityDetection, 4> allActivityDetections = {
      ActivityDetection::processStream, ActivityDetection::meteredAudio,
      ActivityDetection::meteredAudioWithProcessFallback, ActivityDetection::disabled};

  RouteMatch routeMatch = RouteMatch::anyBluetoothInputAndOutput;
  ActivityDetection activityDetection = ActivityDetection::processStream;
  double meteredActiveWindow = 0.35;  // seconds, 0.05...2
  double meteredRMSFloor = 0.0005;    // 0.000001...0.5

  static const BluetoothAudioDelayConfiguration& default_();

  // The two numbers clamped (NaN takes the lower bound); the choices unchanged.
  BluetoothAudioDelayConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  bool operator==(const BluetoothAudioDelayConfiguration&) const = default;
};

std::string_view rawValue(BluetoothAudioDelayConfiguration::RouteMatch value);
std::string_view displayName(BluetoothAudioDelayConfiguration::RouteMatch value);
std::string_view helpText(BluetoothAudioDelayConfiguration::RouteMatch value);
template <>
std::optional<BluetoothAudioDelayConfiguration::RouteMatch>
fromRawValue<BluetoothAudioDelayConfiguration::RouteMatch>(std::string_view text);

std::string_view rawValue(BluetoothAudioDelayConfiguration::ActivityDetection value);
std::string_view displayName(BluetoothAudioDelayConfiguration::ActivityDetection value);
std::string_view helpText(BluetoothAudioDelayConfiguration::ActivityDetection value);
// Whether the system-audio meter has to run for this choice.
bool usesMeter(BluetoothAudioDelayConfiguration::ActivityDetection value);
template <>
std::optional<BluetoothAudioDelayConfiguration::ActivityDetection>
fromRawValue<BluetoothAudioDelayConfiguration::ActivityDetection>(std::string_view text);

// Every field under its name; a NaN or an infinity throws NonFiniteNumberError. Decoding:
// an absent, null or unknown route match or activity detection takes the first case; a
// number that is absent, null or not a number takes its default. No clamping.
void to_json(nlohmann::json& j, const BluetoothAudioDelayConfiguration& value);
void from_json(const nlohmann::json& j, BluetoothAudioDelayConfiguration& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::VADConfig> {
  std::size_t operator()(const kestrova::VADConfig& c) const noexcept;
};

template <>
struct std::hash<kestrova::BluetoothAudioDelayConfiguration> {
  std::size_t operator()(const kestrova::BluetoothAudioDelayConfiguration& c) const noexcept;
};
