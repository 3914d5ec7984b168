#pragma once
// Decides what raced speech engines produced for one take: one text every usable engine
// agrees on, the only credible text, or several diverging groups for the user to choose
// among, with a majority text in front when one can be composed. Pure functions over
// values, callable from any thread; callers run them on their background tasks.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/comparison/transcript_candidate.h"
#include "kit/comparison/transcript_completeness_analyzer.h"
#include "kit/comparison/transcript_consensus_composer.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/support/raw_value.h"

namespace kestrova {

// The engines whose texts share one normalized form, or the composed majority text.
struct TranscriptGroup {
  enum class Kind { engine, consensus };
  enum class Quality { credible, suspicious };

  std::vector<SpeechToTextConfiguration::Backend> backends;  // fastest first
  std::string text;             // the group's representative raw text
  double fastestElapsed = 0;    // seconds; for the consensus group, over all usable candidates
  Kind kind = Kind::engine;
  Quality quality = Quality::credible;
  std::optional<std::string> warning;                   // only on a suspicious group
  std::optional<ConsensusTranscript> consensusEvidence;  // only on the consensus group

  // The heading of the group's row: "Consensus", or the engines' display names joined by ", ".
  std::string displayNames() const;

  bool operator==(const TranscriptGroup&) const = default;
};

std::string_view rawValue(TranscriptGroup::Kind kind);
template <>
std::optional<TranscriptGroup::Kind> fromRawValue<TranscriptGroup::Kind>(std::string_view text);
std::string_view rawValue(TranscriptGroup::Quality quality);
template <>
std::optional<TranscriptGroup::Quality> fromRawValue<TranscriptGroup::Quality>(std::string_view text);

struct TranscriptResolution {
  struct Agreed {
    std::string text;  // use without asking
    bool operator==(const Agreed&) const = default;
  };
  struct Diverged {
    std::vector<TranscriptGroup> groups;  // to choose among, in display order
    bool operator==(const Diverged&) const = default;
  };

  std::variant<Agreed, Diverged> value;

  static TranscriptResolution agreed(std::string text) { return {Agreed{std::move(text)}}; }
  static TranscriptResolution diverged(std::vector<TranscriptGroup> groups) { return {Diverged{std::move(groups)}}; }

  bool operator==(const TranscriptResolution&) const = default;
};

struct TranscriptAnalysis {
  std::optional<TranscriptResolution> resolution;  // absent when no candidate was usable
  std::vector<TranscriptGroup> groups;              // display order; for diverged, its groups
  std::vector<TranscriptCompletenessAssessment> assessments;  // one per usable candidate, candidate order
  std::optional<ConsensusTranscript> consensus;               // when one was composed

  bool operator==(const TranscriptAnalysis&) const = default;
};

struct TranscriptArbiter {
  // The candidates' order decides only ties. A candidate whose text holds no speech is
  // left out; of two usable candidates of one engine only the first is kept.
  static TranscriptAnalysis analyze(const std::vector<TranscriptCandidate>& candidates);
  static std::optional<TranscriptResolution> resolve(const std::vector<TranscriptCandidate>& candidates);
  // The engines of `raced`, in its order, that no group holds: those that gave no usable
  // answer.
  static std::vector<SpeechToTextConfiguration::Backend> missing(
      const std::vector<TranscriptGroup>& groups, const std::vector<SpeechToTextConfiguration::Backend>& raced);
};

}  // namespace kestrova

// Over every field, in order.
template <>
struct std::hash<kestrova::TranscriptGroup> {
  std::size_t operator()(const kestrova::TranscriptGroup& group) const;
};
