/*
 * Checks how the outcome of a rewrite is shown to the user and how outcome values compare. A
 * status is turned into a message, an icon name, a tone and a flag telling whether the original
 * text stands, and the four are compared as one value. The remaining tests change one part of an
 * outcome at a time and require inequality, so a member left out of a comparison is noticed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kit/dictation_settings/transcript_processing_result.h"

namespace kestrova {
namespace {

using Status = TranscriptProcessingResult::Status;
using Tone = TranscriptProcessingStatusPresentation::Tone;

TEST(TranscriptProcessingStatusPresentation, ShowsEveryStatus) {
  // An empty detail text is inserted as it is, which leaves "Rewrite failed: ; original preserved"
  // with nothing between the separators. The wording is compared exactly, so a changed message has
  // to be changed here too.
  const struct {
    Status status;
    const char* message;
    const char* systemImage;
    Tone tone;
    // False for `changed()` alone. An invalid request also preserves the original, although its
    // message doesn't say so.
    bool preservesOriginal;
  } cases[] = {
      {Status::invalidRequest("Transcript is empty."), "Rewrite request is invalid: Transcript is empty.",
       "exclamationmark.triangle", Tone::warning, true},
      {Status::invalidRequest(""), "Rewrite request is invalid: ", "exclamationmark.triangle", Tone::warning, true},
      {Status::failed("The network connection was lost."),
       "Rewrite failed: The network connection was lost.; original preserved", "exclamationmark.triangle",
       Tone::warning, true},
      {Status::failed(""), "Rewrite failed: ; original preserved", "exclamationmark.triangle", Tone::warning, true},
      {Status::changed(), "Model proposed changes", "wand.and.stars", Tone::positive, false},
      {Status::unchanged(), "Model completed and returned identical text", "equal.circle", Tone::neutral, true},
      {Status::disabled(), "Rewrite is disabled; original preserved", "pause.circle", Tone::neutral, true},
      {Status::unavailable(), "Selected backend/model is unavailable or unconfigured; original preserved",
       "exclamationmark.triangle", Tone::warning, true},
      {Status::timedOut(), "Rewrite timed out; original preserved", "exclamationmark.triangle", Tone::warning, true},
      {Status::emptyResponse(), "Model returned no usable text; original preserved", "exclamationmark.triangle",
       Tone::warning, true},
      {Status::invalidResponse(), "Model returned invalid structured output; original preserved",
       "exclamationmark.triangle", Tone::warning, true},
      {Status::cancelled(), "Generation cancelled; original preserved", "pause.circle", Tone::neutral, true},
  };
  for (const auto& c : cases) {
    const TranscriptProcessingStatusPresentation expected{c.message, c.systemImage, c.tone, c.preservesOriginal};
    EXPECT_EQ(TranscriptProcessingStatusPresentation::status(c.status), expected) << c.message;
  }
}

TEST(TranscriptProcessingResult, StatusesCompareTheirTexts) {
  EXPECT_NE(Status::failed("a"), Status::failed("b"));
  // Equal text isn't enough: the kind of status is compared as well.
  EXPECT_NE(Status::failed("a"), Status::invalidRequest("a"));
  EXPECT_EQ(Status::timedOut(), Status::timedOut());
  EXPECT_NE(Status::timedOut(), Status::cancelled());

  const TranscriptProcessingResult result{"hi there", "Hi there.", Status::changed(), "remote-transcript"};
  TranscriptProcessingResult noTransport = result;
  // Clearing the optional label is the sole difference, so the inequality below shows that a
  // missing label differs from a present one.
  noTransport.backendLabel.reset();
  EXPECT_NE(result, noTransport);
}

TEST(TranscriptSelectionOutcome, AnyDifferenceInTheConfigurationCounts) {
  const TranscriptSelectionOutcome base{"take one", TranscriptProcessingConfiguration{}};
  // Each edit must move its field away from the default, otherwise the changed copy would equal
  // `base` and the check would fail. A new member of the configuration needs its own entry to be
  // covered.
  const std::function<void(TranscriptProcessingConfiguration&)> edits[] = {
      [](auto& c) { c.enabled = true; },
      [](auto& c) { c.systemPrompt += " Keep it short."; },
      [](auto& c) { c.userPromptTemplate = "{{transcript}}"; },
      [](auto& c) { c.temperature = 0.7; },
      [](auto& c) { c.topP = 0.9; },
      [](auto& c) { c.maxTokens = 2048; },
      [](auto& c) { c.selectedPresetID = "user.mine"; },
      [](auto& c) { c.userPromptPresets.push_back(TranscriptRewritePreset{}); },
      [](auto& c) { c.backend = TranscriptProcessingConfiguration::Backend::remoteAPI; },
  };
  for (const auto& edit : edits) {
    // A fresh copy for each edit keeps the changes from adding up, so a field missing from the
    // comparison can't hide behind an earlier edit.
    TranscriptSelectionOutcome changed = base;
    edit(changed.processingConfiguration);
    EXPECT_NE(changed, base);
  }
  // The outer parentheses keep the macro from splitting its argument at the comma, since braces
  // don't protect commas from the preprocessor.
  EXPECT_NE((TranscriptSelectionOutcome{"take two", base.processingConfiguration}), base);

  const TranscriptProcessingReviewOutcome review{"kept", TranscriptProcessingConfiguration{}};
  TranscriptProcessingReviewOutcome switchedOff = review;
  // Negating the current flag guarantees a difference whatever its default is.
  switchedOff.configuration.enabled = !review.configuration.enabled;
  EXPECT_NE(review, switchedOff);
}

}  // namespace
}  // namespace kestrova
