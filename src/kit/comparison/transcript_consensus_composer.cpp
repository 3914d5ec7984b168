/*
 * Builds one text out of several engines' transcripts by voting place by place. composeUsable
 * drops suspicious candidates, sorts the rest by elapsed time, turns their words into numbers
 * through one KeyTable, picks a pivot, aligns the transcripts to it and walks its gaps and slots
 * in text order. Participants, keys, backends and alignments share one index, the vote order, so
 * none of them may be reordered after that sort. Votes compare normalized keys, while the output
 * is joined from surfaces. The public step functions run the same helpers on words instead of
 * positions, and the hash functions at the end cover the result types.
 */
#include "kit/comparison/transcript_consensus_composer.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <unordered_map>

#include "kit/comparison/comparison_words.h"
#include "kit/comparison/word_sequences.h"
#include "kit/support/hash.h"
#include "kit/transcript/transcript_hygiene.h"

namespace kestrova {

namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Word = TranscriptConsensusComposer::Word;
using Keys = std::vector<std::uint32_t>;

// Keys as small numbers, so that the pivot choice and the alignment compare integers.
class KeyTable {
 public:
  // Equal normalized words get equal numbers, handed out in order of first sight: "a b a" gives 0
  // 1 0 in a new table. The numbers have meaning only within one table, so lists that are to be
  // compared must go through the same one.
  Keys keys(const std::vector<Word>& words) {
    Keys out;
    out.reserve(words.size());
    for (const auto& word : words) out.push_back(ids_.try_emplace(word.normalized, ids_.size()).first->second);
    return out;
  }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
};

// The alignment by word positions: the candidate word paired with each pivot slot (or -1)
// and the candidate words of each gap, in order.
struct PositionAlignment {
  std::vector<std::int32_t> slots;
  std::vector<std::vector<std::int32_t>> gaps;
};

// Word-level edit distance: at(i, j) is the least number of substitutions, deletions and
// insertions between the first i pivot words and the first j candidate words, and a walk back from
// the last cell recovers the pairs. Pivot 0 1 against candidate 0 2 1 costs 1 and gives slots {0,
// 2}, with candidate position 1 in gaps[1]. Called from composeUsable, the table has at most 513 ×
// 513 cells.
PositionAlignment alignKeys(const Keys& pivot, const Keys& candidate) {
  const std::size_t rows = pivot.size() + 1;
  const std::size_t columns = candidate.size() + 1;
  std::vector<std::uint32_t> table(rows * columns);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * columns + j]; };
  for (std::size_t j = 0; j < columns; ++j) at(0, j) = static_cast<std::uint32_t>(j);
  for (std::size_t i = 1; i < rows; ++i) {
    const std::uint32_t* above = &table[(i - 1) * columns];
    std::uint32_t* row = &table[i * columns];
    const std::uint32_t key = pivot[i - 1];
    // Pairing and deletion depend on the row above only; insertion then runs along the row.
    row[0] = static_cast<std::uint32_t>(i);
    for (std::size_t j = 1; j < columns; ++j) {
      row[j] = std::min(above[j - 1] + (key == candidate[j - 1] ? 0u : 1u), above[j] + 1);
    }
    // Reads row[j - 1] in its final form, so this pass must go left to right and start only after
    // the pass above has filled the row.
    for (std::size_t j = 1; j < columns; ++j) row[j] = std::min(row[j], row[j - 1] + 1);
  }
  PositionAlignment alignment{std::vector<std::int32_t>(pivot.size(), -1),
                              std::vector<std::vector<std::int32_t>>(rows)};
  std::size_t i = pivot.size();
  std::size_t j = candidate.size();
  // Gap lists are filled back to front and reversed at the end.
  while (i >= 1) {
    const std::uint32_t cost = j >= 1 && pivot[i - 1] == candidate[j - 1] ? 0 : 1;
    // Pairing is tried first: where several alignments cost the same, the word goes into the slot,
    // matching or not. A filled slot can therefore hold a different word, and the vote must still
    // compare keys.
    if (j >= 1 && at(i - 1, j - 1) + cost == at(i, j)) {
      alignment.slots[i - 1] = static_cast<std::int32_t>(j - 1);
      --i;
      --j;
    } else if (at(i - 1, j) + 1 == at(i, j)) {
      // The pivot word has no partner and its slot keeps -1. In column 0 this branch is taken for
      // each row, since at(i, 0) is i, so the insertion branch runs only with j at least 1.
      --i;
    } else {
      alignment.gaps[i].push_back(static_cast<std::int32_t>(j - 1));
      --j;
    }
  }
  while (j >= 1) {
    // Candidate words left over once the pivot is used up stand before its first word.
    alignment.gaps[0].push_back(static_cast<std::int32_t>(j - 1));
    --j;
  }
  for (auto& gap : alignment.gaps) std::reverse(gap.begin(), gap.end());
  return alignment;
}

