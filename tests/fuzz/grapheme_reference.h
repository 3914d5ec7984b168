#pragma once
// A slow, obviously faithful object scanner for checking the real one: it walks the
// text with ICU's character break iterator, one grapheme cluster at a time, with the
// scanner's state machine spelled out step by step. Valid UTF-8 input only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kestrova::testing {

inline std::vector<std::string> referenceObjects(std::string_view text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<std::string> result;
  if (U_FAILURE(status)) return result;
  it->setText(u);
  int depth = 0;
  bool inString = false, escaped = false;
  int32_t start = -1;
  for (int32_t from = it->first(), to = it->next(); to != icu::BreakIterator::DONE; from = to, to = it->next()) {
    const char16_t c = (to - from == 1) ? u.charAt(from) : u'\0';
    const bool single = to - from == 1;
    if (depth == 0) {
      if (single && c == u'{') {
        depth = 1;
        inString = false;
        escaped = false;
        start = from;
      }
    } else if (inString) {
      if (escaped || (single && c == u'\\')) {
        escaped = !escaped;
      } else if (single && c == u'"') {
        inString = false;
      }
    } else if (single && c == u'"') {
      inString = true;
    } else if (single && c == u'{') {
      ++depth;
    } else if (single && c == u'}') {
      if (depth == 1) {
        std::string object;
        u.tempSubStringBetween(start, to).toUTF8String(object);
        result.push_back(object);
        depth = 0;
        inString = false;
        escaped = false;
        start = -1;
      } else {
        --depth;
      }
    }
  }
  return result;
}

}  // namespace kestrova::testing
