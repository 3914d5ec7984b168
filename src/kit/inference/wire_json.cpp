// JSON object forms of the wire request and response values.
#include <nlohmann/json.hpp>

#include "kit/inference/conversation_token.h"
#include "kit/inference/wire_request.h"
#include "kit/inference/wire_response.h"
#include "kit/inference/json_fields.h"

namespace kestrova {

using nlohmann::json;
using inference_json::readOptional;
using inference_json::writeOptional;

// The double braces make an object with one key; a single pair would make an array of two strings.
void to_json(json& j, const WireToolSpec& value) { j = json{{"json", value.json}}; }
// A missing key makes at() throw and a wrong type makes get() throw, so required fields have no
// fallback.
void from_json(const json& j, WireToolSpec& value) { value.json = j.at("json").get<std::string>(); }

void to_json(json& j, const WireToolCall& value) {
  // The arguments stay JSON text inside a string instead of a nested object, so even malformed
  // arguments from a model can be carried.
  j = json{{"name", value.name}, {"argumentsJSON", value.argumentsJSON}};
}
void from_json(const json& j, WireToolCall& value) {
  value.name = j.at("name").get<std::string>();
  value.argumentsJSON = j.at("argumentsJSON").get<std::string>();
}

void to_json(json& j, const OutcomeFeedback& value) {
  j = json{{"actionPreview", value.actionPreview}, {"executed", value.executed}, {"note", value.note}};
  // Added after the assignment above, which replaces the whole of j. A false value is written and
  // an absent one is not, so the two stay distinct.
  writeOptional(j, "verified", value.verified);
  writeOptional(j, "groundTruth", value.groundTruth);
}
void from_json(const json& j, OutcomeFeedback& value) {
  value.actionPreview = j.at("actionPreview").get<std::string>();
  value.executed = j.at("executed").get<bool>();
  value.note = j.at("note").get<std::string>();
  value.verified = readOptional<bool>(j, "verified");
  value.groundTruth = readOptional<std::string>(j, "groundTruth");
}

void to_json(json& j, const WireRequest& value) {
  j = json{{"systemPrompt", value.systemPrompt}, {"userText", value.userText}, {"maxTokens", value.maxTokens}};
  // Without the encoding the byte vector would become an array with one number per byte; base64
  // needs four characters for three bytes.
  if (value.image) j["image"] = inference_json::base64Encode(*value.image);
  writeOptional(j, "toolSpecs", value.toolSpecs);
  writeOptional(j, "outcome", value.outcome);
  writeOptional(j, "temperature", value.temperature);
  writeOptional(j, "topP", value.topP);
  writeOptional(j, "repetitionPenalty", value.repetitionPenalty);
}
// Fields are assigned as they are read, so a throw part way leaves the value partly overwritten.
void from_json(const json& j, WireRequest& value) {
  value.systemPrompt = j.at("systemPrompt").get<std::string>();
  value.userText = j.at("userText").get<std::string>();
  value.maxTokens = j.at("maxTokens").get<std::int64_t>();
  // Clears an image left in a reused value, because the next line assigns only when the key is
  // present.
  value.image.reset();
  if (auto text = readOptional<std::string>(j, "image")) value.image = inference_json::base64Decode(*text);
  value.toolSpecs = readOptional<std::vector<WireToolSpec>>(j, "toolSpecs");
  value.outcome = readOptional<OutcomeFeedback>(j, "outcome");
  value.temperature = readOptional<double>(j, "temperature");
  value.topP = readOptional<double>(j, "topP");
  value.repetitionPenalty = readOptional<double>(j, "repetitionPenalty");
}

void to_json(json& j, const WireResponse& value) {
  j = json{{"rawText", value.rawText}};
  writeOptional(j, "toolCalls", value.toolCalls);
}
void from_json(const json& j, WireResponse& value) {
  value.rawText = j.at("rawText").get<std::string>();
  // Assigned even when absent, so calls from an earlier use of the value do not linger.
  value.toolCalls = readOptional<std::vector<WireToolCall>>(j, "toolCalls");
}

void to_json(json& j, const ConversationToken& value) { j = json{{"raw", value.raw}}; }
void from_json(const json& j, ConversationToken& value) { value.raw = j.at("raw").get<std::string>(); }

}  // namespace kestrova
