#include "kit/http/openai_wire_types.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>


namespace kestrova {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kImageURLPrefix = "data:image/png;base64,";

// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks).
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encoded(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t(bytes[i]) << 16;
    if (n > 1) group |= std::uint32_t(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kBase64Alphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// The decoded bytes, or none when the text is not strict Base64 (length a multiple of
// four, padding only at the end, no other characters).
std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const auto sextet = [](char c) -> int {
    const char* at = std::strchr(kBase64Alphabet, c);
    return c != 0 && at ? static_cast<int>(at - kBase64Alphabet) : -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    size_t padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int value = k >= 4 - padding ? 0 : sextet(text[i + k]);
      if (value < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

[[noreturn]] void fail(const std::string& what) { throw JSONDecodingError(what); }

const json& required(const json& j, const char* key) {
  if (!j.is_object()) fail(std::string("expected an object holding \"") + key + "\"");
  auto it = j.find(key);
  if (it == j.end()) fail(std::string("missing key \"") + key + "\"");
  return *it;
}

std::string requiredString(const json& j, const char* key) {
  const json& value = required(j, key);
  if (!value.is_string()) fail(std::string("\"") + key + "\" is not a string");
  return value.get<std::string>();
}

const json& requiredArray(const json& j, const char* key) {
  const json& value = required(j, key);
  if (!value.is_array()) fail(std::string("\"") + key + "\" is not an array");
  return value;
}

// Absent when missing or null.
const json* optionalValue(const json& j, const char* key) {
  if (!j.is_object()) fail(std::string("expected an object holding \"") + key + "\"");
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> optionalString(const json& j, const char* key) {
  const json* value = optionalValue(j, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) fail(std::string("\"") + key + "\" is not a string");
  return value->get<std::string>();
}

template <class T>
std::vector<T> decodeArray(const json& array) {
  std::vector<T> out;
  out.reserve(array.size());
  for (const json& element : array) out.push_back(element.get<T>());
  return out;
}

ordered_json ordered(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      ordered_json out = ordered_json::object();
      for (const auto& [key, element] : value.items()) out[key] = ordered(element);
      return out;
    }
    case json::value_t::array: {
      ordered_json out = ordered_json::array();
      for (const json& element : value) out.push_back(ordered(element));
      return out;
    }
    case json::value_t::string: return value.get<std::string>();
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::number_integer: return value.get<std::int64_t>();
    case json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

}  // namespace

// Encoding.

void to_json(ordered_json& j, const ChatContentPart& value) {
  j = ordered_json::object();
  if (value.kind == ChatContentPart::Case::text) {
    j["type"] = "text";
    j["text"] = value.textValue;
  } else {
    j["type"] = "image_url";
    j["image_url"] = ordered_json{{"url", kImageURLPrefix + base64Encoded(value.imageBytes)}};
  }
}

void to_json(ordered_json& j, const ChatMessage& value) {
  j = ordered_json::object();
  j["role"] = value.role;
  ordered_json content = ordered_json::array();
  for (const ChatContentPart& part : value.content) content.push_back(part);
  j["content"] = std::move(content);
}

void to_json(ordered_json& j, const ChatCompletionRequest& value) {
  // The checked path: a number that JSON cannot hold is an error, never a silent null.
  json numbers = json::object();
  numbers["temperature"] = value.temperature;
  if (value.topP) numbers["top_p"] = *value.topP;
  ensureFinite(numbers);

  j = ordered_json::object();
  j["model"] = value.model;
  ordered_json messages = ordered_json::array();
  for (const ChatMessage& message : value.messages) messages.push_back(message);
  j["messages"] = std::move(messages);
  j["temperature"] = value.temperature;
  if (value.stream) j["stream"] = *value.stream;
  if (value.tools) {
    ordered_json tools = ordered_json::array();
    for (const JSONCodable& tool : *value.tools) tools.push_back(ordered(json(tool)));
    j["tools"] = std::move(tools);
  }
  if (value.topP) j["top_p"] = *value.topP;
  j["max_tokens"] = value.maxTokens;
  if (value.toolChoice) j["tool_choice"] = *value.toolChoice;
}

void to_json(ordered_json& j, const ToolCallWire& value) {
  j = ordered_json{{"function", ordered_json{{"name", value.function.name}, {"arguments", value.function.arguments}}}};
}

void to_json(ordered_json& j, const ChatCompletionResponse::Choice::Message& value) {
  j = ordered_json::object();
  if (value.content) j["content"] = *value.content;
  if (value.toolCalls) {
    ordered_json calls = ordered_json::array();
    for (const ToolCallWire& call : *value.toolCalls) calls.push_back(call);
    j["tool_calls"] = std::move(calls);
  }
}

void to_json(ordered_json& j, const ChatCompletionResponse::Choice& value) {
  j = ordered_json::object();
  j["message"] = value.message;
}

void to_json(ordered_json& j, const ChatCompletionResponse& value) {
  ordered_json choices = ordered_json::array();
  for (const auto& choice : value.choices) choices.push_back(choice);
  j = ordered_json{{"choices", std::move(choices)}};
}

void to_json(ordered_json& j, const TranscriptionResponse& value) { j = ordered_json{{"text", value.text}}; }

// Decoding.

void from_json(const json& j, ChatContentPart& value) {
  const std::string type = requiredString(j, "type");
  if (type == "text") {
    value = ChatContentPart::text(requiredString(j, "text"));
  } else if (type == "image_url") {
    const std::string url = requiredString(required(j, "image_url"), "url");
    const size_t comma = url.rfind(',');
    const std::string_view payload = comma == std::string::npos ? std::string_view(url) : std::string_view(url).substr(comma + 1);
    value = ChatContentPart::imagePNG(base64Decoded(payload).value_or(std::vector<std::uint8_t>{}));
  } else {
    value = ChatContentPart::text("");
  }
}

void from_json(const json& j, ChatMessage& value) {
  value.role = requiredString(j, "role");
  value.content = decodeArray<ChatContentPart>(requiredArray(j, "content"));
}

void from_json(const json& j, ChatCompletionRequest& value) {
  value.model = requiredString(j, "model");
  value.messages = decodeArray<ChatMessage>(requiredArray(j, "messages"));
  const auto maxTokens = jsonInteger(required(j, "max_tokens"));
  if (!maxTokens) fail("\"max_tokens\" is not an integer");
  value.maxTokens = *maxTokens;
  const auto temperature = jsonNumber(required(j, "temperature"));
  if (!temperature) fail("\"temperature\" is not a number");
  value.temperature = *temperature;
  value.topP.reset();
  if (const json* topP = optionalValue(j, "top_p")) {
    if (!jsonNumber(*topP)) fail("\"top_p\" is not a number");
    value.topP = jsonNumber(*topP);
  }
  value.stream.reset();
  if (const json* stream = optionalValue(j, "stream")) {
    if (!stream->is_boolean()) fail("\"stream\" is not a bool");
    value.stream = stream->get<bool>();
  }
  value.tools.reset();
  if (const json* tools = optionalValue(j, "tools")) {
    if (!tools->is_array()) fail("\"tools\" is not an array");
    value.tools = decodeArray<JSONCodable>(*tools);
  }
  value.toolChoice = optionalString(j, "tool_choice");
}

void from_json(const json& j, ToolCallWire& value) {
  const json& function = required(j, "function");
  value.function.name = requiredString(function, "name");
  value.function.arguments = requiredString(function, "arguments");
}

void from_json(const json& j, ChatCompletionResponse::Choice::Message& value) {
  value.content = optionalString(j, "content");
  value.toolCalls.reset();
  if (const json* calls = optionalValue(j, "tool_calls")) {
    if (!calls->is_array()) fail("\"tool_calls\" is not an array");
    value.toolCalls = decodeArray<ToolCallWire>(*calls);
  }
}

void from_json(const json& j, ChatCompletionResponse::Choice& value) {
  value.message = required(j, "message").get<ChatCompletionResponse::Choice::Message>();
}

void from_json(const json& j, ChatCompletionResponse& value) {
  value.choices = decodeArray<ChatCompletionResponse::Choice>(requiredArray(j, "choices"));
}

void from_json(const json& j, TranscriptionResponse& value) { value.text = requiredString(j, "text"); }

std::string encodeChatCompletionRequest(const ChatCompletionRequest& request) {
  return ordered_json(request).dump();
}

ChatCompletionResponse decodeChatCompletionResponse(const std::string& body) {
  return json::parse(body).get<ChatCompletionResponse>();
}

TranscriptionResponse decodeTranscriptionResponse(const std::string& body) {
  return json::parse(body).get<TranscriptionResponse>();
}

}  // namespace kestrova
