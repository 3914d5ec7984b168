#include "kit/support/text.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace kestrova {
namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The position of the first byte at or after `from` that is not ASCII (the size if none),
// eight bytes at a time.
std::size_t firstNonAscii(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (std::uint64_t eight; i + 8 <= text.size(); i += 8) {
    std::memcpy(&eight, text.data() + i, 8);
    if (eight & kHighBits) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

bool isAscii(std::string_view text) { return firstNonAscii(text, 0) == text.size(); }

// Lower-cases ASCII text in place, eight bytes at a time: a byte's high bit, free in
// ASCII, tells whether it lies in 'A'...'Z' without carrying into its neighbours.
void lowercaseAsciiInPlace(char* text, std::size_t size) {
  std::size_t i = 0;
  for (std::uint64_t eight; i + 8 <= size; i += 8) {
    std::memcpy(&eight, text + i, 8);
    const std::uint64_t atLeastA = eight + kEveryByte * (0x80 - 'A');
    const std::uint64_t pastZ = eight + kEveryByte * (0x80 - 'Z' - 1);
    eight |= (atLeastA & ~pastZ & kHighBits) >> 2;
    std::memcpy(text + i, &eight, 8);
  }
  for (; i < size; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

void appendAsciiLowercased(std::string& out, std::string_view text) {
  const std::size_t from = out.size();
  out += text;
  lowercaseAsciiInPlace(out.data() + from, text.size());
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  lowercaseAsciiInPlace(out.data(), out.size());
  return out;
}

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// This thread's grapheme-cluster break iterator, made once; null when ICU cannot make one.
icu::BreakIterator* characterBreaks() {
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  }();
  return iterator.get();
}

}  // namespace

bool isUnicodeWhitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

char32_t decodeUtf8(std::string_view text, std::size_t& offset) {
  constexpr char32_t kReplacement = 0xFFFD;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(offset);
  if (lead < 0x80) {
    ++offset;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++offset;
    return kReplacement;
  }
  if (offset + length > text.size()) {
    ++offset;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(offset + i);
    if ((next & 0xC0) != 0x80) {
      ++offset;
      return kReplacement;
    }
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++offset;
    return kReplacement;
  }
  offset += length;
  return value;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trimWhitespace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!isUnicodeWhitespace(decodeUtf8(text, next))) break;
    start = next;
  }
  // Scan forward remembering the end of the last non-white code point: walking
  // backwards through UTF-8 would need its own validation.
  std::size_t end = start;
  std::size_t offset = start;
  while (offset < text.size()) {
    const char32_t c = decodeUtf8(text, offset);
    if (!isUnicodeWhitespace(c)) end = offset;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> splitOnWhitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t offset = 0;
  std::size_t wordStart = std::string_view::npos;
  while (offset < text.size()) {
    const std::size_t here = offset;
    const char32_t c = decodeUtf8(text, offset);
    if (isUnicodeWhitespace(c)) {
      if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart, here - wordStart));
      wordStart = std::string_view::npos;
    } else if (wordStart == std::string_view::npos) {
      wordStart = here;
    }
  }
  if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart));
  return words;
}

std::string lowercased(std::string_view text) {
  if (isAscii(text)) return asciiLowercased(text);
  icu::UnicodeString unicode = toUnicode(text);
  unicode.toLower(icu::Locale::getRoot());
  return toUtf8(unicode);
}

std::string caseFolded(std::string_view text) {
  if (isAscii(text)) return asciiLowercased(text);
  icu::UnicodeString unicode = toUnicode(text);
  unicode.foldCase(U_FOLD_CASE_DEFAULT);
  return toUtf8(unicode);
}

namespace {

// NFD, combining marks dropped, NFC; the text unchanged if normalization fails.
icu::UnicodeString withoutDiacritics(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  const icu::UnicodeString decomposed = nfd->normalize(text, status);
  if (U_FAILURE(status)) return text;
  // Copies the runs between the marks; no code point below U+0300 is a mark.
  icu::UnicodeString stripped;
  const char16_t* units = decomposed.getBuffer();
  const int32_t length = decomposed.length();
  int32_t runStart = 0;
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U16_NEXT(units, i, length, c);
    if (c >= 0x300 && u_charType(c) == U_NON_SPACING_MARK) {
      stripped.append(units, runStart, start - runStart);
      runStart = i;
    }
  }
  stripped.append(units, runStart, length - runStart);
  icu::UnicodeString composed = nfc->normalize(stripped, status);
  if (U_FAILURE(status)) return stripped;
  return composed;
}

}  // namespace