// The pivot against itself: every word in its own slot, nothing inserted.
PositionAlignment selfAlignment(std::size_t count) {
  // Same shape as a result of alignKeys, with count slots and count + 1 gaps, so the voting loop
  // can treat the pivot like the other participants. Its empty gaps are votes for inserting
  // nothing.
  PositionAlignment alignment{std::vector<std::int32_t>(count), std::vector<std::vector<std::int32_t>>(count + 1)};
  for (std::size_t i = 0; i < count; ++i) alignment.slots[i] = static_cast<std::int32_t>(i);
  return alignment;
}

// Scores each list by its own length plus its common subsequence length with each other list. For
// 0 1, 0 1 2 and 0 1 2 the scores are 6, 8 and 8, so the faster of the last two is the pivot.
std::size_t pivotIndex(const std::vector<Keys>& keys, const std::vector<double>& elapsed) {
  // The length is symmetric: each pair is computed once; a list against itself is its length.
  std::vector<std::size_t> scores(keys.size(), 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    scores[i] += keys[i].size();
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      // The element type is spelled out because a span parameter cannot be deduced from a vector.
      const std::size_t length = comparison_detail::longestCommonSubsequenceLength<std::uint32_t>(keys[i], keys[j]);
      scores[i] += length;
      scores[j] += length;
    }
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    // A full tie in score and time keeps the lower index.
    if (scores[i] > scores[best] || (scores[i] == scores[best] && elapsed[i] < elapsed[best])) best = i;
  }
  return best;
}

std::string joinedSurfaces(const std::vector<Word>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word.surface;
  }
  return text;
}

// The identity of a run of words in the vote: two runs are one outcome when their normalized words
// match in order, whatever their surfaces. An empty run is a valid key too, the vote for inserting
// nothing.
std::vector<std::string> keysOf(const std::vector<Word>& words) {
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (const auto& word : words) keys.push_back(word.normalized);
  return keys;
}

// Outcomes grouped by key in order of first proposal: the first proposer's index and all
// proposers' indices.
template <class Key>
struct Tally {
  Key key;
  std::size_t first = 0;
  std::vector<std::size_t> proposers;
};

// Proposals with the keys x, y, x give {x, first 0, proposers 0 2} and {y, first 1, proposers 1}.
// The search is linear and needs only == on the key.
template <class Key, class Proposal, class KeyOf>
std::vector<Tally<Key>> tally(const std::vector<Proposal>& proposals, KeyOf keyOf) {
  std::vector<Tally<Key>> tallies;
  for (std::size_t p = 0; p < proposals.size(); ++p) {
    Key key = keyOf(proposals[p]);
    auto it = std::find_if(tallies.begin(), tallies.end(), [&](const Tally<Key>& t) { return t.key == key; });
    if (it == tallies.end()) {
      tallies.push_back({std::move(key), p, {}});
      // The push may have moved the storage, so the iterator is taken anew before it is used
      // below.
      it = tallies.end() - 1;
    }
    it->proposers.push_back(p);
  }
  return tallies;
}

