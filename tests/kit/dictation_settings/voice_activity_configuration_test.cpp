/*
 * Checks the voice detection settings and the Bluetooth delay settings on the same path: decode
 * JSON, validate, then encode and decode once more without loss. Wrong types and unknown names are
 * replaced by defaults during decoding, while numbers outside their range are corrected by
 * `validated()`. Some limits depend on another field, so validation has to settle that field
 * first. The last test covers the texts and raw names of the choices.
 */
#include "kit/dictation_settings/voice_activity_configuration.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using ActivityDetection = BluetoothAudioDelayConfiguration::ActivityDetection;
using RouteMatch = BluetoothAudioDelayConfiguration::RouteMatch;

TEST(VADConfigTest, DecodeValidateEncode) {
  struct Case {
    const char* json;
    VADConfig expected;  // after validation
  };
  // Starts from the defaults and applies the edit, so each expected value also states that the
  // fields it doesn't name keep their defaults.
  const auto with = [](auto edit) {
    VADConfig c;
    edit(c);
    return c;
  };
  // `minSpeech` is capped by the validated `maxDuration`: 1 and 5 become 2 and 2.
  // `silenceSensitivity` has to stay 0.2 below `speechSensitivity`, so 1.5 and 1.6 give 1.5 and
  // 1.5 - 0.2, and it has a floor of 1.1. The subtraction is written out because the comparison is
  // exact.
  const Case cases[] = {
      {"{}", VADConfig{}},
      {R"({"enabled":null,"maxDuration":null})", VADConfig{}},
      {R"({"maxDuration":1,"minSpeech":5})", with([](VADConfig& c) { c.maxDuration = 2; c.minSpeech = 2; })},
      {R"({"speechSensitivity":1.5,"silenceSensitivity":1.6})",
       with([](VADConfig& c) { c.speechSensitivity = 1.5; c.silenceSensitivity = 1.5 - 0.2; })},
      {R"({"speechSensitivity":20,"silenceSensitivity":0})",
       with([](VADConfig& c) { c.speechSensitivity = 8; c.silenceSensitivity = 1.1; })},
      {R"({"dictationMaxDuration":10,"onsetRMS":1,"silenceTimeout":99,"enabled":false})",
       with([](VADConfig& c) { c.dictationMaxDuration = 30; c.onsetRMS = 0.3; c.silenceTimeout = 4; c.enabled = false; })},
      {R"({"minSpeech":-3,"onsetRMS":0})", with([](VADConfig& c) { c.minSpeech = 0; c.onsetRMS = 0.001; })},
  };
  for (const auto& c : cases) {
    const VADConfig decoded = nlohmann::json::parse(c.json).get<VADConfig>();
    const VADConfig valid = decoded.validated();
    EXPECT_EQ(valid, c.expected) << c.json;
    // Validated values must satisfy `isValid()` themselves, so the two have to agree on the
    // limits.
    EXPECT_TRUE(valid.isValid()) << c.json;
    EXPECT_EQ(nlohmann::json(valid).get<VADConfig>(), valid) << c.json;
  }
  EXPECT_EQ(nlohmann::json(VADConfig{}).size(), 8u);
}

TEST(VADConfigTest, NonFiniteNumbersValidateToFiniteOnesAndNeverEncode) {
  VADConfig odd;
  odd.silenceTimeout = kNaN;
  odd.maxDuration = kInf;
  odd.dictationMaxDuration = -kInf;
  odd.onsetRMS = kNaN;
  odd.minSpeech = kInf;
  odd.speechSensitivity = kNaN;
  odd.silenceSensitivity = kInf;
  EXPECT_THROW(nlohmann::json{odd}, NonFiniteNumberError);
  // NaN and negative infinity end at the lower limit, positive infinity at the upper one. The
  // dependent fields use the corrected partner: infinite `minSpeech` stops at the 30 of
  // `maxDuration`, and infinite `silenceSensitivity` at 1.5 - 0.2, after the NaN
  // `speechSensitivity` has become 1.5.
  const VADConfig valid = odd.validated();
  EXPECT_EQ(valid.silenceTimeout, 0.2);
  EXPECT_EQ(valid.maxDuration, 30);
  EXPECT_EQ(valid.dictationMaxDuration, 30);
  EXPECT_EQ(valid.onsetRMS, 0.001);
  EXPECT_EQ(valid.minSpeech, 30);
  EXPECT_EQ(valid.speechSensitivity, 1.5);
  EXPECT_EQ(valid.silenceSensitivity, 1.5 - 0.2);
  EXPECT_NO_THROW(nlohmann::json{valid});
}

