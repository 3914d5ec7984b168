#pragma once
// The JSON bodies exchanged with servers that speak the OpenAI chat-completions and
// audio-transcription protocol. Requests are encoded with their keys in a fixed order
// (ordered_json); replies are decoded strictly: a present value of the wrong JSON type
// fails the whole reply with JSONDecodingError.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {

// One part of a message's content: a text, or a PNG image sent as a data URL.
struct ChatContentPart {
  enum class Case { text, imagePNG };

  static ChatContentPart text(std::string text) { return ChatContentPart{std::move(text), {}, Case::text}; }
  static ChatContentPart imagePNG(std::vector<std::uint8_t> bytes) {
    return ChatContentPart{{}, std::move(bytes), Case::imagePNG};
  }

  std::string textValue;                 // the text of a text part
  std::vector<std::uint8_t> imageBytes;  // the bytes of an image part
  Case kind = Case::text;

  bool operator==(const ChatContentPart&) const = default;
};

struct ChatMessage {
  std::string role;
  std::vector<ChatContentPart> content;  // always written as an array of parts

  static ChatMessage system(std::string text) { return ChatMessage{"system", {ChatContentPart::text(std::move(text))}}; }
  static ChatMessage user(std::vector<ChatContentPart> parts) { return ChatMessage{"user", std::move(parts)}; }

  bool operator==(const ChatMessage&) const = default;
};

// The body of a request to "chat/completions". Keys are written in the order "model",
// "messages", "temperature", "stream", "tools", "top_p", "max_tokens", "tool_choice";
// absent optionals are left out, never written as null.
struct ChatCompletionRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::int64_t maxTokens = 0;
  double temperature = 0;
  std::optional<double> topP;
  std::optional<bool> stream;
  std::optional<std::vector<JSONCodable>> tools;
  std::optional<std::string> toolChoice;

  bool operator==(const ChatCompletionRequest&) const = default;
};

struct ToolCallWire {
  struct Function {
    std::string name;
    std::string arguments;  // the arguments as JSON text inside a string

    bool operator==(const Function&) const = default;
  };
  Function function;

  bool operator==(const ToolCallWire&) const = default;
};

// The body of a chat-completions reply; keys not listed here are ignored.
struct ChatCompletionResponse {
  struct Choice {
    struct Message {
      std::optional<std::string> content;                // may be missing or null
      std::optional<std::vector<ToolCallWire>> toolCalls;  // "tool_calls"; may be missing or null

      bool operator==(const Message&) const = default;
    };
    Message message;

    bool operator==(const Choice&) const = default;
  };
  std::vector<Choice> choices;  // required; may be empty (the client treats that as malformed)

  bool operator==(const ChatCompletionResponse&) const = default;
};

// The body of an "audio/transcriptions" reply.
struct TranscriptionResponse {
  std::string text;

  bool operator==(const TranscriptionResponse&) const = default;
};

// Encoding throws NonFiniteNumberError for a NaN or infinite number (temperature, top_p
// or inside a tool definition).
void to_json(nlohmann::ordered_json& j, const ChatContentPart& value);
void to_json(nlohmann::ordered_json& j, const ChatMessage& value);
void to_json(nlohmann::ordered_json& j, const ChatCompletionRequest& value);
void to_json(nlohmann::ordered_json& j, const ToolCallWire& value);
void to_json(nlohmann::ordered_json& j, const ChatCompletionResponse::Choice::Message& value);
void to_json(nlohmann::ordered_json& j, const ChatCompletionResponse::Choice& value);
void to_json(nlohmann::ordered_json& j, const ChatCompletionResponse& value);
void to_json(nlohmann::ordered_json& j, const TranscriptionResponse& value);

// A content part of an unknown "type" decodes as an empty text; an image URL whose last
// comma-separated piece is not Base64 decodes as an image with no bytes.
void from_json(const nlohmann::json& j, ChatContentPart& value);
void from_json(const nlohmann::json& j, ChatMessage& value);
void from_json(const nlohmann::json& j, ChatCompletionRequest& value);
void from_json(const nlohmann::json& j, ToolCallWire& value);
void from_json(const nlohmann::json& j, ChatCompletionResponse::Choice::Message& value);
void from_json(const nlohmann::json& j, ChatCompletionResponse::Choice& value);
void from_json(const nlohmann::json& j, ChatCompletionResponse& value);
void from_json(const nlohmann::json& j, TranscriptionResponse& value);

// The compact JSON text of a request (keys in the fixed order). Throws the encoder's
// errors: NonFiniteNumberError, or a JSON library error for text that is not UTF-8.
std::string encodeChatCompletionRequest(const ChatCompletionRequest& request);
// Decodes reply bytes; throws on text that is not JSON or does not have the shape.
ChatCompletionResponse decodeChatCompletionResponse(const std::string& body);
TranscriptionResponse decodeTranscriptionResponse(const std::string& body);

}  // namespace kestrova
