/*
 * Decides whether a dictation start must wait for a Bluetooth route that is already playing, and
 * how far the wait is stretched. Each end of the route becomes a list of prefixed tokens, and both
 * the protection test and the route classification compare these lists. decision() runs the
 * protection test, settles the multiplier and lets the configuration turn it into a delay. The
 * adaptive multiplier is separate state: reading it changes nothing, and a recorded success builds
 * on what a read at that moment would give.
 */
#include "kit/stt/mic_start_delay_policy.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "kit/support/text.h"

namespace kestrova {

namespace {

using AudioState = MicStartDelayPolicy::AudioState;
using RouteIdentity = AudioState::BluetoothRouteIdentity;

// The identity tokens of one end of the route: each present value trimmed and
// lower-cased, prefixed by what it is; blank values give none.
using IdentityTokens = std::vector<std::string>;

IdentityTokens identityTokens(const std::optional<std::string>& uid, const std::optional<std::string>& model,
                              const std::optional<std::string>& name) {
  IdentityTokens tokens;
  // The prefix keeps the kinds of value apart, so a display name that happens to equal the other
  // end's unique id does not match it.
  const auto add = [&tokens](std::string_view prefix, const std::optional<std::string>& value) {
    if (!value) return;
    std::string normalized = lowercased(trimWhitespace(*value));
    if (!normalized.empty()) tokens.push_back(std::string(prefix) + normalized);
  };
  add("uid:", uid);
  add("model:", model);
  add("name:", name);
  return tokens;
}

IdentityTokens inputTokens(const AudioState& state) {
  return identityTokens(state.defaultInputDeviceUID, state.defaultInputModelUID, state.defaultInputDeviceName);
}

IdentityTokens outputTokens(const AudioState& state) {
  return identityTokens(state.defaultOutputDeviceUID, state.defaultOutputModelUID, state.defaultOutputDeviceName);
}

bool sharesAny(const IdentityTokens& a, const IdentityTokens& b) {
  return std::ranges::any_of(a, [&b](const std::string& token) { return std::ranges::find(b, token) != b.end(); });
}

}  // namespace

bool AudioState::needsBluetoothAudioProtection(const BluetoothAudioDelayConfiguration& configuration) const {
  using Route = BluetoothAudioDelayConfiguration::RouteMatch;
  using Activity = BluetoothAudioDelayConfiguration::ActivityDetection;
  if (!defaultInputIsBluetooth || !defaultOutputIsBluetooth) return false;
  if (configuration.routeMatch != Route::anyBluetoothInputAndOutput) {
    const IdentityTokens input = inputTokens(*this);
    const IdentityTokens output = outputTokens(*this);
    const bool identifiable = !input.empty() && !output.empty();
    const bool required = configuration.routeMatch == Route::sameDeviceRequired;
    // With no tokens on one end, sharesAny() is false, so sameDeviceRequired refuses the route.
    // The remaining rule goes on to the activity test and refuses only when both ends have tokens
    // and none match.
    if ((identifiable || required) && !sharesAny(input, output)) return false;
  }
  switch (configuration.activityDetection) {
    case Activity::processStream: return outputAudioIsActive;
    case Activity::meteredAudio: return meteredOutputAudioIsActive.value_or(false);
    // A meter reading of false wins over an active process; outputAudioIsActive counts only when
    // there is no reading.
    case Activity::meteredAudioWithProcessFallback: return meteredOutputAudioIsActive.value_or(outputAudioIsActive);
    case Activity::disabled: return false;
  }
  return false;
}

RouteIdentity AudioState::bluetoothRouteIdentity() const {
  if (!defaultInputIsBluetooth) return RouteIdentity::inputNotBluetooth;
  if (!defaultOutputIsBluetooth) return RouteIdentity::outputNotBluetooth;
  const IdentityTokens input = inputTokens(*this);
  const IdentityTokens output = outputTokens(*this);
  if (input.empty() || output.empty()) return RouteIdentity::identityUnavailable;
  return sharesAny(input, output) ? RouteIdentity::sameEndpoint : RouteIdentity::differentEndpoints;
}

MicStartDelayPolicy::Decision MicStartDelayPolicy::decision(const SpeechToTextConfiguration& configuration,
                                                            StartIntent intent, const AudioState& audio,
                                                            double protectedOutputMultiplier) {
  const bool protects = audio.needsBluetoothAudioProtection(configuration.bluetoothAudioDelay);
  // The comparison also fails for NaN, so a bad or sub-1 multiplier becomes 1 and protection
  // cannot shorten the base delay.
  const double multiplier = protects && protectedOutputMultiplier >= 1.0 ? protectedOutputMultiplier : 1.0;
  const bool stillHeld = requiresStillHeld(intent);
  return Decision{configuration.effectiveStartDelay(multiplier, stillHeld), multiplier, protects, stillHeld};
}

double AdaptiveMicStartDelay::multiplier(TimePoint now) const {
  if (!lastUse) return ceiling;
  const double since = toSeconds(now - *lastUse);
  if (since <= relaxAfter) return learned;  // also a clock that went backwards
  if (since >= relaxAfter + relaxWindow) return ceiling;
  // Linear climb from learned to ceiling. With learned 1.1 and 720 s since the last use: 1.1 + 600
  // / 1200 * 1.9 = 2.05.
  return learned + (since - relaxAfter) / relaxWindow * (ceiling - learned);
}

void AdaptiveMicStartDelay::recordSuccess(TimePoint now) {
  // Shrinks the relaxed value, not the stored one: from 3 the first success gives 2.85, the next
  // soon after 2.7075, and one after a long rest gives 2.85 again.
  const double shrunk = multiplier(now) * shrink;
  learned = shrunk > floor ? shrunk : floor;
  lastUse = now;
}

}  // namespace kestrova
