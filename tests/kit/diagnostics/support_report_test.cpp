#include <gtest/gtest.h>

#include "kit/config/configuration.h"
#include "kit/diagnostics/support_configuration_report.h"
#include "kit/diagnostics/support_telemetry.h"
#include "kit/dictation_settings/dictation_app_profile.h"

namespace kestrova {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

using Metric = SupportTelemetry::Metric;

TEST(SupportTelemetry, EmptyReportHasThirteenLines) {
  const SupportTelemetry telemetry;
  const auto lines = linesOf(telemetry.report());
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "Recent performance (up to 32 samples per metric, this process only)");
  EXPECT_EQ(lines[1], "Capture protection setup: not measured");
  EXPECT_EQ(lines[9], "Capture start failures: 0");
  EXPECT_EQ(lines[12], "Output restoration pending: false");
}

TEST(SupportTelemetry, PercentilesAreSamplesWithoutInterpolation) {
  SupportTelemetry telemetry;
  telemetry.record(Metric::firstBuffer, 12.34);
  for (int v : {20, 3, 17, 1, 9, 12, 5, 14, 7, 19, 2, 11, 16, 4, 18, 6, 13, 8, 15, 10}) {
    telemetry.record(Metric::captureStart, v);
  }
  telemetry.record(Metric::captureStop, 5);
  telemetry.record(Metric::captureStop, 1);
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0}) telemetry.record(Metric::protection, bad);
  telemetry.record(Metric::hotkeyToLive, 0);
  telemetry.increment(SupportTelemetry::Counter::restored);
  telemetry.setRestorationPending(true);
  telemetry.recordInputFormat(0, 1);
  telemetry.recordInputFormat(48000, 0);
  const auto before = telemetry.report();
  EXPECT_EQ(before.find("Last input format"), std::string::npos);
  telemetry.recordInputFormat(44100.9, 2);

  const auto lines = linesOf(telemetry.report());
  EXPECT_EQ(lines[1], "Capture protection setup: not measured");
  EXPECT_EQ(lines[2], "Capture start return: n=20, p50=10.0 ms, p95=19.0 ms, max=20.0 ms");
  EXPECT_EQ(lines[3], "Physical microphone teardown: n=2, p50=1.0 ms, p95=5.0 ms, max=5.0 ms");
  EXPECT_EQ(lines[6], "Capture first audio buffer: n=1, p50=12.3 ms, p95=12.3 ms, max=12.3 ms");
  EXPECT_EQ(lines[7], "Hotkey to live audio notification: n=1, p50=0.0 ms, p95=0.0 ms, max=0.0 ms");
  EXPECT_EQ(lines[11], "Confirmed output restorations: 1");
  EXPECT_EQ(lines[12], "Output restoration pending: true");
  EXPECT_EQ(lines[13], "Last input format: 44100 Hz, 2 channel(s)");
}

TEST(SupportTelemetry, KeepsTheNewest32Samples) {
  SupportTelemetry telemetry;
  telemetry.record(Metric::outputRestore, 1000);
  for (int i = 1; i <= 32; ++i) telemetry.record(Metric::outputRestore, i);
  EXPECT_EQ(linesOf(telemetry.report())[5],
            "Stop to restored output level: n=32, p50=16.0 ms, p95=31.0 ms, max=32.0 ms");
}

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
  configuration.speechToText.api = APIEndpointConfig{"https://secret.example.com/v1", "sk-secret", ""};
  configuration.speechToText.language = "de-CH";
  configuration.speechToText.vad.silenceTimeout = 1;
  configuration.speechToText.appProfiles.resize(3);
  const auto text = SupportConfigurationReport::make(
      configuration, {{Permission::accessibility, true}, {Permission::microphone, false}},
      {{Backend::remoteAPI, ModelStatus::failed("token sk-secret rejected")},
       {Backend::whisperKit, ModelStatus::downloading(0.42)}});
  const auto lines = linesOf(text);
  EXPECT_EQ(lines[5], "STT base selected / effective backend: remoteAPI / appleSpeechAnalyzer");
  EXPECT_EQ(lines[10], "Language: explicitly selected");
  EXPECT_EQ(lines[12], "VAD enabled: " + std::string(configuration.speechToText.vad.enabled ? "true" : "false") +
                           "; silence timeout: 1.0 s; maximum dictation: 300.0 s");
  EXPECT_EQ(lines[17], "Application profile count: 3 (names and targets omitted)");
  EXPECT_EQ(lines[22], "accessibility: granted");
  EXPECT_EQ(lines[23], "microphone: not granted");
  EXPECT_EQ(lines[27], "whisperKit: downloading");
  EXPECT_EQ(lines[28], "remoteAPI: failed (error text omitted)");
  for (const char* secret : {"secret", "de-CH", "42"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace kestrova
