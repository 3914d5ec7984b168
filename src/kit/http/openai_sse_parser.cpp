/*
 * Bytes go into feed, which keeps them in buffer_ until a line feed completes a line, then passes
 * that line to contentDelta and checks it for the end mark. contentDelta keeps no state and
 * answers a line it cannot use with an absent value instead of an exception, so one bad line does
 * not end the stream. Both work on views into existing text, and the helpers trim by whole UTF-8
 * sequences.
 */
#include "kit/http/openai_sse_parser.h"

#include <nlohmann/json.hpp>

namespace kestrova {

namespace {

// Length of the tab or space separator (Unicode category Zs) that starts the text, or 0.
size_t leadingSeparatorLength(std::string_view s) {
  if (s.empty()) return 0;
  // Plain char may be signed, and then a byte such as 0xC2 would be negative and never equal the
  // constants below.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s[0] == ' ' || s[0] == '\t') return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && b(1) == 0xA0) return 2;                      // U+00A0
  if (s.size() >= 3 && b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;      // U+1680
  if (s.size() >= 3 && b(0) == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xAF)) return 3;  // U+2000-200A, U+202F
  if (s.size() >= 3 && b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;      // U+205F
  if (s.size() >= 3 && b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;      // U+3000
  return 0;
}

// Tries suffixes of one, two and three bytes and accepts one only if a separator fills it exactly.
// For the ending " x" the two-byte suffix starts with a separator of length 1, not 2, so nothing
// is cut.
size_t trailingSeparatorLength(std::string_view s) {
  for (size_t length : {size_t{1}, size_t{2}, size_t{3}}) {
    if (s.size() >= length && leadingSeparatorLength(s.substr(s.size() - length)) == length) return length;
  }
  return 0;
}

}  // namespace

std::string_view trimmedOfSpaceSeparators(std::string_view text) {
  while (size_t n = leadingSeparatorLength(text)) text.remove_prefix(n);
  while (size_t n = trailingSeparatorLength(text)) text.remove_suffix(n);
  return text;
}

std::optional<std::string> OpenAISSEParser::contentDelta(std::string_view line) {
  std::string_view text = trimmedOfSpaceSeparators(line);
  if (!text.starts_with("data:")) return std::nullopt;
  const std::string_view payload = trimmedOfSpaceSeparators(text.substr(5));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;

  // With exceptions off, a payload that does not parse gives a discarded value, which is not an
  // object and so leaves at the next check.
  const nlohmann::json chunk = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!chunk.is_object()) return std::nullopt;
  const auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array()) return std::nullopt;
  // Every choice must have the chunk's shape, even though only the first one counts.
  std::optional<std::string> first;
  bool isFirst = true;
  for (const nlohmann::json& choice : *choices) {
    if (!choice.is_object()) return std::nullopt;
    const auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object()) return std::nullopt;
    const auto content = delta->find("content");
    std::optional<std::string> text;
    if (content != delta->end() && !content->is_null()) {
      if (!content->is_string()) return std::nullopt;
      text = content->get<std::string>();
    }
    // The first choice counts even when it has no content; text from a later choice does not take
    // its place.
    if (isFirst) first = std::move(text);
    isFirst = false;
  }
  return first;
}

std::vector<std::string> OpenAISSEParser::feed(std::string_view piece) {
  // What the buffer already holds is an unfinished line: only the new piece can end it.
  const size_t unseen = buffer_.size();
  buffer_.append(piece);
  std::vector<std::string> deltas;
  size_t start = 0;
  // With "data: {" (7 bytes) already held and "}" plus a line feed arriving, the search starts at
  // 7 and finds the line feed at 8. Later searches start behind the line just handled.
  for (size_t feed = buffer_.find('\n', unseen); feed != std::string::npos; feed = buffer_.find('\n', start)) {
    const std::string_view line = std::string_view(buffer_).substr(start, feed - start);
    if (auto delta = contentDelta(line)) deltas.push_back(std::move(*delta));
    if (trimmedOfSpaceSeparators(line) == "data: [DONE]") isDone_ = true;
    start = feed + 1;
  }
  // Erased once after the loop, because the line views and the offsets refer to the buffer as it
  // stood.
  buffer_.erase(0, start);
  return deltas;
}

}  // namespace kestrova
