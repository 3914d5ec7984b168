#pragma once
// The dictation section of the configuration ("speechToText"): the switch, the hotkey and
// its timing, the engine, Hyper Mode, language, text insertion, recovery windows, the
// endpoint of API engines, voice activity detection, the Bluetooth start delay, voice
// commands, the rewrite, live partial transcripts, the microphone, the vocabulary,
// pre-warming and per-application profiles.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/dictation_settings/transcript_processing_configuration.h"
#include "kit/dictation_settings/voice_activity_configuration.h"
#include "kit/keys/hotkey.h"
#include "kit/models/api_endpoint_config.h"
#include "kit/models/model_modality.h"
#include "kit/support/raw_value.h"
#include "kit/transcript/transcript_transform_configuration.h"
#include "kit/voice_commands/voice_command_configuration.h"

namespace kestrova {

struct DictationAppProfile;  // kit/dictation_settings/dictation_app_profile.h, included at the end

struct SpeechToTextConfiguration {
  // The speech engines. On this system appleSpeechAnalyzer, whisperKit, fluidAudio and
  // nemotron make no engine; they stay so that configurations round-trip.
  enum class Backend { appleSpeechAnalyzer, whisperKit, fluidAudio, nemotron, localAPI, remoteAPI };
  // How the final text is inserted.
  enum class InjectStrategy { pasteAndRestore, accessibility, clipboardOnly };
  // Hold the hotkey while talking, or tap to start and tap again to stop.
  enum class ActivationMode { holdToTalk, tapToToggle };

  using VADConfig = kestrova::VADConfig;
  using BluetoothAudioDelayConfiguration = kestrova::BluetoothAudioDelayConfiguration;

  static constexpr std::array<Backend, 6> allBackends = {Backend::appleSpeechAnalyzer, Backend::whisperKit,
                                                         Backend::fluidAudio,          Backend::nemotron,
                                                         Backend::localAPI,            Backend::remoteAPI};
  // The engines that run inside the process, in this order.
  static constexpr std::array<Backend, 4> inProcessBackends = {Backend::appleSpeechAnalyzer, Backend::whisperKit,
                                                               Backend::fluidAudio, Backend::nemotron};
  static constexpr std::array<InjectStrategy, 3> allInjectStrategies = {
      InjectStrategy::pasteAndRestore, InjectStrategy::accessibility, InjectStrategy::clipboardOnly};
  static constexpr std::array<ActivationMode, 2> allActivationModes = {ActivationMode::holdToTalk,
                                                                       ActivationMode::tapToToggle};

  static constexpr double activeOutputHotkeyStartDelayMultiplier = 3.0;
  static constexpr double maximumTranscriptRecoveryWindow = 300;  // seconds
  static constexpr double maximumAudioRecoveryWindow = 300;       // seconds
  // Upper bound of minimumKeyTime and hotkeyStartDelay, so that a saved value is always finite.
  static constexpr double maximumHotkeyTime = 3600;  // seconds

  bool enabled = false;
  HotKey hotkey{std::nullopt, Modifier(0xC0000)};  // control+option, no key
  bool useDoubleTapOnly = false;
  bool doubleTapLockEnabled = true;
  double minimumKeyTime = 0.2;    // seconds
  double hotkeyStartDelay = 0.2;  // seconds
  BluetoothAudioDelayConfiguration bluetoothAudioDelay;
  Backend backend = Backend::appleSpeechAnalyzer;
  bool hyperMode = true;
  std::optional<std::string> language;  // BCP-47 tag; absent means automatic
  InjectStrategy injectStrategy = InjectStrategy::pasteAndRestore;
  double transcriptRecoveryWindow = 30;  // seconds
  double audioRecoveryWindow = 30;       // seconds
  APIEndpointConfig api;
  VADConfig vad;
  ActivationMode activationMode = ActivationMode::holdToTalk;
  VoiceCommandConfiguration commands;
  TranscriptProcessingConfiguration transcriptProcessing;
  bool livePartialTranscription = false;
  std::optional<std::string> inputDeviceUID;  // absent follows the default input
  TranscriptTransformConfiguration transforms;
  bool prewarmInstalledModels = true;
  std::vector<DictationAppProfile> appProfiles;

  // The defaults, built once on first use.
  static const SpeechToTextConfiguration& default_();

