#include "kit/inference/json_output_extractor.h"

#include <exception>
#include <limits>
#include <new>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kestrova::JSONOutputExtractor {

namespace {

// A brace, quote or backslash is a character of its own only when no grapheme cluster
// rule joins it to its neighbours: the code point before it must not be a prepended
// mark, and the one after it must not be an extending mark, a joiner or a spacing mark.
// No other rule can join an ASCII punctuation mark, so checking the two neighbours
// gives exactly the cluster boundaries of a full grapheme walk, in constant time.
bool joinsFollowing(UChar32 c) {
  if (c < 0) return false;
  const auto gcb = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
  return gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK;
}

bool isStandalone(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  const auto index = static_cast<std::int32_t>(i);
  if (index > 0 && s[index - 1] >= 0x80) {
    std::int32_t at = index;
    UChar32 previous;
    U8_PREV(s, 0, at, previous);
    if (previous >= 0 && u_getIntPropertyValue(previous, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND) {
      return false;
    }
  }
  if (index + 1 < length && s[index + 1] >= 0x80) {
    std::int32_t at = index + 1;
    UChar32 next;
    U8_NEXT(s, at, length, next);
    if (joinsFollowing(next)) return false;
  }
  return true;
}

// Appends the complete top-level objects of `in` to `result`, stopping after `limit`.
void scan(std::string_view in, std::vector<std::string>& result, std::size_t limit) {
  const std::size_t n = in.size();
  std::size_t depth = 0;
  bool inString = false;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    const char c = in[i];
    if (depth == 0) {
      // Only an opening brace matters here; jump straight to the next one.
      const std::size_t brace = in.find('{', i);
      if (brace == std::string_view::npos) break;
      i = brace;
      if (isStandalone(in, i)) {
        depth = 1;
        inString = false;
        start = i;
      }
      ++i;
      continue;
    }
    if (c != '{' && c != '}' && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (!isStandalone(in, i)) {
      ++i;
      continue;
    }
    if (inString) {
      if (c == '\\') {
        // The character after a backslash is taken literally: it begins at the next
        // byte, and whatever that character is, it is not a lone quote or backslash
        // anywhere but at that byte.
        i += 2;
        continue;
      }
      if (c == '"') inString = false;
      ++i;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '{': ++depth; break;
      case '}':
        if (depth == 1) {
          result.emplace_back(in.substr(start, i - start + 1));
          if (result.size() == limit) return;
          depth = 0;
          inString = false;
        } else {
          --depth;
        }
        break;
      default: break;  // a backslash outside strings is an ordinary character
    }
    ++i;
  }
}

}  // namespace

std::vector<std::string> objects(std::string_view in) {
  std::vector<std::string> result;
  scan(in, result, std::numeric_limits<std::size_t>::max());
  return result;
}

std::optional<std::string> firstObject(std::string_view in) {
  std::vector<std::string> found;
  scan(in, found, 1);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

namespace detail {

bool decodeExactlyOne(std::string_view text, const std::function<void(const nlohmann::json&)>& decode) {
  int decoded = 0;
  for (const std::string& object : objects(text)) {
    const nlohmann::json j = nlohmann::json::parse(object, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) continue;
    try {
      decode(j);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      continue;
    }
    if (++decoded == 2) return false;
  }
  return decoded == 1;
}

}  // namespace detail

}  // namespace kestrova::JSONOutputExtractor
