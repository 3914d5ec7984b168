#pragma once
// Unicode text helpers shared by every area. Text is UTF-8 in std::string; white space
// is the full Unicode White_Space set (not the C locale's), case and diacritic
// handling follow ICU and never depend on the process locale. Invalid UTF-8 bytes are
// read as U+FFFD and never crash a helper.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// True for every code point with the Unicode White_Space property (spaces of every
// width, tabs, line and paragraph separators, U+0085, ...).
bool isUnicodeWhitespace(char32_t c);

// Decodes the code point at `offset`, advancing `offset` past it; an invalid or
// truncated sequence gives U+FFFD and advances by one byte.
char32_t decodeUtf8(std::string_view text, std::size_t& offset);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t c);

// The text without white space at either end (a view into `text`).
std::string_view trimWhitespace(std::string_view text);

// The words of a text split at runs of white space; no empty words (views into `text`).
std::vector<std::string_view> splitOnWhitespace(std::string_view text);

// Full Unicode lower-casing, independent of any locale ("ÉTÉ" → "été").
std::string lowercased(std::string_view text);

// Unicode default case folding, for caseless comparison ("Straße" → "strasse").
std::string caseFolded(std::string_view text);

// The text with its combining marks removed ("café" → "cafe", "Ångström" → "Angstrom").
std::string removingDiacritics(std::string_view text);

// Case- and diacritic-insensitive form for comparing words: diacritics removed, case
// folded, lower-cased.
std::string foldedForComparison(std::string_view text);

// The parts with the separator between them ("a\nb" for {"a", "b"} and "\n").
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// A count with its noun, as a notice says it: counted(1, "take") is "1 take", counted(2,
// "waiting text") is "2 waiting texts" (nouns whose plural takes an s).
std::string counted(std::size_t count, std::string_view noun);

// Compares two texts as a file browser orders names: by the user's locale (ICU's default
// locale) with runs of digits compared as numbers ("Mic 2" before "Mic 10"). Negative,
// zero or positive. Callable from any thread.
int localizedStandardCompare(std::string_view a, std::string_view b);
// Compares two texts by the user's locale ignoring letter case (a collator of secondary
// strength: accents still count). Callable from any thread.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);

// The text cut after `count` extended grapheme clusters (the whole text when shorter).
std::string graphemePrefix(std::string_view text, std::size_t count);

// The last `count` user-perceived characters of a text (the whole text when it has no
// more); a view into `text`.
std::string_view lastGraphemes(std::string_view text, std::size_t count);

// The user-perceived characters of a text in order, as views into it ("e" + U+0301 is one
// piece, so is CR LF); concatenated they give the text back.
std::vector<std::string_view> graphemeClusters(std::string_view text);

// The text in stretches, in order, for scanning it cluster by cluster without ICU where
// it is plain: `visit(stretch, true)` for ASCII whose every character is a cluster of its
// own (CR LF aside), `visit(stretch, false)` for the rest, which starts and ends on
// cluster boundaries (graphemeClusters of it are the text's clusters there).
void forEachClusterStretch(std::string_view text, const std::function<void(std::string_view, bool)>& visit);

}  // namespace kestrova
