#pragma once
// Field readers shared by the lenient decoders of the dictation settings. Each reads one
// key of a JSON object on its own: an absent key, null or a value that does not decode as
// the field's type gives the fallback, and the keys beside it are read as ever. A value
// of the wrong kind thus costs only itself, never the settings stored next to it.
// Include only from .cpp files: it brings in the whole of nlohmann/json.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "kit/support/json_fields.h"
#include "kit/transcript/transcript_transform_configuration.h"

namespace kestrova::dictation_decoding {

using json_fields::present;
using json_fields::valueOr;

// The value decoded as T, or the fallback when absent, null or undecodable.
template <class T>
T decodedOr(const nlohmann::json& object, const char* key, T fallback) {
  const auto* value = present(object, key);
  if (!value) return fallback;
  try {
    return value->get<T>();
  } catch (const std::exception&) {
    return fallback;
  }
}

// A list read element by element: the elements that decode as T, in their order; an
// element that does not is left out alone. The fallback when absent, null or not a list.
template <class T>
std::vector<T> elementsOr(const nlohmann::json& object, const char* key, std::vector<T> fallback) {
  json_fields::readTolerantElements(object, key, fallback);
  return fallback;
}

// An enumeration stored as its raw value, or the fallback when absent, null, not a string
// or no raw value of E.
template <class E>
E enumOr(const nlohmann::json& object, const char* key, E fallback) {
  const auto* value = present(object, key);
  if (!value || !value->is_string()) return fallback;
  return fromRawValue<E>(value->get_ref<const std::string&>()).value_or(fallback);
}

// The vocabulary as the settings keep it, read value by value: each rule on its own, the
// spoken-punctuation flag and the style each falling back alone. No value when the JSON
// is not an object. (A vocabulary file the user imports is read strictly instead: a
// broken file is refused whole, before it replaces anything.)
inline std::optional<TranscriptTransformConfiguration> lenientTransforms(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  TranscriptTransformConfiguration out;
  out.replacements = elementsOr(value, "replacements", out.replacements);
  out.snippets = elementsOr(value, "snippets", out.snippets);
  out.spokenPunctuation = valueOr(value, "spokenPunctuation", out.spokenPunctuation);
  out.style = enumOr(value, "style", out.style);
  return out;
}

// min(max(x, lower), upper), with NaN giving the lower bound.
inline double clampedToRange(double x, double lower, double upper) {
  if (std::isnan(x)) return lower;
  return std::min(std::max(x, lower), upper);
}

// x when x >= lower, else lower (also for NaN).
inline double atLeast(double x, double lower) { return x >= lower ? x : lower; }

}  // namespace kestrova::dictation_decoding
