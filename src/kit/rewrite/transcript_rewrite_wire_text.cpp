/*
 * Replaces a literal backslash followed by n or r with the line break it names, after two early
 * checks that return the text as it came.
 */
#include "kit/rewrite/transcript_rewrite_wire_text.h"

namespace kestrova::TranscriptRewriteWireText {

namespace {

bool holdsEscapedLineBreak(std::string_view text) {
  // The search resumes one character on, so with two backslashes and an n the second backslash is
  // still tested.
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 1)) {
    if (at + 1 < text.size() && (text[at + 1] == 'n' || text[at + 1] == 'r')) return true;
  }
  return false;
}

}  // namespace

std::string decodeOverEscapedLineBreaks(std::string_view in,
                                        std::optional<std::string_view> preservingLiteralEscapesFrom) {
  if (preservingLiteralEscapesFrom && holdsEscapedLineBreak(*preservingLiteralEscapesFrom)) return std::string(in);
  if (!holdsEscapedLineBreak(in)) return std::string(in);
  std::string out;
  // Each decoded pair shrinks to one character, so the input's size is enough.
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '\\' && i + 1 < in.size() && (in[i + 1] == 'n' || in[i + 1] == 'r')) {
      out += in[i + 1] == 'n' ? '\n' : '\r';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kestrova::TranscriptRewriteWireText
