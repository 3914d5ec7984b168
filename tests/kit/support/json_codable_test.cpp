/*
 * Tests the JSON value type and the helpers around it: parsing text into typed values, encoding
 * them back, refusing non-finite numbers and reading numbers out of raw nlohmann values. Parsing
 * reports failure as nullopt, while encoding and the checked dumps throw.
 */
#include "kit/support/json_codable.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

using nlohmann::json;
using C = JSONCodable;

TEST(JSONCodable, ParsesInDecodeOrder) {
  // Whole numbers that fit 64 signed bits become integers however they are written, so 1.0 and 1e2
  // give 1 and 100. One past the maximum, 9223372036854775808, falls through to double.
  const std::vector<std::pair<std::string, C>> cases{
      {"true", C::bool_(true)},
      {"1", C::int_(1)},
      {"1.0", C::int_(1)},
      {"-0.0", C::int_(0)},
      {"1e2", C::int_(100)},
      {"1.5", C::double_(1.5)},
      {"9223372036854775807", C::int_(9223372036854775807)},
      {"-9223372036854775808", C::int_(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", C::double_(9223372036854775808.0)},
      {"18446744073709551616", C::double_(18446744073709551616.0)},
      {"\"word\"", C::string("word")},
      {"[]", C::array({})},
      {R"({"k":false})", C::object({{"k", C::bool_(false)}})},
      {"null", C::null()},
      {R"([3,"a",null])", C::array({C::int_(3), C::string("a"), C::null()})},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(C::parse(text), expected);
  }
}

TEST(JSONCodable, AnyFailureGivesNoValue) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  for (const std::string text : {"", "{", "[1,]", "tru", "\"\xff\"", "1e400", "-1e400", "NaN", "{\"a\" 1}",
                                 "1 2", deep.c_str()}) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_EQ(C::parse(text), std::nullopt);
  }
  // Pins the nesting limit from the other side: 500 levels still parse, 600 do not.
  EXPECT_NE(C::parse(std::string(500, '[') + std::string(500, ']')), std::nullopt);
}

TEST(JSONCodable, EncodingRoundTrips) {
  const C value = C::object({{"flag", C::bool_(true)},
                             {"count", C::int_(-42)},
                             {"ratio", C::double_(0.25)},
                             {"name", C::string("caf\u00e9")},
                             {"list", C::array({C::null(), C::array({}), C::object({})})}});
  EXPECT_EQ(C::parse(json(value).dump()), value);
  // Kept out of the round trip above, because the text 2.0 would parse back as the integer 2.
  EXPECT_EQ(json(C::double_(2.0)).dump(), "2.0");
}

TEST(JSONCodable, NonFiniteNumbersFailEncoding) {
  EXPECT_THROW(json(C::double_(std::numeric_limits<double>::infinity())), NonFiniteNumberError);
  EXPECT_THROW(json(C::array({C::double_(std::nan(""))})), NonFiniteNumberError);
  EXPECT_THROW(json(std::nan("")).get<C>(), JSONDecodingError);
}

TEST(CheckedEncoding, ThrowsWithThePathOfTheFirstNonFiniteNumber) {
  json value = {{"a", {{"b", json::array({1.0, 2.0, -std::numeric_limits<double>::infinity()})}}}, {"z", 1}};
  try {
    dumpChecked(value, 2);
    FAIL();
  } catch (const NonFiniteNumberError& error) {
    // The path names keys and array positions from the root: key a, key b, then index 2, where the
    // infinity sits.
    EXPECT_EQ(error.path(), "/a/b/2");
  }
  EXPECT_THROW(ensureFinite(json{{"x/y", std::nan("")}}), NonFiniteNumberError);
  // A lone 0xff byte is not valid UTF-8, so the dump fails although no number is involved.
  EXPECT_THROW(dumpChecked(json("\xff")), Error);
  // nlohmann's default object sorts its keys, which puts a before b whatever the insertion order.
  EXPECT_EQ(dumpChecked(json{{"b", 1}, {"a", 0.5}}), R"({"a":0.5,"b":1})");
  EXPECT_THROW(encodeChecked(std::vector<double>{1.0, std::nan("")}), NonFiniteNumberError);
  EXPECT_EQ(encodeChecked(std::vector<double>{1.5}), json::array({1.5}));
}

TEST(NumericReads, IntegersAndNumbers) {
  struct Case {
    json value;
    std::optional<std::int64_t> integer;
    std::optional<double> number;
  };
  // Only whole values inside the signed 64-bit range read as integers. The minimum,
  // -9223372036854775808.0, is exact and fits; its positive counterpart is one too large.
  const std::vector<Case> cases{
      {json(3), 3, 3.0},
      {json(3.0), 3, 3.0},
      {json(3.5), std::nullopt, 3.5},
      {json(true), std::nullopt, std::nullopt},
      {json("3"), std::nullopt, std::nullopt},
      {json(std::nan("")), std::nullopt, std::nan("")},
      {json(1e19), std::nullopt, 1e19},
      {json(9223372036854775808.0), std::nullopt, 9223372036854775808.0},
      {json(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0},
      {json(std::uint64_t{18446744073709551615u}), std::nullopt, 18446744073709551615.0},
  };
  for (const auto& c : cases) {
    // nlohmann dumps NaN as null, so that case is traced under this name.
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(jsonInteger(c.value), c.integer);
    const auto number = jsonNumber(c.value);
    ASSERT_EQ(number.has_value(), c.number.has_value());
    if (number) {
      // NaN never equals itself, so two NaNs have to be accepted separately.
      EXPECT_TRUE(*number == *c.number || (std::isnan(*number) && std::isnan(*c.number)));
    }
  }
}

}  // namespace
}  // namespace kestrova
