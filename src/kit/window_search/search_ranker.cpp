#include "kit/window_search/search_ranker.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "kit/support/json_fields.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

using Tokens = std::vector<std::string_view>;

bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool startsToken(char32_t c) {
  const auto codePoint = static_cast<UChar32>(c);
  return u_hasBinaryProperty(codePoint, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(codePoint, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// An emoji or a flag: a word of its own, so that a title's "🦊" is found by "🦊".
bool isPictograph(char32_t c) {
  const auto codePoint = static_cast<UChar32>(c);
  return u_hasBinaryProperty(codePoint, UCHAR_EXTENDED_PICTOGRAPHIC) ||
         u_hasBinaryProperty(codePoint, UCHAR_REGIONAL_INDICATOR);
}

// Eight bytes as a number, the first the lowest.
std::uint64_t eightBytes(const char* text) {
  std::uint64_t bytes;
  std::memcpy(&bytes, text, 8);
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
  return bytes;
}

// The `count` (at most 8) bytes at `text` as a number, the first the lowest, reading no
// further.
std::uint64_t fewBytes(const char* text, std::size_t count) {
  std::uint64_t bytes = 0;
  for (std::size_t i = count; i-- > 0;) bytes = bytes << 8 | static_cast<unsigned char>(text[i]);
  return bytes;
}

// Bit i set when byte i of `count` (at most 64) ASCII bytes is a letter or digit. Each
// byte's own high bit, free in ASCII, tells whether it lies in a range, eight at a time
// without carrying into the next.
std::uint64_t alphanumericMask(const char* bytes, std::size_t count) {
  constexpr std::uint64_t kEach = 0x0101010101010101, kHigh = 0x8080808080808080;
  const auto atLeast = [](std::uint64_t x, std::uint64_t c) { return x + kEach * (0x80 - c); };
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < count; i += 8) {
    const std::uint64_t x = count - i >= 8 ? eightBytes(bytes + i) : fewBytes(bytes + i, count - i);
    const std::uint64_t folded = x | kEach * 0x20;  // letters of either case to lower case
    const std::uint64_t digit = atLeast(x, '0') & ~atLeast(x, '9' + 1);
    const std::uint64_t letter = atLeast(folded, 'a') & ~atLeast(folded, 'z' + 1);
    // The eight high bits gathered into one byte, byte j's as bit j.
    mask |= ((((digit | letter) & kHigh) >> 7) * 0x0102040810204080 >> 56) << i;
  }
  return mask;
}

// The bits of `mask` from bit `k` (at most 64) up.
std::uint64_t bitsFrom(std::uint64_t mask, std::size_t k) { return k >= 64 ? 0 : mask & (~std::uint64_t{0} << k); }

// Calls `emit(token)` for each token of `text` in order, as views into it. In ASCII every
// character is its own cluster (CR LF aside, which separates either way) and only letters
// and digits count; ICU reads only the clusters around other characters.
template <typename Emit>
void forEachToken(std::string_view text, Emit&& emit) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t start = kNone, end = 0;
  const auto flush = [&] {
    if (start != kNone) emit(text.substr(start, end - start));
    start = kNone;
  };
  forEachClusterStretch(text, [&](std::string_view stretch, bool ascii) {
    const auto base = static_cast<std::size_t>(stretch.data() - text.data());
    if (ascii) {
      // 64 bytes at a time, a word's start and end found in a mask of the letters and
      // digits among them: a branch per word, not per byte.
      for (std::size_t block = 0; block < stretch.size(); block += 64) {
        const std::size_t size = std::min<std::size_t>(64, stretch.size() - block);
        const std::uint64_t letters = alphanumericMask(stretch.data() + block, size);
        const std::size_t at = base + block;
        std::size_t k = 0;
        while (k < size) {
          if (start == kNone) {
            const std::uint64_t starts = bitsFrom(letters, k);
            if (starts == 0) break;
            k = static_cast<std::size_t>(std::countr_zero(starts));
            start = at + k;
          }
          const std::uint64_t stops = bitsFrom(~letters, k);
          k = stops == 0 ? 64 : static_cast<std::size_t>(std::countr_zero(stops));
          if (k >= size) {
            end = at + size;  // the word runs on into the next block or stretch
            break;
          }
          emit(text.substr(start, at + k - start));
          start = kNone;
        }
      }
      return;
    }
    for (const std::string_view piece : graphemeClusters(stretch)) {
      std::size_t offset = 0;
      const char32_t first = piece.size() == 1 ? static_cast<unsigned char>(piece[0]) : decodeUtf8(piece, offset);
      if (piece.size() > 1 && isPictograph(first)) {
        flush();
        emit(piece);
        continue;
      }
      const bool word = piece.size() == 1 ? isAsciiAlphanumeric(piece[0]) : startsToken(first);
      if (!word) {
        flush();
        continue;
      }
      if (start == kNone) start = static_cast<std::size_t>(piece.data() - text.data());
      end = static_cast<std::size_t>(piece.data() - text.data()) + piece.size();
    }
  });
  flush();
}

}  // namespace

