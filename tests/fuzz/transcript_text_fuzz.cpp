// Feeds arbitrary bytes to the transcript cleaning functions, to a vocabulary pipeline
// whose rules come from the input itself, to the arbitration of raced engine texts and,
// as a model's reply, to the reading of a rewrite. Every input must give a result, the
// pipeline's output must respect its length limit, the arbitration's results must stay
// within their ranges and a rewrite read from a reply is never blank.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kit/comparison/transcript_arbiter.h"
#include "kit/rewrite/transcript_post_processor.h"
#include "kit/support/text.h"
#include "kit/transcript/transcript_hygiene.h"
#include "kit/transcript/transcript_transform_pipeline.h"

using namespace kestrova;

namespace {

// The input cut at vertical tabs into up to six engine texts, one engine each (a seventh
// piece repeats the first engine).
void arbitrate(std::string_view input) {
  std::vector<TranscriptCandidate> candidates;
  size_t start = 0;
  for (size_t i = 0; start <= input.size() && i < 7; ++i) {
    size_t end = input.find('\v', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view text = input.substr(start, end - start);
    candidates.push_back({SpeechToTextConfiguration::allBackends[i % 6], std::string(text),
                          static_cast<double>(text.size() % 5), text.size() % 3 ? std::optional<double>(10.0) : std::nullopt,
                          std::nullopt});
    start = end + 1;
  }
  const TranscriptAnalysis analysis = TranscriptArbiter::analyze(candidates);
  if (analysis.resolution.has_value() == analysis.groups.empty()) std::abort();
  if (analysis.assessments.size() > 6) std::abort();
  for (const auto& assessment : analysis.assessments) {
    if (!(assessment.score >= 0 && assessment.score <= 1)) std::abort();
  }
  if (analysis.consensus) {
    if (analysis.consensus->text.empty() || analysis.consensus->appliedDecisionCount < 1) std::abort();
    if (!(analysis.consensus->confidence >= 0 && analysis.consensus->confidence <= 1)) std::abort();
  }
}

// The input as a model's reply; its second half, or nothing, as the source transcript.
void readRewrite(std::string_view input) {
  const std::optional<std::string_view> source =
      input.size() % 3 == 0 ? std::nullopt : std::optional<std::string_view>(input.substr(input.size() / 2));
  const std::optional<std::string> rewrite = TranscriptPostProcessor::decodedRewrite(input, source);
  if (!rewrite) return;
  if (trimWhitespace(*rewrite).empty()) std::abort();
  if (input.find('{') == std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)TranscriptHygiene::sanitized(input, size % 2 == 0);
  (void)TranscriptHygiene::normalize(input);
  (void)TranscriptHygiene::collapseRepeatedWords(input, static_cast<int>(size % 5));
  (void)TranscriptHygiene::removeSpeakingFillers(input, TranscriptHygiene::defaultSpeakingFillers());
  arbitrate(input);
  readRewrite(input);

  // The first line holds rules "trigger=replacement" separated by '|'; the rest is the text.
  const size_t newline = input.find('\n');
  const std::string_view ruleText = newline == std::string_view::npos ? std::string_view{} : input.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? input : input.substr(newline + 1);
  TranscriptTransformConfiguration configuration;
  size_t start = 0;
  while (start < ruleText.size()) {
    size_t end = ruleText.find('|', start);
    if (end == std::string_view::npos) end = ruleText.size();
    const std::string_view rule = ruleText.substr(start, end - start);
    const size_t equals = rule.find('=');
    if (equals != std::string_view::npos) {
      configuration.replacements.push_back(
          {UUID::random(), std::string(rule.substr(0, equals)), std::string(rule.substr(equals + 1))});
    }
    start = end + 1;
  }
  configuration.spokenPunctuation = (size & 1) != 0;
  configuration.style = static_cast<TranscriptTransformConfiguration::Style>(size % 3);
  const std::string output = TranscriptTransformPipeline(configuration).apply(text);
  if (output.size() > 4 * static_cast<size_t>(TranscriptTransformPipeline::kMaximumOutputLength) + text.size()) std::abort();
  return 0;
}