template <class Key>
std::vector<ConsensusAlternative> alternatives(const std::vector<Tally<Key>>& tallies,
                                               const std::vector<Backend>& backends,
                                               const std::function<std::string(std::size_t)>& textOf) {
  std::vector<ConsensusAlternative> out;
  for (const auto& t : tallies) {
    ConsensusAlternative alternative{textOf(t.first), {}};
    for (std::size_t p : t.proposers) {
      // Proposals and backends match by index. A proposal beyond the end of the backends keeps its
      // text in the list but names no proposer.
      if (p < backends.size()) alternative.backends.push_back(backends[p]);
    }
    out.push_back(std::move(alternative));
  }
  // UTF-8 byte order is code-point order.
  std::stable_sort(out.begin(), out.end(), [](const ConsensusAlternative& a, const ConsensusAlternative& b) {
    // Ranks by the backends listed, so proposals without a backend add no weight here, although
    // majority counts them.
    if (a.backends.size() != b.backends.size()) return a.backends.size() > b.backends.size();
    return a.text < b.text;
  });
  return out;
}

// The outcome with the most proposers, or null if it falls short of the threshold or there are no
// tallies. On a tie the first proposed wins, which cannot matter once the threshold is more than
// half of the votes. The result points into the given tallies, which must outlive it.
template <class Key>
const Tally<Key>* majority(const std::vector<Tally<Key>>& tallies, std::size_t threshold) {
  const Tally<Key>* best = nullptr;
  for (const auto& t : tallies) {
    if (!best || t.proposers.size() > best->proposers.size()) best = &t;
  }
  return best && best->proposers.size() >= threshold ? best : nullptr;
}

// The no-word outcome is the absent key, so no real word can meet it.
std::optional<std::string> wordKey(const std::optional<Word>& word) {
  return word ? std::optional<std::string>(word->normalized) : std::nullopt;
}

}  // namespace

// The strings must stay the same as those in fromRawValue, or a written kind would not read back.
std::string_view rawValue(ConsensusDecision::Kind kind) {
  return kind == ConsensusDecision::Kind::word ? "word" : "insertion";
}

template <>
std::optional<ConsensusDecision::Kind> fromRawValue<ConsensusDecision::Kind>(std::string_view text) {
  if (text == "word") return ConsensusDecision::Kind::word;
  if (text == "insertion") return ConsensusDecision::Kind::insertion;
  return std::nullopt;
}

std::vector<Word> TranscriptConsensusComposer::words(std::string_view text) {
  std::vector<Word> out;
  for (auto& piece : comparison_detail::whitespacePieces(text)) {
    std::string key = comparison_detail::comparisonWord(piece);
    if (key.empty()) continue;
    // Each piece is normalized alone, in a list of one, so the surface and its key stay paired one
    // to one.
    std::vector<std::string> normalized = TranscriptCompletenessAnalyzer::normalizedWords({std::move(key)});
    // The piece is moved only now, after its key has been derived from it.
    out.push_back({std::move(piece), std::move(normalized.front())});
  }
  return out;
}

std::size_t TranscriptConsensusComposer::bestPivotIndex(const std::vector<SurfaceTranscript>& participants) {
  // One table for all participants, as pivotIndex compares their keys with each other.
  KeyTable table;
  std::vector<Keys> keys;
  std::vector<double> elapsed;
  for (const auto& participant : participants) {
    keys.push_back(table.keys(participant.words));
    elapsed.push_back(participant.candidate.elapsed);
  }
  return pivotIndex(keys, elapsed);
}

TranscriptConsensusComposer::Alignment TranscriptConsensusComposer::align(const std::vector<Word>& pivot,
                                                                          const std::vector<Word>& candidate) {
  // Both lists share this table so that equal words get equal numbers. The result copies the
  // candidate's words and has one entry per pivot word and one more insertion list than that.
  KeyTable table;
  const Keys pivotKeys = table.keys(pivot);
  const PositionAlignment positions = alignKeys(pivotKeys, table.keys(candidate));
  Alignment alignment;
  for (std::int32_t j : positions.slots) {
    alignment.pivotWords.push_back(j < 0 ? std::nullopt : std::optional<Word>(candidate[static_cast<std::size_t>(j)]));
  }
  for (const auto& gap : positions.gaps) {
    auto& words = alignment.insertions.emplace_back();
    for (std::int32_t j : gap) words.push_back(candidate[static_cast<std::size_t>(j)]);
  }
  return alignment;
}