std::vector<std::string_view> SearchRanker::tokenViews(std::string_view folded) {
  Tokens tokens;
  forEachToken(folded, [&](std::string_view token) { tokens.push_back(token); });
  return tokens;
}

namespace {

std::string phrase(const Tokens& tokens) {
  std::string out;
  for (const auto token : tokens) {
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

// appName, then each present, non-empty part after one space: title, recognized text,
// description, tab titles in tab order.
std::string haystack(const WindowIndexEntry& entry) {
  std::string text = entry.ref.appName;
  const auto add = [&](std::string_view part) {
    if (part.empty()) return;
    text += ' ';
    text += part;
  };
  if (entry.ref.title) add(*entry.ref.title);
  add(entry.ocrText);
  if (entry.description) add(*entry.description);
  for (const auto& tab : entry.tabs) add(tab.title);
  return text;
}

// Seconds from `from` to `to`, exact where the tick difference fits 64 bits.
double secondsBetween(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
  using Ticks = std::chrono::system_clock::duration;
  Ticks::rep difference;
  if (!__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &difference))
    return std::chrono::duration<double>(Ticks(difference)).count();
  return std::chrono::duration<double>(to.time_since_epoch()).count() -
         std::chrono::duration<double>(from.time_since_epoch()).count();
}

struct Query {
  std::vector<std::string_view> distinctTokens;
  std::string phrase;
};

struct Scored {
  SearchRanker::ScoreBreakdown breakdown;
  std::size_t index;
};

}  // namespace

std::string SearchRanker::folded(std::string_view text) { return foldedForComparison(text); }

std::vector<std::string> SearchRanker::tokens(std::string_view folded) {
  const Tokens views = tokenViews(folded);
  return {views.begin(), views.end()};
}

double SearchRanker::cosineSimilarity(std::span<const float> a, std::span<const float> b) {
  return kestrova::cosineSimilarity(a, b);
}

namespace {

// Bytes of text read eight at a time up to where it may be read, the last piece of a word
// masked to the word's own bytes.
struct Readable {
  const char* end;

  // The first `count` (1...8) bytes at `text`, the others zero.
  std::uint64_t first(const char* text, std::size_t count) const {
    if (end - text < 8) return fewBytes(text, count);
    const auto others = static_cast<unsigned>(8 * (8 - count));
    return eightBytes(text) << others >> others;
  }

  std::uint64_t hash(std::string_view word) const {
    const char* text = word.data();
    std::size_t left = word.size();
    std::uint64_t h = left * 0x9E3779B97F4A7C15;
    for (; left > 8; text += 8, left -= 8) h = mixed(h ^ eightBytes(text));
    return mixed(h ^ first(text, left));
  }

  // Copies a word to where eight bytes past its end may be written.
  void copy(char* to, std::string_view word) const {
    const char* text = word.data();
    for (std::size_t done = 0; done < word.size(); done += 8) {
      if (end - (text + done) < 8) {
        std::memcpy(to + done, text + done, word.size() - done);
        return;
      }
      std::memcpy(to + done, text + done, 8);
    }
  }

  static std::uint64_t mixed(std::uint64_t h) {
    h *= 0xBF58476D1CE4E5B9;
    return h ^ (h >> 31);
  }
};

// Whether two words of `length` bytes (at least one) are the same.
bool sameWords(const char* x, Readable xs, const char* y, Readable ys, std::size_t length) {
  for (; length > 8; x += 8, y += 8, length -= 8)
    if (eightBytes(x) != eightBytes(y)) return false;
  return xs.first(x, length) == ys.first(y, length);
}

// The distinct words of a phrase as it is written, each kept once as its place in the
// phrase: an open-addressing table of word numbers and hashes, at most a quarter full.
// Words are hashed, compared and ordered as they stand in the text the phrase is made of,
// which is only read, never where they were just written.
class DistinctWords {
 public:
  using Word = SearchRanker::PreparedText::Word;

  explicit DistinctWords(std::string_view source) : source_{source.data() + source.size()}, slots_(256) {}

