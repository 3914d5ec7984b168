/*
 * Checks the file format for importing and exporting vocabulary: a version number around a
 * transform configuration. Reading reports an unsupported version or an oversized file as a
 * document error and malformed content as a JSON decoding error, and it returns a configuration
 * that is already bounded. Encoding must give compact text that reads back as an equal
 * configuration.
 */
#include "kit/transcript/transcript_vocabulary_document.h"

#include <gtest/gtest.h>

#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

using Document = TranscriptVocabularyDocument;
using Kind = Document::DocumentError::Kind;

// Tells the two kinds of failure apart: a document error gives its kind and a JSON decoding error
// gives nullopt. A read that succeeds also returns nullopt but records a test failure first, so it
// cannot pass for a decoding error.
std::optional<Kind> documentErrorOf(const std::string& data) {
  try {
    Document::read(data);
  } catch (const Document::DocumentError& e) {
    return e.kind();
  } catch (const JSONDecodingError&) {
    return std::nullopt;
  }
  ADD_FAILURE() << "read succeeded: " << data;
  return std::nullopt;
}

TEST(TranscriptVocabularyDocument, RefusesBadFiles) {
  EXPECT_EQ(documentErrorOf(R"({"version":2,"configuration":{}})"), Kind::unsupportedVersion);
  EXPECT_EQ(documentErrorOf(R"({"version":0,"configuration":{}})"), Kind::unsupportedVersion);
  // A version of the wrong type or a missing one counts as malformed content, not as an
  // unsupported version. The last row is not valid UTF-8.
  for (const char* data : {R"({"version":"1","configuration":{}})", R"({"configuration":{}})", R"({"version":1})",
                           R"({"version":1,"configuration":{"replacements":[{"trigger":"a"}]}})",
                           R"({"version":1,"configuration":{"replacements":[{"id":"nope","trigger":"a","replacement":"b"}]}})",
                           "{", "[]", "\xff\xfe"}) {
    EXPECT_EQ(documentErrorOf(data), std::nullopt) << data;
  }
}

TEST(TranscriptVocabularyDocument, SizeLimitIsExact) {
  const std::string body = R"({"version":1,"configuration":{}})";
  // JSON allows trailing spaces, so the padding changes only the size and a single further space
  // goes over the limit.
  std::string atLimit = body + std::string(Document::kMaximumBytes - body.size(), ' ');
  EXPECT_NO_THROW(Document::read(atLimit));
  EXPECT_EQ(documentErrorOf(atLimit + " "), Kind::tooLarge);
}

TEST(TranscriptVocabularyDocument, ImportValidatesAndExportRoundTrips) {
  std::string rules;
  for (int i = 0; i < 300; ++i) rules += std::string(i ? "," : "") + R"({"trigger":"  t)" + std::to_string(i) + R"(  ","replacement":"r"})";
  const auto imported = Document::read(R"({"version":1,"configuration":{"replacements":[)" + rules + "]}}");
  // The 300 rules are cut to 256 and their triggers trimmed, so an import follows the same bounds
  // as other configurations.
  ASSERT_EQ(imported.replacements.size(), 256u);
  EXPECT_EQ(imported.replacements[0].trigger, "t0");
  EXPECT_TRUE(imported.snippets.empty());
  EXPECT_FALSE(imported.spokenPunctuation);
  EXPECT_EQ(imported.style, TranscriptTransformConfiguration::Style::preserve);

  TranscriptTransformConfiguration configuration{
      {{UUID::random(), "brb", "be right back"}}, {{UUID::random(), "sig", "Best,\nMe"}}, true,
      TranscriptTransformConfiguration::Style::inline_};
  const std::string encoded = Document::make(configuration).encoded();
  // The line break inside the snippet is escaped in JSON, so a raw one could come only from
  // indented output.
  EXPECT_EQ(encoded.find('\n'), std::string::npos);  // compact
  EXPECT_EQ(Document::read(encoded), configuration);
}

}  // namespace
}  // namespace kestrova
