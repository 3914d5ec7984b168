/*
 * Turns a number phrase into one key, so that different ways of writing the same number compare
 * equal: "twenty-one" and "21" both give "cardinal:21", "21st" gives "ordinal:21". canonicalValue
 * tries a lone token as digits first; otherwise it splits the phrase into words, takes off a sign,
 * maps a final ordinal to its cardinal and hands the words to the integer and fraction parsers.
 * The other two entry points work out no value: they only tell from one token whether a number
 * could be there. The word tables are built on first use, then only read.
 */
#include "kit/transcript/transcript_number_normalizer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_set>
#include <vector>

#include "kit/transcript/unicode_text.h"

namespace kestrova {

namespace tt = transcript_text;

namespace {

using Words = std::vector<std::string>;

const std::map<std::string, int64_t, std::less<>>& smallCardinals() {
  static const std::map<std::string, int64_t, std::less<>> table = {
      {"zero", 0},     {"one", 1},       {"two", 2},       {"three", 3},     {"four", 4},
      {"five", 5},     {"six", 6},       {"seven", 7},     {"eight", 8},     {"nine", 9},
      {"ten", 10},     {"eleven", 11},   {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14},
      {"fifteen", 15}, {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}};
  return table;
}

const std::map<std::string, int64_t, std::less<>>& tensCardinals() {
  static const std::map<std::string, int64_t, std::less<>> table = {
      {"twenty", 20}, {"thirty", 30}, {"forty", 40},   {"fifty", 50},
      {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
  return table;
}

const std::map<std::string, int64_t, std::less<>>& scales() {
  static const std::map<std::string, int64_t, std::less<>> table = {
      {"thousand", 1'000}, {"million", 1'000'000}, {"billion", 1'000'000'000}, {"trillion", 1'000'000'000'000}};
  return table;
}

// "oh" is a zero only here, after the point: "one point oh five" gives 1.05, while "oh" in an
// integer is no number.
const std::map<std::string, char, std::less<>>& fractionDigits() {
  static const std::map<std::string, char, std::less<>> table = {
      {"zero", '0'}, {"oh", '0'},   {"one", '1'}, {"two", '2'},   {"three", '3'}, {"four", '4'},
      {"five", '5'}, {"six", '6'}, {"seven", '7'}, {"eight", '8'}, {"nine", '9'}};
  return table;
}

// Only the last word of a phrase is replaced through this table, and the result goes to
// parseIntegerWords, so each value has to be a word it knows: "twenty first" is read as "twenty
// one".
const std::map<std::string, std::string, std::less<>>& ordinalCardinals() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"first", "one"},          {"second", "two"},          {"third", "three"},
      {"fourth", "four"},        {"fifth", "five"},          {"sixth", "six"},
      {"seventh", "seven"},      {"eighth", "eight"},        {"ninth", "nine"},
      {"tenth", "ten"},          {"eleventh", "eleven"},     {"twelfth", "twelve"},
      {"thirteenth", "thirteen"}, {"fourteenth", "fourteen"}, {"fifteenth", "fifteen"},
      {"sixteenth", "sixteen"},  {"seventeenth", "seventeen"}, {"eighteenth", "eighteen"},
      {"nineteenth", "nineteen"}, {"twentieth", "twenty"},    {"thirtieth", "thirty"},
      {"fortieth", "forty"},     {"fiftieth", "fifty"},      {"sixtieth", "sixty"},
      {"seventieth", "seventy"}, {"eightieth", "eighty"},    {"ninetieth", "ninety"},
      {"hundredth", "hundred"},  {"thousandth", "thousand"}, {"millionth", "million"},
      {"billionth", "billion"},  {"trillionth", "trillion"}};
  return table;
}

template <class Map>
bool has(const Map& map, std::string_view key) {
  return map.find(key) != map.end();
}

bool allNumeric(const icu::UnicodeString& text) {
  if (text.isEmpty()) return false;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (!tt::isNumber(c)) return false;
    i += U16_LENGTH(c);
  }
  return true;
}

