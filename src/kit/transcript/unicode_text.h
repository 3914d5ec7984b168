#pragma once
// Small Unicode helpers shared by the transcript text functions. Text is handled as
// ICU UnicodeString (UTF-16), which is also the unit the length limits count in.
#include <string>
#include <string_view>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kestrova::transcript_text {

inline icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Letters, marks and numbers of any script.
inline bool isAlphanumeric(UChar32 c) {
  const auto mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

inline bool isNumber(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }
inline bool isLetter(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }
inline bool isPunctuation(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }
inline bool isWhiteSpace(UChar32 c) { return u_isUWhiteSpace(c) != 0; }
inline bool isLineBreak(UChar32 c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }

// The eight dash characters that count as one kind of mark.
inline bool isDashCharacter(UChar32 c) {
  switch (c) {
    case 0x002D: case 0x2010: case 0x2011: case 0x2012:
    case 0x2013: case 0x2014: case 0x2015: case 0x2212:
      return true;
    default:
      return false;
  }
}

inline icu::UnicodeString lowercased(const icu::UnicodeString& text) {
  icu::UnicodeString copy(text);
  copy.toLower(icu::Locale::getRoot());
  return copy;
}

// Code points of a string, in order.
inline std::vector<UChar32> codePoints(const icu::UnicodeString& text) {
  std::vector<UChar32> out;
  out.reserve(static_cast<size_t>(text.length()));
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    out.push_back(c);
    i += U16_LENGTH(c);
  }
  return out;
}

// Splits at every code point for which isSeparator holds, dropping empty pieces.
template <class Pred>
std::vector<icu::UnicodeString> splitWhere(const icu::UnicodeString& text, Pred isSeparator) {
  std::vector<icu::UnicodeString> pieces;
  icu::UnicodeString current;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (isSeparator(c)) {
      if (!current.isEmpty()) pieces.push_back(current);
      current.remove();
    } else {
      current.append(c);
    }
    i += U16_LENGTH(c);
  }
  if (!current.isEmpty()) pieces.push_back(current);
  return pieces;
}

// Removes code points for which pred holds from both ends.
template <class Pred>
icu::UnicodeString trimmedWhere(const icu::UnicodeString& text, Pred pred) {
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end) {
    const UChar32 c = text.char32At(start);
    if (!pred(c)) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    const int32_t before = text.moveIndex32(end, -1);
    const UChar32 c = text.char32At(before);
    if (!pred(c)) break;
    end = before;
  }
  return icu::UnicodeString(text, start, end - start);
}

}  // namespace kestrova::transcript_text
