#pragma once
// Field readers shared by the lenient decoders of the dictation settings. Each reads one
// key of a JSON object: an absent key or null gives the fallback; a value of the wrong
// type either throws JSONDecodingError (the *Required* forms: that failure ends the
// decoding of the whole section) or is ignored in favour of the fallback.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova::dictation_decoding {

inline const nlohmann::json* present(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

[[noreturn]] inline void fail(const char* section, const char* key, const char* expected) {
  throw JSONDecodingError(std::string(section) + ": \"" + key + "\" is not " + expected);
}

inline bool boolOrThrow(const nlohmann::json& object, const char* key, bool fallback, const char* section) {
  const auto* value = present(object, key);
  if (!value) return fallback;
  if (!value->is_boolean()) fail(section, key, "a boolean");
  return value->get<bool>();
}

inline double numberOrThrow(const nlohmann::json& object, const char* key, double fallback, const char* section) {
  const auto* value = present(object, key);
  if (!value) return fallback;
  const auto number = jsonNumber(*value);
  if (!number) fail(section, key, "a number");
  return *number;
}

inline std::int64_t integerOrThrow(const nlohmann::json& object, const char* key, std::int64_t fallback,
                                   const char* section) {
  const auto* value = present(object, key);
  if (!value) return fallback;
  const auto number = jsonInteger(*value);
  if (!number) fail(section, key, "an integer");
  return *number;
}

inline std::string stringOrThrow(const nlohmann::json& object, const char* key, std::string fallback,
                                 const char* section) {
  const auto* value = present(object, key);
  if (!value) return fallback;
  if (!value->is_string()) fail(section, key, "a string");
  return value->get<std::string>();
}

// Absent or null gives no value; a non-string throws.
inline std::optional<std::string> optionalStringOrThrow(const nlohmann::json& object, const char* key,
                                                        const char* section) {
  const auto* value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) fail(section, key, "a string");
  return value->get<std::string>();
}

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

// An enumeration stored as its raw value, or the fallback when absent, null, not a string
// or no raw value of E.
template <class E>
E enumOr(const nlohmann::json& object, const char* key, E fallback) {
  const auto* value = present(object, key);
  if (!value || !value->is_string()) return fallback;
  return fromRawValue<E>(value->get_ref<const std::string&>()).value_or(fallback);
}

// min(max(x, lower), upper), with NaN giving the lower bound.
inline double clampedToRange(double x, double lower, double upper) {
  if (std::isnan(x)) return lower;
  return std::min(std::max(x, lower), upper);
}

// x when x >= lower, else lower (also for NaN).
inline double atLeast(double x, double lower) { return x >= lower ? x : lower; }

}  // namespace kestrova::dictation_decoding
