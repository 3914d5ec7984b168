#pragma once
// Which engines produced an indexed window's description, recognized text and embedding.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

struct WindowSearchConfiguration;

struct AnalysisProvenance {
  std::optional<std::string> describeBackendLabel;  // "OCR only", "on-device VLM", "local API", "remote API"
  std::optional<std::string> describeModelID;
  std::optional<std::string> ocrEngine;
  std::optional<std::string> embedder;
  std::optional<std::int64_t> embedderDims;

  // The provenance one analysis records under a configuration: describeReady says whether
  // the on-device describer was ready, produced whether a description came out. The text
  // recognizer is "Tesseract"; there is no embedder on Linux, so neither an embedder nor
  // its dimension is recorded and embedderDims is not read.
  static AnalysisProvenance forOutcome(const WindowSearchConfiguration& config, bool describeReady, bool produced,
                                       std::int64_t embedderDims);

  // "label · model", or the label alone when there is no model text.
  std::optional<std::string> describeText() const;
  // "embedder (512d)", or the embedder alone.
  std::optional<std::string> embedderText() const;
  // "VLM" with a model text, else "OCR"; none without a label.
  std::optional<std::string> shortBadge() const;
  bool isEmpty() const;

  friend bool operator==(const AnalysisProvenance&, const AnalysisProvenance&) = default;
};

// Only present fields are written; missing keys decode as absent, a mistyped one fails.
void to_json(nlohmann::json& j, const AnalysisProvenance& value);
void from_json(const nlohmann::json& j, AnalysisProvenance& value);

}  // namespace kestrova

// Per field in order: a presence marker, then the value.
template <>
struct std::hash<kestrova::AnalysisProvenance> {
  std::size_t operator()(const kestrova::AnalysisProvenance& provenance) const noexcept;
};
