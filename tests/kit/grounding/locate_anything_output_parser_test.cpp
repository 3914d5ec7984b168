/*
 * Checks the way from a model's raw text answer to a point on the desktop. The parser finds tagged
 * spans, reads the numbers in them and pairs labels with boxes. The locator then picks the best
 * detection for a target and maps its middle onto the display. Its tests use a scripted runner in
 * place of a model, and they collect the reported steps and log records to tell the kinds of miss
 * apart.
 */
#include "kit/grounding/locate_anything_output_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "kit/grounding/locate_anything_locator.h"
#include "kit/support/log.h"
#include "scripted_grounding.h"

namespace kestrova {
namespace {

namespace Parser = LocateAnythingOutputParser;
using Detections = std::vector<LocateAnythingDetection>;

TEST(LocateAnythingOutputParser, TagEventsMatchTheShortestSpanOfTheSameName) {
  using Events = std::vector<Parser::TagEvent>;
  const Events events = Parser::tagEvents("x <REF> Save </Ref> y <box>1 2</BOX><ref>a</box> <box>3</box>");
  // The ref opened last is never closed as ref, so only the box after it counts.
  EXPECT_EQ(events, (Events{{"ref", " Save "}, {"box", "1 2"}, {"box", "3"}}));
  // The first opening tag pairs with the first closing tag of its name, so the inner opening tag
  // becomes part of the text and the second closing tag is ignored.
  EXPECT_EQ(Parser::tagEvents("<box><box>5 6</box></box><ref>\nA\n</ref>"),
            (Events{{"box", "<box>5 6"}, {"ref", "\nA\n"}}));
  // An opening tag that is never closed is skipped without hiding the box after it, and an empty
  // box still counts as an event.
  EXPECT_EQ(Parser::tagEvents("<ref>unclosed <box></box>"), (Events{{"box", ""}}));
}

TEST(LocateAnythingOutputParser, NumbersSplitAtAnythingButDigitsAndOneFraction) {
  // Exponents are not understood: "1.5e3" reads as 1.5 and 3. Only the minus directly before a
  // digit counts, and "4.5.6" splits after its first fraction.
  EXPECT_EQ(Parser::numbers("1.5e3, -2 --7 4.5.6 x9"), (std::vector<double>{1.5, 3, -2, -7, 4.5, 6, 9}));
  EXPECT_EQ(Parser::numbers("12. 3"), (std::vector<double>{12, 3}));
  EXPECT_EQ(Parser::numbers("1\u0663 7"), (std::vector<double>{7}));  // a run with an Arabic-Indic digit is dropped
  // Numbers beyond the range of a double become infinite or 0 instead of being dropped, so later
  // numbers keep their position in the box.
  const auto huge = Parser::numbers("-" + std::string(400, '9') + " 0." + std::string(400, '0') + "1");
  ASSERT_EQ(huge.size(), 2u);
  EXPECT_TRUE(std::isinf(huge[0]) && huge[0] < 0);
  EXPECT_EQ(huge[1], 0);
}

TEST(LocateAnythingOutputParser, BoxesTakeThePendingLabel) {
  struct Case {
    const char* text;
    Detections expected;
  };
  // Four numbers are two opposite corners in any order: (100, 200) and (50, 80) give x 50 to 100
  // and y 80 to 200. Two or three numbers make a point of zero size, and a box with fewer is
  // skipped without using up the label. A label serves one box. A newer label replaces it, but a
  // blank one does not. In the last row "1.5e3" counts as two numbers, so the second corner is (3,
  // 0).
  const Case cases[] = {
      {"<ref>Save</ref><box>100 200 50 80</box>", {{"Save", Rect(50, 80, 50, 120)}}},
      {"<ref>A</ref><box>1,2,3,4</box><box>5 6</box>", {{"A", Rect(1, 2, 2, 2)}, {std::nullopt, Rect(5, 6, 0, 0)}}},
      {"<ref>A</ref><box>7</box><box></box><box>8 9 10</box>", {{"A", Rect(8, 9, 0, 0)}}},
      {"<ref>A</ref><ref> \n </ref><box>1 2</box>", {{"A", Rect(1, 2, 0, 0)}}},
      {"<ref>A</ref><ref>B</ref><box>1 2 3 4 5 6</box>", {{"B", Rect(1, 2, 2, 2)}}},
      {"<ref>ok</box><box>1 2</ref>", {}},
      {"no tags at all, 1 2 3 4", {}},
      {"<box>-5 1.5e3 0 0</box>", {{std::nullopt, Rect(-5, 0, 8, 1.5)}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parser::parse(c.text), c.expected) << c.text;
  }
}

TEST(LocateAnythingOutputParser, HostileTextYieldsWhatItCanRead) {
  std::string text(1 << 20, 'x');
  text += "<ref>end</ref><box>1 2 3 4</box>";
  EXPECT_EQ(Parser::parse(text), (Detections{{"end", Rect(1, 2, 2, 2)}}));

  // None of these 40000 opening tags has a closing one, so looking for each must not make the
  // parse fail or invent a box.
  std::string opened;
  for (int i = 0; i < 20000; ++i) opened += "<ref><box>";
  EXPECT_TRUE(Parser::parse(opened).empty());

  // The parser passes the infinite box on. Rejecting it is left to the locator.
  const auto infinite = Parser::parse("<box>" + std::string(400, '9') + " 1 2 3</box>");
  ASSERT_EQ(infinite.size(), 1u);
  EXPECT_FALSE(std::isfinite(infinite[0].center().x));
}

TEST(LocateAnythingLocator, BestDetectionPrefersALabelContainedEitherWay) {
  const LocateAnythingDetection ok{"OK button", Rect()}, cancel{"Cancel", Rect(1, 1, 1, 1)},
      bare{std::nullopt, Rect(2, 2, 2, 2)}, empty{"", Rect(3, 3, 3, 3)};
  EXPECT_EQ(LocateAnythingLocator::bestDetection({ok, cancel}, "cancel"), cancel);
  // Case is ignored and containment works both ways: here the label is part of the target.
  EXPECT_EQ(LocateAnythingLocator::bestDetection({ok, {"cancel", Rect()}}, "the Cancel button"),
            (LocateAnythingDetection{"cancel", Rect()}));
  // When no label matches, the first detection is used, even one without a label.
  EXPECT_EQ(LocateAnythingLocator::bestDetection({bare, empty, ok}, "Save"), bare);
  EXPECT_EQ(LocateAnythingLocator::bestDetection({empty, cancel}, ""), empty);
  EXPECT_EQ(LocateAnythingLocator::bestDetection({}, "x"), std::nullopt);
}

class LocatorTest : public ::testing::Test {
 protected:
  // The log sink is shared by the whole process, so the old one is kept and put back for the tests
  // that follow.
  void SetUp() override { previousSink = setLogSink(logs); }
  void TearDown() override { setLogSink(previousSink); }

  // Makes a new locator per call, while the runner and the steps belong to the fixture. Scripted
  // answers are therefore used up across calls and the steps add up.
  std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation& observation) {
    LocateAnythingLocator locator(runner, [&](const LocateStep& step) { steps.push_back(step); });
    return locator.locate(target, observation, LocateBudget(0, 1, 1));
  }

  static AgentObservation screen() {
    // A 2000 × 1000 pixel image of a 1000 × 500 display at (100, 50).
    return {std::vector<std::uint8_t>{1}, {2000, 1000}, Rect(100, 50, 1000, 500), 2, std::nullopt};
  }

  std::shared_ptr<testing::ScriptedLocateAnythingRunner> runner =
      std::make_shared<testing::ScriptedLocateAnythingRunner>();
  std::shared_ptr<CapturingLogSink> logs = std::make_shared<CapturingLogSink>();
  std::shared_ptr<LogSink> previousSink;
  std::vector<LocateStep> steps;
};

TEST_F(LocatorTest, MapsTheBoxMiddleOverTheWholeImage) {
  runner->answers.push_back({{{"Save", Rect(400, 200, 200, 100)}}, {}});
  AgentObservation observation = screen();
  // A planner's chain leads elsewhere; the box is still read over the whole image.
  observation.chain = CoordinateChain({PixelTransform::scaling(3, "planner")});
  // Box coordinates run from 0 to 1000 over the image, whatever its pixel size. The middle (500,
  // 250) is half across and a quarter down, so the point is 100 + 500 = 600 and 50 + 125 = 175.
  EXPECT_EQ(locate("Save", observation), (LocatedPoint{{600, 175}, 1.0}));
  ASSERT_EQ(runner->requests.size(), 1u);
  EXPECT_EQ(runner->requests[0], LocateAnythingRequest::phraseAll("Save"));
  EXPECT_EQ(steps, (std::vector<LocateStep>{LocateStep::pinpointed({600, 175})}));
}

TEST_F(LocatorTest, EveryMissReportsNotVisibleAtDepthZero) {
  // The four misses are a runner error, no detections, a box just past 1000 and an infinite box.
  // They report the same step, but only the runner error is logged.
  runner->answers.push_back({{}, "connection refused"});
  runner->answers.push_back({{}, {}});
  runner->answers.push_back({{{std::nullopt, Rect(1001, 10, 0, 0)}}, {}});
  runner->answers.push_back({{{std::nullopt, Rect(std::numeric_limits<double>::infinity(), 10, 0, 0)}}, {}});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(locate("x", screen()), std::nullopt) << i;
  EXPECT_EQ(steps, std::vector<LocateStep>(4, LocateStep::notVisible(0)));
  const auto records = logs->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].category, "agent");
  EXPECT_EQ(records[0].level, LogLevel::error);
  EXPECT_EQ(records[0].message, "LocateAnything detect failed: connection refused");
}

TEST_F(LocatorTest, WithoutAnImageTheRunnerIsNotAsked) {
  AgentObservation observation = screen();
  observation.imageData.reset();
  // A missing image ends the call before the runner is used, and unlike the other misses it
  // reports no step.
  EXPECT_EQ(locate("x", observation), std::nullopt);
  EXPECT_TRUE(runner->requests.empty());
  EXPECT_TRUE(steps.empty());

  LocateAnythingLocator locator(runner);
  locator.idleSweep(ModelLifecyclePolicy::default_(), {});
  EXPECT_EQ(runner->unloads, 1);
}

}  // namespace
}  // namespace kestrova