  // `found`, a word of at least one byte in the source, is `word` in the phrase.
  void add(Word word, std::string_view found) {
    if (4 * (words_.size() + 1) > slots_.size()) grow();
    const std::uint64_t h = source_.hash(found);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t slot = h & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
      Slot& here = slots_[slot];
      if (here.word == 0) {
        words_.push_back({word, found.data(), byteOrderKey(found)});
        here = {static_cast<std::uint32_t>(words_.size()), tag};
        return;
      }
      const Known& known = words_[here.word - 1];
      if (here.tag == tag && known.word.length == word.length && sameWords(known.source, source_, found.data(), source_, word.length))
        return;
    }
  }

  // The words in byte order.
  std::vector<Word> sorted() && {
    std::sort(words_.begin(), words_.end(), [](const Known& a, const Known& b) {
      return a.key != b.key ? a.key < b.key : a.text() < b.text();
    });
    std::vector<Word> sorted;
    sorted.reserve(words_.size());
    for (const Known& known : words_) sorted.push_back(known.word);
    return sorted;
  }

 private:
  struct Known {
    Word word;
    const char* source;  // where it was first found
    std::uint64_t key;   // its first eight bytes, the first the highest, missing ones zero
    std::string_view text() const { return {source, word.length}; }
  };

  // Two words whose keys differ are in the order of their keys: a word's byte at a place
  // where the other has none is never below the other's zero.
  std::uint64_t byteOrderKey(std::string_view word) const {
    return __builtin_bswap64(source_.first(word.data(), std::min<std::size_t>(word.size(), 8)));
  }
  struct Slot {
    std::uint32_t word = 0;  // the word's number plus one; 0 for a free slot
    std::uint32_t tag = 0;   // the high half of its hash
  };

  [[gnu::noinline]] void grow() {
    std::vector<Slot> slots(slots_.size() * 2);
    for (const Slot& old : slots_) {
      if (old.word == 0) continue;
      std::size_t slot = source_.hash(words_[old.word - 1].text()) & (slots.size() - 1);
      while (slots[slot].word != 0) slot = (slot + 1) & (slots.size() - 1);
      slots[slot] = old;
    }
    slots_ = std::move(slots);
  }

  Readable source_;
  std::vector<Known> words_;
  std::vector<Slot> slots_;
};

}  // namespace

SearchRanker::PreparedText SearchRanker::prepare(const WindowIndexEntry& entry) {
  PreparedText prepared;
  const std::string hay = folded(haystack(entry));
  prepared.emptyText = hay.empty();
  if (entry.ref.title) prepared.titlePhrase = phrase(tokenViews(folded(*entry.ref.title)));
  // The phrase is the words joined by single spaces: never longer than the text they came
  // from, since a space or more stood between any two. Words are copied eight bytes at a
  // time, into room for the whole text and eight bytes more.
  std::string& phrase = prepared.phrase;
  phrase.resize(hay.size() + 8);
  char* const out = phrase.data();
  std::size_t length = 0;
  const Readable source{hay.data() + hay.size()};
  DistinctWords words(hay);
  forEachToken(hay, [&](std::string_view token) {
    if (length > 0) out[length++] = ' ';
    source.copy(out + length, token);
    words.add({static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(token.size())}, token);
    length += token.size();
  });
  phrase.resize(length);
  prepared.distinctWords = std::move(words).sorted();
  return prepared;
}

bool SearchRanker::PreparedText::hasWord(std::string_view wanted) const {
  const auto found = std::lower_bound(distinctWords.begin(), distinctWords.end(), wanted,
                                      [&](const Word& w, std::string_view x) { return word(w) < x; });
  return found != distinctWords.end() && word(*found) == wanted;
}

