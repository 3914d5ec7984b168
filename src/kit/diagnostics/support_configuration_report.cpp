/*
 * Builds the report from its three arguments: a block of configuration lines, then one line per
 * permission in kAllPermissions order, then the cached engine states, all joined with newlines.
 * Small helpers turn switches, numbers, engines and states into words. Settings are printed as
 * given, without validated(), so an out-of-range number shows up as it is held.
 */
#include "kit/diagnostics/support_configuration_report.h"

#include <vector>

#include "kit/config/configuration.h"
#include "kit/support/number_format.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

std::string flag(bool value) { return value ? "true" : "false"; }
std::string decimal(double value) { return formatDecimal(value); }

// Reduces a state to its kind. Progress and error text are left behind, since an error message can
// carry paths or addresses.
std::string statusWord(const ModelStatus& status) {
  switch (status.kind()) {
    case ModelStatus::Case::downloading: return "downloading";
    case ModelStatus::Case::failed: return "failed (error text omitted)";
    case ModelStatus::Case::unknown: return "unknown";
    case ModelStatus::Case::notDownloaded: return "not downloaded";
    case ModelStatus::Case::ready: return "ready";
  }
  // Reached only when kind() holds none of the listed cases; the report then still gets a word.
  return "unknown";
}

// An engine as stored and as a person knows it: "appleSpeechAnalyzer (PocketSphinx)".
std::string engineName(SpeechToTextConfiguration::Backend backend) {
  return std::string(rawValue(backend)) + " (" + std::string(displayName(backend)) + ")";
}

}  // namespace

std::string SupportConfigurationReport::make(const Configuration& configuration,
                                             const std::map<Permission, bool>& permissions,
                                             const std::map<SpeechToTextConfiguration::Backend, ModelStatus>& modelStates) {
  const auto& stt = configuration.speechToText;
  const auto& vad = stt.vad;
  const auto& delay = stt.bluetoothAudioDelay;
  // The order here is the order of the printed lines. Selected and effective engine stand side by
  // side because they can differ: remoteAPI without a configured endpoint prints "remoteAPI
  // (Remote API) / appleSpeechAnalyzer (PocketSphinx)". A language or a profile is shown only as a
  // choice made or a count.
  std::vector<std::string> lines = {
      "Feature configuration",
      "App enabled: " + flag(configuration.userWantsEnabled),
      "AI enabled: " + flag(configuration.aiEnabled),
      "Window move / resize / snap: " + flag(configuration.moveEnabled) + " / " + flag(configuration.resizeEnabled) +
          " / " + flag(configuration.snap.enabled),
      "STT enabled: " + flag(stt.enabled),
      "STT base selected / effective backend: " + engineName(stt.backend) + " / " +
          engineName(effectiveBackend(stt.backend, stt.api)),
      "STT activation: " + std::string(rawValue(stt.activationMode)),
      "Hotkey start delay: " + decimal(stt.hotkeyStartDelay) + " s; minimum hold: " + decimal(stt.minimumKeyTime) + " s",
      "Double-tap only / lock: " + flag(stt.useDoubleTapOnly) + " / " + flag(stt.doubleTapLockEnabled),
      "Hyper Mode / live partials: " + flag(stt.hyperMode) + " / " + flag(stt.livePartialTranscription),
      std::string("Language: ") + (stt.language ? "explicitly selected" : "automatic"),
      "Text insertion: " + std::string(rawValue(stt.injectStrategy)),
      "VAD enabled: " + flag(vad.enabled) + "; silence timeout: " + decimal(vad.silenceTimeout) +
          " s; maximum dictation: " + decimal(vad.dictationMaxDuration) + " s",
      "VAD onset RMS: " + decimal(vad.onsetRMS) + "; speech / silence sensitivity: " + decimal(vad.speechSensitivity) +
          " / " + decimal(vad.silenceSensitivity),
      "Bluetooth delay route policy: " + std::string(rawValue(delay.routeMatch)),
      "Audio activity detection: " + std::string(rawValue(delay.activityDetection)),
      "Meter window: " + decimal(delay.meteredActiveWindow) + " s; floor: " + decimal(delay.meteredRMSFloor),
      "Application profile count: " + std::to_string(stt.appProfiles.size()) + " (names and targets omitted)",
      "Transcript processing enabled: " + flag(stt.transcriptProcessing.enabled),
      "Window search / agent enabled: " + flag(configuration.windowSearch.enabled) + " / " +
          flag(configuration.agent.enabled),
      "",
      "Permissions (snapshot; no permission requests)",
  };
  // Walks the full list of permissions, not the map, so one the caller did not supply still gets a
  // line.
  for (Permission permission : kAllPermissions) {
    const auto it = permissions.find(permission);
    // Three outcomes: no entry means "unknown", which must not be read as a refusal; only a stored
    // false gives "not granted".
    const std::string state = it == permissions.end() ? "unknown" : (it->second ? "granted" : "not granted");
    lines.push_back(std::string(rawValue(permission)) + ": " + state);
  }
  lines.emplace_back("");
  lines.emplace_back("Speech engine state (cached)");
  // An empty map means nothing was observed, which is said outright so that the heading does not
  // stand over nothing.
  if (modelStates.empty()) {
    lines.emplace_back("No engine status observed in this process.");
  } else {
    // Iterating allBackends fixes the line order; engines without an entry are skipped, so two
    // known states give two lines.
    for (auto backend : SpeechToTextConfiguration::allBackends) {
      const auto it = modelStates.find(backend);
      if (it != modelStates.end()) lines.push_back(engineName(backend) + ": " + statusWord(it->second));
    }
  }
  return joined(lines, "\n");
}

}  // namespace kestrova