std::vector<ConsensusAlternative> TranscriptConsensusComposer::sequenceAlternatives(
    const std::vector<std::vector<Word>>& proposals, const std::vector<Backend>& backends) {
  const auto tallies = tally<std::vector<std::string>>(proposals, keysOf);
  return alternatives(tallies, backends, [&](std::size_t p) { return joinedSurfaces(proposals[p]); });
}

// No value means no outcome reached the threshold; an empty list means the majority inserts
// nothing. Callers must keep the two apart. The words returned are the first proposer's, so in
// vote order the fastest engine's spelling is used.
std::optional<std::vector<Word>> TranscriptConsensusComposer::strictMajoritySequence(
    const std::vector<std::vector<Word>>& proposals, std::size_t threshold) {
  const auto tallies = tally<std::vector<std::string>>(proposals, keysOf);
  const auto* winner = majority(tallies, threshold);
  if (!winner) return std::nullopt;
  return proposals[winner->first];
}

std::vector<ConsensusAlternative> TranscriptConsensusComposer::wordAlternatives(
    const std::vector<std::optional<Word>>& proposals, const std::vector<Backend>& backends) {
  const auto tallies = tally<std::optional<std::string>>(proposals, wordKey);
  return alternatives(tallies, backends,
                      [&](std::size_t p) { return proposals[p] ? proposals[p]->surface : std::string(); });
}

// WordMajority separates two cases that a plain optional word would merge: no majority at all, and
// a majority for having no word in this slot.
std::optional<TranscriptConsensusComposer::WordMajority> TranscriptConsensusComposer::strictMajorityWord(
    const std::vector<std::optional<Word>>& proposals, std::size_t threshold) {
  const auto tallies = tally<std::optional<std::string>>(proposals, wordKey);
  const auto* winner = majority(tallies, threshold);
  if (!winner) return std::nullopt;
  return WordMajority{proposals[winner->first]};
}

std::optional<ConsensusTranscript> TranscriptConsensusComposer::compose(
    const std::vector<TranscriptCandidate>& candidates,
    const std::vector<TranscriptCompletenessAssessment>& assessments) {
  std::vector<TranscriptCandidate> usable;
  for (const auto& candidate : candidates) {
    // Only whether something remains after sanitizing is used; the candidate goes on with its text
    // unchanged.
    if (TranscriptHygiene::sanitized(candidate.text, false)) usable.push_back(candidate);
  }
  return composeUsable(usable, assessments);
}

