/*
 * Compares two texts word by word and returns equal, delete and insert segments in reading order.
 * Both texts become tokens with comparison keys, and diff chooses the method by the size of the
 * table it would need and by the options. Small inputs use a full table, with or without matches
 * that span several tokens; large ones go through boundedDiff, which compares plain keys only. The
 * chosen path writes to one Emitter from left to right, so the order of the calls is the order of
 * the result. Equal segments carry the second text's spelling.
 */
#include "reference.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include <unicode/normalizer2.h>

#include "kit/transcript/transcript_number_normalizer.h"
#include "kit/transcript/unicode_text.h"

namespace kestrova::reference {

namespace tt = transcript_text;
using Kit = kestrova::WordDiff;

namespace {

using Op = Kit::Op;

// raw is what gets shown, the keys are what gets compared. "Well-known," has the key "well-known"
// and the flexibleKey "wellknown", and its comma sets blocksJoinAfter.
struct Token {
  std::string raw;
  std::string key;
  std::string flexibleKey;
  bool blocksJoinBefore = false;
  bool blocksJoinAfter = false;
  bool isDashOnly = false;
};

struct NumberSpan {
  size_t count;
  std::string key;
};

// A match of aCount tokens with bCount tokens. The comparison operators serve the set in
// flexibleDiff, which merges a match found both by spacing and by number.
struct FlexibleMatch {
  size_t aCount;
  size_t bCount;
  size_t score;
  auto tie() const { return std::tuple(aCount, bCount, score); }
  bool operator<(const FlexibleMatch& o) const { return tie() < o.tie(); }
  bool operator==(const FlexibleMatch& o) const { return tie() == o.tie(); }
};

bool isNonDashPunctuation(UChar32 c) { return tt::isPunctuation(c) && !tt::isDashCharacter(c); }

// Makes composed and decomposed accents compare equal; if ICU fails, the text is used as it is.
std::string nfc(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return tt::toUtf8(text);
  icu::UnicodeString out = normalizer->normalize(text, status);
  return U_FAILURE(status) ? tt::toUtf8(text) : tt::toUtf8(out);
}

std::vector<Token> tokens(std::string_view text) {
  std::vector<Token> out;
  for (const auto& piece : tt::splitWhere(tt::fromUtf8(text), tt::isWhiteSpace)) {
    Token token;
    token.raw = tt::toUtf8(piece);
    // A token of punctuation alone ends up with an empty key, so two such tokens have equal plain
    // keys whatever their marks.
    const icu::UnicodeString key = tt::trimmedWhere(tt::lowercased(piece), tt::isPunctuation);
    token.key = nfc(key);
    icu::UnicodeString flexible;
    bool dashOnly = true;
    for (UChar32 c : tt::codePoints(key)) {
      if (!tt::isDashCharacter(c)) flexible.append(c);
    }
    // Tests the untrimmed piece, so "-," does not count as a dash-only token.
    for (UChar32 c : tt::codePoints(piece)) {
      if (!tt::isDashCharacter(c)) dashOnly = false;
    }
    token.flexibleKey = nfc(flexible);
    token.isDashOnly = dashOnly;
    token.blocksJoinBefore = isNonDashPunctuation(piece.char32At(0));
    token.blocksJoinAfter = isNonDashPunctuation(piece.char32At(piece.moveIndex32(piece.length(), -1)));
    out.push_back(std::move(token));
  }
  return out;
}

// Only the inner edges matter: "(ice cream)" may join, "ice, cream" may not. Dashes never block.
bool mayJoin(const std::vector<Token>& t, size_t start, size_t count) {
  if (count < 2) return true;
  if (t[start].blocksJoinAfter) return false;
  for (size_t i = start + 1; i < start + count; ++i) {
    if (t[i].blocksJoinBefore) return false;
    if (i + 1 < start + count && t[i].blocksJoinAfter) return false;
  }
  return true;
}

std::optional<std::string> flexibleSpanKey(const std::vector<Token>& t, size_t start, size_t count) {
  if (count == 0 || !mayJoin(t, start, count)) return std::nullopt;
  std::string key;
  for (size_t i = start; i < start + count; ++i) {
    // A dash-only token adds nothing to the key, so "well - known" gives "wellknown"; any other
    // token without key text rules out the span.
    if (t[i].flexibleKey.empty() && !t[i].isDashOnly) return std::nullopt;
    key += t[i].flexibleKey;
  }
  // A span of dashes alone gets no key, otherwise it would match every other such span.
  if (key.empty()) return std::nullopt;
  return key;
}

std::vector<std::vector<NumberSpan>> numberSpans(const std::vector<Token>& t) {
  std::vector<std::vector<NumberSpan>> spans(t.size());
  for (size_t s = 0; s < t.size(); ++s) {
    std::string phrase;
    // Tries each run of up to 20 tokens from s and records those that read as a number. The phrase
    // uses the raw text and grows by one token per round, even when the run may not join.
    for (size_t k = 1; k <= std::min<size_t>(t.size() - s, 20); ++k) {
      if (k > 1) phrase += ' ';
      phrase += t[s + k - 1].raw;
      if (!mayJoin(t, s, k)) continue;
      if (auto value = TranscriptNumberNormalizer::canonicalValue(phrase)) spans[s].push_back({k, *value});
    }
  }
  return spans;
}

// Span keys of every run of up to six tokens, per start position.
std::vector<std::vector<std::optional<std::string>>> spanKeys(const std::vector<Token>& t) {
  std::vector<std::vector<std::optional<std::string>>> keys(t.size());
  for (size_t s = 0; s < t.size(); ++s) {
    // Slot k - 1 stands for k tokens, and a missing key is stored too so that the index stays
    // right. Runs stop at the last token, which keeps later table accesses in range.
    for (size_t k = 1; k <= std::min<size_t>(t.size() - s, 6); ++k) keys[s].push_back(flexibleSpanKey(t, s, k));
  }
  return keys;
}

class Emitter {
 public:
  void emit(Op op, const std::string& text) {
    // Joining neighbours of the same kind here means the callers can emit token by token and still
    // produce one segment per stretch.
    if (!segments_.empty() && segments_.back().op == op) {
      segments_.back().text += ' ';
      segments_.back().text += text;
    } else {
      segments_.push_back({op, text});
    }
  }
  std::vector<Kit::Segment> take() { return std::move(segments_); }

