#include "kit/window_search/window_embeddings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "kit/support/hash.h"
#include "kit/support/json_fields.h"

namespace kestrova {

using nlohmann::json;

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
  return "fullText";
}

template <>
std::optional<EmbeddingView::Kind> fromRawValue<EmbeddingView::Kind>(std::string_view text) {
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

const WindowEmbeddings& WindowEmbeddings::empty() {
  static const WindowEmbeddings none;
  return none;
}

double WindowEmbeddings::bestSimilarity(std::span<const float> query) const {
  if (query.empty()) return 0;
  double best = 0;
  const std::size_t n = query.size();
  for (const auto& view : views) {
    if (view.vector.empty() || view.vector.size() != n) continue;
    const float* v = view.vector.data();
    double dot = 0, q2 = 0, v2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double q = query[i], x = v[i];
      dot += q * x;
      q2 += q * q;
      v2 += x * x;
    }
    double similarity = 0;
    if (q2 > 0 && v2 > 0) {
      similarity = dot / (std::sqrt(q2) * std::sqrt(v2));
      if (!(similarity >= 0)) similarity = 0;  // negative or NaN
    }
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
