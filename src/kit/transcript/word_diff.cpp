#include "kit/transcript/word_diff.h"

#include <algorithm>
#include <array>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include "kit/transcript/transcript_number_normalizer.h"
#include "kit/transcript/unicode_text.h"

// The diffs compare integers, not strings: every word key, every joined key of a run of
// words and every number value is interned once per diff to a small id. The table is
// filled row by row from the last row up, in a ring of a few rows; the walk reads one
// direction bit per cell and, where a match fits, the match chosen while filling. Every
// buffer lives in a workspace of the calling thread that the next diff reuses, so a diff
// allocates nothing but its segments once the workspace has grown to its size.

namespace kestrova {

namespace tt = transcript_text;

namespace {

using Op = WordDiff::Op;

// Exact string interning: equal keys get equal ids, different keys different ids.
class Interner {
 public:
  void reset(size_t expected) {
    size_t capacity = 64;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, -1);
    entries_.clear();
    bytes_.clear();
  }

  int32_t intern(std::string_view key) { return lookUp(key, true); }
  // The id of a key interned before, or -1.
  int32_t find(std::string_view key) { return lookUp(key, false); }
  size_t size() const { return entries_.size(); }
  size_t footprint() const { return slots_.capacity() * 4 + entries_.capacity() * sizeof(Entry) + bytes_.capacity(); }

 private:
  struct Entry {
    uint32_t offset;
    uint32_t length;
    uint32_t hash;
  };

  int32_t lookUp(std::string_view key, bool insert) {
    const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(key));
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const int32_t id = slots_[slot];
      if (id < 0) {
        if (!insert) return -1;
        const auto newId = static_cast<int32_t>(entries_.size());
        entries_.push_back({static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(key.size()), hash});
        bytes_.append(key);
        slots_[slot] = newId;
        if (entries_.size() * 2 > slots_.size()) grow();
        return newId;
      }
      const Entry& entry = entries_[static_cast<size_t>(id)];
      if (entry.hash == hash && std::string_view(bytes_).substr(entry.offset, entry.length) == key) return id;
    }
  }

  void grow() {
    slots_.assign(slots_.size() * 2, -1);
    const size_t mask = slots_.size() - 1;
    for (size_t id = 0; id < entries_.size(); ++id) {
      size_t slot = entries_[id].hash & mask;
      while (slots_[slot] >= 0) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<int32_t>(id);
    }
  }

  std::vector<int32_t> slots_;
  std::vector<Entry> entries_;
  std::string bytes_;
};

enum TokenFlag : uint8_t {
  kBlocksJoinBefore = 1,  // first character is non-dash punctuation
  kBlocksJoinAfter = 2,   // last character is non-dash punctuation
  kDashOnly = 4,          // made of dash characters only
};

// The whitespace-separated pieces of one text with their comparison keys. Views point into
// the caller's text, or into `recoded` when the text had to be re-encoded.
struct TokenList {
  void clear() {
    recoded.clear();
    raw.clear();
    key.clear();
    flexibleBytes.clear();
    flexibleSpans.clear();
    flags.clear();
  }
  size_t size() const { return raw.size(); }
  bool has(size_t i, uint8_t flag) const { return (flags[i] & flag) != 0; }
  std::string_view flexible(size_t i) const {
    return std::string_view(flexibleBytes).substr(flexibleSpans[i].first, flexibleSpans[i].second);
  }
  size_t footprint() const {
    return recoded.capacity() + raw.capacity() * sizeof(std::string_view) + key.capacity() * 4 +
           flexibleBytes.capacity() + flexibleSpans.capacity() * 8 + flags.capacity();
  }

  std::string recoded;
  std::vector<std::string_view> raw;
  std::vector<int32_t> key;                                  // interned key
  std::string flexibleBytes;                                 // every flexible key, back to back
  std::vector<std::pair<uint32_t, uint32_t>> flexibleSpans;  // offset and length in flexibleBytes
  std::vector<uint8_t> flags;
};

