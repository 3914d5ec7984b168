/*
 * Checks how a diagnostic report is assembled from a configuration, the granted permissions, a
 * feature list and what lies in a models directory. The tests that gather a report pass a
 * temporary directory, so model sizes come from files the test creates and not from the machine.
 * The lists in the report are compared by index, which makes their order part of what is checked.
 * The plaintext check on endpoints is tested separately, without gathering a report.
 */
#include "kit/diagnostics/diagnostic_report.h"

#include <fstream>

#include <gtest/gtest.h>

#include "kit/config/configuration.h"
#include "test_support.h"

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;

// The permission list does not depend on the features asked for: it has three entries in a fixed
// order even when no feature is given and nothing is granted.
TEST(DiagnosticReport, NoFeaturesStillListsPermissions) {
  testing::TempDir models;
  const auto report = DiagnosticReport::gather(Configuration{}, {}, {}, "1.0", models.path(), 0);
  EXPECT_TRUE(report.features.empty());
  EXPECT_TRUE(report.models.empty());
  EXPECT_TRUE(report.endpoints.empty());
  // The size is asserted first because the indexing below would otherwise read past the end of a
  // shorter list.
  ASSERT_EQ(report.permissions.size(), 3u);
  EXPECT_EQ(report.permissions[0].permission, Permission::accessibility);
  EXPECT_EQ(report.permissions[2].permission, Permission::screenRecording);
  EXPECT_EQ(report.modelsDirectory, models.path().string());
}

// The features are passed in a different order from the one expected back, so the report must
// impose its own. With accessibility alone granted, speechToText lists the microphone as missing
// while windowManager can run.
TEST(DiagnosticReport, FeatureLinesOrderedWithMissingPermissions) {
  testing::TempDir models;
  Configuration config;
  // Turning this off leaves windowManager enabled and runnable in the expectations below, whereas
  // windowSearch follows its own switch.
  config.userWantsEnabled = false;
  config.windowSearch.enabled = false;
  const auto report = DiagnosticReport::gather(
      config, {Permission::accessibility},
      {FeatureID::windowManager, FeatureID::windowSearch, FeatureID::agent, FeatureID::speechToText}, "1.0",
      models.path(), 0);
  ASSERT_EQ(report.features.size(), 4u);
  EXPECT_EQ(report.features[0].id, FeatureID::agent);
  EXPECT_EQ(report.features[1].id, FeatureID::speechToText);
  EXPECT_EQ(report.features[1].missingPermissions, std::vector<Permission>{Permission::microphone});
  EXPECT_EQ(report.features[2].id, FeatureID::windowManager);
  EXPECT_TRUE(report.features[2].enabled);
  EXPECT_TRUE(report.features[2].isRunnable());
  EXPECT_FALSE(report.features[3].enabled);
}

// Plain http counts unless the host is the local machine, by name or as the IPv6 loopback. A
// private network address still counts. Scheme and host compare without regard to case, and https
// or an absent endpoint gives false.
TEST(DiagnosticReport, KeyOverPlaintext) {
  const struct {
    std::optional<std::string> endpoint;
    bool expected;
  } cases[] = {{"http://localhost:1234/v1", false}, {"HTTP://LOCALHOST/v1", false}, {"http://[::1]:8/v1", false},
               {"http://192.168.1.20:8080/v1", true}, {"https://192.168.1.20/v1", false},
               {"HTTP://example.com", true},          {std::nullopt, false}};
  for (const auto& c : cases) EXPECT_EQ(DiagnosticReport::keyOverPlaintext(c.endpoint), c.expected);
}

TEST(DiagnosticReport, PartialDownloadsAndUnusableEngine) {
  testing::TempDir models;
  Configuration config;
  // No API endpoint is configured, so this choice is not usable and the effective backend falls
  // back to appleSpeechAnalyzer.
  config.speechToText.backend = Backend::remoteAPI;
  std::filesystem::create_directories(models / "whisper");
  { std::ofstream(models / "whisper" / "model.bin"); }
  // resize_file sets the length without the test writing any content. This length is one byte
  // below the gate, yet both numbers print as 71.5 MB, since 75,000,000 / 1,048,576 is about
  // 71.53.
  std::filesystem::resize_file(models / "whisper" / "model.bin", 74'999'999);  // half of 150 MB is 75,000,000
  std::filesystem::create_directories(models / "parakeet");
  { std::ofstream(models / "parakeet" / "model.bin"); }
  std::filesystem::resize_file(models / "parakeet" / "model.bin", 650'000'000);
  { std::ofstream(models / "parakeet" / "x.incomplete"); }

  const auto report = DiagnosticReport::gather(config, {}, {FeatureID::speechToText}, "1.0", models.path(), 0);
  EXPECT_EQ(report.selectedSttBackend, Backend::remoteAPI);
  EXPECT_EQ(report.effectiveSttBackend, Backend::appleSpeechAnalyzer);
  const auto whisper = std::find_if(report.models.begin(), report.models.end(),
                                    [](const auto& m) { return m.id == "stt.whisperKit"; });
  ASSERT_NE(whisper, report.models.end());
  EXPECT_EQ(whisper->status, ModelStatus::notDownloaded());
  ASSERT_EQ(report.inconsistencies.size(), 3u);
  EXPECT_EQ(report.inconsistencies[0],
            "partial download: WhisperKit has 71.5 MB on disk but fails the completeness gate (expected \u2265 71.5 MB) "
            "\u2014 it will re-download on next use");
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(report.inconsistencies[1].rfind("partial download: Parakeet has 619.9 MB", 0), 0u);
  EXPECT_EQ(report.inconsistencies[2],
            "STT: selected remoteAPI is not usable (API endpoint not configured) \u2192 actually transcribes with "
            "appleSpeechAnalyzer");

  // One more byte reaches the gate exactly, which shows that the limit itself counts as complete.
  std::filesystem::resize_file(models / "whisper" / "model.bin", 75'000'000);
  const auto ready = DiagnosticReport::gather(config, {}, {FeatureID::speechToText}, "1.0", models.path(), 0);
  EXPECT_EQ(std::find_if(ready.models.begin(), ready.models.end(), [](const auto& m) { return m.id == "stt.whisperKit"; })
                ->status,
            ModelStatus::ready());
}

}  // namespace
}  // namespace kestrova
