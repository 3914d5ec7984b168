/*
 * Scores a query vector against the stored views of a window and converts views to and from JSON.
 * A score takes each view's cosine, scales it by the weight of the view's kind and keeps the
 * largest. Kinds travel as text through one name table that encoding, decoding and hashing share.
 * Decoding checks every element and hands over its result only when the whole value has been read.
 */
#include "kit/window_search/window_embeddings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "kit/support/hash.h"
#include "kit/support/json_fields.h"

namespace kestrova {

using nlohmann::json;

// Weights let short, telling texts win near ties: a title at cosine 0.8 scores 0.92 and beats a
// sentence at 0.9.
double weight(EmbeddingView::Kind kind) {
  switch (kind) {
    case EmbeddingView::Kind::title: return 1.15;
    case EmbeddingView::Kind::tab: return 1.1;
    default: return 1.0;
  }
}

std::string_view rawValue(EmbeddingView::Kind kind) {
  switch (kind) {
    case EmbeddingView::Kind::title: return "title";
    case EmbeddingView::Kind::description: return "description";
    case EmbeddingView::Kind::fullText: return "fullText";
    case EmbeddingView::Kind::paragraph: return "paragraph";
    case EmbeddingView::Kind::sentence: return "sentence";
    case EmbeddingView::Kind::tab: return "tab";
  }
  // Reached only for a value outside the enumerators.
  return "fullText";
}

template <>
std::optional<EmbeddingView::Kind> fromRawValue<EmbeddingView::Kind>(std::string_view text) {
  // Searching through rawValue keeps both directions in step; a kind missing from allKinds could
  // be written but not read back.
  for (const auto kind : EmbeddingView::allKinds)
    if (rawValue(kind) == text) return kind;
  return std::nullopt;
}

void to_json(json& j, const EmbeddingView::Kind& value) { j = std::string(rawValue(value)); }

void from_json(const json& j, EmbeddingView::Kind& value) {
  const auto kind = j.is_string() ? fromRawValue<EmbeddingView::Kind>(j.get_ref<const std::string&>()) : std::nullopt;
  if (!kind) throw JSONDecodingError("An embedding view's \"kind\" must be one of the six kinds.");
  value = *kind;
}

void to_json(json& j, const EmbeddingView& value) {
  j = json::object();
  j["kind"] = value.kind;
  j["vector"] = value.vector;
}

void from_json(const json& j, EmbeddingView& value) {
  json_fields::requireObject(j, "An embedding view");
  EmbeddingView decoded;
  decoded.kind = json_fields::required(j, "kind").get<EmbeddingView::Kind>();
  const json& vector = json_fields::required(j, "vector");
  if (!vector.is_array()) json_fields::wrongType("vector", "a list of 32-bit floating-point numbers");
  decoded.vector.reserve(vector.size());
  for (const auto& element : vector) {
    const auto number = jsonNumber(element);
    // The range is tested before the cast because converting a double beyond float's range is
    // undefined behaviour.
    if (!number || std::abs(*number) > std::numeric_limits<float>::max())
      json_fields::wrongType("vector", "a list of 32-bit floating-point numbers");
    decoded.vector.push_back(static_cast<float>(*number));
  }
  value = std::move(decoded);
}

WindowEmbeddings::WindowEmbeddings(std::vector<EmbeddingView> given) {
  views.reserve(given.size());
  for (auto& view : given)
    if (!view.vector.empty()) views.push_back(std::move(view));
}

// The static is built on the first call, once even when threads race, and lives until the program
// ends, so callers may keep the reference.
const WindowEmbeddings& WindowEmbeddings::empty() {
  static const WindowEmbeddings none;
  return none;
}

double cosineSimilarity(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = a.size();
  // Vectors of different lengths have no common space to compare in, so they score 0 instead of
  // raising an error.
  if (n == 0 || b.size() != n) return 0;
  // Four independent lanes per sum keep the loop from waiting on each addition; every
  // element is widened to double before it is multiplied.
  constexpr std::size_t kLanes = 4;
  double dot[kLanes] = {}, aa[kLanes] = {}, bb[kLanes] = {};
  std::size_t i = 0;
  // Takes whole groups of four only; for n = 10 it covers elements 0 to 7 and leaves i at 8.
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const double x = a[i + lane], y = b[i + lane];
      dot[lane] += x * y;
      aa[lane] += x * x;
      bb[lane] += y * y;
    }
  }
  // At most three elements remain, so lane stays below kLanes; for n = 10, elements 8 and 9 go to
  // lanes 0 and 1.
  for (std::size_t lane = 0; i < n; ++i, ++lane) {
    const double x = a[i], y = b[i];
    dot[lane] += x * y;
    aa[lane] += x * x;
    bb[lane] += y * y;
  }
  const auto total = [](const double (&sums)[kLanes]) { return (sums[0] + sums[1]) + (sums[2] + sums[3]); };
  const double squaresA = total(aa), squaresB = total(bb);
  // Written as a negation so that a NaN sum returns 0 too, as a zero vector does, before the
  // division.
  if (!(squaresA > 0 && squaresB > 0)) return 0;
  // For (3, 4) and (4, 3) the dot product is 24 and both square sums are 25, which gives 24 / (5 *
  // 5) = 0.96.
  return total(dot) / (std::sqrt(squaresA) * std::sqrt(squaresB));
}

double WindowEmbeddings::bestSimilarity(std::span<const float> query) const {
  if (query.empty()) return 0;
  double best = 0;
  for (const auto& view : views) {
    if (view.vector.empty()) continue;
    double similarity = cosineSimilarity(query, view.vector);
    if (!(similarity >= 0)) similarity = 0;  // negative or NaN
    // The cap comes after the weight: a title at 0.9 would reach 1.035 and becomes 1.
    similarity = std::min(similarity * weight(view.kind), 1.0);
    if (similarity > best) best = similarity;
  }
  return best;
}

void to_json(json& j, const WindowEmbeddings& value) {
  j = json::object();
  j["views"] = value.views;
}

void from_json(const json& j, WindowEmbeddings& value) {
  json_fields::requireObject(j, "Window embeddings");
  const json& views = json_fields::required(j, "views");
  if (!views.is_array()) json_fields::wrongType("views", "a list of embedding views");
  // Starts from the default constructor because the one that takes a list would drop views with
  // empty vectors.
  WindowEmbeddings decoded;
  decoded.views.reserve(views.size());
  for (const auto& view : views) decoded.views.push_back(view.get<EmbeddingView>());
  value = std::move(decoded);
}

}  // namespace kestrova

std::size_t std::hash<kestrova::EmbeddingView>::operator()(const kestrova::EmbeddingView& view) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(kestrova::rawValue(view.kind));
  for (const float x : view.vector) h = kestrova::hashCombine(h, kestrova::hashDouble(x));
  return kestrova::hashCombine(h, view.vector.size());
}

std::size_t std::hash<kestrova::WindowEmbeddings>::operator()(const kestrova::WindowEmbeddings& e) const noexcept {
  std::size_t h = 0;
  for (const auto& view : e.views) h = kestrova::hashCombine(h, std::hash<kestrova::EmbeddingView>{}(view));
  return kestrova::hashCombine(h, e.views.size());
}