bool isNonDashPunctuation(UChar32 c) { return tt::isPunctuation(c) && !tt::isDashCharacter(c); }

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool isValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

void nfc(const icu::UnicodeString& text, std::string& out) {
  out.clear();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    const icu::UnicodeString normalized = normalizer->normalize(text, status);
    if (U_SUCCESS(status)) {
      normalized.toUTF8String(out);
      return;
    }
  }
  text.toUTF8String(out);
}

// Keys of one piece: lower-cased and trimmed of punctuation (`key`, in canonical
// composition), the same without dashes (`flexible`), and the piece's flags.
void pieceKeys(std::string_view raw, std::string& key, std::string& flexible, uint8_t& flags) {
  flags = 0;
  if (isAscii(raw)) {
    size_t start = 0, end = raw.size();
    while (start < end && tt::isPunctuation(static_cast<unsigned char>(raw[start]))) ++start;
    while (end > start && tt::isPunctuation(static_cast<unsigned char>(raw[end - 1]))) --end;
    key.clear();
    flexible.clear();
    bool dashOnly = true;
    for (size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c != '-') dashOnly = false;
      if (i < start || i >= end) continue;
      const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      key += lower;
      if (c != '-') flexible += lower;
    }
    if (dashOnly) flags |= kDashOnly;
    if (isNonDashPunctuation(static_cast<unsigned char>(raw.front()))) flags |= kBlocksJoinBefore;
    if (isNonDashPunctuation(static_cast<unsigned char>(raw.back()))) flags |= kBlocksJoinAfter;
    return;
  }
  const icu::UnicodeString piece = tt::fromUtf8(raw);
  const icu::UnicodeString lowered = tt::trimmedWhere(tt::lowercased(piece), tt::isPunctuation);
  icu::UnicodeString withoutDashes;
  for (int32_t i = 0; i < lowered.length();) {
    const UChar32 c = lowered.char32At(i);
    if (!tt::isDashCharacter(c)) withoutDashes.append(c);
    i += U16_LENGTH(c);
  }
  nfc(lowered, key);
  nfc(withoutDashes, flexible);
  bool dashOnly = true;
  for (int32_t i = 0; i < piece.length() && dashOnly;) {
    const UChar32 c = piece.char32At(i);
    dashOnly = tt::isDashCharacter(c);
    i += U16_LENGTH(c);
  }
  if (dashOnly) flags |= kDashOnly;
  if (isNonDashPunctuation(piece.char32At(0))) flags |= kBlocksJoinBefore;
  if (isNonDashPunctuation(piece.char32At(piece.moveIndex32(piece.length(), -1)))) flags |= kBlocksJoinAfter;
}

