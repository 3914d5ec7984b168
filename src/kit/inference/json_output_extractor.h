#pragma once
// Finds the JSON objects a model wrapped in prose, code fences or several attempts.
//
// objects() walks the text once, one user-perceived character (extended grapheme
// cluster) at a time, and returns every complete top-level brace-delimited object in
// order of appearance, braces included. Braces inside strings do not count, strings are
// only tracked inside an object, and an object still open at the end is dropped. A
// brace that a combining mark joins is not a brace. The scan does not check that an
// object is valid JSON. Any bytes are accepted (ill-formed UTF-8 counts as ordinary
// characters); the time is linear in the length of the text.
//
// decodeUnique<T>() decodes each of those objects as T (through T's from_json) and
// returns the value only when exactly one of them decodes; undecodable objects are
// skipped.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova::JSONOutputExtractor {

std::vector<std::string> objects(std::string_view in);
// The first of objects(in), found without scanning past it; absent when there is none.
std::optional<std::string> firstObject(std::string_view in);

namespace detail {
// Calls decode for each extracted object that parses as JSON; decode throws when the
// object does not fit. True when exactly one object decoded (it stops at the second).
bool decodeExactlyOne(std::string_view text, const std::function<void(const nlohmann::json&)>& decode);
}  // namespace detail

template <class T>
std::optional<T> decodeUnique(std::string_view in) {
  std::optional<T> kept;
  const bool unique = detail::decodeExactlyOne(in, [&kept](const nlohmann::json& j) {
    T value{};
    from_json(j, value);
    kept = std::move(value);
  });
  if (!unique) return std::nullopt;
  return kept;
}

}  // namespace kestrova::JSONOutputExtractor