std::string removingDiacritics(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return toUtf8(withoutDiacritics(toUnicode(text)));
}

namespace {

std::string foldedByICU(std::string_view text) {
  icu::UnicodeString unicode = withoutDiacritics(toUnicode(text));
  unicode.foldCase(U_FOLD_CASE_DEFAULT);
  unicode.toLower(icu::Locale::getRoot());
  return toUtf8(unicode);
}

struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A text's non-ASCII stretches are mostly its few accented or foreign words over and
// over: this thread remembers what ICU made of the short ones it folded last (a few
// hundred kilobytes at most), so that a repeated word costs a lookup.
void appendFoldedByICU(std::string& out, std::string_view text) {
  constexpr std::size_t kLongestRemembered = 48;
  constexpr std::size_t kRemembered = 2048;
  if (text.size() > kLongestRemembered) {
    out += foldedByICU(text);
    return;
  }
  thread_local std::unordered_map<std::string, std::string, ViewHash, std::equal_to<>> remembered;
  auto found = remembered.find(text);
  if (found == remembered.end()) {
    if (remembered.size() >= kRemembered) remembered.clear();
    found = remembered.emplace(std::string(text), foldedByICU(text)).first;
  }
  out += found->second;
}

}  // namespace

// An ASCII character folds to its lowercase whatever stands around it, unless a mark
// that follows it belongs to it; and nothing after an ASCII character reaches back
// across it (no composition, reordering or case context). ICU therefore only sees the
// stretches of other characters, each with the ASCII character before it.
std::string foldedForComparison(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t other = firstNonAscii(text, 0);
  if (other == n) return asciiLowercased(text);
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < n; other = firstNonAscii(text, i)) {
    const std::size_t stretch = other > i && other < n ? other - 1 : other;
    appendAsciiLowercased(out, text.substr(i, stretch - i));
    std::size_t end = other;
    while (end < n && !ascii(text[end])) ++end;
    if (stretch < end) appendFoldedByICU(out, text.substr(stretch, end - stretch));
    i = end;
  }
  return out;
}

namespace {

// A collator of the user's locale (ICU's default locale).
std::unique_ptr<icu::Collator> userCollator() {
  UErrorCode status = U_ZERO_ERROR;
  // The C locale's ICU counterpart orders like strcmp (capitals first): a person's
  // order there is the root one.
  const icu::Locale& preferred = icu::Locale::getDefault();
  const bool posix = std::string_view(preferred.getVariant()) == "POSIX";
  std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(posix ? icu::Locale::getRoot() : preferred, status));
  if (U_FAILURE(status) || !made) {
    status = U_ZERO_ERROR;
    made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  return made;
}

int collate(const std::unique_ptr<icu::Collator>& collator, std::string_view a, std::string_view b) {
  if (!collator) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = collator->compareUTF8(
      icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
      icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

}  // namespace

int localizedStandardCompare(std::string_view a, std::string_view b) {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    auto made = userCollator();
    UErrorCode status = U_ZERO_ERROR;
    if (made) made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return made;
  }();
  return collate(collator, a, b);
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    auto made = userCollator();
    if (made) made->setStrength(icu::Collator::SECONDARY);
    return made;
  }();
  return collate(collator, a, b);
}

