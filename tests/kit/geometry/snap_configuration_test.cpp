/*
 * Checks how SnapConfiguration is read from JSON, brought into range and written back. Decoding
 * forgives missing, null and mistyped values by using defaults, but keeps numbers that are out of
 * range; those are corrected only by validated(). Encoding writes zones in a fixed order, so equal
 * configurations give the same text.
 */
#include "kit/geometry/snap_configuration.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

using nlohmann::json;

SnapConfiguration decode(const char* text) { return json::parse(text).get<SnapConfiguration>(); }

TEST(SnapConfiguration, DecodesTolerantlyWhereAllowed) {
  const std::set<ZoneKind> defaults = {ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize};
  // Zone names match in any letter case, and unknown names are dropped one by one, which may leave
  // the set empty. A list holding a non-string is rejected whole and gives the defaults. The side
  // fraction is stricter: "Third" is not "third" and falls back to half.
  const struct {
    const char* text;
    std::set<ZoneKind> zones;
    SideFraction fraction;
  } cases[] = {
      {R"({})", defaults, SideFraction::half},
      {R"({"zones":["Quarters","HALVES","bogus"]})", {ZoneKind::quarters, ZoneKind::halves}, SideFraction::half},
      {R"({"zones":"halves"})", defaults, SideFraction::half},
      {R"({"zones":["halves",3]})", defaults, SideFraction::half},
      {R"({"zones":null,"sideFraction":null})", defaults, SideFraction::half},
      {R"({"zones":[]})", {}, SideFraction::half},
      {R"({"zones":["nope"]})", {}, SideFraction::half},
      {R"({"zones":["center","center"],"sideFraction":"third"})", {ZoneKind::center}, SideFraction::third},
      {R"({"sideFraction":"fifth"})", defaults, SideFraction::half},
      {R"({"sideFraction":"Third"})", defaults, SideFraction::half},
      {R"({"sideFraction":2})", defaults, SideFraction::half},
  };
  for (const auto& c : cases) {
    const SnapConfiguration value = decode(c.text);
    EXPECT_EQ(value.zones, c.zones) << c.text;
    EXPECT_EQ(value.sideFraction, c.fraction) << c.text;
  }
  EXPECT_EQ(decode("{}"), SnapConfiguration::default_());
  EXPECT_EQ(decode(R"({"enabled":null,"gap":null})"), SnapConfiguration::default_());
}

// A value of the wrong type takes its default alone; the gap set beside it stays.
TEST(SnapConfiguration, AWrongTypeCostsOnlyItsOwnValue) {
  for (const char* text : {R"({"enabled":1})", R"({"enabled":"true"})", R"({"triggerThickness":"60"})",
                           R"({"triggerThickness":true})", R"({"gap":[1]})"}) {
    auto j = json::parse(text);
    // Adds a good gap next to the bad value, except in the row where gap itself is the bad value
    // and must fall back to its default.
    if (!j.contains("gap")) j["gap"] = 12;
    SnapConfiguration expected = SnapConfiguration::default_();
    if (!json::parse(text).contains("gap")) expected.gap = 12;
    EXPECT_EQ(j.get<SnapConfiguration>(), expected) << text;
  }
  // Tolerance ends at the top level: a document that is not an object throws.
  EXPECT_THROW(decode("[]"), JSONDecodingError);
}

TEST(SnapConfiguration, DecodingKeepsOutOfRangeNumbersAndValidationClamps) {
  // Both numbers lie above their limits, so validation lowers 1000 to 400 and 250 to 200.
  const SnapConfiguration wide = decode(R"({"triggerThickness":1000,"gap":250})");
  EXPECT_EQ(wide.triggerThickness, 1000);
  EXPECT_FALSE(wide.isValid());
  EXPECT_EQ(wide.validated().triggerThickness, 400);
  EXPECT_EQ(wide.validated().gap, 200);
  EXPECT_TRUE(wide.validated().isValid());

  SnapConfiguration low;
  low.triggerThickness = -5;
  // NaN fails every ordered comparison, so a plain range check could let it through; validation
  // turns it into 0.
  low.gap = std::nan("");
  low.zones = {};
  const SnapConfiguration fixed = low.validated();
  EXPECT_EQ(fixed.triggerThickness, 0);
  EXPECT_EQ(fixed.gap, 0);
  EXPECT_TRUE(fixed.zones.empty());
}

TEST(SnapConfiguration, EncodesEveryKeyWithZonesInFixedOrder) {
  const SnapConfiguration value = decode(R"({"zones":["Quarters","HALVES","bogus"],"sideFraction":"quarter","gap":4})");
  EXPECT_EQ(dumpChecked(json(value)),
            R"({"enabled":true,"gap":4.0,"sideFraction":"quarter","triggerThickness":60.0,"zones":["halves","quarters"]})");
  SnapConfiguration everything;
  // Listed out of order on purpose: the output order must not follow the order of insertion.
  everything.zones = {ZoneKind::center, ZoneKind::maximize, ZoneKind::halves, ZoneKind::quarters};
  EXPECT_EQ(json(everything)["zones"], json::parse(R"(["halves","quarters","maximize","center"])"));
  // An empty set has to be written as an empty array, because a missing or null key would be read
  // back as the default zones.
  everything.zones.clear();
  EXPECT_EQ(json(everything)["zones"], json::array());
  EXPECT_EQ(json(everything).get<SnapConfiguration>(), everything);
  // JSON has no infinity, and the library's own dump would write null, which reads back as the
  // default gap; dumpChecked throws instead.
  everything.gap = std::numeric_limits<double>::infinity();
  EXPECT_THROW(dumpChecked(json(everything)), NonFiniteNumberError);
}

}  // namespace
}  // namespace kestrova
