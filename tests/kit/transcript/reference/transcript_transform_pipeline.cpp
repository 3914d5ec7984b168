/*
 * Replaces spoken triggers in a text with their configured replacements and then applies a style
 * to the whole. The constructor merges user rules and built-in punctuation into one ordered list
 * and compiles it into a single expression whose capturing groups mirror that list. apply collects
 * the matches on the unchanged input, skips those touching quoted text and builds the output from
 * left to right. Exceeding a size or match limit returns the input as it came, unstyled. Without
 * rules, or if the expression does not compile, only the style is applied.
 */
#include "reference.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <unicode/regex.h>

#include "kit/support/text.h"
#include "kit/transcript/transcript_transform_pipeline.h"
#include "kit/transcript/unicode_text.h"

namespace kestrova::reference {

namespace tt = transcript_text;
using Rule = TranscriptTransformConfiguration::Rule;
using Style = TranscriptTransformConfiguration::Style;

// Keeps the ICU type out of the header. Copies of a pipeline share the compiled pattern, which is
// not modified after construction; apply creates its own RegexMatcher for the changing match
// state.
struct TranscriptTransformPipeline::Matcher {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

struct BuiltIn {
  const char* trigger;
  const char* replacement;
};

// With "literal " in front, a trigger yields its own words: "literal comma" writes "comma" rather
// than the mark.
constexpr BuiltIn kSpokenPunctuation[] = {
    {"new paragraph", "\n\n"}, {"new line", "\n"}, {"question mark", "?"}, {"exclamation mark", "!"},
    {"comma", ","},            {"period", "."},    {"colon", ":"},         {"semicolon", ";"},
};

// Looks at the replacement alone, so a user rule that writes "," is spaced like the built-in one.
bool isPunctuationReplacement(const std::string& replacement) {
  static const char* const kMarks[] = {",", ".", "?", "!", ":", ";", "\n", "\n\n"};
  return std::any_of(std::begin(kMarks), std::end(kMarks), [&](const char* m) { return replacement == m; });
}

// Built-in rules carry a fixed nil id; they never reach the stored configuration.
Rule builtInRule(std::string trigger, std::string replacement) { return Rule{UUID{}, std::move(trigger), std::move(replacement)}; }

// Triggers are plain text, so "c++" becomes "c\+\+". The ASCII test must precede the cast: U+1002B
// cut to 16 bits would look like a plus sign.
icu::UnicodeString escapedForPattern(const icu::UnicodeString& trigger) {
  static const icu::UnicodeString kSpecial(u"\\^$.|?*+()[]{}");
  icu::UnicodeString out;
  for (UChar32 c : tt::codePoints(trigger)) {
    if (c < 0x80 && kSpecial.indexOf(static_cast<char16_t>(c)) >= 0) out.append(u'\\');
    out.append(c);
  }
  return out;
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
      // While one mark is open the others count as text, so a grave accent inside double quotes
      // changes nothing. In 'say "new line" now' the range is [4, 14).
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

// Both ranges are half open, so a match that merely touches a quotation is not blocked.
bool overlapsAny(const std::vector<std::pair<int32_t, int32_t>>& ranges, int32_t start, int32_t end) {
  for (const auto& [from, to] : ranges) {
    if (start < to && from < end) return true;
  }
  return false;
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
        // The first letter need not come first in the text: "3 apples" becomes "3 Apples."
        if (tt::isLetter(c)) {
          icu::UnicodeString letter(out, i, length);
          // The root locale keeps the result independent of the host's language, for instance
          // Turkish with its dotted capital I.
          letter.toUpper(icu::Locale::getRoot());
          out.replace(i, length, letter);
          break;
        }
        i += length;
      }
      if (!out.isEmpty()) {
        const UChar32 last = out.char32At(out.moveIndex32(out.length(), -1));
        // A full stop is added only after a letter or number, so text ending in "!" keeps its
        // ending.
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
  // The expression takes the first alternative that fits at a position, so a longer trigger must
  // stand before a shorter one it starts with. The sort is stable: at equal length, replacements
  // come before snippets and both before the built-ins, so a user's "comma" rule wins.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (auto& [length, rule] : keyed) rules_.push_back(std::move(rule));
  // An empty alternation would match the empty string at many positions, so no matcher is built.
  if (rules_.empty()) return;

  // One capturing group per rule, so that every match names its rule exactly as the
  // expression matched it.
  icu::UnicodeString alternation;
  // Rule i must be group i + 1, because apply maps groups back to rules that way. Escaping keeps
  // parentheses in a trigger from adding groups.
  for (size_t i = 0; i < rules_.size(); ++i) {
    if (i) alternation.append(u'|');
    alternation.append(u'(');
    alternation.append(escapedForPattern(tt::fromUtf8(rules_[i].trigger)));
    alternation.append(u')');
  }
  // The look-arounds demand word boundaries: "comma" is not found in "commas".
  icu::UnicodeString pattern(u"(?<![\\p{L}\\p{N}_])(?:");
  pattern.append(alternation);
  pattern.append(u")(?![\\p{L}\\p{N}_])");
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  auto matcher = std::make_shared<Matcher>();
  matcher->pattern.reset(icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE, parseError, status));
  if (U_SUCCESS(status) && matcher->pattern) matcher_ = std::move(matcher);
}

std::string TranscriptTransformPipeline::apply(std::string_view text) const {
  const icu::UnicodeString input = tt::fromUtf8(text);
  if (input.length() > kestrova::TranscriptTransformPipeline::kMaximumInputLength) return std::string(text);

  icu::UnicodeString transformed = input;
  if (matcher_) {
    struct Match {
      int32_t start;
      int32_t end;
      size_t rule;
    };
    std::vector<Match> matches;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(matcher_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return std::string(text);
    const int32_t groups = matcher->groupCount();
    while (matcher->find(status) && U_SUCCESS(status)) {
      // Tested before the match is stored, so exactly the maximum still passes and one more gives
      // up on the whole text. Matches inside quotations count too.
      if (static_cast<int>(matches.size()) == kestrova::TranscriptTransformPipeline::kMaximumMatches) return std::string(text);
      // One past the last rule stands for "no group took part"; the loop below skips such a match.
      size_t rule = rules_.size();
      for (int32_t g = 1; g <= groups; ++g) {
        if (matcher->start(g, status) >= 0) {
          rule = static_cast<size_t>(g - 1);
          break;
        }
      }
      matches.push_back({matcher->start(status), matcher->end(status), rule});
    }

    const auto quoted = quotedRanges(input);
    const bool spoken = configuration_.spokenPunctuation;
    icu::UnicodeString out;
    int32_t cursor = 0;
    for (const Match& m : matches) {
      // A skipped match leaves cursor alone, so its text is copied with the next stretch.
      if (m.rule >= rules_.size() || overlapsAny(quoted, m.start, m.end)) continue;
      const Rule& rule = rules_[m.rule];
      out.append(input, cursor, m.start - cursor);
      if (spoken && isPunctuationReplacement(rule.replacement)) {
        // Removes the blanks already written before a mark: "hello comma world" becomes "hello,
        // world".
        int32_t keep = out.length();
        while (keep > 0 && (out[keep - 1] == u' ' || out[keep - 1] == u'\t')) --keep;
        out.truncate(keep);
      }
      out.append(tt::fromUtf8(rule.replacement));
      int32_t end = m.end;
      // A line break also swallows the blanks after it, so "one new line two" gives "one", a break
      // and "two" without a leading space.
      if (spoken && rule.replacement.find('\n') != std::string::npos) {
        while (end < input.length() && (input[end] == u' ' || input[end] == u'\t')) ++end;
      }
      cursor = end;
      // Checking after each replacement stops growth early; the check after the loop covers the
      // remaining tail.
      if (out.length() > kestrova::TranscriptTransformPipeline::kMaximumOutputLength) return std::string(text);
    }
    out.append(input, cursor, input.length() - cursor);
    if (out.length() > kestrova::TranscriptTransformPipeline::kMaximumOutputLength) return std::string(text);
    transformed = out;
  }
  return tt::toUtf8(styled(transformed, configuration_.style));
}

}  // namespace kestrova::reference
