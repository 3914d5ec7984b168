#pragma once
// The file in which a vocabulary leaves the program and comes back:
// {"version": 1, "configuration": {...}}, at most 2,000,000 bytes.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/error.h"
#include "kit/transcript/transcript_transform_configuration.h"

namespace kestrova {

struct TranscriptVocabularyDocument {
  static constexpr int kVersion = 1;
  static constexpr std::size_t kMaximumBytes = 2'000'000;

  // The reasons an import is refused besides malformed content; the caller words them.
  class DocumentError : public Error {
   public:
    enum class Kind { tooLarge, unsupportedVersion };
    explicit DocumentError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const DocumentError& other) const { return kind_ == other.kind_; }

   private:
    Kind kind_;
  };

  int version = kVersion;
  TranscriptTransformConfiguration configuration;

  // A version-1 document holding the validated configuration.
  static TranscriptVocabularyDocument make(const TranscriptTransformConfiguration& configuration);

  // Compact JSON text of the document.
  std::string encoded() const;

  // Reads a file's bytes into a validated configuration. Throws DocumentError (too large,
  // unsupported version) or JSONDecodingError (anything malformed).
  static TranscriptTransformConfiguration read(std::string_view data);
};

void to_json(nlohmann::json& j, const TranscriptVocabularyDocument& document);
void from_json(const nlohmann::json& j, TranscriptVocabularyDocument& document);

}  // namespace kestrova
