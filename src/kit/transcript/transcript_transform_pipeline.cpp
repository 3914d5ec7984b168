#include "kit/transcript/transcript_transform_pipeline.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/ustring.h>

#include "kit/support/text.h"
#include "kit/transcript/unicode_text.h"

namespace kestrova {

namespace tt = transcript_text;
using Rule = TranscriptTransformConfiguration::Rule;
using Style = TranscriptTransformConfiguration::Style;

// The triggers, case-folded, in a tree of code points. Matching walks the tree with the
// text's case folding, so it finds exactly what the case-insensitive alternation of the
// escaped triggers between word boundaries finds with ICU: a trigger of one folded code
// point matches a character whose simple folding it is, a longer one the full folding of
// the text up to a character boundary (so "ss" matches "ß", "fi" matches "ﬁ", "σ" matches
// "ς" and "k" matches the Kelvin sign, but "s" never matches half of "ß"); for characters
// whose folding is one code point the two foldings agree. The word boundary is ICU's:
// letters, numbers and the underscore, closed over case.
struct TranscriptTransformPipeline::Matcher {
  // node id → the first rule (lowest index) whose folded trigger ends at it, or -1
  std::vector<int32_t> ruleAt;
  // (node id << 21 | folded code point) → child node id; the root is node 0
  std::unordered_map<uint64_t, int32_t> children;
  // per rule: its replacement, and whether it is a punctuation mark or holds a line feed
  std::vector<icu::UnicodeString> replacements;
  std::vector<uint8_t> punctuation;
  std::vector<uint8_t> lineFeed;

  int32_t child(int32_t node, UChar32 c) const {
    const auto it = children.find(static_cast<uint64_t>(node) << 21 | static_cast<uint64_t>(c));
    return it == children.end() ? -1 : it->second;
  }
};

namespace {

struct BuiltIn {
  const char* trigger;
  const char* replacement;
};

constexpr BuiltIn kSpokenPunctuation[] = {
    {"new paragraph", "\n\n"}, {"new line", "\n"}, {"question mark", "?"}, {"exclamation mark", "!"},
    {"comma", ","},            {"period", "."},    {"colon", ":"},         {"semicolon", ";"},
};

bool isPunctuationReplacement(const std::string& replacement) {
  static const char* const kMarks[] = {",", ".", "?", "!", ":", ";", "\n", "\n\n"};
  return std::any_of(std::begin(kMarks), std::end(kMarks), [&](const char* m) { return replacement == m; });
}

// Built-in rules carry a fixed nil id; they never reach the stored configuration.
Rule builtInRule(std::string trigger, std::string replacement) { return Rule{UUID{}, std::move(trigger), std::move(replacement)}; }

icu::UnicodeString escapedForPattern(const icu::UnicodeString& trigger) {
  static const icu::UnicodeString kSpecial(u"\\^$.|?*+()[]{}");
  icu::UnicodeString out;
  for (UChar32 c : tt::codePoints(trigger)) {
    if (c < 0x80 && kSpecial.indexOf(static_cast<char16_t>(c)) >= 0) out.append(u'\\');
    out.append(c);
  }
  return out;
}

// The expression the triggers stand for: their escaped alternation between word
// boundaries, matched case-insensitively.
icu::UnicodeString alternationPattern(const std::vector<Rule>& rules) {
  icu::UnicodeString pattern(u"(?<![\\p{L}\\p{N}_])(?:");
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i) pattern.append(u'|');
    pattern.append(u'(');
    pattern.append(escapedForPattern(tt::fromUtf8(rules[i].trigger)));
    pattern.append(u')');
  }
  pattern.append(u")(?![\\p{L}\\p{N}_])");
  return pattern;
}

// Vocabularies whose expression is longer than this are handed to ICU once, so that one
// too large for ICU's limits has no matcher, as it would have with ICU matching it.
constexpr int32_t kPatternLengthCheckedWithIcu = 100'000;

bool icuCompiles(const icu::UnicodeString& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE, parseError, status));
  return U_SUCCESS(status) && compiled;
}

// Letters, numbers and the underscore, closed over case as ICU's case-insensitive
// expressions close their classes. Built once; immutable and shared between threads.
class WordCharacters {
 public:
  static const WordCharacters& shared() {
    static const WordCharacters instance;
    return instance;
  }
  bool contains(UChar32 c) const { return c < 0x80 ? ascii_[static_cast<size_t>(c)] : set_.contains(c); }

