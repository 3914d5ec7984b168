#include "kit/transcript/take_spacing.h"

#include <unicode/uchar.h>

#include "kit/support/text.h"

namespace kestrova {

namespace {

// The first code point of a non-empty text.
char32_t first(std::string_view text) {
  std::size_t offset = 0;
  return decodeUtf8(text, offset);
}

// The last code point of a non-empty text: decoded from the start of its last sequence.
char32_t last(std::string_view text) {
  std::size_t start = text.size() - 1;
  // At most three continuation bytes belong to one sequence.
  for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back) {
    --start;
  }
  std::size_t offset = start;
  return decodeUtf8(text, offset);
}

std::uint32_t category(char32_t c) { return U_GET_GC_MASK(static_cast<UChar32>(c)); }

int lineBreak(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK); }

// White space of any kind, and the zero-width space that marks a break just as well.
bool isSpace(char32_t c) { return isUnicodeWhitespace(c) || lineBreak(c) == U_LB_ZWSPACE; }

// Punctuation that closes what comes before it, and sits on it without a space.
bool closes(char32_t c) {
  if (category(c) & (U_GC_PE_MASK | U_GC_PF_MASK)) return true;
  if (c == U'\u2026') return true;  // …
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_TERMINAL_PUNCTUATION) && c != U'\u00BF' && c != U'\u00A1';
}

// Punctuation that opens what follows it.
bool opens(char32_t c) {
  return (category(c) & (U_GC_PS_MASK | U_GC_PI_MASK)) != 0 || c == U'\u00BF' || c == U'\u00A1';  // ¿ ¡
}

// A character of a script written without spaces between words (Han, kana), or the
// full-width punctuation such text uses.
bool setsTight(char32_t c) {
  switch (lineBreak(c)) {
    case U_LB_IDEOGRAPHIC:
    case U_LB_CONDITIONAL_JAPANESE_STARTER:
    case U_LB_NONSTARTER:
      return true;
    default:
      break;
  }
  const int width = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  return (category(c) & U_GC_P_MASK) && (width == U_EA_WIDE || width == U_EA_FULLWIDTH);
}

// Pictographs share the ideographs' line-break class, but sit among words with spaces.
bool isPictograph(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC) != 0;
}

}  // namespace

std::string TakeSpacing::separator(std::string_view previous, std::string_view next) {
  if (previous.empty() || next.empty()) return {};
  const char32_t before = last(previous);
  const char32_t after = first(next);
  if (isSpace(before) || isSpace(after)) return {};
  if (closes(after) || opens(before)) return {};
  if (setsTight(before) && setsTight(after) && !isPictograph(before) && !isPictograph(after)) return {};
  return " ";
}

}  // namespace kestrova
