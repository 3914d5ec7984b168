/*
 * Checks the plain-text support report built from a configuration, observed permissions and engine
 * statuses. The text is split into lines and compared by index, so adding or moving a line in the
 * report shifts the expectations after it. One test pins the text for defaults with nothing
 * observed, and the other plants private values and checks that they do not appear.
 */
#include <gtest/gtest.h>

#include "kit/config/configuration.h"
#include "kit/diagnostics/support_configuration_report.h"
#include "kit/dictation_settings/dictation_app_profile.h"
#include "test_support.h"

namespace kestrova {
namespace {

using testing::linesOf;

// A permission absent from the observations reads "unknown", which differs from one observed as
// false. With no engine status, a single placeholder line at index 27 ends the report.
TEST(SupportConfigurationReport, DefaultsWithNothingObserved) {
  const auto lines = linesOf(SupportConfigurationReport::make(Configuration{}, {}, {}));
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(lines[0], "Feature configuration");
  EXPECT_EQ(lines[7], "Hotkey start delay: 0.2 s; minimum hold: 0.2 s");
  EXPECT_EQ(lines[10], "Language: automatic");
  EXPECT_EQ(lines[16], "Meter window: 0.35 s; floor: 0.0005");
  EXPECT_EQ(lines[22], "accessibility: unknown");
  EXPECT_EQ(lines[24], "screenRecording: unknown");
  EXPECT_EQ(lines[27], "No engine status observed in this process.");
}

TEST(SupportConfigurationReport, FreeTextNeverPrinted) {
  using Backend = SpeechToTextConfiguration::Backend;
  Configuration configuration;
  configuration.speechToText.backend = Backend::remoteAPI;
  // The same marker word sits in the endpoint, the key and the error text below, so one search at
  // the end covers the three places.
  configuration.speechToText.api = APIEndpointConfig{"https://secret.example.com/v1", "sk-secret", ""};
  configuration.speechToText.language = "de-CH";
  configuration.speechToText.vad.silenceTimeout = 1;
  configuration.speechToText.appProfiles.resize(3);
  const auto text = SupportConfigurationReport::make(
      configuration, {{Permission::accessibility, true}, {Permission::microphone, false}},
      {{Backend::remoteAPI, ModelStatus::failed("token sk-secret rejected")},
       {Backend::whisperKit, ModelStatus::downloading(0.42)}});
  const auto lines = linesOf(text);
  EXPECT_EQ(lines[5],
            "STT base selected / effective backend: remoteAPI (Remote API) / appleSpeechAnalyzer (PocketSphinx)");
  EXPECT_EQ(lines[10], "Language: explicitly selected");
  // The enabled flag is read from the configuration so that this line does not pin its default,
  // while the integer timeout 1 must print with one decimal.
  EXPECT_EQ(lines[12], "VAD enabled: " + std::string(configuration.speechToText.vad.enabled ? "true" : "false") +
                           "; silence timeout: 1.0 s; maximum dictation: 300.0 s");
  EXPECT_EQ(lines[17], "Application profile count: 3 (names and targets omitted)");
  EXPECT_EQ(lines[22], "accessibility: granted");
  EXPECT_EQ(lines[23], "microphone: not granted");
  // Engine lines do not follow the order written in the call: whisperKit comes first although
  // remoteAPI was listed before it.
  EXPECT_EQ(lines[27], "whisperKit (WhisperKit): downloading");
  EXPECT_EQ(lines[28], "remoteAPI (Remote API): failed (error text omitted)");
  // "42" would reveal the download progress of 0.42, so the downloading line must leave out the
  // percentage.
  for (const char* secret : {"secret", "de-CH", "42"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace kestrova
