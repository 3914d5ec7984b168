#pragma once
// One embedding vector of an indexed window, labelled with the kind of text it was made
// from. A plain value; any thread.
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/raw_value.h"

namespace kestrova {

struct EmbeddingView {
  enum class Kind {
    title,        // the application name, with the window title appended when there is one
    description,  // the window's generated description
    fullText,     // the whole recognized text
    paragraph,    // one paragraph of it
    sentence,     // one sentence of it
    tab,          // the title of one tab
  };
  static constexpr std::array<Kind, 6> allKinds{Kind::title,     Kind::description, Kind::fullText,
                                                Kind::paragraph, Kind::sentence,    Kind::tab};

  Kind kind = Kind::fullText;
  std::vector<float> vector;  // exactly as the embedder returned it, never normalized

  bool operator==(const EmbeddingView&) const = default;
};

// How much a match against a view of this kind counts: title 1.15, tab 1.1, others 1.0.
double weight(EmbeddingView::Kind kind);

// The cosine of two vectors, summed in double precision and not clamped (-1...1); 0 when
// a vector is empty, the lengths differ or a vector is all zeros. Allocates nothing.
double cosineSimilarity(std::span<const float> a, std::span<const float> b);

std::string_view rawValue(EmbeddingView::Kind kind);
template <>
std::optional<EmbeddingView::Kind> fromRawValue<EmbeddingView::Kind>(std::string_view text);

// A kind is its raw string; a view is {"kind", "vector": [numbers]}. An unknown kind, a
// missing key or a value of the wrong type fails.
void to_json(nlohmann::json& j, const EmbeddingView::Kind& value);
void from_json(const nlohmann::json& j, EmbeddingView::Kind& value);
void to_json(nlohmann::json& j, const EmbeddingView& value);
void from_json(const nlohmann::json& j, EmbeddingView& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::EmbeddingView> {
  std::size_t operator()(const kestrova::EmbeddingView& view) const noexcept;
};
