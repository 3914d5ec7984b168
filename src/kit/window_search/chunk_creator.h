#pragma once
// Cuts what is known about one window (application name and title, recognized text,
// description, tab titles) into labelled chunks of text for embedding. A pure function of
// its inputs and limits; any thread, also concurrently.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/window_search/chunk_strategy.h"
#include "kit/window_search/embedding_view.h"
#include "kit/window_search/tab_info.h"

namespace kestrova {

struct Chunk {
  EmbeddingView::Kind kind = EmbeddingView::Kind::fullText;
  std::string text;  // trimmed

  bool operator==(const Chunk&) const = default;
};

struct ChunkSet {
  std::vector<Chunk> chunks;

  auto begin() const { return chunks.begin(); }
  auto end() const { return chunks.end(); }
  bool isEmpty() const { return chunks.empty(); }
  std::size_t count() const { return chunks.size(); }

  bool operator==(const ChunkSet&) const = default;
};

struct ChunkCreator {
  struct Limits {
    int maxParagraphs = 6;   // paragraph chunks accepted per strategy
    int maxSentences = 10;   // sentence chunks accepted per strategy
    int maxTabs = 12;        // tab-title chunks accepted
    int minChars = 12;       // user-perceived characters of a full-text, paragraph or sentence chunk

    static Limits default_() { return {}; }
    bool operator==(const Limits&) const = default;
  };

  Limits limits;
  // Run in list order over the recognized text; shared, never changed.
  std::vector<std::shared_ptr<const ChunkStrategy>> textStrategies;

  ChunkCreator(Limits limits, std::vector<std::shared_ptr<const ChunkStrategy>> textStrategies)
      : limits(limits), textStrategies(std::move(textStrategies)) {}

  // In order: the title chunk (appName, " — " and the title when a title is present, even
  // an empty one), the description, the pieces of each strategy up to its cap (one
  // full text, maxParagraphs, maxSentences; rejected pieces do not count) and up to
  // maxTabs tab titles. Blank pieces and text pieces shorter than minChars are rejected;
  // then every chunk whose folded, trimmed text came before is dropped, whatever its kind.
  ChunkSet chunks(std::string_view appName, const std::optional<std::string>& title, std::string_view ocrText,
                  const std::optional<std::string>& description, const std::vector<TabInfo>& tabs) const;
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::Chunk> {
  std::size_t operator()(const kestrova::Chunk& chunk) const noexcept;
};
