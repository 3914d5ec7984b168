/*
 * Cuts text into pieces at white space and reduces a piece to a form in which case, punctuation at
 * its ends and Unicode composition no longer matter. Each public function has a byte-wise path for
 * pure ASCII and an ICU path for the rest; the two must keep giving the same kind of result.
 */
#include "kit/comparison/comparison_words.h"

#include <algorithm>

#include <unicode/normalizer2.h>

#include "kit/transcript/unicode_text.h"

namespace kestrova::comparison_detail {

namespace tt = transcript_text;

namespace {

bool isAscii(std::string_view text) {
  // Without the cast, bytes above 0x7F are negative where char is signed and would pass as ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The range from tab to carriage return covers codes 9 to 13, so line feed, vertical tab and form
// feed are included.
bool isAsciiWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::vector<std::string> whitespacePieces(std::string_view text) {
  std::vector<std::string> pieces;
  if (isAscii(text)) {
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && isAsciiWhiteSpace(text[i])) ++i;
      const std::size_t start = i;
      while (i < text.size() && !isAsciiWhiteSpace(text[i])) ++i;
      // White space at the end of the text leaves an empty run here, which is dropped.
      if (i > start) pieces.emplace_back(text.substr(start, i - start));
    }
    return pieces;
  }
  for (const auto& piece : tt::splitWhere(tt::fromUtf8(text), tt::isWhiteSpace)) pieces.push_back(tt::toUtf8(piece));
  return pieces;
}

namespace {

// If ICU cannot supply or apply the normalizer, the text comes back uncomposed rather than lost.
icu::UnicodeString composed(icu::UnicodeString text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status) && nfc) {
    icu::UnicodeString normalized = nfc->normalize(text, status);
    if (U_SUCCESS(status)) return normalized;
  }
  return text;
}

}  // namespace

std::string canonicallyComposed(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return tt::toUtf8(composed(tt::fromUtf8(text)));
}

std::string comparisonWord(std::string_view piece) {
  if (isAscii(piece)) {
    // The two ends close in without crossing, so a piece of punctuation alone gives an empty word.
    // Marks inside stay: "(Don't!)" becomes "don't".
    std::size_t start = 0;
    std::size_t end = piece.size();
    while (start < end && tt::isPunctuation(static_cast<unsigned char>(piece[start]))) ++start;
    while (end > start && tt::isPunctuation(static_cast<unsigned char>(piece[end - 1]))) --end;
    std::string word(piece.substr(start, end - start));
    for (char& c : word) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return word;
  }
  // Composition follows lower-casing because changing case can leave a sequence that is no longer
  // composed.
  const icu::UnicodeString text = composed(tt::lowercased(tt::fromUtf8(piece)));
  return tt::toUtf8(tt::trimmedWhere(text, tt::isPunctuation));
}

}  // namespace kestrova::comparison_detail
