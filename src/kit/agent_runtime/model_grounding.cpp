/*
 * Puts questions about a screenshot to a vision model and turns its free text into a tile number,
 * a point or a typed intent. Each question is built as a wire request, sent through one helper
 * that turns a thrown error into an empty answer, and then read by a strict parser. The JSON
 * answers share a reader that takes the first object found in the text, so words around it do no
 * harm. The PNG header supplies the image size twice: as a sentence in the prompt and as the bound
 * for the point that comes back.
 */
#include "kit/agent_runtime/model_grounding.h"

#include <cctype>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>

#include "kit/agent/json_action_extractor.h"
#include "kit/agent/model_answer_json.h"
#include "kit/support/log.h"

namespace kestrova {
namespace {

// Turns any std::exception from the transport, a cancelled call's included if it derives from
// that, into an empty result after logging it under `what`. Callers then need one check instead of
// a try block each.
std::optional<std::string> ask(InferenceTransport& transport, const WireRequest& request, std::string_view what) {
  try {
    return transport.infer(request).rawText;
  } catch (const std::exception& error) {
    Log::agent().error("{} failed: {}", what, error.what());
    return std::nullopt;
  }
}

// Finds the first object in the answer's text, then parses just that part. A parse failure is seen
// as a discarded value here, and the object check lets callers use find() without testing the type
// again.
std::optional<nlohmann::json> firstObject(const std::string& answer) {
  const auto text = JSONActionExtractor::firstJSONObject(answer);
  if (!text) return std::nullopt;
  nlohmann::json value = model_answer_json::parse(*text);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A missing key, a null and a value of another type all read as absent; an empty string is still a
// value.
std::optional<std::string> textField(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The caller must make sure that at + 3 is inside the bytes. Widening each byte before the shift
// keeps the top one out of a signed int's sign bit. Bytes 00 00 07 80 give 7 * 256 + 128 = 1920.
std::uint32_t bigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

// Empty when the size cannot be read, so the prompt simply starts without the sentence.
std::string sizeSentence(const std::vector<std::uint8_t>& imageData) {
  const auto size = pngPixelSize(imageData);
  if (!size) return {};
  return "The image is " + std::to_string(static_cast<long long>(size->width)) + " x " +
         std::to_string(static_cast<long long>(size->height)) + " pixels. ";
}

}  // namespace

std::optional<Size> pngPixelSize(const std::vector<std::uint8_t>& imageData) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type,
  // then 4 each for width and height. The fixed offsets below rely on this check.
  if (imageData.size() < 24) return std::nullopt;
  for (std::size_t i = 0; i < 8; ++i)
    if (imageData[i] != kSignature[i]) return std::nullopt;
  if (imageData[12] != 'I' || imageData[13] != 'H' || imageData[14] != 'D' || imageData[15] != 'R') return std::nullopt;
  const std::uint32_t width = bigEndian32(imageData, 16);
  const std::uint32_t height = bigEndian32(imageData, 20);
  if (width == 0 || height == 0) return std::nullopt;
  return Size{static_cast<double>(width), static_cast<double>(height)};
}

TransportRegionVLM::TransportRegionVLM(std::shared_ptr<InferenceTransport> transport, std::int64_t maxTokens)
    : transport_(std::move(transport)), maxTokens_(maxTokens) {}

WireRequest TransportRegionVLM::pickTileRequest(const std::vector<std::uint8_t>& imageData, int grid,
                                                const std::string& target, std::int64_t maxTokens) {
  WireRequest request;
  request.systemPrompt =
      "You locate things on screenshots. Answer with one whole number and nothing else.";
  // The numbering the reader expects is spelled out here: a grid of 3 asks for 1 to 9, with 4
  // starting the second row, and leaves 0 free for "not visible".
  request.userText = sizeSentence(imageData) + "Divide the image into a " + std::to_string(grid) + " by " +
                     std::to_string(grid) + " grid of equal tiles numbered 1 to " + std::to_string(grid * grid) +
                     " row by row from the top left. Which tile contains: " + target +
                     "? Answer 0 when it is not visible.";
  request.image = imageData;
  request.maxTokens = maxTokens;
  request.temperature = 0;
  return request;
}

WireRequest TransportRegionVLM::pinpointRequest(const std::vector<std::uint8_t>& imageData, const std::string& target,
                                                std::int64_t maxTokens) {
  WireRequest request;
  request.systemPrompt =
      "You locate things on screenshots. Answer with one JSON object and nothing else.";
  // The null answer gives the model a way to say "not visible" that the reader can tell from the
  // position 0, 0.
  request.userText = sizeSentence(imageData) + "Give the pixel position of the centre of: " + target +
                     " as {\"x\": <x>, \"y\": <y>}, counted from the image's top left. Answer {\"x\": null, "
                     "\"y\": null} when it is not visible.";
  request.image = imageData;
  request.maxTokens = maxTokens;
  request.temperature = 0;
  return request;
}

// A result of 0 covers a failed call, an answer without digits and the model's own "not visible"
// alike. "Tile 12." reads as 12: the letters are skipped and the full stop ends the number.
int TransportRegionVLM::pickTile(const std::vector<std::uint8_t>& imageData, int grid, const std::string& target) {
  const auto answer = ask(*transport_, pickTileRequest(imageData, grid, target, maxTokens_), "tile pick");
  if (!answer) return 0;
  // isdigit is undefined for negative values other than EOF, hence the cast to unsigned char for
  // bytes of non-ASCII text.
  std::size_t at = 0;
  while (at < answer->size() && !std::isdigit(static_cast<unsigned char>((*answer)[at]))) ++at;
  if (at == answer->size()) return 0;
  int number = 0;
  for (; at < answer->size() && std::isdigit(static_cast<unsigned char>((*answer)[at])); ++at) {
    // Tested before the multiplication, so the largest value that can be built is 100000 * 10 + 9
    // = 1000009, well inside an int. A longer run of digits gives 0 rather than an overflow.
    if (number > 100000) return 0;
    number = number * 10 + ((*answer)[at] - '0');
  }
  return number;
}

std::optional<Point> TransportRegionVLM::pinpoint(const std::vector<std::uint8_t>& imageData,
                                                  const std::string& target) {
  const auto answer = ask(*transport_, pinpointRequest(imageData, target, maxTokens_), "pinpoint");
  if (!answer) return std::nullopt;
  const auto object = firstObject(*answer);
  if (!object) return std::nullopt;
  const auto x = object->find("x");
  const auto y = object->find("y");
  // The null pair asked for when the target is not visible ends here, as do numbers written as
  // strings.
  if (x == object->end() || y == object->end() || !x->is_number() || !y->is_number()) return std::nullopt;
  const Point point{x->get<double>(), y->get<double>()};
  // The finite test is needed beside the sign test, because each comparison with NaN is false and
  // would let it through.
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || point.x < 0 || point.y < 0) return std::nullopt;
  // The upper bound applies when the header can be read; otherwise the point is returned with just
  // the checks above. The far edge itself is accepted, so x = 1920 passes on an image 1920 wide.
  if (const auto size = pngPixelSize(imageData); size && (point.x > size->width || point.y > size->height))
    return std::nullopt;
  return point;
}

TransportActionTyper::TransportActionTyper(std::shared_ptr<InferenceTransport> transport, std::int64_t maxTokens)
    : transport_(std::move(transport)), maxTokens_(maxTokens) {}

std::optional<GroundedIntent> TransportActionTyper::intent(const std::string& goal,
                                                           const AgentObservation& observation,
                                                           const std::vector<WindowInfo>& context) {
  WireRequest request;
  request.systemPrompt =
      "You operate a computer for the user, one step at a time. Look at the screenshot and name the next step "
      "as one JSON object and nothing else: {\"intent\": \"click\" | \"doubleClick\" | \"rightClick\" | \"type\" | "
      "\"scroll\" | \"done\", \"target\": <a short description of the element on screen>, \"text\": <text to "
      "type>, \"direction\": \"up\" | \"down\" | \"left\" | \"right\", \"amount\": <scroll clicks>, \"reason\": "
      "<why the goal is done or impossible>}.";
  // Each window becomes a line such as "- Editor: notes.txt", or the application name alone when
  // it has no title. Without windows the whole section is dropped from the prompt.
  std::string windows;
  for (const WindowInfo& window : context) {
    windows += "\n- " + window.appName;
    if (window.title) windows += ": " + *window.title;
  }
  request.userText = "Goal: " + goal + (windows.empty() ? std::string() : "\nWindows:" + windows);
  request.image = observation.imageData;
  request.maxTokens = maxTokens_;
  const auto answer = ask(*transport_, request, "grounded intent");
  if (!answer) return std::nullopt;
  return readIntent(*answer);
}

// Works without a transport, on the answer's text alone. The checks run from the kind to the
// fields that kind needs; a missing essential field rejects the answer, while scroll details fall
// back to defaults.
std::optional<GroundedIntent> TransportActionTyper::readIntent(const std::string& answer) {
  const auto object = firstObject(answer);
  if (!object) return std::nullopt;
  const auto kindText = textField(*object, "intent");
  const auto kind = kindText ? fromRawValue<GroundedIntent::Kind>(*kindText) : std::nullopt;
  if (!kind) return std::nullopt;
  // A missing target becomes an empty one for now, because "done" needs none; the test after the
  // "done" branch rejects it for the other kinds.
  GroundedIntent intent(*kind, textField(*object, "target").value_or(""));
  if (*kind == GroundedIntent::Kind::done) {
    intent.reason = textField(*object, "reason");
    return intent;
  }
  if (intent.target.empty()) return std::nullopt;
  if (*kind == GroundedIntent::Kind::type) {
    intent.text = textField(*object, "text");
    // An empty text is accepted, an absent one is not.
    if (!intent.text) return std::nullopt;
  }
  if (*kind == GroundedIntent::Kind::scroll) {
    const auto direction = textField(*object, "direction");
    intent.scrollDirection = direction ? fromRawValue<ScrollDirection>(*direction) : std::nullopt;
    // An absent or unknown direction scrolls down instead of rejecting the whole intent.
    if (!intent.scrollDirection) intent.scrollDirection = ScrollDirection::down;
    // Integers are held to 1 through 50, so 0 becomes 1 and 200 becomes 50. A missing amount, a
    // fraction such as 2.5 or a quoted number gives 3.
    const auto amount = object->find("amount");
    intent.scrollAmount =
        amount != object->end() && amount->is_number_integer() ? std::clamp<std::int64_t>(amount->get<std::int64_t>(), 1, 50) : 3;
  }
  return intent;
}

}  // namespace kestrova
