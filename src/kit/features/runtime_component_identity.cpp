/*
 * Copies selected settings out of larger configurations into small identity values and hashes
 * those values. Most constructors read from a validated copy, so the identity holds the settings
 * after validation rather than as entered. The hash functions fold the fields in one after another
 * through shared helpers for text, numbers and hot keys.
 */
#include "kit/features/runtime_component_identity.h"

#include <cmath>

#include "kit/support/hash.h"

namespace kestrova {

namespace {

std::size_t text(std::string_view s) { return std::hash<std::string_view>{}(s); }
// 0.0 and -0.0 are equal, so they must hash alike.
std::size_t number(double d) { return std::hash<double>{}(d == 0 ? 0.0 : d); }

std::size_t hotKey(const HotKey& h) {
  std::size_t seed = 0;
  if (h.key) {
    // The leading 1 or 0 records whether a key is present, so a key whose raw value is 0 is not
    // folded in the same way as no key at all.
    seed = hashCombine(hashCombine(seed, 1), h.key->rawValue);
  } else {
    seed = hashCombine(seed, 0);
  }
  return hashCombine(seed, std::hash<std::uint64_t>{}(h.modifiers.rawValue));
}

std::size_t endpoint(const APIEndpointConfig& api) { return std::hash<APIEndpointConfig>{}(api); }

}  // namespace

WindowSearchDescriberIdentity::WindowSearchDescriberIdentity(const WindowSearchConfiguration& configuration) {
  const WindowSearchConfiguration valid = configuration.validated();
  backend = valid.describeBackend;
  runtime = valid.vlmRuntime;
  modelID = valid.vlmModel;
  maxTokens = valid.vlmMaxTokens;
  api = valid.api;
}

WindowSearchCaptureIdentity::WindowSearchCaptureIdentity(const WindowSearchConfiguration& configuration)
    : scale(configuration.validated().captureScale) {}

// Takes the flag as it stands, without a validated copy.
WindowSearchTabIdentity::WindowSearchTabIdentity(const WindowSearchConfiguration& configuration)
    : enabled(configuration.indexTabs) {}

WindowSearchHotKeyIdentity::WindowSearchHotKeyIdentity(const WindowSearchConfiguration& configuration) {
  const WindowSearchConfiguration valid = configuration.validated();
  text = valid.textSearchHotkey;
  voice = valid.voiceSearchHotkey;
}

DictationHotKeyIdentity::DictationHotKeyIdentity(const SpeechToTextConfiguration& configuration) {
  const SpeechToTextConfiguration valid = configuration.validated();
  hotkey = valid.hotkey;
  useDoubleTapOnly = valid.useDoubleTapOnly;
  doubleTapLockEnabled = valid.doubleTapLockEnabled;
  minimumKeyTime = valid.minimumKeyTime;
}

TranscriptProcessingTransportIdentity::TranscriptProcessingTransportIdentity(
    const TranscriptProcessingConfiguration& configuration) {
  const TranscriptProcessingConfiguration valid = configuration.validated();
  backend = valid.backend;
  // Only the settings the chosen backend uses are kept; the others get fixed values. With mlx,
  // editing the API endpoint or the timeout leaves the identity as it was, and with another
  // backend editing the model ID does. A new field needs the same treatment, or an unused setting
  // would make identities differ.
  if (valid.backend == TranscriptProcessingConfiguration::Backend::mlx) {
    modelID = valid.modelID;
    api = APIEndpointConfig{};
    timeout = 0;
  } else {
    modelID.clear();
    api = valid.api;
    timeout = valid.timeout;
  }
}

AgentPlannerComponentIdentity::AgentPlannerComponentIdentity(const VLMPlannerConfiguration& plannerConfiguration,
                                                             double scale, std::vector<std::string> denylist)
    : planner(plannerConfiguration.validated()),
      captureScale(std::isnan(scale) || scale <= 0.1 ? 0.1 : std::min(scale, 1.0)),
      sensitiveBundleDenylist(std::move(denylist)) {}

std::size_t hashValue(const WindowSearchDescriberIdentity& i) {
  std::size_t seed = text(rawValue(i.backend));
  seed = hashCombine(seed, text(rawValue(i.runtime)));
  seed = hashCombine(seed, text(i.modelID));
  seed = hashCombine(seed, std::hash<std::int64_t>{}(i.maxTokens));
  return hashCombine(seed, endpoint(i.api));
}

std::size_t hashValue(const WindowSearchCaptureIdentity& i) { return number(i.scale); }
std::size_t hashValue(const WindowSearchTabIdentity& i) { return std::hash<bool>{}(i.enabled); }
std::size_t hashValue(const WindowSearchHotKeyIdentity& i) { return hashCombine(hotKey(i.text), hotKey(i.voice)); }

std::size_t hashValue(const DictationHotKeyIdentity& i) {
  std::size_t seed = hotKey(i.hotkey);
  seed = hashCombine(seed, std::hash<bool>{}(i.useDoubleTapOnly));
  seed = hashCombine(seed, std::hash<bool>{}(i.doubleTapLockEnabled));
  return hashCombine(seed, number(i.minimumKeyTime));
}

std::size_t hashValue(const TranscriptProcessingTransportIdentity& i) {
  std::size_t seed = text(rawValue(i.backend));
  seed = hashCombine(seed, text(i.modelID));
  seed = hashCombine(seed, endpoint(i.api));
  // The timeout goes through number(), as the other floating-point fields do, so that zeros of
  // either sign hash alike.
  return hashCombine(seed, number(i.timeout));
}

std::size_t hashValue(const AgentPlannerComponentIdentity& i) {
  std::size_t seed = std::hash<VLMPlannerConfiguration>{}(i.planner);
  seed = hashCombine(seed, number(i.captureScale));
  // Bundles are folded in list order, and the constructor neither sorts the list nor drops
  // duplicates, so the same bundles in another order may hash differently.
  for (const auto& bundle : i.sensitiveBundleDenylist) seed = hashCombine(seed, text(bundle));
  return seed;
}

}  // namespace kestrova