  // Every field brought into its range (see the .cpp); never fails.
  SpeechToTextConfiguration validated() const;
  bool isValid() const;

  // The engine in use: an API engine whose endpoint is not configured falls back.
  Backend effectiveBackend() const;
  // hotkeyStartDelay (0 when negative or NaN) times the multiplier (1 when below 1 or
  // NaN); a base of 0 gives 0 whatever the multiplier.
  double effectiveHotkeyStartDelay(double outputMultiplier) const;
  // 0 when the start need not be held and the multiplier is not above 1; otherwise the
  // effective hotkey start delay.
  double effectiveStartDelay(double outputMultiplier, bool requireStillHeld) const;

  // The engine named by a model id: "stt." followed by a raw value; "stt.api" and
  // anything else name none.
  static std::optional<Backend> backendFrom(std::string_view modelID);
  // The in-process engines that race in Hyper Mode, in order: appleSpeechAnalyzer always
  // (isDownloaded is not asked), the others when isDownloaded says so.
  static std::vector<Backend> racedEngines(const std::function<bool(Backend)>& isDownloaded);
  static std::set<Backend> downloadedInProcess(const std::function<bool(Backend)>& isDownloaded);

  bool operator==(const SpeechToTextConfiguration&) const;
};

std::string_view rawValue(SpeechToTextConfiguration::Backend backend);
template <>
std::optional<SpeechToTextConfiguration::Backend> fromRawValue<SpeechToTextConfiguration::Backend>(
    std::string_view text);
std::string_view displayName(SpeechToTextConfiguration::Backend backend);
bool isInProcess(SpeechToTextConfiguration::Backend backend);
// The folder key of the engine's model files; absent for engines without files.
std::optional<std::string_view> sttDiskKey(SpeechToTextConfiguration::Backend backend);
// "stt." + the raw value for in-process engines, "stt.api" for both API engines.
std::string modelID(SpeechToTextConfiguration::Backend backend);
BackendCategory backendCategory(SpeechToTextConfiguration::Backend backend);
// The bytes the engine's model folder must hold to count as downloaded; absent for
// engines that always count as downloaded.
std::optional<std::int64_t> downloadedThresholdBytes(SpeechToTextConfiguration::Backend backend);
// Whether the engine's model is on disk in the models folder (ModelStorage::directory()).
// appleSpeechAnalyzer and the API engines always are; the others need their threshold
// and no unfinished download. A missing folder answers false.
bool isModelDownloaded(SpeechToTextConfiguration::Backend backend, const std::filesystem::path& modelsFolder);
// An API engine whose endpoint is not configured gives appleSpeechAnalyzer; otherwise
// the engine itself.
SpeechToTextConfiguration::Backend effectiveBackend(SpeechToTextConfiguration::Backend backend,
                                                    const APIEndpointConfig& api);

std::string_view rawValue(SpeechToTextConfiguration::InjectStrategy strategy);
template <>
std::optional<SpeechToTextConfiguration::InjectStrategy> fromRawValue<SpeechToTextConfiguration::InjectStrategy>(
    std::string_view text);
std::string_view displayName(SpeechToTextConfiguration::InjectStrategy strategy);

std::string_view rawValue(SpeechToTextConfiguration::ActivationMode mode);
template <>
std::optional<SpeechToTextConfiguration::ActivationMode> fromRawValue<SpeechToTextConfiguration::ActivationMode>(
    std::string_view text);
std::string_view displayName(SpeechToTextConfiguration::ActivationMode mode);

// Encoding writes every field under its name, leaving "language" and "inputDeviceUID" out
// when absent; it throws NonFiniteNumberError rather than write a NaN or an infinity.
// Decoding is lenient per key: a value that does not decode takes its field's default on
// its own, and every other key is read as ever (a list of profiles loses only the entries
// that do not decode, the vocabulary only its rules that do not). Only a value that is not
// an object fails. Decoding does not validate.
void to_json(nlohmann::json& j, const SpeechToTextConfiguration& value);
void from_json(const nlohmann::json& j, SpeechToTextConfiguration& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::SpeechToTextConfiguration> {
  std::size_t operator()(const kestrova::SpeechToTextConfiguration& c) const noexcept;
};

#include "kit/dictation_settings/dictation_app_profile.h"
