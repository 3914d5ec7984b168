/*
 * Reads, writes, clamps and hashes two settings structs, and gives their enum choices stored names
 * and on-screen texts. Decoding fills gaps with defaults but leaves numbers as stored, so a caller
 * that needs them in range calls validated() on the result. Enum choices go into JSON as their
 * rawValue names, and fromRawValue searches those same names. A new field has to be added by hand
 * to to_json, from_json and the hash, while the defaulted operator== picks it up by itself.
 */
#include "kit/dictation_settings/voice_activity_configuration.h"

#include <nlohmann/json.hpp>

#include "kit/dictation_settings/dictation_decoding.h"
#include "kit/support/json_codable.h"

namespace kestrova {

using namespace dictation_decoding;
using RouteMatch = BluetoothAudioDelayConfiguration::RouteMatch;
using ActivityDetection = BluetoothAudioDelayConfiguration::ActivityDetection;

// Built once on first use, which C++ makes thread-safe, and alive until the program exits, so
// callers may hold on to the reference.
const VADConfig& VADConfig::default_() {
  static const VADConfig value{};
  return value;
}

// The order of steps matters: minSpeech and silenceSensitivity take their upper bounds from
// `copy`, so the fields they depend on must be clamped first. With maxDuration 1 and minSpeech 5,
// maxDuration becomes 2 and minSpeech then becomes 2 as well.
VADConfig VADConfig::validated() const {
  VADConfig copy = *this;
  copy.silenceTimeout = clampedToRange(silenceTimeout, 0.2, 4);
  copy.maxDuration = clampedToRange(maxDuration, 2, 30);
  copy.dictationMaxDuration = clampedToRange(dictationMaxDuration, 30, 1800);
  copy.onsetRMS = clampedToRange(onsetRMS, 0.001, 0.3);
  copy.minSpeech = std::min(atLeast(minSpeech, 0), copy.maxDuration);
  copy.speechSensitivity = std::min(atLeast(speechSensitivity, 1.5), 8.0);
  // Keeps silenceSensitivity at least 0.2 below speechSensitivity. The latter is at least 1.5 by
  // now, so this cap is never under 1.3 and cannot cross the lower bound of 1.1. With speech at 2
  // and silence at 3, the result is 1.8.
  copy.silenceSensitivity = std::min(atLeast(silenceSensitivity, 1.1), copy.speechSensitivity - 0.2);
  return copy;
}

void to_json(nlohmann::json& j, const VADConfig& value) {
  nlohmann::json out = nlohmann::json::object();
  out["enabled"] = value.enabled;
  out["silenceTimeout"] = value.silenceTimeout;
  out["maxDuration"] = value.maxDuration;
  out["dictationMaxDuration"] = value.dictationMaxDuration;
  out["onsetRMS"] = value.onsetRMS;
  out["minSpeech"] = value.minSpeech;
  out["speechSensitivity"] = value.speechSensitivity;
  out["silenceSensitivity"] = value.silenceSensitivity;
  // Runs before `j` is assigned, so a throw leaves the caller's JSON as it was. Without the check
  // nlohmann would write a NaN as null, which from_json would read back as the default.
  ensureFinite(out);
  j = std::move(out);
}

void from_json(const nlohmann::json& j, VADConfig& value) {
  if (!j.is_object()) throw JSONDecodingError("voice activity settings: not a JSON object");
  const VADConfig& d = VADConfig::default_();
  // Filled on the side and assigned last, so a throw leaves `value` untouched. A stored
  // silenceTimeout of 9 comes out as 9 here; only validated() brings it down to 4.
  VADConfig out;
  out.enabled = valueOr(j, "enabled", d.enabled);
  out.silenceTimeout = valueOr(j, "silenceTimeout", d.silenceTimeout);
  out.maxDuration = valueOr(j, "maxDuration", d.maxDuration);
  out.dictationMaxDuration = valueOr(j, "dictationMaxDuration", d.dictationMaxDuration);
  out.onsetRMS = valueOr(j, "onsetRMS", d.onsetRMS);
  out.minSpeech = valueOr(j, "minSpeech", d.minSpeech);
  out.speechSensitivity = valueOr(j, "speechSensitivity", d.speechSensitivity);
  out.silenceSensitivity = valueOr(j, "silenceSensitivity", d.silenceSensitivity);
  value = out;
}

const BluetoothAudioDelayConfiguration& BluetoothAudioDelayConfiguration::default_() {
  static const BluetoothAudioDelayConfiguration value{};
  return value;
}

// The two ranges are independent, so these steps may run in either order. A window of 5 becomes 2,
// and a floor of 0 becomes 0.000001.
BluetoothAudioDelayConfiguration BluetoothAudioDelayConfiguration::validated() const {
  BluetoothAudioDelayConfiguration copy = *this;
  copy.meteredActiveWindow = clampedToRange(meteredActiveWindow, 0.05, 2);
  copy.meteredRMSFloor = clampedToRange(meteredRMSFloor, 0.000001, 0.5);
  return copy;
}

// These names are the stored form. Renaming one makes settings saved under the old name decode to
// the first case, so change displayName when only the wording on screen should differ.
std::string_view rawValue(RouteMatch value) {
  switch (value) {
    case RouteMatch::anyBluetoothInputAndOutput: return "anyBluetoothInputAndOutput";
    case RouteMatch::sameDeviceWhenIdentifiable: return "sameDeviceWhenIdentifiable";
    case RouteMatch::sameDeviceRequired: return "sameDeviceRequired";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast. Leaving out a
  // default label lets the compiler warn when a new case is not handled.
  return {};
}

std::string_view displayName(RouteMatch value) {
  switch (value) {
    case RouteMatch::anyBluetoothInputAndOutput: return "Any Bluetooth pair";
    case RouteMatch::sameDeviceWhenIdentifiable: return "Same device if known";
    case RouteMatch::sameDeviceRequired: return "Same device required";
  }
  return {};
}

std::string_view helpText(RouteMatch value) {
  switch (value) {
    case RouteMatch::anyBluetoothInputAndOutput:
      return "Legacy behavior: protect when the default input and output are both Bluetooth, even if PulseAudio "
             "cannot prove they are the same headset.";
    case RouteMatch::sameDeviceWhenIdentifiable:
      return "Protect only when the Bluetooth input and output identity match; if PulseAudio hides identity, fall "
             "back to the legacy Bluetooth-pair check.";
    case RouteMatch::sameDeviceRequired:
      return "Protect only when PulseAudio exposes enough identity to match the input and output to the same "
             "Bluetooth endpoint.";
  }
  return {};
}

// Compares exactly, letter case included, and gives none for an unknown name. A case missing from
// allRouteMatches would still be written by rawValue but never found here.
template <>
std::optional<RouteMatch> fromRawValue<RouteMatch>(std::string_view text) {
  for (RouteMatch value : BluetoothAudioDelayConfiguration::allRouteMatches) {
    if (rawValue(value) == text) return value;
  }
  return std::nullopt;
}

std::string_view rawValue(ActivityDetection value) {
  switch (value) {
    case ActivityDetection::processStream: return "processStream";
    case ActivityDetection::meteredAudio: return "meteredAudio";
    case ActivityDetection::meteredAudioWithProcessFallback: return "meteredAudioWithProcessFallback";
    case ActivityDetection::disabled: return "disabled";
  }
  return {};
}

std::string_view displayName(ActivityDetection value) {
  switch (value) {
    case ActivityDetection::processStream: return "Process stream";
    case ActivityDetection::meteredAudio: return "Metered audio";
    case ActivityDetection::meteredAudioWithProcessFallback: return "Meter + fallback";
    case ActivityDetection::disabled: return "Off";
  }
  return {};
}

std::string_view helpText(ActivityDetection value) {
  switch (value) {
    case ActivityDetection::processStream:
      return "Legacy low-latency PulseAudio signal: protect when a process has an active output stream. Paused "
             "players can still look active.";
    case ActivityDetection::meteredAudio:
      return "Protect only when the optional system-audio meter has recently seen output energy above the RMS "
             "floor.";
    case ActivityDetection::meteredAudioWithProcessFallback:
      return "Prefer the system-audio meter; if the meter is unavailable or has no samples yet, fall back to the "
             "process-stream signal.";
    case ActivityDetection::disabled:
      return "Never add the extra Bluetooth playback-protection delay; only the normal hotkey debounce remains.";
  }
  return {};
}

// A new choice that reads the meter must be added here, since whatever is not listed answers
// false.
bool usesMeter(ActivityDetection value) {
  return value == ActivityDetection::meteredAudio || value == ActivityDetection::meteredAudioWithProcessFallback;
}

// Matches stored names, not display names: "disabled" is found, "Off" is not.
template <>
std::optional<ActivityDetection> fromRawValue<ActivityDetection>(std::string_view text) {
  for (ActivityDetection value : BluetoothAudioDelayConfiguration::allActivityDetections) {
    if (rawValue(value) == text) return value;
  }
  return std::nullopt;
}

void to_json(nlohmann::json& j, const BluetoothAudioDelayConfiguration& value) {
  nlohmann::json out = nlohmann::json::object();
  out["routeMatch"] = std::string(rawValue(value.routeMatch));
  out["activityDetection"] = std::string(rawValue(value.activityDetection));
  out["meteredActiveWindow"] = value.meteredActiveWindow;
  out["meteredRMSFloor"] = value.meteredRMSFloor;
  ensureFinite(out);
  j = std::move(out);
}

void from_json(const nlohmann::json& j, BluetoothAudioDelayConfiguration& value) {
  if (!j.is_object()) throw JSONDecodingError("Bluetooth audio delay settings: not a JSON object");
  const auto& d = BluetoothAudioDelayConfiguration::default_();
  BluetoothAudioDelayConfiguration out;
  // The fallbacks are spelled out here instead of read from `d`, so they have to be changed
  // together with the member initializers in the struct.
  out.routeMatch = enumOr(j, "routeMatch", RouteMatch::anyBluetoothInputAndOutput);
  out.activityDetection = enumOr(j, "activityDetection", ActivityDetection::processStream);
  out.meteredActiveWindow = valueOr(j, "meteredActiveWindow", d.meteredActiveWindow);
  out.meteredRMSFloor = valueOr(j, "meteredRMSFloor", d.meteredRMSFloor);
  value = out;
}

}  // namespace kestrova

namespace {
// Folds one more hash into the seed. The shifted seed makes the result depend on the order of
// calls, so two fields with swapped values normally hash differently. The sums may wrap, which is
// well defined for an unsigned type.
std::size_t combine(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}
}  // namespace

std::size_t std::hash<kestrova::VADConfig>::operator()(const kestrova::VADConfig& c) const noexcept {
  std::size_t seed = std::hash<bool>{}(c.enabled);
  for (double v : {c.silenceTimeout, c.maxDuration, c.dictationMaxDuration, c.onsetRMS, c.minSpeech,
                   c.speechSensitivity, c.silenceSensitivity}) {
    seed = combine(seed, std::hash<double>{}(v));
  }
  return seed;
}

std::size_t std::hash<kestrova::BluetoothAudioDelayConfiguration>::operator()(
    const kestrova::BluetoothAudioDelayConfiguration& c) const noexcept {
  // Gives each pair of choices its own seed, because the activity value stays below 31:
  // sameDeviceRequired (2) with meteredAudio (1) gives 2 * 31 + 1 = 63.
  std::size_t seed = static_cast<std::size_t>(c.routeMatch) * 31 + static_cast<std::size_t>(c.activityDetection);
  seed = combine(seed, std::hash<double>{}(c.meteredActiveWindow));
  return combine(seed, std::hash<double>{}(c.meteredRMSFloor));
}
