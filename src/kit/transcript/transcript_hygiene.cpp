/*
 * Cleans dictated text in independent steps: one strips sound tags such as "[music]" and rejects
 * text with no letter or digit left, the others drop repeated words and hesitation sounds. The
 * last two go line by line, split a line at spaces, compare words by their wordKey, so that case
 * and punctuation do not count, and join what is left with single spaces. The line feeds between
 * lines survive. The tag pattern and the phrase tables are built on first use and only read
 * afterwards; nothing else outlives a call.
 */
#include "kit/transcript/transcript_hygiene.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <unicode/regex.h>

#include "kit/transcript/unicode_text.h"

namespace kestrova {

namespace tt = transcript_text;

namespace {

const icu::RegexPattern& artifactTags() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    const std::string words = "(?:blank[_ ]audio|silence|typing|music|noise|pause|buzzer|inaudible)";
    const std::string notes = "(?:instrumental|music|silence|noise)";
    const std::string tags[] = {
        "\\[[ \\t]*" + words + "[ \\t]*\\]",
        "\\([ \\t]*" + words + "[ \\t]*\\)",
        "<[ \\t]*" + words + "[ \\t]*>",
        "\u266A[ \\t]*" + notes + "[ \\t]*\u266A",
        "\u266B[ \\t]*" + notes + "[ \\t]*\u266B",
    };
    std::string group;
    for (const auto& tag : tags) {
      if (!group.empty()) group += "|";
      group += tag;
    }
    // The blanks around and between tags belong to the match, so " [music] (noise) " is a single
    // match and leaves a single gap.
    const std::string whole = "[ \\t]*(?:(?:" + group + ")[ \\t]*)+";
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(tt::fromUtf8(whole), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) std::abort();  // a fixed pattern; cannot fail
    return compiled;
  }();
  return *pattern;
}

// Looked up with the result of normalize, so an entry must be lower case, without punctuation and
// with single spaces, or it can never match. The whole text has to equal an entry: "you" is
// dropped, "you know" is not.
const std::set<std::string>& fillerPhrases() {
  static const std::set<std::string> phrases = {
      "thank you", "thank you very much", "thanks for watching", "thank you for watching",
      "thanks for watching everyone", "please subscribe", "subscribe to my channel", "you", "bye"};
  return phrases;
}

bool hasAlphanumeric(const icu::UnicodeString& text) {
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (tt::isAlphanumeric(c)) return true;
    i += U16_LENGTH(c);
  }
  return false;
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Calls fn(piece) for every piece of the text between separators, empty ones included.
template <class Fn>
void forEachPiece(std::string_view text, char separator, Fn fn) {
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    // The rest after the last separator is passed on even when empty, which is how mapLines keeps
    // a line feed at the end of the text.
    if (at == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    fn(text.substr(start, at - start));
    start = at + 1;
  }
}

// The views point into `line`, which must outlive them. Only the space separates, so words joined
// by a tab count as one.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  forEachPiece(line, ' ', [&](std::string_view piece) {
    if (!piece.empty()) words.push_back(piece);
  });
  return words;
}

void appendJoined(const std::vector<std::string_view>& words, std::string& out) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
}

// Runs fn(line, out) on every line, appending its result and the line feeds between.
template <class Fn>
std::string mapLines(std::string_view text, Fn fn) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  forEachPiece(text, '\n', [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    fn(line, out);
  });
  return out;
}

// Tells whether the `length` words from `start` come again right after; the caller makes sure that
// start + 2 * length stays within both vectors.
bool phraseRepeats(const std::vector<std::string_view>& words, const std::vector<std::string>& keys, size_t start,
                   size_t length) {
  for (size_t k = 0; k < length; ++k) {
    const std::string_view w = words[start + k];
    if (!w.empty()) {
      const char last = w.back();
      // A sentence or clause end inside the first copy rules the repeat out: "no. no" stays, while
      // "no, no" collapses.
      if (last == '.' || last == '!' || last == '?' || last == ':' || last == ';') return false;
    }
  }
  for (size_t k = 0; k < length; ++k) {
    const std::string& first = keys[start + k];
    // A word of punctuation alone has an empty key and would otherwise equal any other such word:
    // "- -" stays.
    if (first.empty() || first != keys[start + length + k]) return false;
  }
  return true;
}

