// Feeds arbitrary bytes to the grounding output parser. Every input must parse without a
// crash, every tag body must be a piece of the input, and a box must never carry a NaN
// corner it did not get from an infinite one.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kit/grounding/locate_anything_output_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace Parser = kestrova::LocateAnythingOutputParser;

  for (const auto& event : Parser::tagEvents(text)) {
    if (event.name != "ref" && event.name != "box") std::abort();
    if (text.find(event.body) == std::string_view::npos) std::abort();
  }
  for (const auto& detection : Parser::parse(text)) {
    const auto& box = detection.box;
    if (std::isnan(box.origin.x) || std::isnan(box.origin.y)) std::abort();
    if (detection.label && detection.label->empty()) std::abort();
    if (box.size.width < 0 || box.size.height < 0) std::abort();
  }
  return 0;
}
