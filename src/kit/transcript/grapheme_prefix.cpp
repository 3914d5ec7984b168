/*
 * Cuts a UTF-8 text at a grapheme boundary by converting it to UTF-16 and stepping ICU's character
 * iterator, so an accent or a joined emoji stays whole.
 */
#include "kit/transcript/grapheme_prefix.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace kestrova {

std::string graphemePrefix(std::string_view text, std::size_t count) {
  // Fewer bytes than the limit can only hold fewer characters.
  if (text.size() <= count) return std::string(text);
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) return std::string(text);
  breaks->setText(unicode);
  std::size_t seen = 0;
  int32_t boundary = breaks->first();
  while (seen < count) {
    const int32_t next = breaks->next();
    if (next == icu::BreakIterator::DONE) return std::string(text);
    boundary = next;
    ++seen;
  }
  std::string out;
  // The boundary counts UTF-16 units, not bytes, so the cut is made in the converted text and
  // encoded back to UTF-8.
  unicode.tempSubString(0, boundary).toUTF8String(out);
  return out;
}

}  // namespace kestrova