void collapseLine(std::string_view line, int maxPhraseLength, std::string& out) {
  std::vector<std::string_view> words = wordsOf(line);
  // Fewer than two words cannot repeat, so the line goes out as it is, spaces included; a longer
  // line comes out with single spaces even when nothing is removed.
  if (words.size() < 2) {
    out += line;
    return;
  }
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (const auto& w : words) keys.push_back(TranscriptHygiene::wordKey(w));

  const size_t limit = static_cast<size_t>(std::max(maxPhraseLength, 1));
  size_t i = 0;
  while (i < words.size()) {
    bool removed = false;
    for (size_t len = std::min((words.size() - i) / 2, limit); len >= 1; --len) {
      if (phraseRepeats(words, keys, i, len)) {
        const auto from = static_cast<std::ptrdiff_t>(i + len);
        const auto to = static_cast<std::ptrdiff_t>(i + 2 * len);
        words.erase(words.begin() + from, words.begin() + to);
        keys.erase(keys.begin() + from, keys.begin() + to);
        removed = true;
        break;
      }
    }
    if (!removed) ++i;
  }
  appendJoined(words, out);
}

void removeFillersInLine(std::string_view line, const std::set<std::string>& fillers, std::string& out) {
  const std::vector<std::string_view> words = wordsOf(line);
  if (words.empty()) {
    out += line;
    return;
  }
  bool first = true;
  for (const auto& word : words) {
    // The whole word goes, with the punctuation on it: "um, yes" becomes "yes". A line of fillers
    // alone ends up empty, but mapLines still writes its line feed.
    if (TranscriptHygiene::isSpeakingFillerKey(TranscriptHygiene::wordKey(word), fillers)) continue;
    if (!first) out += ' ';
    first = false;
    out += word;
  }
}

// A hesitation shape: letters, each repeated at least `minimum` times, in order.
struct Run {
  char letter;
  int minimum;
};

// Each run takes as many of its letter as it can, which works because neighbouring runs in a shape
// differ. The key must be used up: "uhhm" fits u, h, m, but "uhoh" fits nothing.
bool matchesRuns(std::string_view key, std::initializer_list<Run> shape) {
  size_t position = 0;
  for (const Run& run : shape) {
    int count = 0;
    while (position < key.size() && key[position] == run.letter) {
      ++count;
      ++position;
    }
    if (count < run.minimum) return false;
  }
  return position == key.size();
}

bool matchesAnyHesitationShape(std::string_view key) {
  return matchesRuns(key, {{'u', 1}, {'h', 1}}) || matchesRuns(key, {{'u', 1}, {'m', 1}}) ||
         matchesRuns(key, {{'u', 1}, {'h', 1}, {'m', 1}}) || matchesRuns(key, {{'e', 1}, {'r', 1}}) ||
         matchesRuns(key, {{'e', 1}, {'r', 1}, {'m', 1}}) || matchesRuns(key, {{'e', 1}, {'h', 1}}) ||
         matchesRuns(key, {{'e', 1}, {'m', 1}}) || matchesRuns(key, {{'a', 1}, {'h', 1}}) ||
         matchesRuns(key, {{'h', 1}, {'m', 1}}) || matchesRuns(key, {{'m', 2}});
}

// Every tag begins with one of these characters, none of which has other case forms.
bool opensTag(char16_t c) { return c == u'[' || c == u'(' || c == u'<' || c == 0x266A || c == 0x266B; }

}  // namespace

std::optional<std::string> TranscriptHygiene::sanitized(std::string_view text, bool dropFillerPhrases) {
  const icu::UnicodeString input = tt::fromUtf8(text);

  // A run of tags can only begin in the spaces and tabs before a tag's opening character,
  // and then it also matches from the first of those spaces; so the expression is tried
  // there only, which finds the same matches as searching every position.
  std::vector<std::pair<int32_t, int32_t>> matches;
  std::unique_ptr<icu::RegexMatcher> matcher;
  UErrorCode status = U_ZERO_ERROR;
  // End of the last match. No later start may step back over it, so the matches stay in order and
  // apart, as the copying below needs.
  int32_t searchFrom = 0;
  for (int32_t at = 0; at < input.length(); ++at) {
    if (at < searchFrom || !opensTag(input[at])) continue;
    if (!matcher) {
      matcher.reset(artifactTags().matcher(input, status));
      if (U_FAILURE(status)) return std::nullopt;
    }
    int32_t start = at;
    while (start > searchFrom && (input[start - 1] == u' ' || input[start - 1] == u'\t')) --start;
    matcher->region(start, input.length(), status);
    if (matcher->lookingAt(status) && U_SUCCESS(status)) {
      const int32_t end = matcher->end(status);
      if (end > start) {
        matches.emplace_back(start, end);
        searchFrom = end;
      }
    }
  }

  // Each match becomes nothing where it touches a line boundary of the input, else one space.
  icu::UnicodeString cleaned;
  int32_t copied = 0;
  for (const auto& [start, end] : matches) {
    const bool atLineStart = start == 0 || tt::isLineBreak(input.char32At(input.moveIndex32(start, -1)));
    const bool atLineEnd = end >= input.length() || tt::isLineBreak(input.char32At(end));
    cleaned.append(input, copied, start - copied);
    // Matches carry their blanks with them, so one space keeps the neighbours apart: "so [music]
    // then" becomes "so then".
    if (!atLineStart && !atLineEnd) cleaned.append(u' ');
    copied = end;
  }
  cleaned.append(input, copied, input.length() - copied);

  const icu::UnicodeString trimmed = tt::trimmedWhere(cleaned, tt::isWhiteSpace);
  if (!hasAlphanumeric(trimmed)) return std::nullopt;
  std::string result = tt::toUtf8(trimmed);
  // Comes after the tags are gone, so "[music] Thank you!" is dropped too.
  if (dropFillerPhrases && fillerPhrases().count(normalize(result))) return std::nullopt;
  return result;
}