std::optional<ConsensusTranscript> TranscriptConsensusComposer::composeUsable(
    const std::vector<TranscriptCandidate>& usable, const std::vector<TranscriptCompletenessAssessment>& assessments) {
  std::set<Backend> suspicious;
  for (const auto& assessment : assessments) {
    if (assessment.status == TranscriptCompletenessAssessment::Status::suspicious) suspicious.insert(assessment.backend);
  }
  std::vector<SurfaceTranscript> participants;
  for (const auto& candidate : usable) {
    // Suspicion holds per backend: each candidate of a suspicious backend loses its vote.
    if (!suspicious.count(candidate.backend)) participants.push_back({candidate, {}});
  }
  std::stable_sort(participants.begin(), participants.end(),
                   [](const SurfaceTranscript& a, const SurfaceTranscript& b) {
                     return a.candidate.elapsed < b.candidate.elapsed;
                   });
  if (participants.size() < 3) return std::nullopt;
  // A single transcript over the limit ends the whole call and is not merely left out. All are
  // checked before the first one is normalized.
  for (const auto& participant : participants) {
    if (comparison_detail::whitespacePieces(participant.candidate.text).size() > maximumAlignedWords) return std::nullopt;
  }
  for (auto& participant : participants) {
    participant.words = words(participant.candidate.text);
    if (participant.words.empty() || participant.words.size() > maximumAlignedWords) return std::nullopt;
  }

  // One table again, so that keys agree across participants. The lists below are filled in
  // participant order, so index p means the same transcript in each of them.
  KeyTable table;
  std::vector<Keys> keys;
  std::vector<double> elapsed;
  std::vector<Backend> backends;
  for (const auto& participant : participants) {
    keys.push_back(table.keys(participant.words));
    elapsed.push_back(participant.candidate.elapsed);
    backends.push_back(participant.candidate.backend);
  }
  const std::size_t pivot = pivotIndex(keys, elapsed);
  // A reference into participants, which must not grow or be reordered from here on.
  const std::vector<Word>& pivotWords = participants[pivot].words;
  std::vector<PositionAlignment> alignments;
  for (std::size_t p = 0; p < keys.size(); ++p) {
    alignments.push_back(p == pivot ? selfAlignment(keys[p].size()) : alignKeys(keys[pivot], keys[p]));
  }

  // 3 voters need 2 votes, 4 need 3 and 5 need 3, so two outcomes can never both reach it.
  const std::size_t requiredVotes = participants.size() / 2 + 1;
  std::vector<std::string> consensusWords;
  std::vector<ConsensusDecision> decisions;
  int resolved = 0;
  int unresolved = 0;
  // Counts places where the majority's key differs from the pivot's. A different surface for the
  // same key does not count, so a result that differs from the pivot only in spelling is returned
  // as nothing.
  int changed = 0;
  const auto record = [&](ConsensusDecision::Kind kind, std::size_t place, std::string selected, bool byMajority,
                          bool changedPivot, std::vector<ConsensusAlternative> alternatives) {
    if (alternatives.size() < 2) return;
    (byMajority ? resolved : unresolved) += 1;
    decisions.push_back({kind, static_cast<int>(place), std::move(selected), static_cast<int>(requiredVotes),
                         byMajority, changedPivot, std::move(alternatives)});
  };

  // Most places are not contested: every participant proposes the pivot's own outcome,
  // which is then kept without a decision. Only the others build their alternatives.
  const std::size_t n = pivotWords.size();
  // Runs once more than there are pivot words. For two words the order is gap 0, word 0, gap 1,
  // word 1, gap 2, which also puts the decisions in text order.
  for (std::size_t place = 0; place <= n; ++place) {
    // The gap before pivot word `place` (or after the last one).
    const bool gapEmpty = std::all_of(alignments.begin(), alignments.end(),
                                      [place](const PositionAlignment& a) { return a.gaps[place].empty(); });
    if (!gapEmpty) {
      std::vector<std::vector<Word>> inserted;
      for (std::size_t p = 0; p < participants.size(); ++p) {
        auto& words = inserted.emplace_back();
        for (std::int32_t j : alignments[p].gaps[place]) words.push_back(participants[p].words[static_cast<std::size_t>(j)]);
      }
      auto gapAlternatives = sequenceAlternatives(inserted, backends);
      // With three voters of whom one inserts a word, the empty run wins with 2 votes: the place
      // is resolved but unchanged. If two voters insert different words, each outcome has 1 vote
      // and the place stays unresolved.
      if (auto winner = strictMajoritySequence(inserted, requiredVotes)) {
        const bool change = !winner->empty();  // the pivot inserts nothing
        if (change) ++changed;
        for (const auto& word : *winner) consensusWords.push_back(word.surface);
        record(ConsensusDecision::Kind::insertion, place, joinedSurfaces(*winner), true, change,
               std::move(gapAlternatives));
      } else {
        // Without a majority the pivot's outcome stands, so nothing is added to the text.
        record(ConsensusDecision::Kind::insertion, place, std::string(), false, false, std::move(gapAlternatives));
      }
    }
    // The last gap has no pivot word after it; going on would read past the slots.
    if (place == n) break;

    // Pivot word slot `place`.
    const std::uint32_t pivotKey = keys[pivot][place];
    const bool unanimous = std::all_of(alignments.begin(), alignments.end(), [&](const PositionAlignment& a) {
      // The participant index is recovered from the address of the element, so the lambda must
      // take it by reference and not as a copy.
      return a.slots[place] >= 0 && keys[static_cast<std::size_t>(&a - alignments.data())]
                                        [static_cast<std::size_t>(a.slots[place])] == pivotKey;
    });
    if (unanimous) {
      // The surface of the first proposer in vote order.
      consensusWords.push_back(participants[0].words[static_cast<std::size_t>(alignments[0].slots[place])].surface);
      continue;
    }
    std::vector<std::optional<Word>> proposed;
    for (std::size_t p = 0; p < participants.size(); ++p) {
      const std::int32_t j = alignments[p].slots[place];
      proposed.push_back(j < 0 ? std::nullopt
                               : std::optional<Word>(participants[p].words[static_cast<std::size_t>(j)]));
    }
    auto slotAlternatives = wordAlternatives(proposed, backends);
    if (auto winner = strictMajorityWord(proposed, requiredVotes)) {
      // If the pivot has "cat" and two others "hat", "hat" wins with 2 of 3 votes and counts as a
      // change. A majority for no word is a change as well: the pivot's word is left out of the
      // text.
      const bool change = !winner->word || winner->word->normalized != pivotWords[place].normalized;
      if (change) ++changed;
      if (winner->word) consensusWords.push_back(winner->word->surface);
      record(ConsensusDecision::Kind::word, place, winner->word ? winner->word->surface : std::string(), true, change,
             std::move(slotAlternatives));
    } else {
      // An open vote keeps the pivot's own word and surface, not those of the fastest participant.
      consensusWords.push_back(pivotWords[place].surface);
      record(ConsensusDecision::Kind::word, place, pivotWords[place].surface, false, false,
             std::move(slotAlternatives));
    }
  }

  std::string text;
  for (const auto& word : consensusWords) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  // Surfaces hold no white space, so the joined text needs no trimming.
  if (text.empty() || changed == 0) return std::nullopt;
  ConsensusTranscript consensus;
  consensus.text = std::move(text);
  // The cast keeps the division from being an integer one: 3 resolved and 1 unresolved give 0.75.
  // Places without dispute do not enter the figure.
  consensus.confidence = resolved + unresolved == 0 ? 1.0 : static_cast<double>(resolved) / (resolved + unresolved);
  consensus.contributingBackends = backends;
  consensus.appliedDecisionCount = changed;
  consensus.unresolvedDecisionCount = unresolved;
  consensus.decisions = std::move(decisions);
  return consensus;
}

}  // namespace kestrova

