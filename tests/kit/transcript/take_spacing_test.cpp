#include "kit/transcript/take_spacing.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(TakeSpacing, SetsTwoTakesApartAsTyped) {
  const struct {
    const char* previous;
    const char* next;
    const char* separator;
  } cases[] = {
      // Words and sentences.
      {"on friday please", "but mr john", " "},
      {"Take 4 seconds.", "Take 8 seconds.", " "},
      {"Really?", "Yes!", " "},
      {"he said \"go\"", "and left", " "},
      {"caf\u00e9", "ol\u00e9", " "},
      {"Stra\u00dfe", "\u00c9t\u00e9", " "},
      {"\u043f\u0440\u0438\u0432\u0435\u0442", "\u043c\u0438\u0440", " "},
      {"great", "\U0001F44D", " "},
      {"\U0001F44D", "thanks", " "},
      {"\u4f60\u597d", "\U0001F44D", " "},
      // Punctuation that closes sits on the word before it.
      {"please", ",", ""},
      {"please", ". And", ""},
      {"wait", "; then", ""},
      {"so", "!", ""},
      {"who", "?", ""},
      {"well", "\u2026 fine", ""},
      {"(see below", ") ok", ""},
      {"\u201cquoted", "\u201d she said", ""},
      {"John", "\u2019s idea", ""},
      {"one", ": two", ""},
      // Nothing after what opens.
      {"see (", "below", ""},
      {"she said \u201c", "hello", ""},
      {"\u00bf", "qu\u00e9", ""},
      // Space or a line break already there, on either side, of any kind.
      {"Dear John,\n", "thank you", ""},
      {"first line", "\nsecond", ""},
      {"ends with space ", "next", ""},
      {"ends", " starts with space", ""},
      {"tab\t", "next", ""},
      {"no-break\u00a0", "next", ""},
      {"ideographic\u3000", "next", ""},
      {"line separator\u2028", "next", ""},
      {"thin", "\u2009space", ""},
      {"zero width\u200b", "next", ""},
      // Scripts written without spaces.
      {"\u4eca\u65e5\u306f", "\u6674\u308c\u3067\u3059", ""},
      {"\u6674\u308c\u3067\u3059\u3002", "\u660e\u65e5\u3082", ""},
      {"\u30c6\u30b9\u30c8", "\u30fc\u30c9", ""},
      {"\u4f60\u597d", "\uff0c\u670b\u53cb", ""},
      // Korean sets words apart with spaces.
      {"\uc548\ub155\ud558\uc138\uc694", "\uc5ec\ub7ec\ubd84", " "},
      // A Latin word beside Han gets the space a typist puts there.
      {"\u6211\u7528", "Linux", " "},
      // Nothing to set apart.
      {"", "anything", ""},
      {"anything", "", ""},
      // Broken UTF-8 at the end is no white space.
      {"bad\xc3", "next", " "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TakeSpacing::separator(c.previous, c.next), c.separator)
        << "\"" << c.previous << "\" + \"" << c.next << "\"";
  }
}

}  // namespace
}  // namespace kestrova
