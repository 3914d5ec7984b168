/*
 * Wraps the shared base64 codec for the JSON helpers, turning its empty result for bad input into
 * an exception.
 */
#include "kit/inference/json_fields.h"

#include <stdexcept>
#include <utility>

#include "kit/support/base64.h"

namespace kestrova::inference_json {

std::string base64Encode(const std::vector<std::uint8_t>& bytes) { return base64Encoded(bytes); }

std::vector<std::uint8_t> base64Decode(std::string_view text) {
  auto bytes = base64Decoded(text);
  if (!bytes) throw std::invalid_argument("invalid base64 text");
  return std::move(*bytes);
}

}  // namespace kestrova::inference_json
