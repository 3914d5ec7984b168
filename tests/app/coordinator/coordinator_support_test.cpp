#include "app/coordinator/coordinator_support.h"

#include <locale>

#include <gtest/gtest.h>

#include "kit/diagnostics/support_configuration_report.h"
#include "kit/stt/support_telemetry.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

class FakeMeter : public SystemAudioMeterReading {
 public:
  SystemAudioMeterSnapshot value;
  std::optional<bool> audible;
  SystemAudioMeterSnapshot snapshot() const override { return value; }
  std::optional<bool> isOutputRecentlyAudible(TimePoint) const override { return audible; }
};

class FakeMonitor : public SystemAudioOutputMonitor {
 public:
  std::optional<bool> meteredAsked;
  std::optional<std::string> selected;
  MicStartDelayPolicy::AudioState audioState(std::optional<bool> metered) override {
    meteredAsked = metered;
    MicStartDelayPolicy::AudioState state;
    state.defaultInputIsBluetooth = true;
    state.defaultOutputIsBluetooth = true;
    state.meteredOutputAudioIsActive = metered;
    state.defaultOutputDeviceName = "Headset";
    return state;
  }
  MicStartDelayPolicy::AudioState selectingInput(const std::string& uid,
                                                 const MicStartDelayPolicy::AudioState& state) override {
    selected = uid;
    auto adjusted = state;
    adjusted.defaultInputIsBluetooth = false;
    adjusted.defaultInputDeviceUID = uid;
    return adjusted;
  }
  bool isOutputActive() override { return false; }
  bool isDefaultOutputBluetooth() override { return true; }
};

class RecordingStore : public ConfigurationStoring {
 public:
  std::filesystem::path file;
  std::vector<Configuration> saved;
  bool failSave = false;
  Configuration load() override { return Configuration{}; }
  void save(const Configuration& configuration) override {
    if (failSave) throw std::runtime_error("read-only");
    saved.push_back(configuration);
    kestrova::testing::writeFile(file, "{}");
  }
  void reset() noexcept override {}
};

struct Fixture {
  Configuration configuration;
  std::shared_ptr<FakeMeter> meter;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  std::vector<std::filesystem::path> revealed;
  kestrova::testing::TempDir folder;

  CoordinatorSupport make() {
    store->file = folder / "config.json";
    CoordinatorSupport::Dependencies d;
    d.configuration = [this] { return configuration; };
    d.permissionGrants = [] { return std::map<Permission, bool>{{Permission::accessibility, true}}; };
    d.sttEngineStatuses = [] {
      return std::map<SpeechToTextConfiguration::Backend, ModelStatus>{
          {SpeechToTextConfiguration::Backend::whisperKit, ModelStatus::failed("secret path")}};
    };
    d.meter = meter;
    d.monitor = monitor;
    d.store = store;
    d.configFile = [this] { return store->file; };
    d.revealFile = [this](const std::filesystem::path& p) { revealed.push_back(p); };
    d.clock = clock;
    return CoordinatorSupport(std::move(d));
  }
};

TEST(CoordinatorSupport, ReportJoinsConfigurationMeterLineAndTelemetry) {
  Fixture f;
  f.configuration.speechToText.language = "de-CH";
  const std::string report = f.make().supportReport();
  const std::string expected =
      SupportConfigurationReport::make(
          f.configuration, {{Permission::accessibility, true}},
          {{SpeechToTextConfiguration::Backend::whisperKit, ModelStatus::failed("secret path")}}) +
      "\n\nAudio meter: requested=false, running=false, has samples=false, has error=false\n\n" +
      SupportTelemetry::shared().report();
  EXPECT_EQ(report, expected);
  EXPECT_EQ(report.find("de-CH"), std::string::npos);
  EXPECT_EQ(report.find("secret path"), std::string::npos);
  EXPECT_NE(report.back(), '\n');
}

