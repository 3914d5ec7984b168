#pragma once
// Per-key reads for the lenient decoders of the settings values. Include only from .cpp
// files: it brings in the whole of nlohmann/json.
//
// Every reader but readRequired leaves the field untouched when the key is absent or null.
//  - readRequired: as readStrict, but an absent or null key throws JSONDecodingError.
//  - readStrict*: a value of the wrong type throws JSONDecodingError (the caller's whole
//    value then fails to decode).
//  - readTolerant: a value that fails to decode is dropped and the field keeps its value;
//    returns false in that case so the caller can note the loss.
//  - readLenient: as readStrict, but a value of the wrong type is dropped and the field
//    keeps its value; returns false in that case. valueOr is the same read returning the
//    value, or the fallback.
//  - readTolerantElements: a list read element by element; an element that fails to
//    decode is left out alone.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "kit/support/raw_value.h"

namespace kestrova::json_fields {

inline const nlohmann::json* present(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

[[noreturn]] inline void wrongType(const char* key, const char* expected) {
  throw JSONDecodingError(std::string("The value of \"") + key + "\" must be " + expected + ".");
}

inline void readStrict(const nlohmann::json& object, const char* key, bool& field) {
  if (const auto* value = present(object, key)) {
    if (!value->is_boolean()) wrongType(key, "a Boolean");
    field = value->get<bool>();
  }
}

// Throws JSONDecodingError unless the value is an object; `what` names the record ("A tab").
inline void requireObject(const nlohmann::json& value, const char* what) {
  if (!value.is_object()) throw JSONDecodingError(std::string(what) + " must be a JSON object.");
}

// The value under a key that must be present and not null.
inline const nlohmann::json& required(const nlohmann::json& object, const char* key) {
  const auto* value = present(object, key);
  if (value == nullptr) throw JSONDecodingError(std::string("The value of \"") + key + "\" is missing.");
  return *value;
}

// An integral number within the 64-bit range (1.0 counts, 1.5 does not).
inline void readStrict(const nlohmann::json& object, const char* key, std::int64_t& field) {
  if (const auto* value = present(object, key)) {
    const auto integer = jsonInteger(*value);
    if (!integer) wrongType(key, "an integer");
    field = *integer;
  }
}

// An integral number within the unsigned 32-bit range (window numbers).
inline void readStrict(const nlohmann::json& object, const char* key, std::uint32_t& field) {
  if (const auto* value = present(object, key)) {
    const auto integer = jsonInteger(*value);
    if (!integer || *integer < 0 || *integer > std::numeric_limits<std::uint32_t>::max()) {
      wrongType(key, "an unsigned 32-bit integer");
    }
    field = static_cast<std::uint32_t>(*integer);
  }
}

inline void readStrict(const nlohmann::json& object, const char* key, double& field) {
  if (const auto* value = present(object, key)) {
    const auto number = jsonNumber(*value);
    if (!number) wrongType(key, "a number");
    field = *number;
  }
}

inline void readStrict(const nlohmann::json& object, const char* key, std::string& field) {
  if (const auto* value = present(object, key)) {
    if (!value->is_string()) wrongType(key, "text");
    field = value->get<std::string>();
  }
}

inline void readStrict(const nlohmann::json& object, const char* key, std::vector<std::string>& field) {
  if (const auto* value = present(object, key)) {
    if (!value->is_array()) wrongType(key, "a list of texts");
    std::vector<std::string> list;
    for (const auto& element : *value) {
      if (!element.is_string()) wrongType(key, "a list of texts");
      list.push_back(element.get<std::string>());
    }
    field = std::move(list);
  }
}

// An integral number within the range of int.
inline void readStrict(const nlohmann::json& object, const char* key, int& field) {
  if (const auto* value = present(object, key)) {
    const auto integer = jsonInteger(*value);
    if (!integer || *integer < std::numeric_limits<int>::min() || *integer > std::numeric_limits<int>::max()) {
      wrongType(key, "an integer");
    }
    field = static_cast<int>(*integer);
  }
}

inline void readStrict(const nlohmann::json& object, const char* key, std::optional<std::string>& field) {
  if (const auto* value = present(object, key)) {
    if (!value->is_string()) wrongType(key, "text");
    field = value->get<std::string>();
  }
}

// An enumeration stored as its raw value; any other text throws.
template <class E>
  requires std::is_enum_v<E>
void readStrict(const nlohmann::json& object, const char* key, E& field) {
  if (const auto* value = present(object, key)) {
    if (!value->is_string()) wrongType(key, "text");
    const auto parsed = fromRawValue<E>(value->get<std::string>());
    if (!parsed) wrongType(key, "one of its known names");
    field = *parsed;
  }
}

template <class T>
void readRequired(const nlohmann::json& object, const char* key, T& field) {
  required(object, key);
  readStrict(object, key, field);
}

template <class T>
bool readTolerant(const nlohmann::json& object, const char* key, T& field) {
  const auto* value = present(object, key);
  if (value == nullptr) return true;
  try {
    field = value->get<T>();
    return true;
  } catch (const std::exception&) {
  }
  return false;
}

template <class T>
bool readLenient(const nlohmann::json& object, const char* key, T& field) {
  try {
    readStrict(object, key, field);
    return true;
  } catch (const JSONDecodingError&) {
    return false;
  }
}

// The value under `key` as readLenient reads it; `fallback` when it is absent, null or of
// the wrong type.
template <class T>
T valueOr(const nlohmann::json& object, const char* key, T fallback) {
  readLenient(object, key, fallback);
  return fallback;
}

// The elements of the list that decode as T, in their order, replace the field; an
// element that does not is left out alone. A value that is not a list leaves the field as
// it is. Returns false when something was left out or the value was not a list.
template <class T>
bool readTolerantElements(const nlohmann::json& object, const char* key, std::vector<T>& field) {
  const auto* value = present(object, key);
  if (value == nullptr) return true;
  if (!value->is_array()) return false;
  std::vector<T> list;
  list.reserve(value->size());
  bool whole = true;
  for (const auto& element : *value) {
    try {
      list.push_back(element.template get<T>());
    } catch (const std::exception&) {
      whole = false;
    }
  }
  field = std::move(list);
  return whole;
}

}  // namespace kestrova::json_fields
