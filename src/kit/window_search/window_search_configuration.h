#pragma once
// Settings of the window-search feature, stored under "windowSearch" in the configuration
// file: how windows are described, what is captured at which scale, which applications are
// never captured, how many results are ranked and shown, when the best hit is raised
// without asking, the search hotkeys, the vision model and endpoint, and the describe
// prompt in force with the user's own prompts.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/keys/hotkey.h"
#include "kit/models/api_endpoint_config.h"
#include "kit/models/model_modality.h"
#include "kit/models/prompt_library.h"
#include "kit/support/raw_value.h"
#include "kit/window_search/analysis_provenance.h"

namespace kestrova {

struct WindowSearchConfiguration {
  enum class DescribeBackend { off, ocrOnly, onDeviceVLM, localAPI, remoteAPI };
  enum class CaptureScope { onScreen, allWindows };
  enum class ObservabilityTier { silent, picker, trace };
  enum class AutoPickPolicy { alwaysAsk, whenConfident };
  enum class VlmRuntime { mlx, gguf };

  bool enabled = false;
  DescribeBackend describeBackend = DescribeBackend::ocrOnly;
  bool captureOnSearch = true;
  CaptureScope captureScope = CaptureScope::onScreen;
  std::vector<std::string> sensitiveBundleDenylist = builtinSensitiveDenylist();
  std::int64_t maxResults = 8;
  ObservabilityTier observability = ObservabilityTier::picker;
  std::int64_t pickerLimit = 6;
  AutoPickPolicy autoPick = AutoPickPolicy::alwaysAsk;
  std::int64_t autoPickConfidence = 80;  // percent
  double autoPickMargin = 0.2;
  bool indexTabs = false;
  HotKey textSearchHotkey;   // no modifiers: off
  HotKey voiceSearchHotkey;  // no modifiers: off
  std::string vlmModel = std::string(defaultVLMModel);
  VlmRuntime vlmRuntime = VlmRuntime::mlx;
  std::int64_t vlmMaxTokens = 1024;
  double captureScale = 0.5;
  APIEndpointConfig api;
  bool describeBlocking = false;
  std::int64_t describeMaxWindows = 8;
  std::string describeSystemPrompt = defaultDescribePrompt();
  std::string describePromptID = std::string(PromptLibrary::defaultDescribeID);
  std::vector<PromptEntry> userPrompts;

  static constexpr std::string_view defaultVLMModel = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
  // Password managers and wallets, never captured or described.
  static const std::vector<std::string>& builtinSensitiveDenylist();
  static const std::string& defaultDescribePrompt();
  static const WindowSearchConfiguration& default_();

  // describeMaxWindows 1...50, captureScale 0.1...1 (NaN 0.1), vlmMaxTokens 16...2048,
  // autoPickMargin 0...10 (NaN 0), autoPickConfidence 1...100, pickerLimit 1...12 and not
  // above the clamped maxResults, maxResults 1...50, repeated denylist entries dropped, a
  // blank describe prompt replaced by the default.
  WindowSearchConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  // The model that describes windows under the current backend; none for off and OCR.
  std::optional<std::string> describeModelLabel() const;
  // The describe prompt in force for a model repository id.
  std::string effectiveDescribePrompt(std::string_view forModel) const;
  static bool isSensitive(const std::optional<std::string>& bundleID, const std::set<std::string>& denylist);

  friend bool operator==(const WindowSearchConfiguration&, const WindowSearchConfiguration&) = default;
};

std::string_view rawValue(WindowSearchConfiguration::DescribeBackend value);
std::string_view rawValue(WindowSearchConfiguration::CaptureScope value);
std::string_view rawValue(WindowSearchConfiguration::ObservabilityTier value);
std::string_view rawValue(WindowSearchConfiguration::AutoPickPolicy value);
std::string_view rawValue(WindowSearchConfiguration::VlmRuntime value);
template <>
std::optional<WindowSearchConfiguration::DescribeBackend> fromRawValue<WindowSearchConfiguration::DescribeBackend>(
    std::string_view text);
template <>
std::optional<WindowSearchConfiguration::CaptureScope> fromRawValue<WindowSearchConfiguration::CaptureScope>(
    std::string_view text);
template <>
std::optional<WindowSearchConfiguration::ObservabilityTier>
fromRawValue<WindowSearchConfiguration::ObservabilityTier>(std::string_view text);
template <>
std::optional<WindowSearchConfiguration::AutoPickPolicy> fromRawValue<WindowSearchConfiguration::AutoPickPolicy>(
    std::string_view text);
template <>
std::optional<WindowSearchConfiguration::VlmRuntime> fromRawValue<WindowSearchConfiguration::VlmRuntime>(
    std::string_view text);

// The cases in order, for pickers and menus.
const std::vector<WindowSearchConfiguration::DescribeBackend>& allDescribeBackends();
const std::vector<WindowSearchConfiguration::CaptureScope>& allCaptureScopes();
const std::vector<WindowSearchConfiguration::ObservabilityTier>& allObservabilityTiers();
const std::vector<WindowSearchConfiguration::AutoPickPolicy>& allAutoPickPolicies();
// The runtimes offered for selection (mlx alone).
const std::vector<WindowSearchConfiguration::VlmRuntime>& selectableVlmRuntimes();

std::string_view displayName(WindowSearchConfiguration::CaptureScope value);
std::string_view displayName(WindowSearchConfiguration::ObservabilityTier value);
std::string_view displayName(WindowSearchConfiguration::AutoPickPolicy value);
BackendCategory backendCategory(WindowSearchConfiguration::DescribeBackend value);

// Encoding writes all 24 keys. Decoding: missing keys, nulls and values that do not
// decode take their defaults, each on its own; the lists drop only their entries that do
// not decode (a denylist left with no entry that reads is the built-in one). No clamping.
void to_json(nlohmann::json& j, const WindowSearchConfiguration& value);
void to_json(nlohmann::json& j, const WindowSearchConfiguration::DescribeBackend& value);
void from_json(const nlohmann::json& j, WindowSearchConfiguration::DescribeBackend& value);
void to_json(nlohmann::json& j, const WindowSearchConfiguration::CaptureScope& value);
void from_json(const nlohmann::json& j, WindowSearchConfiguration::CaptureScope& value);
void to_json(nlohmann::json& j, const WindowSearchConfiguration::ObservabilityTier& value);
void from_json(const nlohmann::json& j, WindowSearchConfiguration::ObservabilityTier& value);
void to_json(nlohmann::json& j, const WindowSearchConfiguration::AutoPickPolicy& value);
void from_json(const nlohmann::json& j, WindowSearchConfiguration::AutoPickPolicy& value);
void to_json(nlohmann::json& j, const WindowSearchConfiguration::VlmRuntime& value);
void from_json(const nlohmann::json& j, WindowSearchConfiguration::VlmRuntime& value);
void from_json(const nlohmann::json& j, WindowSearchConfiguration& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::WindowSearchConfiguration> {
  std::size_t operator()(const kestrova::WindowSearchConfiguration& c) const noexcept;
};