// Splits the text at Unicode white space and keys every piece. Invalid UTF-8 is read as
// U+FFFD, as the rest of the transcript code reads it, so the raw pieces are re-encoded.
void tokenize(std::string_view text, Interner& keys, std::string& key, std::string& flexible, TokenList& out) {
  out.clear();
  if (!isValidUtf8(text)) {
    out.recoded = tt::toUtf8(tt::fromUtf8(text));
    text = out.recoded;
  }
  auto add = [&](std::string_view raw) {
    uint8_t flags = 0;
    pieceKeys(raw, key, flexible, flags);
    out.raw.push_back(raw);
    out.key.push_back(keys.intern(key));
    out.flexibleSpans.emplace_back(static_cast<uint32_t>(out.flexibleBytes.size()), static_cast<uint32_t>(flexible.size()));
    out.flexibleBytes += flexible;
    out.flags.push_back(flags);
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = -1;
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (tt::isWhiteSpace(c)) {
      if (start >= 0) add(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
      start = -1;
    } else if (start < 0) {
      start = at;
    }
  }
  if (start >= 0) add(text.substr(static_cast<size_t>(start)));
}

// Whether a joinable run of `count - 1` tokens from `start` stays joinable with the token
// at start + count - 1: no non-dash punctuation at the new seam. So a run may be joined
// exactly when every seam inside it allows it, and a run that may not be joined never
// becomes joinable by growing.
bool seamAllowsJoin(const TokenList& t, size_t start, size_t count) {
  const size_t last = start + count - 1;
  return !t.has(last, kBlocksJoinBefore) && !t.has(last - 1, kBlocksJoinAfter);
}

constexpr size_t kMaximumSpanTokens = 6;
constexpr size_t kMaximumNumberTokens = 20;

using SpanKeys = std::vector<std::array<int32_t, kMaximumSpanTokens>>;

// Ids of the flexible span keys of every run of 1 to 6 tokens (-1 where a run has none).
// The second text's keys are interned; the first text's are only looked up, since a key
// the second text lacks matches nothing.
void spanKeys(const TokenList& t, Interner& keys, bool intern, std::string& joined, SpanKeys& out) {
  out.resize(t.size());
  for (size_t s = 0; s < t.size(); ++s) {
    out[s].fill(-1);
    joined.clear();
    for (size_t k = 1; k <= std::min(t.size() - s, kMaximumSpanTokens); ++k) {
      const size_t last = s + k - 1;
      if (k >= 2 && !seamAllowsJoin(t, s, k)) break;
      const std::string_view flexible = t.flexible(last);
      if (flexible.empty() && !t.has(last, kDashOnly)) break;
      joined += flexible;
      if (!joined.empty()) out[s][k - 1] = intern ? keys.intern(joined) : keys.find(joined);
    }
  }
}

// A number value spanning `count` tokens.
struct NumberSpan {
  uint32_t count;
  int32_t key;
};

// Number spans per start position: those of position s are spans[offsets[s] .. offsets[s + 1]).
struct NumberSpans {
  void clear() {
    offsets.clear();
    spans.clear();
  }
  std::vector<uint32_t> offsets;
  std::vector<NumberSpan> spans;
};

// Canonical number values of phrases, asked once per distinct phrase. Phrases and values
// have ids of their own; a phrase's id gives its value's id (-1 none, -2 not asked yet).
class NumberValues {
 public:
  void reset() {
    phrases_.reset(64);
    values_.reset(16);
    valueOfPhrase_.clear();
  }
  int32_t of(std::string_view phrase) {
    const auto id = static_cast<size_t>(phrases_.intern(phrase));
    if (id >= valueOfPhrase_.size()) valueOfPhrase_.resize(id + 1, -2);
    if (valueOfPhrase_[id] == -2) {
      const auto value = TranscriptNumberNormalizer::canonicalValue(phrase);
      valueOfPhrase_[id] = value ? values_.intern(*value) : -1;
    }
    return valueOfPhrase_[id];
  }
  size_t valueCount() const { return values_.size(); }
  size_t footprint() const { return phrases_.footprint() + values_.footprint() + valueOfPhrase_.capacity() * 4; }

 private:
  Interner phrases_;
  Interner values_;
  std::vector<int32_t> valueOfPhrase_;
};

void numberSpans(const TokenList& t, NumberValues& values, std::vector<uint8_t>& may, std::string& phrase,
                 NumberSpans& out) {
  out.clear();
  // Most words have no value and are in no number phrase; the normalizer is asked only
  // about phrases whose every word may have one (bit 1: alone, bit 2: in a longer phrase).
  may.resize(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    const auto role = TranscriptNumberNormalizer::numberRole(t.raw[i]);
    may[i] = static_cast<uint8_t>(role.alone | role.inLongerPhrase << 1);
  }
  for (size_t s = 0; s < t.size(); ++s) {
    out.offsets.push_back(static_cast<uint32_t>(out.spans.size()));
    if (may[s] & 1) {
      if (const int32_t value = values.of(t.raw[s]); value >= 0) out.spans.push_back({1, value});
    }
    if (!(may[s] & 2)) continue;
    phrase.assign(t.raw[s]);
    for (size_t k = 2; k <= std::min(t.size() - s, kMaximumNumberTokens); ++k) {
      const size_t last = s + k - 1;
      if (!(may[last] & 2) || !seamAllowsJoin(t, s, k)) break;
      phrase += ' ';
      phrase += t.raw[last];
      if (const int32_t value = values.of(phrase); value >= 0) out.spans.push_back({static_cast<uint32_t>(k), value});
    }
  }
  out.offsets.push_back(static_cast<uint32_t>(out.spans.size()));
}

// Where each id occurs in the second text: places (position, token count) grouped by id,
// each id's in increasing position.
class Occurrences {
 public:
  struct Place {
    uint32_t position;
    uint32_t count;
  };

  // forEachEntry(add) calls add(id, position, count) for every occurrence, in increasing
  // position, the same way each time it is called.
  template <class ForEachEntry>
  void build(size_t idCount, ForEachEntry forEachEntry) {
    start_.assign(idCount + 1, 0);
    forEachEntry([&](int32_t id, uint32_t, uint32_t) { ++start_[static_cast<size_t>(id) + 1]; });
    for (size_t id = 0; id < idCount; ++id) start_[id + 1] += start_[id];
    places_.resize(start_[idCount]);
    forEachEntry([&](int32_t id, uint32_t position, uint32_t count) {
      places_[start_[static_cast<size_t>(id)]++] = {position, count};
    });
    for (size_t id = idCount; id > 0; --id) start_[id] = start_[id - 1];
    start_[0] = 0;
  }

  // The places of an id (none for -1 or an id interned after the build).
  std::pair<const Place*, const Place*> places(int32_t id) const {
    if (id < 0 || static_cast<size_t>(id) + 1 >= start_.size()) return {nullptr, nullptr};
    return {places_.data() + start_[static_cast<size_t>(id)], places_.data() + start_[static_cast<size_t>(id) + 1]};
  }
  size_t footprint() const { return start_.capacity() * 4 + places_.capacity() * sizeof(Place); }

 private:
  std::vector<uint32_t> start_;
  std::vector<Place> places_;
};

// Bit k set where x[k] < y[k], for k below `count` (at most 64).
uint64_t lessThanBits(const int32_t* x, const int32_t* y, size_t count) {
  uint64_t bits = 0;
  size_t k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= count; k += 4) {
    const __m128i less = _mm_cmplt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + k)));
    bits |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(less))) << k;
  }
