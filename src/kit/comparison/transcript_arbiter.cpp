/*
 * Groups the usable candidates by normalized text and decides whether one text can be used without
 * asking. Candidates are filtered first, then assessed for completeness, then gathered into groups
 * that are ranked by quality, size and speed. A single group, or a single credible one, settles
 * the matter; otherwise a consensus is tried and the groups are returned as diverged. The groups
 * are built through pointers into the filtered candidates and their assessments, so both lists
 * must stay unchanged until grouping is done.
 */
#include "kit/comparison/transcript_arbiter.h"

#include <algorithm>
#include <map>
#include <set>

#include "kit/support/text.h"
#include "kit/transcript/transcript_hygiene.h"

namespace kestrova {

namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Status = TranscriptCompletenessAssessment::Status;

// Expects at least one member, since it reads front(). The list is taken by value because it is
// sorted here, fastest first; that order also fixes the order of the group's backends.
TranscriptGroup engineGroup(std::vector<const TranscriptCandidate*> members,
                            const std::map<Backend, const TranscriptCompletenessAssessment*>& assessmentOf) {
  std::stable_sort(members.begin(), members.end(),
                   [](const TranscriptCandidate* a, const TranscriptCandidate* b) { return a->elapsed < b->elapsed; });
  TranscriptGroup group;
  group.fastestElapsed = members.front()->elapsed;
  std::size_t longest = 0;
  std::vector<const TranscriptCompletenessAssessment*> assessed;
  for (const auto* member : members) {
    group.backends.push_back(member->backend);
    const std::size_t length = graphemeCount(member->text);
    // The longest text by graphemes represents the group, and the strict comparison leaves a tie
    // with the faster engine. With lengths 40, 42 and 42 in order of speed, the second member's
    // text is kept. The first member is taken regardless, so the text is set even for a length of
    // 0.
    if (member == members.front() || length > longest) {
      group.text = member->text;
      longest = length;
    }
    if (auto it = assessmentOf.find(member->backend); it != assessmentOf.end()) assessed.push_back(it->second);
  }
  // One assessed member that is not suspicious keeps the whole group credible, and so does having
  // no assessment at all. The empty test matters because all_of is true for an empty list.
  const bool suspicious = !assessed.empty() && std::all_of(assessed.begin(), assessed.end(), [](const auto* a) {
    return a->status == Status::suspicious;
  });
  if (suspicious) {
    group.quality = TranscriptGroup::Quality::suspicious;
    // Members were assessed in order of speed, so the warning is that of the fastest assessed
    // engine.
    group.warning = assessed.front()->userFacingReason();
  }
  return group;
}

}  // namespace

std::string_view rawValue(TranscriptGroup::Kind kind) {
  // These words must match those that fromRawValue reads below, or a written value would not read
  // back.
  return kind == TranscriptGroup::Kind::engine ? "engine" : "consensus";
}

template <>
std::optional<TranscriptGroup::Kind> fromRawValue<TranscriptGroup::Kind>(std::string_view text) {
  if (text == "engine") return TranscriptGroup::Kind::engine;
  if (text == "consensus") return TranscriptGroup::Kind::consensus;
  return std::nullopt;
}

std::string_view rawValue(TranscriptGroup::Quality quality) {
  return quality == TranscriptGroup::Quality::credible ? "credible" : "suspicious";
}

template <>
std::optional<TranscriptGroup::Quality> fromRawValue<TranscriptGroup::Quality>(std::string_view text) {
  if (text == "credible") return TranscriptGroup::Quality::credible;
  if (text == "suspicious") return TranscriptGroup::Quality::suspicious;
  return std::nullopt;
}