 private:
  WordCharacters() {
    UErrorCode status = U_ZERO_ERROR;
    set_.applyPattern(icu::UnicodeString(u"[\\p{L}\\p{N}_]"), status);
    set_.closeOver(USET_CASE_INSENSITIVE);
    set_.removeAllStrings();
    set_.freeze();
    for (UChar32 c = 0; c < 0x80; ++c) ascii_[static_cast<size_t>(c)] = set_.contains(c);
  }

  icu::UnicodeSet set_;
  std::array<bool, 0x80> ascii_{};
};

// Full case folding of one code point into `out` (at most a few code points).
int32_t foldedCodePoints(UChar32 c, UChar32 (&out)[8]) {
  if (c < 0x80) {
    out[0] = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return 1;
  }
  UChar source[2];
  int32_t sourceLength = 0;
  U16_APPEND_UNSAFE(source, sourceLength, c);
  UChar folded[32];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strFoldCase(folded, 32, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) {
    out[0] = c;
    return 1;
  }
  int32_t count = 0;
  for (int32_t i = 0; i < length && count < 8;) {
    U16_NEXT(folded, i, length, out[count]);
    ++count;
  }
  return count;
}

// Protected ranges [start, end) in UTF-16 code units: text between quotation marks, grave
// accents or curly double quotes, both marks included; an open quote runs to the end.
std::vector<std::pair<int32_t, int32_t>> quotedRanges(const icu::UnicodeString& text) {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  std::optional<std::pair<UChar32, int32_t>> open;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    const int32_t next = i + U16_LENGTH(c);
    if (!open) {
      if (c == 0x22 || c == 0x60 || c == 0x201C) open = std::pair{c, i};
    } else if (c == open->first || (open->first == 0x201C && c == 0x201D)) {
      ranges.emplace_back(open->second, next);
      open.reset();
    }
    i = next;
  }
  if (open) ranges.emplace_back(open->second, text.length());
  return ranges;
}

bool isNewlineCharacter(UChar32 c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

icu::UnicodeString styled(const icu::UnicodeString& text, Style style) {
  switch (style) {
    case Style::preserve:
      return text;
    case Style::sentence: {
      icu::UnicodeString out(text);
      for (int32_t i = 0; i < out.length();) {
        const UChar32 c = out.char32At(i);
        const int32_t length = U16_LENGTH(c);
        if (tt::isLetter(c)) {
          icu::UnicodeString letter(out, i, length);
          letter.toUpper(icu::Locale::getRoot());
          out.replace(i, length, letter);
          break;
        }
        i += length;
      }
      if (!out.isEmpty()) {
        const UChar32 last = out.char32At(out.moveIndex32(out.length(), -1));
        if (tt::isLetter(last) || tt::isNumber(last)) out.append(u'.');
      }
      return out;
    }
    case Style::inline_: {
      const auto pieces = tt::splitWhere(text, isNewlineCharacter);
      icu::UnicodeString out;
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out.append(u' ');
        out.append(pieces[i]);
      }
      return out;
    }
  }
  return text;
}

struct Match {
  int32_t start;
  int32_t end;
  size_t rule;
};

}  // namespace