#endif
  for (; k < count; ++k) bits |= static_cast<uint64_t>(x[k] < y[k]) << k;
  return bits;
}

// One bit per table cell: set where the walk inserts rather than deletes when no match
// fits, that is where L[i+1][j] < L[i][j+1] (on a tie the deletion comes first).
class DirectionBits {
 public:
  void reset(size_t rows, size_t columns) {
    stride_ = (columns + 63) / 64;
    words_.resize(rows * stride_);  // every word is written while filling
  }
  bool insert(size_t i, size_t j) const { return (words_[i * stride_ + (j >> 6)] >> (j & 63)) & 1; }
  // Row i from its filled values and the row below: n + 1 cells each, the last 0.
  void storeRow(size_t i, size_t n, const int32_t* current, const int32_t* below) {
    uint64_t* row = words_.data() + i * stride_;
    for (size_t word = 0; word < stride_; ++word) {
      const size_t from = word * 64;
      row[word] = lessThanBits(below + from, current + from + 1, std::min<size_t>(64, n - from));
    }
  }
  size_t footprint() const { return words_.capacity() * 8; }

 private:
  size_t stride_ = 0;
  std::vector<uint64_t> words_;
};

// A match at one cell: tokens taken from the first and the second text.
struct FlexibleMatch {
  uint32_t aCount;
  uint32_t bCount;
  uint32_t score() const { return std::max(aCount, bCount); }
};

