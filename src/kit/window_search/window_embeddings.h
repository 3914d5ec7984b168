#pragma once
// The embedding views of one indexed window and their comparison with a query vector.
// A plain value; every function may run on any thread, also concurrently.
#include <functional>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/window_search/embedding_view.h"

namespace kestrova {

struct WindowEmbeddings {
  std::vector<EmbeddingView> views;  // in the order given

  WindowEmbeddings() = default;
  // Keeps only the views whose vector is not empty, in order.
  explicit WindowEmbeddings(std::vector<EmbeddingView> views);

  // The shared value with no views.
  static const WindowEmbeddings& empty();
  bool isEmpty() const { return views.empty(); }
  std::size_t count() const { return views.size(); }

  // The best weighted cosine similarity of any view with the query, in 0...1: each view's
  // cosine (0 for a length mismatch, a zero norm, a negative or NaN result) times its
  // kind's weight, capped at 1. 0 for an empty query. Allocates nothing.
  double bestSimilarity(std::span<const float> query) const;

  bool operator==(const WindowEmbeddings&) const = default;
};

// {"views": [...]}. Decoding keeps the views as stored, empty vectors included.
void to_json(nlohmann::json& j, const WindowEmbeddings& value);
void from_json(const nlohmann::json& j, WindowEmbeddings& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::WindowEmbeddings> {
  std::size_t operator()(const kestrova::WindowEmbeddings& embeddings) const noexcept;
};
