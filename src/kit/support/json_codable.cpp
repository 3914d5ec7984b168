/*
 * Converts between nlohmann's JSON tree and JSONCodable, and guards both directions against
 * numbers JSON cannot express. Text is parsed into a tree, which a depth-limited recursion turns
 * into typed cases; encoding walks the cases back into a tree. The numeric readers decide between
 * integer and double for the decoder, and the checked dump walks the whole tree for non-finite
 * numbers before it produces text.
 */
#include "kit/support/json_codable.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace kestrova {

namespace {

using nlohmann::json;

// Bounds the recursion of decode, and with it the stack that nested input can use. The top-level
// value has depth 0, so a value at depth 512 still decodes and one at 513 throws.
constexpr int kMaximumDepth = 512;

// 2^63 as a double: the first value beyond the signed 64-bit range.
constexpr double kTwoToThe63 = 9223372036854775808.0;

// Escapes a key for a JSON pointer, where "/" separates the steps: "a/b~c" becomes "a~1b~0c".
// Working in a single pass keeps the "~" of an inserted "~1" from being escaped again.
std::string escapePointerToken(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// `path` is one buffer shared by the whole walk: each step appends its token, recurses and cuts
// back to the earlier length, so siblings start from the same prefix. For {"a": [1, NaN]} it reads
// "/a/1" at the throw.
void ensureFiniteAt(const json& value, std::string& path) {
  switch (value.type()) {
    case json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) throw NonFiniteNumberError(path);
      return;
    case json::value_t::array: {
      std::size_t index = 0;
      for (const auto& element : value) {
        const auto length = path.size();
        path += '/';
        path += std::to_string(index++);
        ensureFiniteAt(element, path);
        path.resize(length);
      }
      return;
    }
    case json::value_t::object:
      for (const auto& [key, element] : value.items()) {
        const auto length = path.size();
        path += '/';
        path += escapePointerToken(key);
        ensureFiniteAt(element, path);
        path.resize(length);
      }
      return;
    default:
      return;
  }
}

JSONCodable decode(const json& j, int depth) {
  if (depth > kMaximumDepth) throw JSONDecodingError("unsupported JSON value");
  switch (j.type()) {
    case json::value_t::null:
      return JSONCodable::null();
    case json::value_t::boolean:
      return JSONCodable::bool_(j.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: {
      // The integer reading goes first, so 1.0 becomes int_ 1 while 1.5 and 2^63 fall through to
      // double_. A double_ holding 1.0 therefore comes back as int_ after encoding and decoding.
      if (auto integer = jsonInteger(j)) return JSONCodable::int_(*integer);
      const double number = *jsonNumber(j);
      if (!std::isfinite(number)) throw JSONDecodingError("unsupported JSON value");
      return JSONCodable::double_(number);
    }
    case json::value_t::string:
      return JSONCodable::string(j.get<std::string>());
    case json::value_t::array: {
      JSONCodable::Array elements;
      elements.reserve(j.size());
      for (const auto& element : j) elements.push_back(decode(element, depth + 1));
      return JSONCodable::array(std::move(elements));
    }
    case json::value_t::object: {
      JSONCodable::Object members;
      for (const auto& [key, element] : j.items()) members.emplace(key, decode(element, depth + 1));
      return JSONCodable::object(std::move(members));
    }
    default:
      throw JSONDecodingError("unsupported JSON value");
  }
}

}  // namespace

// The base class is initialized before path_, so the message is built from `path` before it is
// moved away.
NonFiniteNumberError::NonFiniteNumberError(std::string path)
    : Error("The number at \"" + path + "\" is not finite and cannot be written as JSON."),
      path_(std::move(path)) {}

void ensureFinite(const json& value) {
  std::string path;
  ensureFiniteAt(value, path);
}

// Turns the library's own exception, as for invalid UTF-8, into Error, so callers need to catch
// only this program's type.
std::string dumpChecked(const json& value, int indent) {
  ensureFinite(value);
  try {
    return value.dump(indent);
  } catch (const json::exception& e) {
    throw Error(std::string("The value cannot be written as JSON: ") + e.what());
  }
}

std::optional<std::int64_t> jsonInteger(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto unsignedValue = value.get<std::uint64_t>();
      // Compared while still unsigned; a larger value would not survive the cast to signed.
      if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(unsignedValue);
    }
    case json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
      // The lower bound is included because -2^63 fits, the upper one excluded because 2^63 does
      // not. Without this test the cast below would be undefined for large values.
      if (number < -kTwoToThe63 || number >= kTwoToThe63) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    default:
      return std::nullopt;
  }
}

// Integers beyond 2^53 may be rounded. NaN and the infinities are passed on, so decode tests for
// them itself.
std::optional<double> jsonNumber(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return static_cast<double>(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>());
    case json::value_t::number_float:
      return value.get<double>();
    default:
      return std::nullopt;
  }
}

std::optional<JSONCodable> JSONCodable::parse(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  json document = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  try {
    return document.get<JSONCodable>();
  } catch (const JSONDecodingError&) {
    return std::nullopt;
  }
}

void to_json(json& j, const JSONCodable& value) {
  switch (value.kind()) {
    case JSONCodable::Case::bool_:
      j = std::get<0>(value.value);
      return;
    case JSONCodable::Case::int_:
      j = std::get<1>(value.value);
      return;
    case JSONCodable::Case::double_: {
      const double number = std::get<2>(value.value);
      if (!std::isfinite(number)) throw NonFiniteNumberError("");
      j = number;
      return;
    }
    case JSONCodable::Case::string:
      j = std::get<3>(value.value);
      return;
    // Built aside and moved in whole: a throw while encoding an element must not leave a
    // half-built container in `j`, which nlohmann never frees when construction fails.
    case JSONCodable::Case::array: {
      // Starting from an explicit array keeps an empty list as [] and not null; the object case
      // does the same for {}.
      json elements = json::array();
      for (const auto& element : std::get<4>(value.value)) elements.push_back(json(element));
      j = std::move(elements);
      return;
    }
    case JSONCodable::Case::object: {
      json members = json::object();
      for (const auto& [key, element] : std::get<5>(value.value)) members[key] = json(element);
      j = std::move(members);
      return;
    }
    case JSONCodable::Case::null:
      j = nullptr;
      return;
  }
}

// The assignment happens only after the whole tree has decoded, so a throw leaves `value` as it
// was.
void from_json(const json& j, JSONCodable& value) { value = decode(j, 0); }

}  // namespace kestrova