// The order in which the walk tries the matches of one cell: the one-to-one match first,
// then the higher score, then more tokens, then more tokens of the first text.
bool triedBefore(const FlexibleMatch& x, const FlexibleMatch& y) {
  const bool xOne = x.aCount == 1 && x.bCount == 1;
  const bool yOne = y.aCount == 1 && y.bCount == 1;
  if (xOne != yOne) return xOne;
  if (x.score() != y.score()) return x.score() > y.score();
  if (x.aCount + x.bCount != y.aCount + y.bCount) return x.aCount + x.bCount > y.aCount + y.bCount;
  return x.aCount > y.aCount;
}

// Walks one occurrence list of the second text from its last place back, for a run of
// `aCount` tokens of the first text.
struct Cursor {
  const Occurrences::Place* begin;
  const Occurrences::Place* at;  // one past the next place
  uint32_t aCount;
};

// Token counts of a match fit in 5 bits (at most 20 tokens) and columns in 22 (the table
// has at most 4 M cells).
static_assert(WordDiff::kTableCellLimit < (uint64_t{1} << 22));

// The matches the walk takes, by row: a row's entries, packed as column << 10 | tokens of
// the first text << 5 | tokens of the second, from its last column to its first.
class Choices {
 public:
  void reset(size_t rows) {
    packed_.clear();
    rowEnd_.assign(rows + 1, 0);
  }
  void add(size_t j, uint32_t aCount, uint32_t bCount) {
    packed_.push_back(static_cast<uint32_t>(j) << 10 | aCount << 5 | bCount);
  }
  // After row i is filled (rows are filled from the last).
  void endRow(size_t i) { rowEnd_[i] = packed_.size(); }
  // Entries of row i: [rowBegin(i), rowEnd(i)).
  size_t rowBegin(size_t i) const { return rowEnd_[i + 1]; }
  size_t rowEnd(size_t i) const { return rowEnd_[i]; }
  uint32_t at(size_t index) const { return packed_[index]; }
  size_t footprint() const { return packed_.capacity() * 4 + rowEnd_.capacity() * 8; }

 private:
  std::vector<uint32_t> packed_;
  std::vector<size_t> rowEnd_;
};

// Every buffer of a diff, kept by the calling thread between diffs.
struct Workspace {
  Interner keys;
  TokenList a, b;
  std::string key, flexible, joined;
  SpanKeys spansA, spansB;
  NumberValues numberValues;
  NumberSpans numbersA, numbersB;
  std::vector<uint8_t> mayHaveValue;
  Occurrences wordsB, numbersAtB;
  std::vector<int32_t> rows;
  DirectionBits bits;
  Choices choices;
  std::vector<Cursor> cursors;
  std::vector<FlexibleMatch> cell;

  size_t footprint() const {
    return keys.footprint() + a.footprint() + b.footprint() + (spansA.capacity() + spansB.capacity()) * 24 +
           numberValues.footprint() + wordsB.footprint() + numbersAtB.footprint() + rows.capacity() * 4 +
           bits.footprint() + choices.footprint();
  }
};

// A workspace larger than this is given back after the diff instead of kept.
constexpr size_t kRetainedWorkspaceBytes = 4u << 20;

class Emitter {
 public:
  void emit(Op op, std::string_view text) {
    if (!segments_.empty() && segments_.back().op == op) {
      segments_.back().text += ' ';
      segments_.back().text += text;
    } else {
      segments_.push_back({op, std::string(text)});
    }
  }
  std::vector<WordDiff::Segment> take() { return std::move(segments_); }

 private:
  std::vector<WordDiff::Segment> segments_;
};

void emitLeftovers(Emitter& out, const TokenList& a, size_t i, const TokenList& b, size_t j) {
  for (; i < a.size(); ++i) out.emit(Op::delete_, a.raw[i]);
  for (; j < b.size(); ++j) out.emit(Op::insert, b.raw[j]);
}