 private:
  std::vector<Kit::Segment> segments_;
};

// Cell (i, j) holds the best score for the tokens from a[i] and b[j] to the end. The extra row and
// column stay zero: nothing is left to match there. Indexes are not checked.
class Table {
 public:
  Table(size_t m, size_t n) : width_(n + 1), cells_((m + 1) * (n + 1), 0) {}
  int32_t& at(size_t i, size_t j) { return cells_[i * width_ + j]; }

 private:
  size_t width_;
  std::vector<int32_t> cells_;
};

void emitLeftovers(Emitter& out, const std::vector<Token>& a, size_t i, const std::vector<Token>& b, size_t j) {
  for (; i < a.size(); ++i) out.emit(Op::delete_, a[i].raw);
  for (; j < b.size(); ++j) out.emit(Op::insert, b[j].raw);
}

// No match at (i, j): insert b[j] only when that keeps the longer common run; on a tie the
// deletion comes first.
void insertOrDelete(Table& L, const std::vector<Token>& a, size_t& i, const std::vector<Token>& b, size_t& j,
                    Emitter& out) {
  if (L.at(i + 1, j) < L.at(i, j + 1)) {
    out.emit(Op::insert, b[j].raw);
    ++j;
  } else {
    out.emit(Op::delete_, a[i].raw);
    ++i;
  }
}

void standardDiff(const std::vector<Token>& a, const std::vector<Token>& b, Emitter& out) {
  const size_t m = a.size(), n = b.size();
  Table L(m, n);
  // Filled from the end because a cell needs its lower and right neighbours.
  for (size_t i = m; i-- > 0;) {
    for (size_t j = n; j-- > 0;) {
      L.at(i, j) = a[i].key == b[j].key ? L.at(i + 1, j + 1) + 1 : std::max(L.at(i + 1, j), L.at(i, j + 1));
    }
  }
  size_t i = 0, j = 0;
  // For "red big car" and "red car", "red" is equal; at (1, 1) deleting keeps a score of 1 and
  // inserting 0, so "big" is deleted and "car" is equal.
  while (i < m && j < n) {
    if (a[i].key == b[j].key) {
      out.emit(Op::equal, b[j].raw);
      ++i, ++j;
    } else {
      insertOrDelete(L, a, i, b, j, out);
    }
  }
  emitLeftovers(out, a, i, b, j);
}

void flexibleDiff(const std::vector<Token>& a, const std::vector<Token>& b, Kit::Options options, Emitter& out) {
  const size_t m = a.size(), n = b.size();
  const bool spacing = options.contains(Kit::Options::ignoreSpacingAndDashes);
  const bool numbers = options.contains(Kit::Options::ignoreNumberFormatting);
  // An option that is off still gets one empty list per token, so collect can index without
  // asking.
  const auto numbersA = numbers ? numberSpans(a) : std::vector<std::vector<NumberSpan>>(m);
  const auto numbersB = numbers ? numberSpans(b) : std::vector<std::vector<NumberSpan>>(n);
  const auto keysA = spacing ? spanKeys(a) : std::vector<std::vector<std::optional<std::string>>>(m);
  const auto keysB = spacing ? spanKeys(b) : std::vector<std::vector<std::optional<std::string>>>(n);

  std::vector<FlexibleMatch> matches;
  // Fills matches with the candidates starting at (i, j). The table fill and the walk both call it
  // and must see the same candidates.
  auto collect = [&](size_t i, size_t j) {
    std::set<FlexibleMatch> found;
    if (spacing) {
      for (size_t k = 0; k < keysA[i].size(); ++k) {
        if (!keysA[i][k]) continue;
        for (size_t l = 0; l < keysB[j].size(); ++l) {
          // The score is the longer side's token count, so a span of two weighs as much as two
          // single matches.
          if (keysB[j][l] && *keysB[j][l] == *keysA[i][k]) found.insert({k + 1, l + 1, std::max(k, l) + 1});
        }
      }
    } else if (a[i].key == b[j].key) {
      found.insert({1, 1, 1});
    }
    for (const auto& sa : numbersA[i]) {
      for (const auto& sb : numbersB[j]) {
        if (sa.key == sb.key) found.insert({sa.count, sb.count, std::max(sa.count, sb.count)});
      }
    }
    matches.assign(found.begin(), found.end());
    // The walk takes the first candidate that fits, so this order settles ties: single tokens
    // first, then higher score, more tokens in total, more tokens from a.
    std::stable_sort(matches.begin(), matches.end(), [](const FlexibleMatch& x, const FlexibleMatch& y) {
      const bool xOne = x.aCount == 1 && x.bCount == 1;
      const bool yOne = y.aCount == 1 && y.bCount == 1;
      if (xOne != yOne) return xOne;
      if (x.score != y.score) return x.score > y.score;
      if (x.aCount + x.bCount != y.aCount + y.bCount) return x.aCount + x.bCount > y.aCount + y.bCount;
      return x.aCount > y.aCount;
    });
  };

  Table L(m, n);
  for (size_t i = m; i-- > 0;) {
    for (size_t j = n; j-- > 0;) {
      int32_t best = std::max(L.at(i + 1, j), L.at(i, j + 1));
      collect(i, j);
      for (const auto& match : matches) {
        best = std::max(best, static_cast<int32_t>(match.score) + L.at(i + match.aCount, j + match.bCount));
      }
      L.at(i, j) = best;
    }
  }

  size_t i = 0, j = 0;
  while (i < m && j < n) {
    collect(i, j);
    bool matched = false;
    for (const auto& match : matches) {
      // A candidate lies on a best path exactly when its score plus the rest equals the cell. For
      // "ice cream" and "icecream", cell (0, 0) is 2 from the match of two tokens with one, and
      // "icecream" is emitted as equal.
      if (static_cast<int32_t>(match.score) + L.at(i + match.aCount, j + match.bCount) == L.at(i, j)) {
        std::string text;
        for (size_t k = 0; k < match.bCount; ++k) {
          if (k) text += ' ';
          text += b[j + k].raw;
        }
        out.emit(Op::equal, text);
        i += match.aCount;
        j += match.bCount;
        matched = true;
        break;
      }
    }
    if (!matched) insertOrDelete(L, a, i, b, j, out);
  }
  emitLeftovers(out, a, i, b, j);
}

// Linear-space longest common subsequence over the plain keys (Hirschberg).
class LinearDiff {
 public:
  LinearDiff(const std::vector<Token>& a, const std::vector<Token>& b, Emitter& out) : a_(a), b_(b), out_(out) {}

