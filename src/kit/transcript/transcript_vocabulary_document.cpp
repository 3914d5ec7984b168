/*
 * Wraps a vocabulary in a versioned JSON envelope for export and import. Export calls make() and
 * then encoded(); import calls read(), which checks the size, parses, checks the version and
 * bounds the rule lists, in that order.
 */
#include "kit/transcript/transcript_vocabulary_document.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {

TranscriptVocabularyDocument::DocumentError::DocumentError(Kind kind)
    : Error(kind == Kind::tooLarge ? "The vocabulary file is too large."
                                   : "The vocabulary file has an unsupported version."),
      kind_(kind) {}

TranscriptVocabularyDocument TranscriptVocabularyDocument::make(const TranscriptTransformConfiguration& configuration) {
  return TranscriptVocabularyDocument{kVersion, configuration.validated()};
}

std::string TranscriptVocabularyDocument::encoded() const { return dumpChecked(nlohmann::json(*this)); }

TranscriptTransformConfiguration TranscriptVocabularyDocument::read(std::string_view data) {
  // Checked before parsing, so an oversized file costs no parse; exactly 2,000,000 bytes still
  // pass.
  if (data.size() > kMaximumBytes) throw DocumentError(DocumentError::Kind::tooLarge);
  TranscriptVocabularyDocument document;
  try {
    document = nlohmann::json::parse(data.begin(), data.end()).get<TranscriptVocabularyDocument>();
  } catch (const JSONDecodingError&) {
    // Errors from the from_json functions keep their message. The next handler turns the library's
    // own, such as a syntax error, into the same type.
    throw;
  } catch (const nlohmann::json::exception& e) {
    throw JSONDecodingError(std::string("vocabulary file: ") + e.what());
  }
  // The configuration is already decoded here, so a version 2 file with a malformed rule reports
  // the decoding error, not the version.
  if (document.version != kVersion) throw DocumentError(DocumentError::Kind::unsupportedVersion);
  return document.configuration.validated();
}

void to_json(nlohmann::json& j, const TranscriptVocabularyDocument& document) {
  j = nlohmann::json{{"version", document.version}, {"configuration", document.configuration}};
}

void from_json(const nlohmann::json& j, TranscriptVocabularyDocument& document) {
  if (!j.is_object()) throw JSONDecodingError("vocabulary file: not an object");
  const auto version = j.find("version");
  if (version == j.end() || !version->is_number_integer()) throw JSONDecodingError("vocabulary file: bad version");
  const auto configuration = j.find("configuration");
  if (configuration == j.end() || configuration->is_null()) {
    throw JSONDecodingError("vocabulary file: missing configuration");
  }
  // Read as 64 bits because a plain narrowing could turn 4294967297 into 1 and pass as supported;
  // here it becomes 0.
  const auto number = version->get<std::int64_t>();
  // A version outside the int range can never be supported; keep it recognisably wrong.
  document.version = (number >= INT32_MIN && number <= INT32_MAX) ? static_cast<int>(number) : 0;
  document.configuration = configuration->get<TranscriptTransformConfiguration>();
}

}  // namespace kestrova