// Longest common subsequence over the keys; a[i] and b[j] with equal keys are always
// taken together, so the common prefix is emitted before the table is built.
void standardDiff(Workspace& w, Emitter& out) {
  const TokenList& a = w.a;
  const TokenList& b = w.b;
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a.key[prefix] == b.key[prefix]) {
    out.emit(Op::equal, b.raw[prefix]);
    ++prefix;
  }
  const size_t m = a.size() - prefix, n = b.size() - prefix;
  const int32_t* ka = a.key.data() + prefix;
  const int32_t* kb = b.key.data() + prefix;
  w.bits.reset(m, n);
  w.rows.assign(2 * (n + 1), 0);
  for (size_t i = m; i-- > 0;) {
    int32_t* current = w.rows.data() + (i & 1) * (n + 1);
    const int32_t* below = w.rows.data() + ((i + 1) & 1) * (n + 1);
    const int32_t key = ka[i];
    int32_t right = 0;
    current[n] = 0;
    for (size_t j = n; j-- > 0;) {
      right = key == kb[j] ? below[j + 1] + 1 : std::max(below[j], right);
      current[j] = right;
    }
    w.bits.storeRow(i, n, current, below);
  }
  size_t i = 0, j = 0;
  while (i < m && j < n) {
    if (ka[i] == kb[j]) {
      out.emit(Op::equal, b.raw[prefix + j]);
      ++i, ++j;
    } else if (w.bits.insert(i, j)) {
      out.emit(Op::insert, b.raw[prefix + j]);
      ++j;
    } else {
      out.emit(Op::delete_, a.raw[prefix + i]);
      ++i;
    }
  }
  emitLeftovers(out, a, prefix + i, b, prefix + j);
}