  // Ranges are half open. The recursion writes straight to the Emitter, so the left half must be
  // finished before the right.
  void run(size_t a0, size_t a1, size_t b0, size_t b1) {
    if (a0 == a1) {
      for (size_t j = b0; j < b1; ++j) out_.emit(Op::insert, b_[j].raw);
      return;
    }
    if (b0 == b1) {
      for (size_t i = a0; i < a1; ++i) out_.emit(Op::delete_, a_[i].raw);
      return;
    }
    // Must be handled here: with one token, mid would equal a0 and the second call would not
    // shrink.
    if (a1 - a0 == 1) {
      for (size_t j = b0; j < b1; ++j) {
        if (a_[a0].key == b_[j].key) {
          for (size_t k = b0; k < j; ++k) out_.emit(Op::insert, b_[k].raw);
          out_.emit(Op::equal, b_[j].raw);
          for (size_t k = j + 1; k < b1; ++k) out_.emit(Op::insert, b_[k].raw);
          return;
        }
      }
      out_.emit(Op::delete_, a_[a0].raw);
      for (size_t j = b0; j < b1; ++j) out_.emit(Op::insert, b_[j].raw);
      return;
    }
    const size_t mid = a0 + (a1 - a0) / 2;
    const auto forward = lengths(a0, mid, b0, b1, false);
    const auto backward = lengths(mid, a1, b0, b1, true);
    size_t split = b0;
    int32_t best = -1;
    for (size_t k = 0; k <= b1 - b0; ++k) {
      // Prefix k of b goes to the upper half and the remaining tokens to the lower one; the split
      // with the largest sum loses no common tokens. On a tie the smallest k stays.
      const int32_t total = forward[k] + backward[b1 - b0 - k];
      if (total > best) {
        best = total;
        split = b0 + k;
      }
    }
    run(a0, mid, b0, split);
    run(mid, a1, split, b1);
  }

