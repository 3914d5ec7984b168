#pragma once
// Splits a live partial transcript into a settled beginning and a part still in flux, so
// the indicator can draw them differently. The dictation runtime keeps one stabiliser per
// take on its queue; it is a plain value without locks.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

struct PartialTranscriptPresentation {
  std::string committed;   // the settled words with the white space after them
  std::string tentative;   // the rest, still likely to change
  std::string hypothesis;  // the whole text as shown

  // committed directly followed by tentative.
  std::string text() const { return committed + tentative; }

  bool operator==(const PartialTranscriptPresentation&) const = default;
};

class StablePartialTranscript {
 public:
  static constexpr int minimumLimit = 64;
  static constexpr int maximumLimit = 16384;

  // `limit` (the most user-perceived characters shown) is clamped to 64...16384;
  // `tailWords` (the words at the end that always stay tentative) to at least 1.
  StablePartialTranscript(int limit, int tailWords);

  int limit() const { return limit_; }
  int tailWords() const { return tailWords_; }

  // The presentation of a new raw partial: trimmed, cut to its last characters behind
  // "… " when longer than the limit, and split after the leading words it shares with the
  // previous partial, keeping at least `tailWords` words tentative. A blank partial gives
  // nothing and is not remembered.
  std::optional<PartialTranscriptPresentation> update(std::string_view raw);

 private:
  std::string previous_;  // the last text presented, as cut
  int limit_;
  int tailWords_;
};

}  // namespace kestrova
