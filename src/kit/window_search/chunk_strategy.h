#pragma once
// Ways of cutting a window's recognized text into pieces for embedding. Strategies are
// immutable values held by interface; split may run on any thread, also concurrently.
#include <string>
#include <string_view>
#include <vector>

#include "kit/window_search/embedding_view.h"

namespace kestrova {

class ChunkStrategy {
 public:
  virtual ~ChunkStrategy() = default;
  // The kind of every piece the strategy yields.
  virtual EmbeddingView::Kind kind() const = 0;
  virtual std::vector<std::string> split(std::string_view text) const = 0;
};

// The whole text, unchanged, as one piece.
class WholeTextStrategy final : public ChunkStrategy {
 public:
  EmbeddingView::Kind kind() const override { return EmbeddingView::Kind::fullText; }
  std::vector<std::string> split(std::string_view text) const override;
};

// The text cut at every two consecutive line feeds, each piece trimmed; empty pieces stay.
// CR LF pairs and lines of blanks do not separate paragraphs.
class ParagraphStrategy final : public ChunkStrategy {
 public:
  EmbeddingView::Kind kind() const override { return EmbeddingView::Kind::paragraph; }
  std::vector<std::string> split(std::string_view text) const override;
};

// Sentences ending at ".", "!", "?" or a lone line feed (a CR LF pair ends none), each
// with its terminator and trimmed; pieces that trim to nothing stay.
class SentenceStrategy final : public ChunkStrategy {
 public:
  EmbeddingView::Kind kind() const override { return EmbeddingView::Kind::sentence; }
  std::vector<std::string> split(std::string_view text) const override;
};

}  // namespace kestrova
