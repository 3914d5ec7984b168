#pragma once
// The one settings value of the whole program: the window-gesture switches and chords, the
// resize anchor, the snap settings, the minimum window size and the settings of the three
// pluggable features. A plain value, copied on assignment, validated on every edit.
#include <concepts>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/agent/agent_configuration.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/geometry/size.h"
#include "kit/geometry/snap_configuration.h"
#include "kit/keys/modifier.h"
#include "kit/window_search/window_search_configuration.h"

namespace kestrova {

// The common shape of the feature settings (dictation, window search, agent).
template <class T>
concept FeatureConfiguration = std::equality_comparable<T> && requires(T value, const T& constValue) {
  { value.enabled } -> std::convertible_to<bool>;
  { T::default_() } -> std::convertible_to<const T&>;
  { constValue.validated() } -> std::same_as<T>;
};

struct DecodedConfiguration;

struct Configuration {
  static constexpr double minimumAllowedWindowDimension = 40;
  static constexpr double maximumAllowedWindowDimension = 4000;

  bool userWantsEnabled = true;  // always true after decoding or validation
  bool aiEnabled = true;         // always true after decoding or validation
  bool moveEnabled = true;
  bool resizeEnabled = true;
  Chord moveChord{Modifier::fn | Modifier::option};
  Chord resizeChord{Modifier::fn | Modifier::command};
  Anchor resizeAnchor = Anchor::bottomRight;
  SnapConfiguration snap = SnapConfiguration::default_();
  SpeechToTextConfiguration speechToText = SpeechToTextConfiguration::default_();
  WindowSearchConfiguration windowSearch = WindowSearchConfiguration::default_();
  AgentConfiguration agent = AgentConfiguration::default_();
  Size minimumWindowSize{120, 80};

  static const Configuration& default_();
  // What a new user starts from when no configuration file exists yet: the defaults with
  // what this desktop can run. Hyper Mode is off: Linux has one in-process speech engine,
  // so a race would be a race of one and the engine the user picks would never run.
  // Transcript rewriting and the agent planner use the local API endpoint instead of MLX
  // models, which do not run here; the endpoint has no address until the user enters one,
  // so nothing is sent. A stored file that lacks a key decodes to the value this has.
  static Configuration newOnThisDesktop();

  // Every field brought into range: the sub-configurations validated, each side of the
  // minimum window size clamped to 40...4000 (NaN 40), a chord without a kind bit
  // replaced by its default, both enable flags of the whole program set.
  Configuration validated() const;
  bool isValid() const { return validated() == *this; }

  // Decodes a JSON object leniently: a key that is absent, null or fails to decode keeps
  // its field's default. Throws JSONDecodingError only when the value is not an object.
  // The result tells which stored values were not kept.
  static DecodedConfiguration decode(const nlohmann::json& j);

  friend bool operator==(const Configuration&, const Configuration&) = default;
};

static_assert(FeatureConfiguration<SpeechToTextConfiguration>);
static_assert(FeatureConfiguration<WindowSearchConfiguration>);
static_assert(FeatureConfiguration<AgentConfiguration>);

struct DecodedConfiguration {
  Configuration value;
  // Dotted paths of the stored values that decoding did not keep ("agent.policy.mode",
  // "minimumWindowSize", "" for the whole value): what the next save would erase.
  std::vector<std::string> discardedKeys;
};

// Encoding writes all twelve keys; minimumWindowSize is [width, height].
void to_json(nlohmann::json& j, const Configuration& value);
void from_json(const nlohmann::json& j, Configuration& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::Configuration> {
  std::size_t operator()(const kestrova::Configuration& c) const noexcept;
};
