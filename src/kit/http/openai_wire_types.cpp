/*
 * Maps the wire structs to JSON text and back through the to_json and from_json overloads that
 * nlohmann/json finds by argument type, so nested structs convert by plain assignment, push_back
 * or get. Encoding goes into ordered_json, where insertion order is output order. Decoding goes
 * through the small required and optional helpers, which throw at the first mismatch and name the
 * key. The three functions at the end are the text-level entry points; the one for requests
 * handles image URLs apart from the rest of the body.
 */
#include "kit/http/openai_wire_types.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "kit/support/base64.h"

namespace kestrova {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kImageURLPrefix = "data:image/png;base64,";

[[noreturn]] void fail(const std::string& what) { throw JSONDecodingError(what); }

// The reference points into j, so j must outlive it. A key whose value is null counts as present
// here; the type check of the caller then rejects it.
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

// Missing and null both give an absent value, but a value of another type, such as 5, is an error
// and not treated as absent.
std::optional<std::string> optionalString(const json& j, const char* key) {
  const json* value = optionalValue(j, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) fail(std::string("\"") + key + "\" is not a string");
  return value->get<std::string>();
}

// One element that fails to decode fails the whole array; no shortened list is returned.
template <class T>
std::vector<T> decodeArray(const json& array) {
  std::vector<T> out;
  out.reserve(array.size());
  for (const json& element : array) out.push_back(element.get<T>());
  return out;
}

// Copies a plain json tree into an ordered_json tree, level by level. Plain json keeps object keys
// sorted, so the result is in alphabetical order at every depth: {"b":1,"a":2} comes out as
// {"a":2,"b":1}.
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
    // Kept apart from the signed case so that integers above the int64 maximum, such as
    // 18446744073709551615, survive unchanged.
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
    // A brace list made of pairs that start with a string becomes an object, here {"url":
    // "data:image/png;base64,..."}. The encoder of the whole request relies on this nesting to
    // find the URL again.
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
  // Checked before j is touched, so a NaN or infinite value throws and leaves j as it was. Without
  // the check the serializer would write such a number as null.
  numbers["temperature"] = value.temperature;
  if (value.topP) numbers["top_p"] = *value.topP;
  ensureFinite(numbers);

  j = ordered_json::object();
  // The order of these assignments is the order of the keys in the body; moving one changes the
  // bytes sent.
  j["model"] = value.model;
  ordered_json messages = ordered_json::array();
  for (const ChatMessage& message : value.messages) messages.push_back(message);
  j["messages"] = std::move(messages);
  j["temperature"] = value.temperature;
  if (value.stream) j["stream"] = *value.stream;
  // Absent and empty differ: an absent list writes no key, while an empty one writes "tools":[].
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
    // The Base64 alphabet has no comma, so whatever follows the last one is the payload:
    // "data:image/png;base64,AAAA" gives "AAAA". A URL without a comma is taken as payload in
    // full.
    const size_t comma = url.rfind(',');
    const std::string_view payload = comma == std::string::npos ? std::string_view(url) : std::string_view(url).substr(comma + 1);
    value = ChatContentPart::imagePNG(base64Decoded(payload).value_or(std::vector<std::uint8_t>{}));
  } else {
    value = ChatContentPart::text("");
  }
}

void from_json(const json& j, ChatMessage& value) {
  value.role = requiredString(j, "role");
  // Content must be an array of parts; a message whose content is a bare string is rejected.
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
  // The optionals are cleared before they are read, so decoding into a used object does not keep
  // old values for keys this body lacks.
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
  // Only the string form, such as "auto", is accepted; an object under this key fails the
  // decoding.
  value.toolChoice = optionalString(j, "tool_choice");
}

void from_json(const json& j, ToolCallWire& value) {
  const json& function = required(j, "function");
  value.function.name = requiredString(function, "name");
  // Stays unparsed JSON text, for example the string {"x":1}, so malformed arguments do not fail
  // the reply here.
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
  ordered_json j = request;
  // An image URL is a megabyte of Base64, which never needs escaping: it is kept out of
  // the serializer's character-by-character pass and spliced into its output at a marker
  // no text can carry (a number drawn for this call).
  std::vector<std::string> urls;
  // One generator per thread, seeded on its first use there, so concurrent calls need no lock.
  static thread_local std::mt19937_64 draw{std::random_device{}()};
  const std::string nonce = std::to_string(draw()) + "-" + std::to_string(draw());
  auto marker = [&nonce](std::size_t index) { return "image-" + nonce + "-" + std::to_string(index); };
  for (auto& message : j["messages"]) {
    auto content = message.find("content");
    if (content == message.end() || !content->is_array()) continue;
    for (auto& part : *content) {
      auto image = part.find("image_url");
      if (image == part.end()) continue;
      // A reference to the string inside the tree lets the move take the URL out without copying
      // it; the marker then fills the emptied slot, and dump sees only short strings.
      std::string& url = (*image)["url"].get_ref<std::string&>();
      urls.push_back(std::move(url));
      url = marker(urls.size() - 1);
    }
  }
  std::string out = j.dump();
  if (urls.empty()) return out;
  std::string spliced;
  std::size_t total = out.size();
  // Slightly more than needed, since the markers are counted too, but enough to append without
  // growing again.
  for (const auto& url : urls) total += url.size();
  spliced.reserve(total);
  std::size_t from = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // The closing quote is part of the search text, so marker 1 cannot match the start of marker
    // 10. Markers were numbered in document order and dump keeps that order, so each search can
    // start where the last one ended.
    const std::string quoted = "\"" + marker(i) + "\"";
    const std::size_t at = out.find(quoted, from);
    // Serializes the request afresh with its URLs in place, which gives a complete body at the
    // cost of the slower pass.
    if (at == std::string::npos) return ordered_json(request).dump();  // never expected
    spliced.append(out, from, at - from).append("\"").append(urls[i]).append("\"");
    from = at + quoted.size();
  }
  spliced.append(out, from);
  return spliced;
}

ChatCompletionResponse decodeChatCompletionResponse(const std::string& body) {
  // Text that is not JSON throws the library's own parse error; valid JSON of the wrong shape
  // throws from the helpers above.
  return json::parse(body).get<ChatCompletionResponse>();
}

TranscriptionResponse decodeTranscriptionResponse(const std::string& body) {
  return json::parse(body).get<TranscriptionResponse>();
}

}  // namespace kestrova
