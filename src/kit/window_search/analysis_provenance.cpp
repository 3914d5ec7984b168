/*
 * Builds display texts from a provenance record and converts the record to and from JSON and to a
 * hash value. Every field is optional, and absence carries through: the texts come back empty
 * without their main field, and encoding leaves the key out. Decoding reads a missing key or a
 * null as absent.
 */
#include "kit/window_search/analysis_provenance.h"

#include <nlohmann/json.hpp>

#include "kit/support/hash.h"
#include "kit/support/json_codable.h"

namespace kestrova {

std::optional<std::string> AnalysisProvenance::describeText() const {
  if (!describeBackendLabel) return std::nullopt;
  // A model that is present but empty counts as no model here and in shortBadge(), which avoids a
  // separator with nothing behind it.
  if (describeModelID && !describeModelID->empty()) return *describeBackendLabel + " \u00b7 " + *describeModelID;
  return describeBackendLabel;
}

// A dimension without an embedder yields nothing, because the name is tested first.
std::optional<std::string> AnalysisProvenance::embedderText() const {
  if (!embedder) return std::nullopt;
  if (embedderDims) return *embedder + " (" + std::to_string(*embedderDims) + "d)";
  return embedder;
}

std::optional<std::string> AnalysisProvenance::shortBadge() const {
  if (!describeBackendLabel) return std::nullopt;
  return std::string(describeModelID && !describeModelID->empty() ? "VLM" : "OCR");
}

// Tests presence and not content: a record whose only field is an empty string is not empty.
bool AnalysisProvenance::isEmpty() const {
  return !describeBackendLabel && !describeModelID && !ocrEngine && !embedder && !embedderDims;
}

void to_json(nlohmann::json& j, const AnalysisProvenance& value) {
  j = nlohmann::json::object();
  if (value.describeBackendLabel) j["describeBackendLabel"] = *value.describeBackendLabel;
  if (value.describeModelID) j["describeModelID"] = *value.describeModelID;
  if (value.ocrEngine) j["ocrEngine"] = *value.ocrEngine;
  if (value.embedder) j["embedder"] = *value.embedder;
  if (value.embedderDims) j["embedderDims"] = *value.embedderDims;
}

void from_json(const nlohmann::json& j, AnalysisProvenance& value) {
  if (!j.is_object()) throw JSONDecodingError("A provenance must be an object.");
  // Filled separately and moved out at the end, so a mistyped field leaves the caller's value
  // unchanged.
  AnalysisProvenance decoded;
  for (auto [key, field] : {std::pair{"describeBackendLabel", &decoded.describeBackendLabel},
                            std::pair{"describeModelID", &decoded.describeModelID},
                            std::pair{"ocrEngine", &decoded.ocrEngine}, std::pair{"embedder", &decoded.embedder}}) {
    const auto found = j.find(key);
    if (found == j.end() || found->is_null()) continue;
    if (!found->is_string()) throw JSONDecodingError(std::string("A provenance's \"") + key + "\" must be text.");
    *field = found->get<std::string>();
  }
  if (const auto found = j.find("embedderDims"); found != j.end() && !found->is_null()) {
    const auto dims = jsonInteger(*found);
    if (!dims) throw JSONDecodingError("A provenance's \"embedderDims\" must be an integer.");
    decoded.embedderDims = *dims;
  }
  value = std::move(decoded);
}

}  // namespace kestrova

// Covers the same five fields that operator== compares, so equal records hash alike. The loop
// takes pointers to avoid copying the strings.
std::size_t std::hash<kestrova::AnalysisProvenance>::operator()(const kestrova::AnalysisProvenance& p) const noexcept {
  std::size_t h = 0;
  for (const auto* field : {&p.describeBackendLabel, &p.describeModelID, &p.ocrEngine, &p.embedder})
    h = kestrova::hashCombineOptional(h, *field);
  return kestrova::hashCombineOptional(h, p.embedderDims);
}