namespace {

// Whether `needle` occurs in `haystack`: the C library's search, linear in both lengths
// whatever the texts (a 10,000-character query over a megabyte of text stays quick).
bool contains(const std::string& haystack, const std::string& needle) {
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

std::vector<SearchRanker::ScoredHit> SearchRanker::rankDetailed(std::string_view queryText,
                                                                std::span<const float> queryEmbedding,
                                                                const std::vector<WindowIndexEntry>& entries,
                                                                std::chrono::system_clock::time_point now,
                                                                std::optional<std::int64_t> limit) const {
  std::vector<PreparedText> prepared;
  prepared.reserve(entries.size());
  for (const auto& entry : entries) prepared.push_back(prepare(entry));
  return rankDetailed(queryText, queryEmbedding, entries, prepared, now, limit);
}

std::vector<SearchRanker::ScoredHit> SearchRanker::rankDetailed(std::string_view queryText,
                                                                std::span<const float> queryEmbedding,
                                                                const std::vector<WindowIndexEntry>& entries,
                                                                std::span<const PreparedText> preparedTexts,
                                                                std::chrono::system_clock::time_point now,
                                                                std::optional<std::int64_t> limit) const {
  const std::string foldedQuery = folded(queryText);
  const Tokens queryTokens = tokenViews(foldedQuery);
  Query query{queryTokens, phrase(queryTokens)};
  std::sort(query.distinctTokens.begin(), query.distinctTokens.end());
  query.distinctTokens.erase(std::unique(query.distinctTokens.begin(), query.distinctTokens.end()),
                             query.distinctTokens.end());

  std::vector<Scored> scored;
  scored.reserve(entries.size());
  for (std::size_t index = 0; index < entries.size() && index < preparedTexts.size(); ++index) {
    const WindowIndexEntry& entry = entries[index];
    const PreparedText& prepared = preparedTexts[index];

    const double semantic = entry.embeddings.bestSimilarity(queryEmbedding);

    double exact = 0;
    if (!query.phrase.empty()) {
      if (prepared.titlePhrase && contains(*prepared.titlePhrase, query.phrase))
        exact = 1;
      else if (contains(prepared.phrase, query.phrase))
        exact = 0.85;
    }

    double lexical = 0;
    if (!query.distinctTokens.empty() && !prepared.emptyText) {
      std::size_t matched = 0;
      for (const auto token : query.distinctTokens)
        if (prepared.hasWord(token)) ++matched;
      lexical = static_cast<double>(matched) / static_cast<double>(query.distinctTokens.size());
    }

    if (matchesOnly && !(semantic > 0) && exact == 0 && lexical == 0) continue;

    const double age = secondsBetween(entry.lastSeen, now);
    double recency;
    if (recencyHalfLife > 0) recency = std::exp2(-std::max(age, 0.0) / recencyHalfLife);
    else recency = age <= 0 ? 1 : 0;

    ScoreBreakdown breakdown;
    breakdown.semantic = weights.semantic * semantic;
    breakdown.exact = weights.exact * exact;
    breakdown.lexical = weights.lexical * lexical;
    breakdown.recency = weights.recency * recency;
    breakdown.fused = ((breakdown.semantic + breakdown.exact) + breakdown.lexical) + breakdown.recency;
    scored.push_back({breakdown, index});
  }

  // Fused score descending (a NaN score after every number), then later lastSeen, then
  // the smaller window number.
  std::stable_sort(scored.begin(), scored.end(), [&](const Scored& a, const Scored& b) {
    const double x = a.breakdown.fused, y = b.breakdown.fused;
    if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
    if (!std::isnan(x) && x != y) return x > y;
    const WindowIndexEntry& ea = entries[a.index];
    const WindowIndexEntry& eb = entries[b.index];
    if (ea.lastSeen != eb.lastSeen) return ea.lastSeen > eb.lastSeen;
    return ea.id() < eb.id();
  });
  if (limit && *limit >= 0 && static_cast<std::uint64_t>(*limit) < scored.size()) scored.resize(static_cast<std::size_t>(*limit));

  std::vector<ScoredHit> hits;
  hits.reserve(scored.size());
  for (const auto& s : scored) hits.push_back({SearchHit{entries[s.index], s.breakdown.fused}, s.breakdown});
  return hits;
}

std::vector<SearchHit> SearchRanker::rank(std::string_view query, std::span<const float> queryEmbedding,
                                          const std::vector<WindowIndexEntry>& entries,
                                          std::chrono::system_clock::time_point now,
                                          std::optional<std::int64_t> limit) const {
  auto detailed = rankDetailed(query, queryEmbedding, entries, now, limit);
  std::vector<SearchHit> hits;
  hits.reserve(detailed.size());
  for (auto& scoredHit : detailed) hits.push_back(std::move(scoredHit.hit));
  return hits;
}

void to_json(nlohmann::json& j, const SearchRanker::ScoreBreakdown& value) {
  j = nlohmann::json{{"semantic", value.semantic},
                     {"exact", value.exact},
                     {"lexical", value.lexical},
                     {"recency", value.recency},
                     {"fused", value.fused}};
}

void from_json(const nlohmann::json& j, SearchRanker::ScoreBreakdown& value) {
  json_fields::requireObject(j, "A score breakdown");
  SearchRanker::ScoreBreakdown decoded;
  json_fields::readRequired(j, "semantic", decoded.semantic);
  json_fields::readRequired(j, "exact", decoded.exact);
  json_fields::readRequired(j, "lexical", decoded.lexical);
  json_fields::readRequired(j, "recency", decoded.recency);
  json_fields::readRequired(j, "fused", decoded.fused);
  value = decoded;
}

}  // namespace kestrova