// A value of the wrong type takes its default alone; the tuned values beside it stay.
TEST(VADConfigTest, AWrongTypeCostsOnlyItsOwnValue) {
  // The last two rows show that numbers and booleans don't stand in for each other: 1 is not read
  // as true, nor true as a number.
  for (const char* bad : {R"({"maxDuration":"10"})", R"({"enabled":1})", R"({"onsetRMS":true})"}) {
    auto json = nlohmann::json::parse(bad);
    VADConfig expected = VADConfig::default_();
    // Skipped for the row that damages `enabled`, since assigning it here would overwrite the bad
    // value under test.
    if (!json.contains("enabled")) {
      json["enabled"] = false;
      expected.enabled = false;
    }
    json["silenceTimeout"] = 2.5;
    expected.silenceTimeout = 2.5;
    EXPECT_EQ(json.get<VADConfig>(), expected) << bad;
  }
  EXPECT_THROW(nlohmann::json::parse("[]").get<VADConfig>(), JSONDecodingError);
}

TEST(BluetoothAudioDelayConfigurationTest, DecodeValidateEncode) {
  struct Case {
    const char* json;
    BluetoothAudioDelayConfiguration expected;  // after validation
  };
  // An unknown name, a wrong case and a number all lead to the default choice. The window is
  // limited to 0.05 through 2, so 0 and 5 become those ends, and the floor to 0.000001 through
  // 0.5. Values not given keep the defaults 0.35 and 0.0005.
  const Case cases[] = {
      {"{}", {}},
      {R"({"routeMatch":"sameDevice","activityDetection":"meteredAudio","meteredActiveWindow":0})",
       {RouteMatch::anyBluetoothInputAndOutput, ActivityDetection::meteredAudio, 0.05, 0.0005}},
      {R"({"routeMatch":"sameDeviceRequired","activityDetection":7,"meteredActiveWindow":5,"meteredRMSFloor":0})",
       {RouteMatch::sameDeviceRequired, ActivityDetection::processStream, 2, 0.000001}},
      {R"({"routeMatch":"SameDeviceRequired","activityDetection":"disabled","meteredRMSFloor":9})",
       {RouteMatch::anyBluetoothInputAndOutput, ActivityDetection::disabled, 0.35, 0.5}},
  };
  for (const auto& c : cases) {
    const auto valid = nlohmann::json::parse(c.json).get<BluetoothAudioDelayConfiguration>().validated();
    EXPECT_EQ(valid, c.expected) << c.json;
    const nlohmann::json encoded = valid;
    EXPECT_EQ(encoded.size(), 4u);
    EXPECT_EQ(encoded.get<BluetoothAudioDelayConfiguration>(), valid) << c.json;
  }
  // The defaults must lie within their own limits, otherwise validating an untouched value would
  // change it.
  EXPECT_EQ(BluetoothAudioDelayConfiguration{}.validated(), BluetoothAudioDelayConfiguration::default_());
  BluetoothAudioDelayConfiguration nan;
  nan.meteredActiveWindow = kNaN;
  nan.meteredRMSFloor = kNaN;
  EXPECT_EQ(nan.validated().meteredActiveWindow, 0.05);
  EXPECT_EQ(nan.validated().meteredRMSFloor, 0.000001);
  const auto loud = nlohmann::json::parse(R"({"meteredRMSFloor":"loud","meteredActiveWindow":1})")
                        .get<BluetoothAudioDelayConfiguration>();
  // No validation is involved here: the unreadable floor has already taken its default during
  // decoding, and the window beside it is kept.
  EXPECT_EQ(loud.meteredRMSFloor, BluetoothAudioDelayConfiguration::default_().meteredRMSFloor);
  EXPECT_EQ(loud.meteredActiveWindow, 1);
}

TEST(BluetoothAudioDelayConfigurationTest, ChoicesAndTheirTexts) {
  const std::pair<ActivityDetection, const char*> detections[] = {
      {ActivityDetection::processStream, "Process stream"},
      {ActivityDetection::meteredAudio, "Metered audio"},
      {ActivityDetection::meteredAudioWithProcessFallback, "Meter + fallback"},
      {ActivityDetection::disabled, "Off"}};
  for (const auto& [value, name] : detections) {
    EXPECT_EQ(displayName(value), name);
    // The raw name is what gets stored, so it has to lead back to the same choice, independently
    // of the displayed text.
    EXPECT_EQ(fromRawValue<ActivityDetection>(rawValue(value)), value);
    EXPECT_FALSE(helpText(value).empty());
    // The fallback variant counts as using the meter too, because it measures first and has the
    // process check in addition.
    EXPECT_EQ(usesMeter(value), value == ActivityDetection::meteredAudio ||
                                    value == ActivityDetection::meteredAudioWithProcessFallback);
  }
  EXPECT_EQ(displayName(RouteMatch::sameDeviceWhenIdentifiable), "Same device if known");
  EXPECT_EQ(rawValue(RouteMatch::sameDeviceWhenIdentifiable), "sameDeviceWhenIdentifiable");
  // Raw names are matched with their case, and a name that doesn't match gives no value, leaving
  // the choice of a default to the caller.
  EXPECT_EQ(fromRawValue<RouteMatch>("anybluetoothinputandoutput"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