TranscriptTransformPipeline::TranscriptTransformPipeline(const TranscriptTransformConfiguration& configuration)
    : configuration_(configuration.validated()) {
  std::vector<Rule> combined = configuration_.replacements;
  combined.insert(combined.end(), configuration_.snippets.begin(), configuration_.snippets.end());
  if (configuration_.spokenPunctuation) {
    for (const auto& b : kSpokenPunctuation) combined.push_back(builtInRule(std::string("literal ") + b.trigger, b.trigger));
    for (const auto& b : kSpokenPunctuation) combined.push_back(builtInRule(b.trigger, b.replacement));
  }
  std::vector<std::pair<size_t, Rule>> keyed;
  keyed.reserve(combined.size());
  for (auto& rule : combined) {
    const size_t length = graphemeCount(rule.trigger);
    keyed.emplace_back(length, std::move(rule));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (auto& [length, rule] : keyed) rules_.push_back(std::move(rule));
  if (rules_.empty()) return;

  const icu::UnicodeString pattern = alternationPattern(rules_);
  if (pattern.length() > kPatternLengthCheckedWithIcu && !icuCompiles(pattern)) return;

  auto matcher = std::make_shared<Matcher>();
  matcher->ruleAt.push_back(-1);
  for (size_t r = 0; r < rules_.size(); ++r) {
    icu::UnicodeString folded = tt::fromUtf8(rules_[r].trigger);
    folded.foldCase();
    int32_t node = 0;
    for (UChar32 c : tt::codePoints(folded)) {
      const auto [it, added] = matcher->children.try_emplace(static_cast<uint64_t>(node) << 21 | static_cast<uint64_t>(c),
                                                             static_cast<int32_t>(matcher->ruleAt.size()));
      if (added) matcher->ruleAt.push_back(-1);
      node = it->second;
    }
    if (matcher->ruleAt[static_cast<size_t>(node)] < 0) matcher->ruleAt[static_cast<size_t>(node)] = static_cast<int32_t>(r);
    matcher->replacements.push_back(tt::fromUtf8(rules_[r].replacement));
    matcher->punctuation.push_back(isPunctuationReplacement(rules_[r].replacement));
    matcher->lineFeed.push_back(rules_[r].replacement.find('\n') != std::string::npos);
  }
  matcher_ = std::move(matcher);
}

std::string TranscriptTransformPipeline::apply(std::string_view text) const {
  const icu::UnicodeString input = tt::fromUtf8(text);
  if (input.length() > kMaximumInputLength) return std::string(text);

  icu::UnicodeString transformed;
  if (!matcher_) {
    transformed = input;
  } else {
    const Matcher& matcher = *matcher_;
    const WordCharacters& word = WordCharacters::shared();
    const int32_t length = input.length();

    // Every match, left to right and without overlap: at a position after a word
    // boundary, the first rule (in rule order) whose folded trigger the folded text
    // spells up to a character boundary that a word boundary follows.
    std::vector<Match> matches;
    bool afterWordCharacter = false;
    for (int32_t at = 0; at < length;) {
      const UChar32 first = input.char32At(at);
      if (!afterWordCharacter) {
        int32_t best = -1, bestEnd = 0, node = 0;
        for (int32_t next = at; next < length && node >= 0;) {
          UChar32 folded[8];
          const UChar32 c = input.char32At(next);
          const int32_t count = foldedCodePoints(c, folded);
          for (int32_t k = 0; k < count && node >= 0; ++k) node = matcher.child(node, folded[k]);
          if (node < 0) break;
          next += U16_LENGTH(c);
          const int32_t rule = matcher.ruleAt[static_cast<size_t>(node)];
          if (rule >= 0 && (best < 0 || rule < best) && (next == length || !word.contains(input.char32At(next)))) {
            best = rule;
            bestEnd = next;
          }
        }
        if (best >= 0) {
          if (static_cast<int>(matches.size()) == kMaximumMatches) return std::string(text);
          matches.push_back({at, bestEnd, static_cast<size_t>(best)});
          afterWordCharacter = word.contains(input.char32At(input.moveIndex32(bestEnd, -1)));
          at = bestEnd;
          continue;
        }
      }
      afterWordCharacter = word.contains(first);
      at += U16_LENGTH(first);
    }

    const auto quoted = quotedRanges(input);
    auto range = quoted.begin();
    const bool spoken = configuration_.spokenPunctuation;
    icu::UnicodeString& out = transformed;
    int32_t cursor = 0;
    for (const Match& m : matches) {
      while (range != quoted.end() && range->second <= m.start) ++range;
      if (range != quoted.end() && range->first < m.end) continue;  // overlaps a quote
      out.append(input, cursor, m.start - cursor);
      if (spoken && matcher.punctuation[m.rule]) {
        int32_t keep = out.length();
        while (keep > 0 && (out[keep - 1] == u' ' || out[keep - 1] == u'\t')) --keep;
        out.truncate(keep);
      }
      out.append(matcher.replacements[m.rule]);
      int32_t end = m.end;
      if (spoken && matcher.lineFeed[m.rule]) {
        while (end < length && (input[end] == u' ' || input[end] == u'\t')) ++end;
      }
      cursor = end;
      if (out.length() > kMaximumOutputLength) return std::string(text);
    }
    out.append(input, cursor, length - cursor);
    if (out.length() > kMaximumOutputLength) return std::string(text);
  }
  return tt::toUtf8(styled(transformed, configuration_.style));
}

}  // namespace kestrova
