// Feeds arbitrary bytes to the object scanner and the unique decoder. Every input must
// give a result without a crash, and for well-formed UTF-8 the scanner must agree with
// a plain grapheme-by-grapheme walk.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include "grapheme_reference.h"
#include "kit/inference/json_output_extractor.h"

namespace {

struct Probe {
  int a = 0;
};

// Numbers from model output are read only when they are integers: converting a huge
// floating-point value to int is undefined.
void from_json(const nlohmann::json& j, Probe& probe) {
  const auto& a = j.at("a");
  if (!a.is_number_integer()) throw nlohmann::json::type_error::create(302, "a is not an integer", &a);
  probe.a = static_cast<int>(a.get<std::int64_t>());
}

bool isWellFormedUTF8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto objects = kestrova::JSONOutputExtractor::objects(text);
  for (const auto& object : objects) {
    if (object.size() < 2 || object.front() != '{' || object.back() != '}') std::abort();
    if (text.find(object) == std::string_view::npos) std::abort();
  }
  (void)kestrova::JSONOutputExtractor::decodeUnique<Probe>(text);
  if (isWellFormedUTF8(text) && objects != kestrova::testing::referenceObjects(text)) std::abort();
  return 0;
}
