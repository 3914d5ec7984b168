#pragma once
// Reads the server-sent events of a streamed chat completion: one "data:" line per
// chunk, each carrying the next piece of text, and a final "data: [DONE]".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class OpenAISSEParser {
 public:
  // Appends the piece (any length, may end inside a line) and returns the text deltas of
  // the lines it completed, in order. Lines are ended by a line feed; the unfinished
  // tail waits for the next piece. Lines after "data: [DONE]" are still examined.
  std::vector<std::string> feed(std::string_view piece);

  // Set once a line equal to "data: [DONE]" (after trimming) has been seen.
  bool isDone() const { return isDone_; }

  // The text delta of one "data:" line: the first choice's delta "content" (possibly
  // empty). None for other lines, "[DONE]", payloads that do not parse, chunks without
  // choices and deltas without content.
  static std::optional<std::string> contentDelta(std::string_view line);

 private:
  std::string buffer_;
  bool isDone_ = false;
};

// The text without tabs and Unicode space separators (not line breaks) at either end.
std::string_view trimmedOfSpaceSeparators(std::string_view text);

}  // namespace kestrova