std::size_t graphemeCount(std::string_view text) {
  if (text.empty()) return 0;
  if (isAscii(text)) {
    // Only CR LF joins two ASCII characters into one cluster.
    std::size_t count = text.size();
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i - 1] == '\r' && text[i] == '\n') --count;
    }
    return count;
  }
  icu::BreakIterator* const iterator = characterBreaks();
  if (!iterator) return 0;
  const icu::UnicodeString unicode = toUnicode(text);
  iterator->setText(unicode);
  std::size_t count = 0;
  iterator->first();
  while (iterator->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
  // Fewer bytes than the limit can only hold fewer characters.
  if (text.size() <= count) return std::string(text);
  icu::BreakIterator* const iterator = characterBreaks();
  if (!iterator) return std::string(text);
  const icu::UnicodeString unicode = toUnicode(text);
  iterator->setText(unicode);
  std::size_t seen = 0;
  int32_t boundary = iterator->first();
  while (seen < count) {
    const int32_t next = iterator->next();
    if (next == icu::BreakIterator::DONE) return std::string(text);
    boundary = next;
    ++seen;
  }
  return toUtf8(unicode.tempSubString(0, boundary));
}

std::string_view lastGraphemes(std::string_view text, std::size_t count) {
  if (count == 0) return text.substr(text.size());
  if (isAscii(text)) {
    // Only CR LF joins two ASCII characters into one cluster.
    std::size_t start = text.size();
    while (count > 0 && start > 0) {
      --start;
      if (start > 0 && text[start] == '\n' && text[start - 1] == '\r') --start;
      --count;
    }
    return text.substr(start);
  }
  icu::BreakIterator* const iterator = characterBreaks();
  UErrorCode status = U_ZERO_ERROR;
  if (!iterator) return text;
  // Over UTF-8 directly, so that the boundaries are byte offsets into `text`.
  UText* utf8 = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return text;
  iterator->setText(utf8, status);
  std::size_t start = text.size();
  if (U_SUCCESS(status)) {
    int32_t boundary = iterator->last();
    while (count > 0) {
      boundary = iterator->previous();
      if (boundary == icu::BreakIterator::DONE) break;
      start = static_cast<std::size_t>(boundary);
      --count;
    }
  } else {
    start = 0;
  }
  // Detach the iterator before the text it points into goes away.
  iterator->setText(icu::UnicodeString());
  utext_close(utf8);
  return text.substr(start);
}

namespace {

bool isAsciiByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Appends the clusters of a text that may hold anything, through ICU.
void appendClusters(std::string_view text, std::vector<std::string_view>& clusters) {
  icu::BreakIterator* const iterator = characterBreaks();
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (!iterator || U_FAILURE(status)) {
    utext_close(utext);
    clusters.push_back(text);
    return;
  }
  // Over UTF-8 text the iterator's boundaries are byte offsets.
  iterator->setText(utext, status);
  std::size_t start = static_cast<std::size_t>(iterator->first());
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
    clusters.push_back(text.substr(start, static_cast<std::size_t>(end) - start));
    start = static_cast<std::size_t>(end);
  }
  utext_close(utext);
}

}  // namespace

void forEachClusterStretch(std::string_view text, const std::function<void(std::string_view, bool)>& visit) {
  // Two ASCII characters always have a cluster boundary between them, CR LF aside, and
  // nothing before or after such a pair reaches across it. Only the stretches around
  // non-ASCII bytes need ICU, from the ASCII character before the first one up to the
  // next such pair.
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t k = firstNonAscii(text, i);
    std::size_t mixedStart = k;
    if (k < n && k > i) {
      mixedStart = k - 1;
      if (mixedStart > i && text[mixedStart - 1] == '\r' && text[mixedStart] == '\n') --mixedStart;
    }
    if (mixedStart > i) visit(text.substr(i, mixedStart - i), true);
    if (k == n) break;
    std::size_t j = k + 1;
    while (j < n && !(isAsciiByte(text[j - 1]) && isAsciiByte(text[j]) && !(text[j - 1] == '\r' && text[j] == '\n')))
      ++j;
    visit(text.substr(mixedStart, j - mixedStart), false);
    i = j;
  }
}

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  std::vector<std::string_view> clusters;
  clusters.reserve(text.size());
  forEachClusterStretch(text, [&](std::string_view stretch, bool ascii) {
    if (!ascii) return appendClusters(stretch, clusters);
    for (std::size_t a = 0; a < stretch.size(); ++a) {
      const std::size_t length = (stretch[a] == '\r' && a + 1 < stretch.size() && stretch[a + 1] == '\n') ? 2 : 1;
      clusters.push_back(stretch.substr(a, length));
      a += length - 1;
    }
  });
  return clusters;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string counted(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace kestrova
