/*
 * Checks how the dictation configuration is decoded from JSON, repaired by validation and encoded
 * again, and then what is derived from it: start delays, engine identities, the usable engine and
 * whether a model is on disk. Most JSON checks follow one path: parse, `get<Config>()`, sometimes
 * `validated()`, then encode and decode again and compare whole objects with `==`. Decoding
 * tolerates bad members one by one, and `validated()` brings numbers into range, so a test must
 * pick the stage it means to examine. The defaults contain prompts from the preset catalog, so the
 * catalog has to be installed before a configuration is built.
 */
#include "kit/dictation_settings/speech_to_text_configuration.h"

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dictation_test_catalog.h"
#include "kit/support/json_codable.h"
#include "test_support.h"

namespace kestrova {
namespace {

using Config = SpeechToTextConfiguration;
using Backend = Config::Backend;
// JSON text has no notation for infinities or NaN, so these values are assigned to fields directly
// instead of being parsed.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// This initializer runs before any test body of the file, so the catalog path is set before the
// first configuration here asks for a preset. The function-local static in the installer makes
// further calls, also from other test files of the same program, return without setting the path
// again.
const bool kCatalog = testing::installDictationTestCatalog();

// Returns a sorted set, so a comparison doesn't depend on key order and a failure prints the key
// that is missing or extra.
std::set<std::string> keysOf(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

TEST(SpeechToTextConfigurationTest, DefaultsDecodeFromAnEmptyObjectAndEncodeTheirKeys) {
  ASSERT_TRUE(kCatalog);
  const Config& d = Config::default_();
  // With no keys present each member takes its default, so a settings file may leave out any of
  // them.
  EXPECT_EQ(nlohmann::json::object().get<Config>(), d);
  EXPECT_TRUE(d.isValid());
  EXPECT_EQ(d.hotkey.modifiers.rawValue, 0xC0000u);
  EXPECT_FALSE(d.hotkey.key.has_value());
  EXPECT_EQ(d.backend, Backend::appleSpeechAnalyzer);
  EXPECT_EQ(d.injectStrategy, Config::InjectStrategy::pasteAndRestore);
  EXPECT_EQ(d.activationMode, Config::ActivationMode::holdToTalk);
  EXPECT_EQ(d.transcriptProcessing, TranscriptProcessingConfiguration::default_());

  const nlohmann::json encoded = d;
  // The default has 21 keys. `language` and `inputDeviceUID` are not among them because they are
  // unset, and an unset optional is left out instead of being written as null. A new member that
  // is encoded by default must be added to this set.
  EXPECT_EQ(keysOf(encoded),
            (std::set<std::string>{"enabled", "hotkey", "useDoubleTapOnly", "doubleTapLockEnabled", "minimumKeyTime",
                                   "hotkeyStartDelay", "bluetoothAudioDelay", "backend", "hyperMode",
                                   "injectStrategy", "transcriptRecoveryWindow", "audioRecoveryWindow", "api", "vad",
                                   "activationMode", "commands", "transcriptProcessing", "livePartialTranscription",
                                   "appProfiles", "transforms", "prewarmInstalledModels"}));
  EXPECT_EQ(encoded["hotkey"], nlohmann::json::parse(R"({"modifiers":["control","option"]})"));
  EXPECT_EQ(encoded.get<Config>(), d);
}

TEST(SpeechToTextConfigurationTest, EveryOddValueOfTheFixture) {
  const auto json = nlohmann::json::parse(testing::readFile(KESTROVA_TEST_DATA_DIR "/speech_to_text_odd_values.json"));
  const Config decoded = json.get<Config>();
  // Decoding keeps what it read; only validation clamps and trims.
  EXPECT_EQ(decoded.minimumKeyTime, -1);
  EXPECT_EQ(decoded.inputDeviceUID, std::optional<std::string>("  alsa_input.usb-mic \n"));
  // Both profiles survive decoding, while validation further down leaves one. The assertion stops
  // the test before the indexing below could run past the end.
  ASSERT_EQ(decoded.appProfiles.size(), 2u);
  EXPECT_TRUE(decoded.appProfiles[1].enabled);

  // `decoded` is const and `validated()` returns the repaired configuration as a new value, so
  // what was read and what was repaired can be checked side by side.
  const Config v = decoded.validated();
  EXPECT_TRUE(v.enabled);
  EXPECT_EQ(nlohmann::json(v.hotkey), nlohmann::json::parse(R"({"key":{"rawValue":49},"modifiers":["control","right option"]})"));
  EXPECT_TRUE(v.useDoubleTapOnly);
  EXPECT_FALSE(v.doubleTapLockEnabled);
  EXPECT_EQ(v.minimumKeyTime, 0);
  // Compared with the named limit; ValidationRanges shows that infinity ends at the same bound,
  // 3600.
  EXPECT_EQ(v.hotkeyStartDelay, Config::maximumHotkeyTime);
  EXPECT_EQ(v.bluetoothAudioDelay,
            (BluetoothAudioDelayConfiguration{BluetoothAudioDelayConfiguration::RouteMatch::anyBluetoothInputAndOutput,
                                              BluetoothAudioDelayConfiguration::ActivityDetection::meteredAudio, 0.05,
                                              0.5}));
  EXPECT_EQ(v.backend, Backend::appleSpeechAnalyzer);
  EXPECT_FALSE(v.hyperMode);
  // An empty language is a value of its own and differs from an unset one, so validation must not
  // turn it into `nullopt`. A blank `inputDeviceUID` is treated the other way and becomes unset.
  EXPECT_EQ(v.language, std::optional<std::string>(""));
  EXPECT_EQ(v.injectStrategy, Config::InjectStrategy::pasteAndRestore);
  EXPECT_EQ(v.transcriptRecoveryWindow, 300);
  EXPECT_EQ(v.audioRecoveryWindow, 0);
  // The endpoint lacked "apiKey": the key is empty, the address and model are kept.
  EXPECT_EQ(v.api, (APIEndpointConfig{"https://example.invalid/v1", "", "whisper-1"}));
  // `minSpeech` may not exceed `maxDuration`, so when the latter settles at 2 the former is held
  // to 2 as well.
  EXPECT_EQ(v.vad.maxDuration, 2);
  EXPECT_EQ(v.vad.minSpeech, 2);
  EXPECT_EQ(v.vad.speechSensitivity, 8);
  EXPECT_EQ(v.vad.silenceSensitivity, 1.1);
  EXPECT_EQ(v.activationMode, Config::ActivationMode::tapToToggle);
  EXPECT_FALSE(v.commands.enabled);
  EXPECT_TRUE(v.transcriptProcessing.enabled);
  EXPECT_EQ(v.transcriptProcessing.maxTokens, 64);
  EXPECT_EQ(v.transcriptProcessing.timeout, 180);
  EXPECT_EQ(v.transcriptProcessing.systemPrompt, "edited");
  // An edited prompt can stand without a selected preset; losing the selection doesn't reset the
  // text.
  EXPECT_EQ(v.transcriptProcessing.selectedPresetID, std::nullopt);
  EXPECT_TRUE(v.livePartialTranscription);
  ASSERT_EQ(v.appProfiles.size(), 1u);
  EXPECT_EQ(v.appProfiles[0].name, "Mail");
  // The blanks around the match text are kept, unlike those around `inputDeviceUID`, which are
  // removed below.
  EXPECT_EQ(v.appProfiles[0].match.bundleIdentifier, std::optional<std::string>(" Thunderbird "));
  EXPECT_EQ(v.appProfiles[0].overrides.backend, std::nullopt);
  EXPECT_EQ(v.appProfiles[0].overrides.hyperMode, std::optional<bool>(true));
  EXPECT_EQ(v.inputDeviceUID, std::optional<std::string>("alsa_input.usb-mic"));
  ASSERT_EQ(v.transforms.replacements.size(), 1u);
  EXPECT_EQ(v.transforms.replacements[0].trigger, "brb");
  EXPECT_EQ(v.transforms.style, TranscriptTransformConfiguration::Style::preserve);
  EXPECT_FALSE(v.prewarmInstalledModels);
  EXPECT_TRUE(v.isValid());

  const nlohmann::json encoded = v;
  EXPECT_EQ(encoded.size(), 23u);  // language "" and the device are written; the unknown key is gone
  EXPECT_EQ(encoded.get<Config>(), v);
  // The first round trip stays within json values. This one goes through text, so it also requires
  // that the printed numbers read back as exactly the same doubles.
  EXPECT_EQ(nlohmann::json::parse(dumpChecked(encoded)).get<Config>(), v);
}

// A value of the wrong kind costs only itself: beside it, a flag, the engine and the
// endpoint (a user's address and key) are kept.
TEST(SpeechToTextConfigurationTest, OneBadKeyAtATime) {
  // Each row must hold exactly one top-level key, because the loop takes the first key as the name
  // of the damaged member. The damage must also decode to that member's default: a replacement
  // without its `replacement` text is dropped, for example, which leaves the default empty list.
  const char* bad[] = {
      R"({"enabled":"yes"})",
      R"({"hyperMode":"no"})",
      R"({"language":5})",
      R"({"inputDeviceUID":false})",
      R"({"transforms":{"replacements":[{"trigger":"a"}]}})",
      R"({"transforms":[]})",
      R"({"minimumKeyTime":"0.2"})",
      R"({"prewarmInstalledModels":0})",
      R"({"hotkey":{"modifiers":["hyper"]}})",
      R"({"backend":"whisper"})",
      R"({"injectStrategy":"PasteAndRestore"})",
      R"({"activationMode":3})",
      R"({"vad":{"maxDuration":"10"}})",
      R"({"bluetoothAudioDelay":{"meteredRMSFloor":"x"}})",
      R"({"commands":[]})",
      R"({"transcriptProcessing":{"enabled":"yes"}})",
      R"({"appProfiles":[3]})",
      R"({"appProfiles":{"name":"ok"}})",
  };
  const APIEndpointConfig endpoint{"http://localhost:9000/v1", "sk-kept", "whisper-1"};
  for (const char* text : bad) {
    auto json = nlohmann::json::parse(text);
    // Read before anything is added. json objects iterate in sorted key order, so once `api` is
    // inserted the first key of the `enabled` row would be `api`.
    const std::string key = json.begin().key();
    // Good values beside the bad one, unless the bad one is theirs.
    if (key != "enabled") json["enabled"] = true;
    // The good values differ from the defaults, which are `enabled` false, `hyperMode` true and
    // `appleSpeechAnalyzer`. A decoder that gave up on the whole object would therefore be
    // noticed.
    if (key != "hyperMode") json["hyperMode"] = false;
    if (key != "backend") json["backend"] = "remoteAPI";
    json["api"] = endpoint;
    Config expected = Config::default_();
    // For the `enabled` row this gives false, the default; for the other rows it gives true, the
    // value added above. The next line works the same way with the opposite default.
    expected.enabled = key != "enabled";
    expected.hyperMode = key == "hyperMode";
    if (key != "backend") expected.backend = Backend::remoteAPI;
    expected.api = endpoint;
    EXPECT_EQ(json.get<Config>(), expected) << text;
  }

  // Inside the lists, an entry that does not decode is left out alone.
  const auto partial = nlohmann::json::parse(R"({
    "appProfiles": [{"name": "Mail"}, 3, {"name": "Editor"}],
    "transforms": {"replacements": [{"trigger": "brb", "replacement": "be right back"}, {"trigger": 7},
                                    {"trigger": "afk", "replacement": "away"}],
                   "spokenPunctuation": "yes", "style": "sentence"}
  })").get<Config>();
  // The entry `3` is gone, so "Editor" moves from index 1 of the remaining gap to directly after
  // "Mail", and list order is kept.
  ASSERT_EQ(partial.appProfiles.size(), 2u);
  EXPECT_EQ(partial.appProfiles[1].name, "Editor");
  ASSERT_EQ(partial.transforms.replacements.size(), 2u);
  EXPECT_EQ(partial.transforms.replacements[1].trigger, "afk");
  // The bad flag falls back to false without affecting `style` or the replacements in the same
  // object.
  EXPECT_FALSE(partial.transforms.spokenPunctuation);
  EXPECT_EQ(partial.transforms.style, TranscriptTransformConfiguration::Style::sentence);

  // Tolerance ends at the outermost value: an array offers no members to fall back on one at a
  // time, so decoding throws.
  EXPECT_ANY_THROW(nlohmann::json::array().get<Config>());
}

TEST(SpeechToTextConfigurationTest, ValidationRanges) {
  // One input is written to four fields. `minimumKeyTime` is the expected result for both hotkey
  // times and `recoveryWindow` the one for both recovery windows.
  struct Case {
    double in;
    double minimumKeyTime;
    double recoveryWindow;
  };
  // Hotkey times are limited to 0 through 3600 and recovery windows to 0 through 300, so 1000
  // passes the first range and becomes 300 in the second. NaN ends at the lower bound, since it
  // can't be ordered against either limit.
  const Case cases[] = {{-1, 0, 0}, {10, 10, 10}, {1000, 1000, 300}, {kNaN, 0, 0}, {kInf, 3600, 300}, {-kInf, 0, 0}};
  for (const auto& c : cases) {
    Config config;
    config.minimumKeyTime = c.in;
    config.hotkeyStartDelay = c.in;
    config.transcriptRecoveryWindow = c.in;
    config.audioRecoveryWindow = c.in;
    const Config v = config.validated();
    EXPECT_EQ(v.minimumKeyTime, c.minimumKeyTime) << c.in;
    EXPECT_EQ(v.hotkeyStartDelay, c.minimumKeyTime) << c.in;
    EXPECT_EQ(v.transcriptRecoveryWindow, c.recoveryWindow) << c.in;
    EXPECT_EQ(v.audioRecoveryWindow, c.recoveryWindow) << c.in;
    // After validation no non-finite number is left, so `dumpChecked` has nothing to reject even
    // for the NaN and infinity rows.
    EXPECT_NO_THROW(dumpChecked(nlohmann::json(v))) << c.in;
  }
  // An unvalidated infinity never turns into a silent null.
  Config infinite;
  infinite.hotkeyStartDelay = kInf;
  // The braces matter. With parentheses the statement inside the macro would declare a new json
  // variable called `infinite`, convert nothing and throw nothing.
  EXPECT_THROW(nlohmann::json{infinite}, NonFiniteNumberError);

  Config profiles;
  DictationAppProfile mail;
  mail.name = " Mail ";
  DictationAppProfile blank;
  blank.name = " \n ";
  profiles.appProfiles = {mail, blank};
  profiles.inputDeviceUID = "   ";
  profiles.language = "";
  const Config v = profiles.validated();
  ASSERT_EQ(v.appProfiles.size(), 1u);
  // Blanks are considered when deciding whether a name is empty, but they are not removed from a
  // name that is kept.
  EXPECT_EQ(v.appProfiles[0].name, " Mail ");
  EXPECT_EQ(v.inputDeviceUID, std::nullopt);
  EXPECT_EQ(v.language, std::optional<std::string>(""));
}

TEST(SpeechToTextConfigurationTest, StartDelays) {
  struct Case {
    double hotkeyStartDelay;
    double multiplier;
    bool requireStillHeld;
    double expected;
  };
  // If the key must still be held, the result is the delay times the multiplier, where a
  // multiplier below 1 or NaN counts as 1: 0.2 with 0.5 stays 0.2, and 0.2 with 3 gives 0.6.
  // Without that requirement a multiplier of 1 or NaN gives no delay at all. A negative or NaN
  // delay counts as 0, and 0 with an infinite multiplier must give 0, although plain
  // multiplication would give NaN.
  const Case cases[] = {
      {0.2, 1, false, 0},   {0.2, 3, false, 0.6}, {0.2, 0.5, true, 0.2}, {0.2, 1, true, 0.2},
      {0.2, 3, true, 0.6},  {-1, 3, true, 0},     {kNaN, 3, true, 0},    {0.2, kNaN, true, 0.2},
      {0.2, kNaN, false, 0}, {0, kInf, true, 0},   {0, kInf, false, 0},
  };
  for (const auto& c : cases) {
    Config config;
    config.hotkeyStartDelay = c.hotkeyStartDelay;
    // In doubles 0.2 * 3 is not exactly the literal 0.6, so the comparison allows a few units of
    // rounding.
    EXPECT_DOUBLE_EQ(config.effectiveStartDelay(c.multiplier, c.requireStillHeld), c.expected)
        << c.hotkeyStartDelay << " x" << c.multiplier << " held " << c.requireStillHeld;
  }
  Config config;
  // An untouched configuration gives the same results as the held rows above for 0.2 with
  // multipliers 3 and 0.5.
  EXPECT_DOUBLE_EQ(config.effectiveHotkeyStartDelay(Config::activeOutputHotkeyStartDelayMultiplier), 0.6);
  EXPECT_DOUBLE_EQ(config.effectiveHotkeyStartDelay(0.5), 0.2);
}

TEST(SpeechToTextConfigurationTest, EngineIdentities) {
  struct Row {
    Backend backend;
    const char* raw;
    const char* name;
    const char* id;
    BackendCategory category;
    std::optional<std::string_view> diskKey;
  };
  // Both API engines share the id "stt.api", so an id alone can't tell them apart. An unset disk
  // key marks an engine that has no model folder to look for.
  const Row rows[] = {
      {Backend::appleSpeechAnalyzer, "appleSpeechAnalyzer", "PocketSphinx", "stt.appleSpeechAnalyzer",
       BackendCategory::system, std::nullopt},
      {Backend::whisperKit, "whisperKit", "WhisperKit", "stt.whisperKit", BackendCategory::coreML, "whisper"},
      {Backend::fluidAudio, "fluidAudio", "Parakeet", "stt.fluidAudio", BackendCategory::coreML, "parakeet"},
      {Backend::nemotron, "nemotron", "Nemotron", "stt.nemotron", BackendCategory::coreML, "nemotron"},
      {Backend::localAPI, "localAPI", "Local API", "stt.api", BackendCategory::localAPI, std::nullopt},
      {Backend::remoteAPI, "remoteAPI", "Remote API", "stt.api", BackendCategory::remoteAPI, std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(rawValue(r.backend), r.raw);
    EXPECT_EQ(fromRawValue<Backend>(r.raw), r.backend);
    EXPECT_EQ(displayName(r.backend), r.name);
    EXPECT_EQ(modelID(r.backend), r.id);
    EXPECT_EQ(backendCategory(r.backend), r.category);
    EXPECT_EQ(sttDiskKey(r.backend), r.diskKey);
  }
  struct IdCase {
    const char* id;
    std::optional<Backend> backend;
  };
  // The text after "stt." is matched against the raw engine names, including case. That makes
  // "stt.localAPI" resolve while the shared "stt.api" does not, so `modelID` and `backendFrom` are
  // not inverses for the API engines.
  const IdCase ids[] = {{"stt.whisperKit", Backend::whisperKit}, {"stt.localAPI", Backend::localAPI},
                        {"stt.api", std::nullopt},               {"whisperKit", std::nullopt},
                        {"stt.unknown", std::nullopt},           {"stt.WhisperKit", std::nullopt},
                        {"stt.", std::nullopt}};
  for (const auto& c : ids) EXPECT_EQ(Config::backendFrom(c.id), c.backend) << c.id;

  // The system engine takes part even when the predicate rejects everything. The API engines stay
  // out even when it accepts everything. The result is a vector, so its order is checked too.
  EXPECT_EQ(Config::racedEngines([](Backend) { return false; }), std::vector<Backend>{Backend::appleSpeechAnalyzer});
  EXPECT_EQ(Config::racedEngines([](Backend) { return true; }),
            (std::vector<Backend>{Backend::appleSpeechAnalyzer, Backend::whisperKit, Backend::fluidAudio,
                                  Backend::nemotron}));
  EXPECT_EQ(Config::downloadedInProcess([](Backend b) { return b == Backend::nemotron; }),
            (std::set<Backend>{Backend::appleSpeechAnalyzer, Backend::nemotron}));

  Config remote;
  remote.backend = Backend::remoteAPI;
  // The address is present but the model name is empty, which is too little to use the endpoint,
  // so the system engine stands in. The key stays empty throughout, so a missing key doesn't cause
  // the fallback.
  remote.api = {"https://api.example.invalid/v1", "", ""};
  EXPECT_EQ(remote.effectiveBackend(), Backend::appleSpeechAnalyzer);
  remote.api.model = "whisper-1";
  EXPECT_EQ(remote.effectiveBackend(), Backend::remoteAPI);
  // An empty endpoint matters only to an engine that uses it; `whisperKit` is returned unchanged.
  remote.backend = Backend::whisperKit;
  remote.api = APIEndpointConfig::empty();
  EXPECT_EQ(remote.effectiveBackend(), Backend::whisperKit);
}

TEST(SpeechToTextConfigurationTest, ModelDownloadedThresholds) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  // `resize_file` needs an existing file, hence the folder creation and the empty write first.
  // Model sizes can then be set without writing hundreds of megabytes.
  auto sized = [](const fs::path& path, std::uintmax_t size) {
    fs::create_directories(path.parent_path());
    testing::writeFile(path, "");
    fs::resize_file(path, size);  // sparse
  };
  const fs::path missing = dir / "no-models-here";
  // With no folder at all, engines without a disk key still count as downloaded and those with one
  // do not.
  for (Backend b : Config::allBackends) {
    EXPECT_EQ(isModelDownloaded(b, missing), !sttDiskKey(b).has_value()) << rawValue(b);
  }
  // File sizes within the model folder are added up: 324,999,999 bytes are one short, and the
  // extra byte in `b.bin` brings the total to the required 325,000,000.
  sized(dir / "hub" / "models--x--parakeet" / "a.bin", 324'999'999);
  EXPECT_FALSE(isModelDownloaded(Backend::fluidAudio, dir.path()));
  sized(dir / "hub" / "models--x--parakeet" / "b.bin", 1);
  EXPECT_TRUE(isModelDownloaded(Backend::fluidAudio, dir.path()));
  // An empty `.incomplete` file leaves the total at 325,000,000 and still turns the answer to
  // false, so an unfinished download outweighs the size. It is found in a nested folder too.
  sized(dir / "hub" / "models--x--parakeet" / "blobs" / "c.incomplete", 0);
  EXPECT_FALSE(isModelDownloaded(Backend::fluidAudio, dir.path()));

  // The amount needed depends on the engine: 75,000,000 bytes suffice here. The unfinished
  // parakeet download under the same root has no influence.
  sized(dir / "whisper" / "w.bin", 75'000'000);
  EXPECT_TRUE(isModelDownloaded(Backend::whisperKit, dir.path()));
  sized(dir / "Nemotron" / "n.bin", 299'999'999);
  EXPECT_FALSE(isModelDownloaded(Backend::nemotron, dir.path()));
}

}  // namespace
}  // namespace kestrova
