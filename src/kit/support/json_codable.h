#pragma once
// JSONCodable holds any JSON value, so that typed values can carry free-form JSON through
// the same coding as their typed fields. Beside it live the small helpers every JSON
// coder of the program shares:
//  - dumpChecked / ensureFinite: the one encoding path. nlohmann writes NaN and the
//    infinities as null without complaint; these throw NonFiniteNumberError instead, so a
//    value that cannot be represented is never written half-right.
//  - jsonInteger / jsonNumber: the numeric reads of the decoders. An integral number that
//    fits 64 bits reads as an integer even when written 1.0; a bool is never a number; a
//    non-finite number never reaches an integer conversion.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/error.h"

namespace kestrova {

// A value that could not be decoded from JSON ("unsupported JSON value", a missing key, a
// value of the wrong type).
class JSONDecodingError : public Error {
 public:
  using Error::Error;
};

// Thrown by the checked encoding path when a number is NaN or infinite. path() is the JSON
// pointer of the first such number ("" for the top level).
class NonFiniteNumberError : public Error {
 public:
  explicit NonFiniteNumberError(std::string path);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Throws NonFiniteNumberError when any number in the value is NaN or infinite.
void ensureFinite(const nlohmann::json& value);

// The JSON text of a value (compact when indent < 0, else pretty-printed with that many
// spaces per level; object keys come out sorted). Throws NonFiniteNumberError on a
// non-finite number and Error on a string that is not valid UTF-8.
std::string dumpChecked(const nlohmann::json& value, int indent = -1);

// The JSON of any encodable value, checked as ensureFinite does (for .cpp files that have
// the whole of nlohmann/json).
template <class T, class Json = nlohmann::json>
Json encodeChecked(const T& value) {
  Json j = value;
  ensureFinite(j);
  return j;
}

// The value as a signed 64-bit integer when it is a number with an integral value within
// the 64-bit range (1, 1.0, 1e2); no value for anything else (bools, 1.5, NaN, 2^63).
std::optional<std::int64_t> jsonInteger(const nlohmann::json& value);

// The value as a double when it is a number (integer or not); no value for anything else.
std::optional<double> jsonNumber(const nlohmann::json& value);

class JSONCodable {
 public:
  enum class Case { bool_, int_, double_, string, array, object, null };
  using Array = std::vector<JSONCodable>;
  using Object = std::map<std::string, JSONCodable>;
  // Alternatives in the order of Case.
  using Storage = std::variant<bool, std::int64_t, double, std::string, Array, Object, std::monostate>;

  JSONCodable() : value(std::monostate{}) {}

  static JSONCodable bool_(bool v) { return JSONCodable(Storage(std::in_place_index<0>, v)); }
  static JSONCodable int_(std::int64_t v) { return JSONCodable(Storage(std::in_place_index<1>, v)); }
  static JSONCodable double_(double v) { return JSONCodable(Storage(std::in_place_index<2>, v)); }
  static JSONCodable string(std::string v) { return JSONCodable(Storage(std::in_place_index<3>, std::move(v))); }
  static JSONCodable array(Array v) { return JSONCodable(Storage(std::in_place_index<4>, std::move(v))); }
  static JSONCodable object(Object v) { return JSONCodable(Storage(std::in_place_index<5>, std::move(v))); }
  static JSONCodable null() { return JSONCodable(); }

  Case kind() const { return static_cast<Case>(value.index()); }

  // Decodes JSON text; no value on any failure (malformed text, invalid UTF-8, a number
  // out of the double range, nesting deeper than 512 levels).
  static std::optional<JSONCodable> parse(std::string_view text);

  // The payload; equality is per case (int 1 and double 1.0 differ, NaN equals nothing).
  Storage value;

  friend bool operator==(const JSONCodable&, const JSONCodable&) = default;

 private:
  explicit JSONCodable(Storage storage) : value(std::move(storage)) {}
};

// Encoding throws NonFiniteNumberError for a NaN or infinite double. Decoding follows the
// order null, bool, int, double, string, array, object and throws JSONDecodingError
// ("unsupported JSON value") for anything else, such as a non-finite number.
void to_json(nlohmann::json& j, const JSONCodable& value);
void from_json(const nlohmann::json& j, JSONCodable& value);

}  // namespace kestrova
