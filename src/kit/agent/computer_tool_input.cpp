/*
 * Decodes a model's JSON arguments into a ComputerToolInput, taking text where a number is
 * expected. from_json checks the object and its action first, then sends the optional keys through
 * readField or optionalString, whose readers answer with nothing for a value they cannot use. The
 * fields are gathered in a local value and moved out at the end, so a throw leaves the caller's
 * value as it was.
 */
#include "kit/agent/computer_tool_input.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

using nlohmann::json;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional leading minus, digits, and an optional fraction of a point and digits.
std::optional<double> decimalNumber(std::string_view piece) {
  // The shape is checked by hand because from_chars alone would also take exponents, "inf" and a
  // bare "5." or ".5". "-12.5" passes; "-", "5." and ".5" do not.
  std::size_t i = piece.starts_with('-') ? 1 : 0;
  const std::size_t integerStart = i;
  while (i < piece.size() && isDigit(piece[i])) ++i;
  if (i == integerStart) return std::nullopt;
  if (i < piece.size()) {
    if (piece[i] != '.') return std::nullopt;
    const std::size_t fractionStart = ++i;
    while (i < piece.size() && isDigit(piece[i])) ++i;
    if (i == fractionStart || i != piece.size()) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // A number too large for a double reports an error here and counts as unreadable.
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// The numbers of a coordinate written as text, cut at everything but digits, "-" and ".".
std::optional<std::vector<double>> coordinateFromText(std::string_view text) {
  std::vector<double> numbers;
  std::size_t start = 0;
  // For "[512, 300]" the bracket is skipped, "512" is read, the comma and space are skipped, and
  // "300" ends the loop. A piece that is no number, such as "1-2", is dropped whole and the search
  // goes on behind it.
  while (start < text.size() && numbers.size() < 2) {
    std::size_t end = start;
    while (end < text.size() && (isDigit(text[end]) || text[end] == '-' || text[end] == '.')) ++end;
    if (end > start) {
      if (const auto number = decimalNumber(text.substr(start, end - start))) numbers.push_back(*number);
      start = end;
    } else {
      ++start;
    }
  }
  if (numbers.size() < 2) return std::nullopt;
  return numbers;
}

std::optional<std::vector<double>> flexibleCoordinate(const json& value) {
  if (value.is_array()) {
    // One element that is not a number makes the whole coordinate absent. The length is not
    // checked here; the tool decoder insists on exactly two.
    std::vector<double> numbers;
    numbers.reserve(value.size());
    for (const auto& element : value) {
      const auto number = jsonNumber(element);
      if (!number) return std::nullopt;
      numbers.push_back(*number);
    }
    return numbers;
  }
  if (value.is_string()) return coordinateFromText(value.get_ref<const std::string&>());
  return std::nullopt;
}

// An optional sign, then ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> integerFromText(std::string_view text) {
  // Checking the digits after the sign refuses a second sign: "+-5" would otherwise reach
  // from_chars as "-5" and be accepted.
  std::string_view digits = text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // from_chars takes a leading minus but no plus.
  const std::string_view parsed = text.starts_with('+') ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> flexibleInteger(const json& value) {
  if (value.is_number()) return jsonInteger(value);
  if (value.is_string()) return integerFromText(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::string> optionalString(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A missing key gives an empty optional without calling the reader. The return type is taken from
// the reader applied to the object itself, since its members are json values too.
template <class Read>
auto readField(const json& object, const char* key, Read read) -> decltype(read(object)) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return read(*found);
}

}  // namespace

void from_json(const json& j, ComputerToolInput& value) {
  if (!j.is_object()) throw JSONDecodingError("The tool input must be an object.");
  const auto action = j.find("action");
  if (action == j.end() || !action->is_string()) throw JSONDecodingError("The tool input's \"action\" must be a string.");
  ComputerToolInput decoded;
  decoded.action = action->get<std::string>();
  decoded.coordinate = readField(j, "coordinate", flexibleCoordinate);
  decoded.startCoordinate = readField(j, "start_coordinate", flexibleCoordinate);
  decoded.text = optionalString(j, "text");
  decoded.scrollDirection = optionalString(j, "scroll_direction");
  decoded.scrollAmount = readField(j, "scroll_amount", flexibleInteger);
  decoded.duration = readField(j, "duration", [](const json& v) { return jsonNumber(v); });
  decoded.zone = optionalString(j, "zone");
  // Only a JSON boolean counts; 1 or "true" leaves the field absent.
  decoded.pressEnter =
      readField(j, "press_enter", [](const json& v) { return v.is_boolean() ? std::optional(v.get<bool>()) : std::nullopt; });
  value = std::move(decoded);
}

}  // namespace kestrova