// A locale whose decimal separator is a comma, for the C++ streams.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(CoordinatorSupport, DecimalsKeepAFullStopInEveryLocale) {
  std::string report;
  {
    testing::ScopedCommaDecimalLocale commaDecimals;
    KESTROVA_SKIP_UNLESS_ACTIVE(commaDecimals);
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    Fixture f;
    f.configuration.speechToText.vad.silenceTimeout = 1.0;
    SupportTelemetry::shared().record(SupportTelemetry::Metric::protection, 12.34);
    report = f.make().supportReport();
    std::locale::global(previous);
  }
  EXPECT_NE(report.find("Meter window: 0.35 s; floor: 0.0005"), std::string::npos) << report;
  EXPECT_NE(report.find("silence timeout: 1.0 s"), std::string::npos);
  EXPECT_NE(report.find("Capture protection setup: n="), std::string::npos);
  EXPECT_EQ(report.find("12,3"), std::string::npos);
}

TEST(CoordinatorSupport, MeterLineReadsTheMetersFlags) {
  SystemAudioMeterSnapshot sampled;
  sampled.wantsRunning = true;
  sampled.running = true;
  sampled.lastSampleAt = TimePoint{};
  SystemAudioMeterSnapshot failed;
  failed.wantsRunning = true;
  failed.lastErrorDescription = "no server";
  const struct {
    SystemAudioMeterSnapshot snapshot;
    const char* line;
  } cases[] = {
      {SystemAudioMeterSnapshot::unavailable(),
       "Audio meter: requested=false, running=false, has samples=false, has error=false"},
      {sampled, "Audio meter: requested=true, running=true, has samples=true, has error=false"},
      {failed, "Audio meter: requested=true, running=false, has samples=false, has error=true"},
  };
  for (const auto& c : cases) EXPECT_EQ(CoordinatorSupport::audioMeterLine(c.snapshot), c.line);

  Fixture f;
  f.meter = std::make_shared<FakeMeter>();
  f.meter->value = sampled;
  EXPECT_NE(f.make().supportReport().find(cases[1].line), std::string::npos);
}

TEST(CoordinatorSupport, DiagnosticsUseTheConfiguredSettingsAndInput) {
  Fixture f;
  f.configuration.speechToText.bluetoothAudioDelay.activityDetection =
      BluetoothAudioDelayConfiguration::ActivityDetection::meteredAudio;
  f.meter = std::make_shared<FakeMeter>();
  f.meter->audible = true;

  f.clock->advance(std::chrono::seconds(3));
  const auto defaults = f.make().bluetoothAudioDelayDiagnostics();
  EXPECT_EQ(f.monitor->meteredAsked, true);
  EXPECT_EQ(f.monitor->selected, std::nullopt);
  EXPECT_EQ(defaults.audioState, f.monitor->audioState(true));
  EXPECT_EQ(defaults.configuration, f.configuration.speechToText.bluetoothAudioDelay);
  EXPECT_TRUE(defaults.protectsNow);
  EXPECT_EQ(defaults.createdAt, f.clock->now()) << "the coordinator's clock dates the snapshot";

  f.configuration.speechToText.inputDeviceUID = "usb-mic";
  const auto chosen = f.make().bluetoothAudioDelayDiagnostics();
  EXPECT_EQ(f.monitor->selected, "usb-mic");
  EXPECT_FALSE(chosen.protectsNow);  // the chosen microphone is not Bluetooth

  Fixture none;  // no meter: the unavailable snapshot and no metered answer
  const auto unmetered = none.make().bluetoothAudioDelayDiagnostics();
  EXPECT_EQ(unmetered.meter, SystemAudioMeterSnapshot::unavailable());
  EXPECT_EQ(none.monitor->meteredAsked, std::nullopt);
}

TEST(CoordinatorSupport, OpeningAMissingConfigFileSavesTheRunningConfiguration) {
  Fixture f;
  f.configuration.moveEnabled = !Configuration{}.moveEnabled;  // differs from the defaults
  auto support = f.make();
  support.openConfigFile();
  ASSERT_EQ(f.store->saved.size(), 1u);
  EXPECT_EQ(f.store->saved[0], f.configuration);
  EXPECT_EQ(f.revealed, std::vector{f.store->file});

  support.openConfigFile();  // the file exists now: left alone
  EXPECT_EQ(f.store->saved.size(), 1u);
  EXPECT_EQ(f.revealed.size(), 2u);

  Fixture readOnly;
  readOnly.store->failSave = true;
  readOnly.make().openConfigFile();  // shown anyway
  EXPECT_EQ(readOnly.revealed.size(), 1u);
}

}  // namespace
}  // namespace kestrova::app
