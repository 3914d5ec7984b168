/*
 * Stores the planner settings as JSON, reads them back, brings them into their allowed ranges and
 * hashes them. The rawValue text of an enum is its stored spelling: encoding writes it and
 * decoding compares against the same function, so both directions agree. Decoding fills a copy of
 * the defaults field by field and leaves ranges alone; a caller that needs corrected values calls
 * validated() on the result. Encoding, decoding and hashing each list the fields by hand, so a new
 * field has to be added to all three.
 */
#include "kit/agent/vlm_planner_configuration.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kit/inference/agent_planner_prompt.h"
#include "kit/models/grounding_model_catalog.h"
#include "kit/support/json_fields.h"
#include "kit/support/text.h"

namespace kestrova {

using P = VLMPlannerConfiguration;

namespace {

// Compares each case's rawValue with the text exactly, so "MLX" or " mlx" finds nothing. A case
// missing from the caller's array could still be written but not read back.
template <class E, std::size_t N>
std::optional<E> findRaw(const E (&cases)[N], std::string_view text) {
  for (E value : cases)
    if (rawValue(value) == text) return value;
  return std::nullopt;
}

// Shared body of the three enum from_json overloads. The value is assigned only once the text is
// recognised, so a throw leaves the caller's value as it was.
template <class E>
void decodeEnum(const nlohmann::json& j, E& value) {
  // get_ref throws its own error on anything but a string, hence the type test first: a number or
  // null then ends in the same JSONDecodingError as an unknown word.
  const auto parsed = j.is_string() ? fromRawValue<E>(j.get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) throw JSONDecodingError("Unknown planner setting value.");
  value = *parsed;
}

}  // namespace

std::string_view rawValue(P::NativeToolsMode value) {
  switch (value) {
    case P::NativeToolsMode::auto_: return "auto";
    case P::NativeToolsMode::on: return "on";
    case P::NativeToolsMode::off: return "off";
  }
  // Reached only when the value holds a number that names no case, such as one made by a cast.
  return "auto";
}

std::string_view rawValue(P::Backend value) {
  switch (value) {
    case P::Backend::mlx: return "mlx";
    case P::Backend::localAPI: return "localAPI";
    case P::Backend::remoteAPI: return "remoteAPI";
  }
  return "mlx";
}

// Whatever is not locateAnything is written as plannerVLM, so a third case would need its own
// branch before it could be stored.
std::string_view rawValue(P::GroundingBackend value) {
  return value == P::GroundingBackend::locateAnything ? "locateAnything" : "plannerVLM";
}

template <>
std::optional<P::NativeToolsMode> fromRawValue<P::NativeToolsMode>(std::string_view text) {
  static constexpr P::NativeToolsMode cases[] = {P::NativeToolsMode::auto_, P::NativeToolsMode::on,
                                                 P::NativeToolsMode::off};
  return findRaw(cases, text);
}

template <>
std::optional<P::Backend> fromRawValue<P::Backend>(std::string_view text) {
  static constexpr P::Backend cases[] = {P::Backend::mlx, P::Backend::localAPI, P::Backend::remoteAPI};
  return findRaw(cases, text);
}

template <>
std::optional<P::GroundingBackend> fromRawValue<P::GroundingBackend>(std::string_view text) {
  static constexpr P::GroundingBackend cases[] = {P::GroundingBackend::plannerVLM, P::GroundingBackend::locateAnything};
  return findRaw(cases, text);
}

BackendCategory backendCategory(P::GroundingBackend value) {
  return value == P::GroundingBackend::locateAnything ? BackendCategory::native : BackendCategory::system;
}

const std::string& P::defaultSystemPrompt() { return AgentPlannerPrompt::system(); }

// Built on the first call and shared from then on; the language makes that first initialisation
// happen once even with several threads. Callers that want to change something copy it, as
// from_json does.
const P& P::default_() {
  static const P value{};
  return value;
}

// Corrects a copy and leaves this object alone. isValid() compares the two, so each correction
// added here also makes the uncorrected settings invalid.
P P::validated() const {
  P copy = *this;
  // Filled in before the backend test below, which looks this id up: locateAnything with a blank
  // id is judged by the default grounding model.
  if (trimWhitespace(copy.groundingModelID).empty()) copy.groundingModelID = std::string(defaultGroundingModelID);
  if (copy.groundingBackend == GroundingBackend::locateAnything) {
    const auto entry = GroundingModelCatalog::spec(copy.groundingModelID);
    // Only the backend falls back; the unsupported model id stays in the settings.
    if (!entry || !entry->runtimeSupported) copy.groundingBackend = GroundingBackend::plannerVLM;
  }
  // Only a blank prompt is replaced. Any other keeps its surrounding whitespace, since the trimmed
  // text serves for the test alone.
  if (trimWhitespace(copy.systemPrompt).empty()) copy.systemPrompt = defaultSystemPrompt();
  // 0 becomes 1 and 20 becomes 8; for the token limit below, 100 becomes 256 and 5000 becomes
  // 2048.
  copy.deliberateSamples = std::clamp<std::int64_t>(deliberateSamples, 1, 8);
  copy.maxTokens = std::clamp<std::int64_t>(maxTokens, 256, 2048);
  return copy;
}

void to_json(nlohmann::json& j, const P::NativeToolsMode& value) { j = std::string(rawValue(value)); }
void from_json(const nlohmann::json& j, P::NativeToolsMode& value) { decodeEnum(j, value); }
void to_json(nlohmann::json& j, const P::Backend& value) { j = std::string(rawValue(value)); }
void from_json(const nlohmann::json& j, P::Backend& value) { decodeEnum(j, value); }
void to_json(nlohmann::json& j, const P::GroundingBackend& value) { j = std::string(rawValue(value)); }
void from_json(const nlohmann::json& j, P::GroundingBackend& value) { decodeEnum(j, value); }

void to_json(nlohmann::json& j, const P& value) {
  j = nlohmann::json{{"nativeTools", value.nativeTools},
                     {"backend", value.backend},
                     {"modelID", value.modelID},
                     {"normalizedCoordinates", value.normalizedCoordinates},
                     {"maxTokens", value.maxTokens},
                     {"api", value.api},
                     {"systemPrompt", value.systemPrompt},
                     {"conversational", value.conversational},
                     {"grounded", value.grounded},
                     {"groundingBackend", value.groundingBackend},
                     {"groundingModelID", value.groundingModelID},
                     {"deliberateSamples", value.deliberateSamples}};
}

void from_json(const nlohmann::json& j, P& value) {
  using namespace json_fields;
  if (!j.is_object()) throw JSONDecodingError("The planner settings must be an object.");
  // Starting from the defaults, not from the old contents of value, means an absent key resets its
  // field. The caller's object is overwritten only at the end, so an exception on the way leaves
  // it unchanged.
  P d = P::default_();
  readTolerant(j, "nativeTools", d.nativeTools);
  readTolerant(j, "backend", d.backend);
  readLenient(j, "modelID", d.modelID);
  readLenient(j, "normalizedCoordinates", d.normalizedCoordinates);
  readLenient(j, "maxTokens", d.maxTokens);
  readTolerant(j, "api", d.api);
  readLenient(j, "systemPrompt", d.systemPrompt);
  readLenient(j, "conversational", d.conversational);
  readLenient(j, "grounded", d.grounded);
  readTolerant(j, "groundingBackend", d.groundingBackend);
  readLenient(j, "groundingModelID", d.groundingModelID);
  readLenient(j, "deliberateSamples", d.deliberateSamples);
  value = std::move(d);
}

}  // namespace kestrova

// Equal settings must give equal hashes, so only fields that operator== compares may go in.
// Leaving one out would cost collisions, not correctness.
std::size_t std::hash<kestrova::VLMPlannerConfiguration>::operator()(
    const kestrova::VLMPlannerConfiguration& c) const noexcept {
  std::size_t seed = 0;
  // The shifted seed makes the order of the fields count. With a plain xor, two equal texts, say
  // modelID and groundingModelID, would cancel each other out.
  auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  mix(static_cast<std::size_t>(c.nativeTools));
  mix(static_cast<std::size_t>(c.backend));
  mix(std::hash<std::string>{}(c.modelID));
  mix(c.normalizedCoordinates);
  mix(std::hash<std::int64_t>{}(c.maxTokens));
  mix(std::hash<kestrova::APIEndpointConfig>{}(c.api));
  mix(std::hash<std::string>{}(c.systemPrompt));
  mix(c.conversational);
  mix(c.grounded);
  mix(static_cast<std::size_t>(c.groundingBackend));
  mix(std::hash<std::string>{}(c.groundingModelID));
  mix(std::hash<std::int64_t>{}(c.deliberateSamples));
  return seed;
}
