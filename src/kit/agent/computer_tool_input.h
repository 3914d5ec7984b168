#pragma once
// The arguments of one planned action as a model writes them, in a JSON object or a
// native tool call. Decoding is lenient where guessing costs nothing: coordinates may be
// text ("[512, 300]", "512,300"), an integer may be a string, and an optional field of
// the wrong type is simply absent. Only "action" is required.
//
// A plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

struct ComputerToolInput {
  std::string action;                                 // "action"
  std::optional<std::vector<double>> coordinate;      // "coordinate"
  std::optional<std::vector<double>> startCoordinate;  // "start_coordinate"
  std::optional<std::string> text;                    // "text"
  std::optional<std::string> scrollDirection;         // "scroll_direction"
  std::optional<std::int64_t> scrollAmount;           // "scroll_amount"
  std::optional<double> duration;                     // "duration", seconds
  std::optional<std::string> zone;                    // "zone"
  std::optional<bool> pressEnter;                     // "press_enter"

  bool operator==(const ComputerToolInput&) const = default;
};

// Decoding throws JSONDecodingError only when the value is not an object or its
// "action" is not a string. A coordinate is an array of numbers taken whole, or a
// string whose first two decimal numbers are taken (fewer leave it absent); the scroll
// amount is an integral number or a string of a decimal integer within 64 bits; the
// duration is a JSON number only.
void from_json(const nlohmann::json& j, ComputerToolInput& value);

}  // namespace kestrova
