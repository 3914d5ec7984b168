#pragma once
// The transport-neutral request of one model call. Nothing here knows about HTTP: a
// transport maps these values onto its own wire format.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

// One tool definition as JSON text, passed through to the backend unchanged.
struct WireToolSpec {
  std::string json;

  bool operator==(const WireToolSpec&) const = default;
};

// One tool call as the backend returned it.
struct WireToolCall {
  std::string name;
  std::string argumentsJSON;

  bool operator==(const WireToolCall&) const = default;
};

// The previous agent step as the loop saw it, fed back to the next planning turn.
struct OutcomeFeedback {
  std::string actionPreview;
  bool executed = false;
  std::string note;
  std::optional<bool> verified;  // absent: not looked for
  std::optional<std::string> groundTruth;

  bool operator==(const OutcomeFeedback&) const = default;
};

struct WireRequest {
  std::string systemPrompt;                       // may be empty
  std::string userText;                           // may be empty
  std::optional<std::vector<std::uint8_t>> image;  // one PNG image
  std::int64_t maxTokens = 0;
  std::optional<std::vector<WireToolSpec>> toolSpecs;  // absent: no tools offered
  std::optional<OutcomeFeedback> outcome;
  // Absent sampling values leave the choice to the transport.
  std::optional<double> temperature;
  std::optional<double> topP;
  std::optional<double> repetitionPenalty;

  bool operator==(const WireRequest&) const = default;
};

// JSON object forms with the field names as keys; absent optionals are left out and
// read back as absent when missing or null; "image" is base64 text.
void to_json(nlohmann::json& j, const WireToolSpec& value);
void from_json(const nlohmann::json& j, WireToolSpec& value);
void to_json(nlohmann::json& j, const WireToolCall& value);
void from_json(const nlohmann::json& j, WireToolCall& value);
void to_json(nlohmann::json& j, const OutcomeFeedback& value);
void from_json(const nlohmann::json& j, OutcomeFeedback& value);
void to_json(nlohmann::json& j, const WireRequest& value);
void from_json(const nlohmann::json& j, WireRequest& value);

}  // namespace kestrova
