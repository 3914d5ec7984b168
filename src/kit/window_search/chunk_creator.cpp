/*
 * Cuts a window's title, description, recognized text and tab titles into the chunks that
 * represent it. The split strategies only propose pieces; ChunkCreator::chunks() drops blank or
 * short ones, applies the limits and removes duplicates, so a strategy may return empty pieces
 * freely.
 */
#include "kit/window_search/chunk_creator.h"

#include <algorithm>
#include <unordered_set>

#include "kit/support/hash.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

std::string trimmed(std::string_view text) { return std::string(trimWhitespace(text)); }

}  // namespace

std::vector<std::string> WholeTextStrategy::split(std::string_view text) const { return {std::string(text)}; }

std::vector<std::string> ParagraphStrategy::split(std::string_view text) const {
  std::vector<std::string> paragraphs;
  std::size_t start = 0;
  // Four line breaks in a row give an empty piece between two paragraphs, which chunks() later
  // drops.
  for (std::size_t found = text.find("\n\n"); found != std::string_view::npos; found = text.find("\n\n", start)) {
    paragraphs.push_back(trimmed(text.substr(start, found - start)));
    start = found + 2;
  }
  paragraphs.push_back(trimmed(text.substr(start)));
  return paragraphs;
}

std::vector<std::string> SentenceStrategy::split(std::string_view text) const {
  std::vector<std::string> sentences;
  std::size_t start = 0;
  for (const std::string_view character : graphemeClusters(text)) {
    if (character == "." || character == "!" || character == "?" || character == "\n") {
      // The clusters are views into text, so pointer subtraction gives the byte offset. The end
      // mark stays with its sentence: "Hi. Go" becomes "Hi." and "Go".
      const auto end = static_cast<std::size_t>(character.data() - text.data()) + character.size();
      sentences.push_back(trimmed(text.substr(start, end - start)));
      start = end;
    }
  }
  if (start < text.size()) sentences.push_back(trimmed(text.substr(start)));
  return sentences;
}

ChunkSet ChunkCreator::chunks(std::string_view appName, const std::optional<std::string>& title,
                              std::string_view ocrText, const std::optional<std::string>& description,
                              const std::vector<TabInfo>& tabs) const {
  using Kind = EmbeddingView::Kind;
  std::vector<Chunk> offered;
  // Trims the text and keeps it unless it is blank or a text piece below minChars.
  const auto appendIfUseful = [&](Kind kind, std::string_view text) {
    const std::string_view piece = trimWhitespace(text);
    if (piece.empty()) return false;
    const bool textPiece = kind == Kind::fullText || kind == Kind::paragraph || kind == Kind::sentence;
    // Length is counted in grapheme clusters, not bytes. The clamp matters because a negative
    // minChars would turn into a huge unsigned number and reject every text piece.
    if (textPiece && graphemeCount(piece) < static_cast<std::size_t>(std::max(limits.minChars, 0))) return false;
    offered.push_back({kind, std::string(piece)});
    return true;
  };

  if (title) appendIfUseful(Kind::title, std::string(appName) + " \u2014 " + *title);
  else appendIfUseful(Kind::title, appName);
  if (description) appendIfUseful(Kind::description, *description);

  for (const auto& strategy : textStrategies) {
    const Kind kind = strategy->kind();
    // Stays unset for other kinds, which are then unlimited. Only accepted pieces count, and a cap
    // of zero or less lets none through.
    std::optional<int> cap;
    if (kind == Kind::fullText) cap = 1;
    else if (kind == Kind::paragraph) cap = limits.maxParagraphs;
    else if (kind == Kind::sentence) cap = limits.maxSentences;
    int accepted = 0;
    for (const auto& piece : strategy->split(ocrText)) {
      if (cap && accepted >= *cap) break;
      if (appendIfUseful(kind, piece)) ++accepted;
    }
  }

  int acceptedTabs = 0;
  for (const auto& tab : tabs) {
    if (acceptedTabs >= limits.maxTabs) break;
    if (appendIfUseful(Kind::tab, tab.title)) ++acceptedTabs;
  }

  ChunkSet set;
  // Compares folded text across all kinds, and the first one offered wins: for an app "Editor"
  // without a title, a tab named "editor" is dropped. The limits were applied before this, so
  // duplicates have already used up places.
  std::unordered_set<std::string> seen;
  for (auto& chunk : offered)
    if (seen.insert(std::string(trimWhitespace(foldedForComparison(chunk.text)))).second) set.chunks.push_back(std::move(chunk));
  return set;
}

}  // namespace kestrova

// The kind enters through its text form, so the hash does not depend on the enumerators' numbers.
std::size_t std::hash<kestrova::Chunk>::operator()(const kestrova::Chunk& chunk) const noexcept {
  return kestrova::hashCombine(std::hash<std::string_view>{}(kestrova::rawValue(chunk.kind)),
                               std::hash<std::string>{}(chunk.text));
}