void flexibleDiff(Workspace& w, WordDiff::Options options, Emitter& out) {
  const TokenList& a = w.a;
  const TokenList& b = w.b;
  const size_t m = a.size(), n = b.size();
  const bool spacing = options.contains(WordDiff::Options::ignoreSpacingAndDashes);
  const bool numbers = options.contains(WordDiff::Options::ignoreNumberFormatting);

  if (spacing) {
    spanKeys(b, w.keys, true, w.joined, w.spansB);
    spanKeys(a, w.keys, false, w.joined, w.spansA);
  }
  if (numbers) {
    w.numberValues.reset();
    numberSpans(a, w.numberValues, w.mayHaveValue, w.joined, w.numbersA);
    numberSpans(b, w.numberValues, w.mayHaveValue, w.joined, w.numbersB);
  }

  // Where every key of the second text occurs.
  w.wordsB.build(w.keys.size(), [&](auto add) {
    for (size_t j = 0; j < n; ++j) {
      if (!spacing) {
        add(b.key[j], static_cast<uint32_t>(j), 1);
        continue;
      }
      for (size_t l = 0; l < kMaximumSpanTokens; ++l) {
        if (w.spansB[j][l] >= 0) add(w.spansB[j][l], static_cast<uint32_t>(j), static_cast<uint32_t>(l + 1));
      }
    }
  });
  if (numbers) {
    w.numbersAtB.build(w.numberValues.valueCount(), [&](auto add) {
      for (size_t j = 0; j < n; ++j) {
        for (uint32_t p = w.numbersB.offsets[j]; p < w.numbersB.offsets[j + 1]; ++p) {
          add(w.numbersB.spans[p].key, static_cast<uint32_t>(j), w.numbersB.spans[p].count);
        }
      }
    });
  }

  // The most tokens of the first text that a match takes: rows i + 1 … i + reach of the
  // table stay in a ring of reach + 1 rows.
  uint32_t reach = spacing ? static_cast<uint32_t>(kMaximumSpanTokens) : 1;
  if (numbers) {
    for (const NumberSpan& span : w.numbersA.spans) reach = std::max(reach, span.count);
  }
  const size_t ringRows = std::min<size_t>(reach, m) + 1;
  w.rows.assign(ringRows * (n + 1), 0);
  auto row = [&](size_t i) { return w.rows.data() + (i % ringRows) * (n + 1); };

  w.bits.reset(m, n);
  w.choices.reset(m);
  for (size_t i = m; i-- > 0;) {
    // The matches of row i: cursors over the occurrence lists of its keys.
    w.cursors.clear();
    auto follow = [&](const Occurrences& list, int32_t id, uint32_t aCount) {
      const auto [first, last] = list.places(id);
      if (first != last) w.cursors.push_back({first, last, aCount});
    };
    if (spacing) {
      for (size_t k = 0; k < kMaximumSpanTokens; ++k) follow(w.wordsB, w.spansA[i][k], static_cast<uint32_t>(k + 1));
    } else {
      follow(w.wordsB, a.key[i], 1);
    }
    if (numbers) {
      for (uint32_t p = w.numbersA.offsets[i]; p < w.numbersA.offsets[i + 1]; ++p) {
        follow(w.numbersAtB, w.numbersA.spans[p].key, w.numbersA.spans[p].count);
      }
    }
    auto nextMatchColumn = [&]() -> size_t {
      size_t column = 0;  // one past the column, 0 when the row has no match left
      for (const Cursor& c : w.cursors) {
        if (c.at != c.begin) column = std::max<size_t>(column, c.at[-1].position + 1);
      }
      return column;
    };

    int32_t* current = row(i);
    const int32_t* below = row(i + 1);
    int32_t right = 0;
    current[n] = 0;
    for (size_t j = n; j > 0;) {
      // Cells without a match, down to the next column that has one.
      const size_t stop = nextMatchColumn();
      for (; j > stop; --j) {
        right = std::max(below[j - 1], right);
        current[j - 1] = right;
      }
      if (stop == 0) break;
      --j;
      w.cell.clear();
      for (Cursor& c : w.cursors) {
        for (; c.at != c.begin && c.at[-1].position == j; --c.at) w.cell.push_back({c.aCount, c.at[-1].count});
      }
      std::sort(w.cell.begin(), w.cell.end(), triedBefore);
      right = std::max(below[j], right);
      for (const FlexibleMatch& match : w.cell) {
        right = std::max(right, static_cast<int32_t>(match.score()) + row(i + match.aCount)[j + match.bCount]);
      }
      for (const FlexibleMatch& match : w.cell) {
        if (static_cast<int32_t>(match.score()) + row(i + match.aCount)[j + match.bCount] == right) {
          w.choices.add(j, match.aCount, match.bCount);
          break;
        }
      }
      current[j] = right;
    }
    w.bits.storeRow(i, n, current, below);
    w.choices.endRow(i);
  }

  size_t i = 0, j = 0;
  size_t next = m > 0 ? w.choices.rowEnd(0) : 0;  // a row's entries are read from its end back
  while (i < m && j < n) {
    while (next > w.choices.rowBegin(i) && (w.choices.at(next - 1) >> 10) < j) --next;
    if (next > w.choices.rowBegin(i) && (w.choices.at(next - 1) >> 10) == j) {
      const uint32_t choice = w.choices.at(next - 1);
      const uint32_t aCount = (choice >> 5) & 31, bCount = choice & 31;
      for (size_t k = 0; k < bCount; ++k) out.emit(Op::equal, b.raw[j + k]);
      i += aCount;
      j += bCount;
      if (i < m) next = w.choices.rowEnd(i);
    } else if (w.bits.insert(i, j)) {
      out.emit(Op::insert, b.raw[j]);
      ++j;
    } else {
      out.emit(Op::delete_, a.raw[i]);
      ++i;
      if (i < m) next = w.choices.rowEnd(i);
    }
  }
  emitLeftovers(out, a, i, b, j);
}

// Linear-space longest common subsequence over the plain keys (Hirschberg).
class LinearDiff {
 public:
  LinearDiff(const TokenList& a, const TokenList& b, Emitter& out) : a_(a), b_(b), out_(out) {}

