// Reading a model's reply. Kept apart from the rest of the service so that the fuzz
// target can build it alone: it needs only the JSON extractor and the text helpers.
#include <nlohmann/json.hpp>

#include "kit/inference/json_output_extractor.h"
#include "kit/rewrite/transcript_post_processor.h"
#include "kit/rewrite/transcript_rewrite_wire_text.h"
#include "kit/support/error.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

// The one object a reply may carry: exactly the key "transcript", a string value.
struct TranscriptRewritePayload {
  std::string transcript;
};

class TranscriptRewritePayloadError : public Error {
 public:
  TranscriptRewritePayloadError() : Error("invalid transcript rewrite payload") {}
};

void from_json(const nlohmann::json& j, TranscriptRewritePayload& payload) {
  if (!j.is_object() || j.size() != 1) throw TranscriptRewritePayloadError();
  const auto field = j.find("transcript");
  if (field == j.end() || !field->is_string()) throw TranscriptRewritePayloadError();
  payload.transcript = field->get<std::string>();
}

}  // namespace

TranscriptPostProcessor::StructuredRewriteParseResult TranscriptPostProcessor::parseStructuredRewrite(
    std::string_view reply, std::optional<std::string_view> preservingLiteralEscapesFrom) {
  if (trimWhitespace(reply).empty()) return NoUsableText{};
  const auto payload = JSONOutputExtractor::decodeUnique<TranscriptRewritePayload>(reply);
  if (!payload) return NoValidPayload{};
  if (trimWhitespace(payload->transcript).empty()) return NoUsableText{};
  std::string text =
      TranscriptRewriteWireText::decodeOverEscapedLineBreaks(payload->transcript, preservingLiteralEscapesFrom);
  // Escaped line breaks alone ("\\n\\n") are blank once repaired: no rewrite may leave
  // the user with nothing.
  if (trimWhitespace(text).empty()) return NoUsableText{};
  return text;
}

std::optional<std::string> TranscriptPostProcessor::decodedRewrite(
    std::string_view from, std::optional<std::string_view> preservingLiteralEscapesFrom) {
  auto parsed = parseStructuredRewrite(from, preservingLiteralEscapesFrom);
  if (auto* text = std::get_if<std::string>(&parsed)) return std::move(*text);
  return std::nullopt;
}

}  // namespace kestrova