namespace {

// Folds the elements into the seed through their own std::hash, so a decision brings in its
// alternatives in turn. An empty list leaves the seed as it was.
template <class T>
std::size_t hashList(std::size_t seed, const std::vector<T>& values) {
  for (const auto& value : values) seed = kestrova::hashCombine(seed, std::hash<T>()(value));
  return seed;
}

std::size_t hashBackends(std::size_t seed, const std::vector<kestrova::SpeechToTextConfiguration::Backend>& backends) {
  for (auto backend : backends) seed = kestrova::hashCombine(seed, static_cast<std::size_t>(backend));
  return seed;
}

}  // namespace

// Uses the same fields as the defaulted ==, so equal values hash alike.
std::size_t std::hash<kestrova::ConsensusAlternative>::operator()(const kestrova::ConsensusAlternative& alternative) const {
  return hashBackends(std::hash<std::string>()(alternative.text), alternative.backends);
}

std::size_t std::hash<kestrova::ConsensusDecision>::operator()(const kestrova::ConsensusDecision& decision) const {
  using kestrova::hashCombine;
  std::size_t seed = static_cast<std::size_t>(decision.kind);
  seed = hashCombine(seed, std::hash<int>()(decision.pivotSlot));
  seed = hashCombine(seed, std::hash<std::string>()(decision.selectedText));
  seed = hashCombine(seed, std::hash<int>()(decision.requiredVotes));
  seed = hashCombine(seed, decision.resolvedByMajority);
  seed = hashCombine(seed, decision.changedPivot);
  return hashList(seed, decision.alternatives);
}

// The counts and the confidence are mixed in as stored, not derived again from the decisions.
std::size_t std::hash<kestrova::ConsensusTranscript>::operator()(const kestrova::ConsensusTranscript& consensus) const {
  using kestrova::hashCombine;
  std::size_t seed = std::hash<std::string>()(consensus.text);
  seed = hashCombine(seed, std::hash<double>()(consensus.confidence));
  seed = hashBackends(seed, consensus.contributingBackends);
  seed = hashCombine(seed, std::hash<int>()(consensus.appliedDecisionCount));
  seed = hashCombine(seed, std::hash<int>()(consensus.unresolvedDecisionCount));
  return hashList(seed, consensus.decisions);
}