std::string normalizeDigits(std::string digits) {
  size_t zeros = 0;
  while (zeros < digits.size() && digits[zeros] == '0') ++zeros;
  digits.erase(0, zeros);
  return digits.empty() ? "0" : digits;
}

// Trailing zeros do not change a fraction: "50" gives "5". When only zeros were there, nothing is
// left, and parseLiteral writes "3.0" just like "3".
std::optional<std::string> normalizeFraction(std::string digits) {
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return std::nullopt;
  return digits;
}

std::optional<int64_t> parseUnsignedInteger(std::string_view token) {
  std::string digits;
  for (char c : token) {
    if (c != ',') digits += c;
  }
  if (digits.empty() || !allNumeric(tt::fromUtf8(digits))) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before the multiplication, so value * 10 plus the digit cannot pass the int64_t
    // maximum; a larger number has no value.
    if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Reads one group between scale words: an optional hundreds part, then nothing, one word, a number
// in digits below 1000, or a tens word with a unit. "two hundred twenty five" gives 200 + 20 + 5 =
// 225.
std::optional<int64_t> parseUnderThousand(const Words& words) {
  if (words.empty()) return std::nullopt;
  int64_t hundreds = 0;
  size_t consumed = 0;
  if (words[0] == "hundred") {
    hundreds = 100;
    consumed = 1;
  } else if (words.size() >= 2 && words[1] == "hundred") {
    // Only "a" or one to nine can multiply a hundred, so "twelve hundred" has no value.
    int64_t multiplier = 0;
    if (words[0] == "a") {
      multiplier = 1;
    } else if (auto it = smallCardinals().find(words[0]); it != smallCardinals().end() && it->second >= 1 && it->second <= 9) {
      multiplier = it->second;
    } else {
      return std::nullopt;
    }
    hundreds = multiplier * 100;
    consumed = 2;
  }
  const Words rest(words.begin() + static_cast<std::ptrdiff_t>(consumed), words.end());
  for (const auto& w : rest) {
    if (w == "hundred" || w == "a") return std::nullopt;
  }
  if (rest.empty()) return hundreds;
  if (rest.size() == 1) {
    if (auto it = smallCardinals().find(rest[0]); it != smallCardinals().end()) return hundreds + it->second;
    if (auto it = tensCardinals().find(rest[0]); it != tensCardinals().end()) return hundreds + it->second;
    if (auto value = parseUnsignedInteger(rest[0]); value && *value < 1000) return hundreds + *value;
    return std::nullopt;
  }
  if (rest.size() == 2) {
    auto tens = tensCardinals().find(rest[0]);
    auto unit = smallCardinals().find(rest[1]);
    if (tens != tensCardinals().end() && unit != smallCardinals().end() && unit->second >= 1 && unit->second <= 9) {
      return hundreds + tens->second + unit->second;
    }
  }
  return std::nullopt;
}

// Adds up groups, each multiplied by the scale word that ends it. "two million three hundred
// thousand and five" gives 2 * 1,000,000, then 300 * 1,000, then the last group 5: 2,300,005.
// "and" is skipped inside but refused at either end.
std::optional<int64_t> parseIntegerWords(Words words) {
  if (words.empty() || words.front() == "and" || words.back() == "and") return std::nullopt;
  std::erase(words, "and");
  int64_t total = 0;
  std::optional<int64_t> previousScale;
  Words group;
  for (const auto& word : words) {
    auto scale = scales().find(word);
    if (scale == scales().end()) {
      group.push_back(word);
      continue;
    }
    // Scales must fall strictly from left to right, so "two thousand three million" and "one
    // thousand two thousand" have no value.
    if (previousScale && scale->second >= *previousScale) return std::nullopt;
    // A scale with no number before it, or just "a", counts once: "thousand" and "a thousand" are
    // both 1,000.
    int64_t groupValue = 1;
    if (!(group.empty() || (group.size() == 1 && group[0] == "a"))) {
      auto parsed = parseUnderThousand(group);
      if (!parsed) return std::nullopt;
      groupValue = *parsed;
    }
    int64_t product = 0;
    if (__builtin_mul_overflow(groupValue, scale->second, &product) || __builtin_add_overflow(total, product, &total)) {
      return std::nullopt;
    }
    group.clear();
    previousScale = scale->second;
  }
  if (!group.empty()) {
    auto parsed = parseUnderThousand(group);
    if (!parsed || __builtin_add_overflow(total, *parsed, &total)) return std::nullopt;
  } else if (!previousScale) {
    return std::nullopt;
  }
  return total;
}

// Two readings: when each word is a single digit, the digits are strung together, so "one four"
// gives "14"; at the first other word the digits so far are dropped and the whole list is read as
// an integer, so "twenty five" gives "25" and "fifty" gives "5".
std::optional<std::string> parseFractionWords(const Words& words) {
  if (words.empty()) return std::nullopt;
  for (const auto& w : words) {
    if (w == "and") return std::nullopt;
  }
  std::string digits;
  for (const auto& word : words) {
    if (auto it = fractionDigits().find(word); it != fractionDigits().end()) {
      digits += it->second;
      continue;
    }
    const icu::UnicodeString text = tt::fromUtf8(word);
    if (text.countChar32() == 1 && tt::isNumber(text.char32At(0))) {
      digits += word;
      continue;
    }
    auto value = parseIntegerWords(words);
    if (!value || *value < 0) return std::nullopt;
    return normalizeFraction(std::to_string(*value));
  }
  return normalizeFraction(digits);
}

// Lower-cases a token, trims punctuation from its ends and splits it at dashes.
Words normalizedWords(const icu::UnicodeString& token) {
  const icu::UnicodeString trimmed = tt::trimmedWhere(tt::lowercased(token), tt::isPunctuation);
  Words words;
  for (const auto& piece : tt::splitWhere(trimmed, tt::isDashCharacter)) words.push_back(tt::toUtf8(piece));
  return words;
}

bool startsWithEither(const icu::UnicodeString& text, UChar32 a, UChar32 b) {
  if (text.isEmpty()) return false;
  const UChar32 c = text.char32At(0);
  return c == a || c == b;
}

// Works on the digits as text, so a number too long for int64_t still gets a key here. "-1,250.50"
// loses its comma, splits at the dot into "1250" and "50" and gives "cardinal:-1250.5".
std::optional<std::string> parseLiteral(const icu::UnicodeString& token) {
  icu::UnicodeString text = tt::lowercased(token);
  // Looked at before the trim, which can take a leading hyphen away; a sign still there afterwards
  // is removed below.
  const bool negative = startsWithEither(text, u'-', 0x2212);
  text = tt::trimmedWhere(text, tt::isPunctuation);
  if (startsWithEither(text, u'-', 0x2212)) text.remove(0, U16_LENGTH(text.char32At(0)));
  if (startsWithEither(text, u'+', u'+')) text.remove(0, 1);
  text.findAndReplace(u",", u"");
  text.findAndReplace(u"_", u"");
  bool ordinal = false;
  // A word such as "first" loses its "st" here too, then fails the digit test and is left to the
  // word parsers.
  for (const char16_t* suffix : {u"st", u"nd", u"rd", u"th"}) {
    if (text.endsWith(icu::UnicodeString(suffix))) {
      text.truncate(text.length() - 2);
      ordinal = true;
      break;
    }
  }
  std::vector<icu::UnicodeString> pieces;
  int32_t start = 0;
  while (true) {
    const int32_t dot = text.indexOf(u'.', start);
    if (dot < 0) {
      pieces.emplace_back(text, start);
      break;
    }
    pieces.emplace_back(text, start, dot - start);
    start = dot + 1;
  }
  if (pieces.size() > 2) return std::nullopt;
  if (!allNumeric(pieces[0])) return std::nullopt;
  const std::string integer = normalizeDigits(tt::toUtf8(pieces[0]));
  std::optional<std::string> fraction;
  if (pieces.size() == 2) {
    if (ordinal || !allNumeric(pieces[1])) return std::nullopt;
    fraction = normalizeFraction(tt::toUtf8(pieces[1]));
  }
  std::string out = ordinal ? "ordinal:" : "cardinal:";
  if (negative && (integer != "0" || fraction)) out += "-";
  out += integer;
  if (fraction) out += "." + *fraction;
  return out;
}

// Every word other than digits that a number phrase can hold, before or after ordinals
// are mapped and the sign is dropped: the tables above and the joining words.
bool isNumberWord(std::string_view word) {
  // The views point at keys inside the static tables, which are never changed. A word that a
  // parser learns without being in a table has to be added to the list here, or numberRole turns
  // it down.
  static const std::unordered_set<std::string_view> words = [] {
    std::unordered_set<std::string_view> all = {"hundred", "a", "and", "point", "minus", "negative"};
    for (const auto* table : {&smallCardinals(), &tensCardinals(), &scales()}) {
      for (const auto& entry : *table) all.insert(entry.first);
    }
    for (const auto& entry : ordinalCardinals()) all.insert(entry.first);
    for (const auto& entry : fractionDigits()) all.insert(entry.first);
    return all;
  }();
  return words.count(word) != 0;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::string> TranscriptNumberNormalizer::canonicalValue(std::string_view phrase) {
  const auto tokens = tt::splitWhere(tt::fromUtf8(phrase), tt::isWhiteSpace);
  if (tokens.empty()) return std::nullopt;
  // Decimals and suffixes in digits, such as "2.5" or "3rd", are understood only by parseLiteral,
  // so they have a value only as a lone token.
  if (tokens.size() == 1) {
    if (auto literal = parseLiteral(tokens[0])) return literal;
  }
  Words words;
  for (const auto& token : tokens) {
    for (auto& word : normalizedWords(token)) words.push_back(std::move(word));
  }
  bool negative = false;
  if (!words.empty() && (words.front() == "minus" || words.front() == "negative")) {
    words.erase(words.begin());
    negative = true;
  }
  if (words.empty()) return std::nullopt;

  bool ordinal = false;
  if (auto it = ordinalCardinals().find(words.back()); it != ordinalCardinals().end()) {
    words.back() = it->second;
    ordinal = true;
  }
  if (words.size() >= 2) {
    // Just the last word was mapped; an ordinal further forward, as in "first twenty", refuses the
    // phrase.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      if (has(ordinalCardinals(), words[i])) return std::nullopt;
    }
  }

  auto point = std::find(words.begin(), words.end(), "point");
  if (point != words.end()) {
    if (ordinal) return std::nullopt;
    const Words before(words.begin(), point);
    const Words after(point + 1, words.end());
    // all_of is true for an empty list, so this also refuses a phrase that ends in "point".
    if (std::all_of(after.begin(), after.end(), [](const std::string& w) { return w == "and"; })) return std::nullopt;
    // Nothing before the point counts as 0: "point five" gives "cardinal:0.5".
    int64_t integer = 0;
    if (!before.empty()) {
      auto parsed = parseIntegerWords(before);
      if (!parsed) return std::nullopt;
      integer = *parsed;
    }
    auto fraction = parseFractionWords(after);
    if (!fraction) return std::nullopt;
    // The sign stays even when the integer is 0, since a fraction of only zeros has been refused
    // above: "minus point five" gives "cardinal:-0.5".
    return std::string("cardinal:") + (negative ? "-" : "") + std::to_string(integer) + "." + *fraction;
  }

  auto integer = parseIntegerWords(words);
  if (!integer) return std::nullopt;
  std::string out = ordinal ? "ordinal:" : "cardinal:";
  if (negative && *integer != 0) out += "-";
  return out + std::to_string(*integer);
}

// A phrase has a value only when every word of every token (lower-cased, trimmed of
// punctuation, split at dashes) is a number word or holds a digit; in a phrase of several
// tokens, a word with digits must be digits and commas only, or one digit of a fraction.
TranscriptNumberNormalizer::NumberRole TranscriptNumberNormalizer::numberRole(std::string_view token) {
  // Starts with both true and can only lose them, so a token of punctuation alone keeps both:
  // canonicalValue gets no word from it.
  NumberRole role{true, true};
  auto word = [&role](bool numberWord, bool digit, bool digitsAndCommas, size_t codePoints) {
    // "1,000" keeps both roles, "3rd" and "2.5" keep only `alone`, and "dog" loses both. A single
    // code point passes because parseFractionWords takes one numeric character as a digit.
    if (numberWord) return;
    if (!digit) role = {false, false};
    if (!digitsAndCommas && codePoints != 1) role.inLongerPhrase = false;
  };
  auto isDigitOrComma = [](char c) { return (c >= '0' && c <= '9') || c == ','; };
  // The ASCII branch has to cut a token into the same words as normalizedWords, but without
  // converting to UTF-16.
  if (isAscii(token)) {
    size_t start = 0, end = token.size();
    while (start < end && tt::isPunctuation(static_cast<unsigned char>(token[start]))) ++start;
    while (end > start && tt::isPunctuation(static_cast<unsigned char>(token[end - 1]))) --end;
    const std::string_view key = token.substr(start, end - start);
    for (size_t from = 0; from <= key.size() && role.alone;) {
      size_t to = key.find('-', from);
      if (to == std::string_view::npos) to = key.size();
      const std::string_view piece = key.substr(from, to - from);
      from = to + 1;
      if (piece.empty()) continue;
      const bool digit = std::any_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
      // The longest number word, "seventeenth", has 11 letters; a word longer than 16 added to the
      // tables would need more room here.
      char lower[16];
      bool numberWord = false;
      if (!digit && piece.size() <= sizeof lower) {  // longer pieces are no number word
        for (size_t i = 0; i < piece.size(); ++i) {
          lower[i] = static_cast<char>(piece[i] >= 'A' && piece[i] <= 'Z' ? piece[i] - 'A' + 'a' : piece[i]);
        }
        numberWord = isNumberWord(std::string_view(lower, piece.size()));
      }
      word(numberWord, digit, std::all_of(piece.begin(), piece.end(), isDigitOrComma), piece.size());
    }
    return role;
  }
  for (const auto& piece : normalizedWords(tt::fromUtf8(token))) {
    const auto codePoints = tt::codePoints(tt::fromUtf8(piece));
    word(isNumberWord(piece), std::any_of(codePoints.begin(), codePoints.end(), tt::isNumber),
         std::all_of(piece.begin(), piece.end(), isDigitOrComma), codePoints.size());
    // Once `alone` is lost, so is the other role, and no later word brings either back.
    if (!role.alone) break;
  }
  return role;
}

// A first look that parses nothing: a leading digit or sign is enough, otherwise the part before
// the first dash must be a number word. `word` is compared as it stands, so "twenty-one" passes
// through its head "twenty", but "Twenty" does not.
bool TranscriptNumberNormalizer::mayStartNumberPhrase(std::string_view word) {
  if (word.empty()) return false;
  const icu::UnicodeString text = tt::fromUtf8(word);
  const UChar32 first = text.char32At(0);
  if (tt::isNumber(first) || first == u'+' || first == u'-' || first == 0x2212) return true;
  int32_t end = 0;
  while (end < text.length()) {
    const UChar32 c = text.char32At(end);
    if (tt::isDashCharacter(c)) break;
    end += U16_LENGTH(c);
  }
  const std::string head = tt::toUtf8(icu::UnicodeString(text, 0, end));
  return has(smallCardinals(), head) || has(tensCardinals(), head) || has(scales(), head) ||
         has(ordinalCardinals(), head) || head == "a" || head == "minus" || head == "negative" || head == "hundred";
}

}  // namespace kestrova