  void run(size_t a0, size_t a1, size_t b0, size_t b1) {
    if (a0 == a1) {
      for (size_t j = b0; j < b1; ++j) out_.emit(Op::insert, b_.raw[j]);
      return;
    }
    if (b0 == b1) {
      for (size_t i = a0; i < a1; ++i) out_.emit(Op::delete_, a_.raw[i]);
      return;
    }
    if (a1 - a0 == 1) {
      for (size_t j = b0; j < b1; ++j) {
        if (a_.key[a0] == b_.key[j]) {
          for (size_t k = b0; k < j; ++k) out_.emit(Op::insert, b_.raw[k]);
          out_.emit(Op::equal, b_.raw[j]);
          for (size_t k = j + 1; k < b1; ++k) out_.emit(Op::insert, b_.raw[k]);
          return;
        }
      }
      out_.emit(Op::delete_, a_.raw[a0]);
      for (size_t j = b0; j < b1; ++j) out_.emit(Op::insert, b_.raw[j]);
      return;
    }
    const size_t mid = a0 + (a1 - a0) / 2;
    const auto forward = lengths(a0, mid, b0, b1, false);
    const auto backward = lengths(mid, a1, b0, b1, true);
    size_t split = b0;
    int32_t best = -1;
    for (size_t k = 0; k <= b1 - b0; ++k) {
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
    std::vector<int32_t> previous(n + 1, 0), current(n + 1, 0);
    for (size_t step = 0; step < a1 - a0; ++step) {
      const int32_t x = reversed ? a_.key[a1 - 1 - step] : a_.key[a0 + step];
      for (size_t k = 1; k <= n; ++k) {
        const int32_t y = reversed ? b_.key[b1 - k] : b_.key[b0 + k - 1];
        current[k] = x == y ? previous[k - 1] + 1 : std::max(previous[k], current[k - 1]);
      }
      std::swap(previous, current);
    }
    return previous;
  }

  const TokenList& a_;
  const TokenList& b_;
  Emitter& out_;
};

void boundedDiff(const TokenList& a, const TokenList& b, Emitter& out) {
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a.key[prefix] == b.key[prefix]) {
    out.emit(Op::equal, b.raw[prefix]);
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a.key[a.size() - 1 - suffix] == b.key[b.size() - 1 - suffix]) {
    ++suffix;
  }
  const size_t a1 = a.size() - suffix, b1 = b.size() - suffix;
  const uint64_t cells = static_cast<uint64_t>(a1 - prefix) * static_cast<uint64_t>(b1 - prefix);
  if (cells <= WordDiff::kLinearCellLimit) {
    LinearDiff(a, b, out).run(prefix, a1, prefix, b1);
  } else {
    for (size_t i = prefix; i < a1; ++i) out.emit(Op::delete_, a.raw[i]);
    for (size_t j = prefix; j < b1; ++j) out.emit(Op::insert, b.raw[j]);
  }
  for (size_t j = b1; j < b.size(); ++j) out.emit(Op::equal, b.raw[j]);
}

}  // namespace

std::vector<WordDiff::Segment> WordDiff::diff(std::string_view first, std::string_view second, Options options) {
  thread_local Workspace workspace;
  Workspace& w = workspace;
  w.keys.reset((first.size() + second.size()) / 4 + 16);
  tokenize(first, w.keys, w.key, w.flexible, w.a);
  tokenize(second, w.keys, w.key, w.flexible, w.b);
  Emitter out;
  const uint64_t cells = static_cast<uint64_t>(w.a.size() + 1) * static_cast<uint64_t>(w.b.size() + 1);
  if (cells > kTableCellLimit) {
    boundedDiff(w.a, w.b, out);
  } else if (options.rawValue == 0) {
    standardDiff(w, out);
  } else {
    flexibleDiff(w, options, out);
  }
  if (w.footprint() > kRetainedWorkspaceBytes) w = Workspace{};
  return out.take();
}

bool WordDiff::areEqual(std::string_view first, std::string_view second, Options options) {
  for (const auto& segment : diff(first, second, options)) {
    if (segment.op != Op::equal) return false;
  }
  return true;
}

}  // namespace kestrova