 private:
  // LCS lengths of a[a0,a1) against every prefix of b[b0,b1) (or, reversed, every suffix).
  std::vector<int32_t> lengths(size_t a0, size_t a1, size_t b0, size_t b1, bool reversed) const {
    const size_t n = b1 - b0;
    // Two rows suffice, since a row depends only on the one before. Slot 0 remains zero in both,
    // and after the swap previous is the finished row.
    std::vector<int32_t> previous(n + 1, 0), current(n + 1, 0);
    for (size_t step = 0; step < a1 - a0; ++step) {
      const Token& x = reversed ? a_[a1 - 1 - step] : a_[a0 + step];
      for (size_t k = 1; k <= n; ++k) {
        const Token& y = reversed ? b_[b1 - k] : b_[b0 + k - 1];
        current[k] = x.key == y.key ? previous[k - 1] + 1 : std::max(previous[k], current[k - 1]);
      }
      std::swap(previous, current);
    }
    return previous;
  }

  const std::vector<Token>& a_;
  const std::vector<Token>& b_;
  Emitter& out_;
};

void boundedDiff(const std::vector<Token>& a, const std::vector<Token>& b, Emitter& out) {
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix].key == b[prefix].key) {
    out.emit(Op::equal, b[prefix].raw);
    ++prefix;
  }
  size_t suffix = 0;
  // Subtracting the prefix keeps the ends from overlapping: for "go go" and "go" the prefix is 1
  // and no suffix is left to take.
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix].key == b[b.size() - 1 - suffix].key) {
    ++suffix;
  }
  const size_t a1 = a.size() - suffix, b1 = b.size() - suffix;
  // Widened before multiplying, so the product does not wrap where size_t has 32 bits.
  const uint64_t cells = static_cast<uint64_t>(a1 - prefix) * static_cast<uint64_t>(b1 - prefix);
  if (cells <= Kit::kLinearCellLimit) {
    LinearDiff(a, b, out).run(prefix, a1, prefix, b1);
  } else {
    // Too large to align: the middle becomes one deletion followed by one insertion.
    for (size_t i = prefix; i < a1; ++i) out.emit(Op::delete_, a[i].raw);
    for (size_t j = prefix; j < b1; ++j) out.emit(Op::insert, b[j].raw);
  }
  for (size_t j = b1; j < b.size(); ++j) out.emit(Op::equal, b[j].raw);
}

}  // namespace

std::vector<Kit::Segment> WordDiff::diff(std::string_view first, std::string_view second, Kit::Options options) {
  const auto a = tokens(first);
  const auto b = tokens(second);
  Emitter out;
  const uint64_t cells = static_cast<uint64_t>(a.size() + 1) * static_cast<uint64_t>(b.size() + 1);
  // Size is tested before the options, so above this limit spacing and number options have no
  // effect.
  if (cells > Kit::kTableCellLimit) {
    boundedDiff(a, b, out);
  } else if (options.rawValue == 0) {
    standardDiff(a, b, out);
  } else {
    flexibleDiff(a, b, options, out);
  }
  return out.take();
}


}  // namespace kestrova::reference
