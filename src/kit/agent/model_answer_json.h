#pragma once
// Parsing of a JSON object found in a model's answer, which may be hostile. Include only
// from .cpp files: it brings in the whole of nlohmann/json.
//
// Pure; any thread.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrova::model_answer_json {

// No action needs more than a few levels; an answer nested deeper is refused before it
// costs a parse (a million levels would take time and memory for nothing).
inline constexpr std::size_t kMaximumDepth = 512;

// The parsed value; a discarded value (is_discarded()) when the text is not JSON or
// nests objects and arrays deeper than kMaximumDepth.
nlohmann::json parse(std::string_view text);

}  // namespace kestrova::model_answer_json