bool TranscriptHygiene::isNonSpeechArtifact(std::string_view text, bool dropFillerPhrases) {
  return !sanitized(text, dropFillerPhrases).has_value();
}

// Every other character separates, so "Don't" gives "don t", where wordKey gives "dont".
std::string TranscriptHygiene::normalize(std::string_view text) {
  const auto pieces = tt::splitWhere(tt::lowercased(tt::fromUtf8(text)), [](UChar32 c) { return !tt::isAlphanumeric(c); });
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ' ';
    out += tt::toUtf8(pieces[i]);
  }
  return out;
}

std::string TranscriptHygiene::wordKey(std::string_view word) {
  std::string out;
  if (isAscii(word)) {
    // In ASCII, letters and digits are the only letters, marks and numbers.
    for (char c : word) {
      if (c >= 'A' && c <= 'Z') {
        out += static_cast<char>(c - 'A' + 'a');
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        out += c;
      }
    }
    return out;
  }
  const icu::UnicodeString lowered = tt::lowercased(tt::fromUtf8(word));
  icu::UnicodeString kept;
  for (int32_t i = 0; i < lowered.length();) {
    const UChar32 c = lowered.char32At(i);
    if (tt::isAlphanumeric(c)) kept.append(c);
    i += U16_LENGTH(c);
  }
  kept.toUTF8String(out);
  return out;
}

// A limit below one still collapses single words. A repeat across a line feed is not seen, as each
// line is handled by itself.
std::string TranscriptHygiene::collapseRepeatedWords(std::string_view text, int maxPhraseLength) {
  const int limit = std::max(maxPhraseLength, 1);
  return mapLines(text, [limit](std::string_view line, std::string& out) { collapseLine(line, limit, out); });
}

std::string TranscriptHygiene::collapseAdjacentDuplicates(std::string_view line, int maxPhraseLength) {
  std::string out;
  collapseLine(line, maxPhraseLength, out);
  return out;
}

std::string TranscriptHygiene::removeSpeakingFillers(std::string_view text, const std::set<std::string>& fillers) {
  return mapLines(text, [&fillers](std::string_view line, std::string& out) { removeFillersInLine(line, fillers, out); });
}

std::string TranscriptHygiene::removeSpeakingFillersInLine(std::string_view line, const std::set<std::string>& fillers) {
  std::string out;
  removeFillersInLine(line, fillers, out);
  return out;
}

// `key` has to come from wordKey: an upper-case letter fails the shape test. The set is asked
// first and may hold any word; the shapes count whatever the set holds, so "uhhhh" is a filler
// even with an empty set.
bool TranscriptHygiene::isSpeakingFillerKey(std::string_view key, const std::set<std::string>& fillers) {
  if (key.empty()) return false;
  if (fillers.count(std::string(key))) return true;
  if (isAscii(key)) {
    if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return false;
    return matchesAnyHesitationShape(key);
  }
  const icu::UnicodeString text = tt::fromUtf8(key);
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_charType(c) != U_LOWERCASE_LETTER) return false;
    i += U16_LENGTH(c);
  }
  return matchesAnyHesitationShape(key);
}

// Each of these also fits a hesitation shape, so taking one out of the set does not keep it in the
// text.
const std::set<std::string>& TranscriptHygiene::defaultSpeakingFillers() {
  static const std::set<std::string> fillers = {"ah", "eh", "em", "er", "erm", "hm", "hmm", "mm", "uh", "uhh", "um", "umm"};
  return fillers;
}

}  // namespace kestrova
