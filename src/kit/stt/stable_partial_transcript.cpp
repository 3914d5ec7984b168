#include "kit/stt/stable_partial_transcript.h"

#include <algorithm>
#include <vector>

#include "kit/support/text.h"

namespace kestrova {

StablePartialTranscript::StablePartialTranscript(int limit, int tailWords)
    : limit_(std::clamp(limit, minimumLimit, maximumLimit)), tailWords_(std::max(tailWords, 1)) {}

std::optional<PartialTranscriptPresentation> StablePartialTranscript::update(std::string_view raw) {
  std::string text(trimWhitespace(raw));
  if (text.empty()) return std::nullopt;
  const auto limit = static_cast<std::size_t>(limit_);
  if (graphemeCount(text) > limit) text = "\u2026 " + std::string(lastGraphemes(text, limit - 2));

  const std::vector<std::string_view> previousWords = splitOnWhitespace(previous_);
  const std::vector<std::string_view> words = splitOnWhitespace(text);
  std::size_t common = 0;
  while (common < previousWords.size() && common < words.size() && previousWords[common] == words[common]) ++common;
  const std::size_t tail = static_cast<std::size_t>(tailWords_);
  const std::size_t stable = words.size() > tail ? std::min(common, words.size() - tail) : 0;

  // The split lies at the start of the first tentative word, just after the white space
  // that follows the last stable word. A tentative word always exists.
  const std::size_t split = stable == 0 ? 0 : static_cast<std::size_t>(words[stable].data() - text.data());
  PartialTranscriptPresentation presentation{text.substr(0, split), text.substr(split), text};
  previous_ = std::move(text);
  return presentation;
}

}  // namespace kestrova