TranscriptAnalysis TranscriptArbiter::analyze(const std::vector<TranscriptCandidate>& candidates) {
  // The hygiene filter runs once per candidate; the analysis and the composer are given
  // only the usable candidates.
  std::vector<TranscriptCandidate> usable;
  std::set<Backend> seen;
  for (const auto& candidate : candidates) {
    // An engine is marked as seen after its text has passed the filter, so an unusable first
    // candidate does not shut out a later usable one from the same engine.
    if (seen.count(candidate.backend) || !TranscriptHygiene::sanitized(candidate.text, false)) continue;
    seen.insert(candidate.backend);
    usable.push_back(candidate);
  }
  TranscriptAnalysis analysis;
  if (usable.empty()) return analysis;

  analysis.assessments = TranscriptCompletenessAnalyzer::assessUsable(usable, TranscriptCompletenessPolicy::default_());
  std::map<Backend, const TranscriptCompletenessAssessment*> assessmentOf;
  // The map points into analysis.assessments; adding to that vector before the groups are built
  // could leave the pointers dangling.
  for (const auto& assessment : analysis.assessments) assessmentOf.emplace(assessment.backend, &assessment);

  // Members by grouping key, keys in order of first appearance.
  std::vector<std::string> keys;
  // The map sorts by key, so the separate key list is what preserves the order of appearance. The
  // pointers refer to elements of `usable`, which must not grow from here on.
  std::map<std::string, std::vector<const TranscriptCandidate*>> members;
  for (const auto& candidate : usable) {
    std::string key = TranscriptHygiene::normalize(candidate.text);
    auto& list = members[key];
    // An empty list means the key is new. The key can be moved away here because the map already
    // holds its own copy.
    if (list.empty()) keys.push_back(std::move(key));
    list.push_back(&candidate);
  }
  std::vector<TranscriptGroup> groups;
  for (const auto& key : keys) groups.push_back(engineGroup(members[key], assessmentOf));

  // One shared text counts as agreed even when its group is suspicious; the warning stays on the
  // group in the analysis.
  if (groups.size() == 1) {
    analysis.resolution = TranscriptResolution::agreed(groups.front().text);
    analysis.groups = std::move(groups);
    return analysis;
  }
  // Quality outweighs the number of engines, and that outweighs speed: a credible group of one
  // engine at 0.9 s goes before a suspicious group of two at 0.4 s. Full ties keep the order of
  // first appearance.
  std::stable_sort(groups.begin(), groups.end(), [](const TranscriptGroup& a, const TranscriptGroup& b) {
    if (a.quality != b.quality) return a.quality == TranscriptGroup::Quality::credible;
    if (a.backends.size() != b.backends.size()) return a.backends.size() > b.backends.size();
    return a.fastestElapsed < b.fastestElapsed;
  });
  const auto credible = std::count_if(groups.begin(), groups.end(), [](const TranscriptGroup& group) {
    return group.quality == TranscriptGroup::Quality::credible;
  });
  // The sort has put credible groups first, so the front group is the single credible one.
  if (credible == 1) {
    analysis.resolution = TranscriptResolution::agreed(groups.front().text);
    analysis.groups = std::move(groups);
    return analysis;
  }

  // Reached with several groups of which none, or at least two, are credible.
  analysis.consensus = TranscriptConsensusComposer::composeUsable(usable, analysis.assessments);
  if (analysis.consensus) {
    TranscriptGroup consensus;
    consensus.backends = analysis.consensus->contributingBackends;
    consensus.text = analysis.consensus->text;
    // The minimum runs over all usable candidates, including those that did not contribute to the
    // consensus. Dereferencing is sound because an empty list returned early.
    consensus.fastestElapsed =
        std::min_element(usable.begin(), usable.end(), [](const TranscriptCandidate& a, const TranscriptCandidate& b) {
          return a.elapsed < b.elapsed;
        })->elapsed;
    consensus.kind = TranscriptGroup::Kind::consensus;
    consensus.consensusEvidence = analysis.consensus;
    // Inserted after the ranking, so the consensus leads whatever its size or speed.
    groups.insert(groups.begin(), std::move(consensus));
  }
  // Copied first and moved second; the analysis and the resolution each hold the same groups in
  // the same order.
  analysis.groups = groups;
  analysis.resolution = TranscriptResolution::diverged(std::move(groups));
  return analysis;
}

std::optional<TranscriptResolution> TranscriptArbiter::resolve(const std::vector<TranscriptCandidate>& candidates) {
  return analyze(candidates).resolution;
}

std::vector<SpeechToTextConfiguration::Backend> TranscriptArbiter::missing(
    const std::vector<TranscriptGroup>& groups, const std::vector<SpeechToTextConfiguration::Backend>& raced) {
  std::set<SpeechToTextConfiguration::Backend> responded;
  for (const auto& group : groups) responded.insert(group.backends.begin(), group.backends.end());
  std::vector<SpeechToTextConfiguration::Backend> out;
  // Walking `raced` rather than the set keeps the caller's order; an engine listed there twice and
  // absent from the groups is returned twice.
  for (const auto backend : raced) {
    if (!responded.contains(backend)) out.push_back(backend);
  }
  return out;
}

}  // namespace kestrova
