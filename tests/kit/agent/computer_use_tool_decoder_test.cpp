/*
 * Checks how a model's tool call becomes an action: its JSON arguments are read leniently, the
 * call's name picks the action, and coordinates are mapped from captured pixels to desktop points.
 * Reading turns optional fields of the wrong type into absent ones. What an absent field means is
 * settled per action, either a default or a PlanningError. Chord parsing and the text form of
 * errors are also tested on their own, because the refusal messages depend on them. The tables
 * pair an input with its expected value, using decodeCall for success and failure for refusals.
 */
#include "kit/agent/computer_use_tool_decoder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/agent/key_chord_parser.h"
#include "kit/agent/planning_error.h"

namespace kestrova {
namespace {

using A = AgentAction;
using nlohmann::json;

// A 1000 × 500 point display at (100, 50), captured at scale 2: model pixel (512, 300)
// is the desktop point (356, 200).
CoordinateMapping mapping() {
  // x is 512 / 2000 × 1000 + 100 = 356 and y is 300 / 1000 × 500 + 50 = 200. The display does not
  // start at (0, 0), so a mapping that forgets the origin fails the tests.
  AgentObservation observation;
  observation.pixelSize = {2000, 1000};
  observation.displayBounds = Rect(100, 50, 1000, 500);
  observation.scaleFactor = 2;
  return {ModelCoordinateSpace::imagePixels(), observation};
}

AgentAction decodeCall(const std::string& name, const std::string& arguments) {
  return ComputerUseToolDecoder::decode(WireToolCall{name, arguments}, mapping());
}

// Gives back the error so that it can be compared by value. If the call decodes after all, it
// records a failure and returns an error that no row expects, and the table goes on to its next
// row.
PlanningError failure(const std::string& name, const std::string& arguments) {
  try {
    decodeCall(name, arguments);
  } catch (const PlanningError& error) {
    return error;
  }
  ADD_FAILURE() << name << " " << arguments << " decoded";
  return PlanningError::modelUnavailable();
}

TEST(ComputerUseToolDecoder, DecodesToolCalls) {
  // Coordinates may also come as text, from which the first two numbers are taken: "x=512 y=300
  // z=30" gives this same point.
  const Point p{356, 200};
  // Numbers out of range are limited, not refused. Scroll amounts stay within 1 to 50, with 3 if
  // absent or too large for the integer type. Waits stay within 0 to 5000 ms, with 500 if absent
  // or given as text. 1.2345 s is 1234.5 ms and rounds to 1235. 1e300 has to be limited before it
  // becomes an integer, which could not hold it.
  const struct {
    std::string name;
    // The far corner, pixel (2000, 1000), still counts as inside and maps to (1100, 550); pixel
    // 2001 is refused in the next test.
    std::string arguments;
    // A key action keeps its modifiers and the last key, so a+b presses b. Holding keeps the key
    // alone: shift+a holds a, for 100 ms if no duration is given.
    AgentAction expected;
  } cases[] = {
      {"left_click", R"({"coordinate":[512,300]})", {A::Click{p, MouseButton::left}}},
      {"left_click", R"({"coordinate":"[512, 300]"})", {A::Click{p, MouseButton::left}}},
      {"right_click", R"({"coordinate":"512,300"})", {A::Click{p, MouseButton::right}}},
      {"middle_click", R"({"coordinate":"x=512 y=300 z=30"})", {A::Click{p, MouseButton::middle}}},
      {"double_click", R"({"coordinate":[512.0,300]})", {A::DoubleClick{p, MouseButton::left}}},
      {"triple_click", R"({"coordinate":[512,300],"text":7})", {A::TripleClick{p, MouseButton::left}}},
      {"mouse_move", R"({"coordinate":[0,0]})", {A::MoveMouse{{100, 50}}}},
      {"left_click_drag", R"({"start_coordinate":[0,0],"coordinate":[2000,1000]})",
       {A::Drag{{100, 50}, {1100, 550}, MouseButton::left}}},
      {"scroll", R"({"coordinate":[512,300],"scroll_direction":"down"})", {A::Scroll{p, ScrollDirection::down, 3}}},
      {"scroll", R"({"coordinate":[512,300],"scroll_direction":"up","scroll_amount":0})",
       {A::Scroll{p, ScrollDirection::up, 1}}},
      {"scroll", R"({"coordinate":[512,300],"scroll_direction":"left","scroll_amount":500})",
       {A::Scroll{p, ScrollDirection::left, 50}}},
      {"scroll", R"({"coordinate":[512,300],"scroll_direction":"right","scroll_amount":"7"})",
       {A::Scroll{p, ScrollDirection::right, 7}}},
      {"scroll", R"({"coordinate":[512,300],"scroll_direction":"down","scroll_amount":99999999999999999999})",
       {A::Scroll{p, ScrollDirection::down, 3}}},
      {"type", R"({"text":"ls","press_enter":true})", {A::TypeText{"ls", true}}},
      {"type", R"({"text":"","press_enter":"yes"})", {A::TypeText{"", false}}},
      {"key", R"({"text":"CMD + Shift + Z"})", {A::KeyChord{{Modifier::command, Modifier::shift}, KeyCode(6)}}},
      {"key", R"({"text":"a+b"})", {A::KeyChord{{}, KeyCode(11)}}},
      {"key", R"({"text":"Return"})", {A::KeyChord{{}, KeyCode(36)}}},
      {"hold_key", R"({"text":"shift+a"})", {A::HoldKey{KeyCode(0), 100}}},
      {"hold_key", R"({"text":"esc","duration":0.25})", {A::HoldKey{KeyCode(53), 250}}},
      {"wait", R"({})", {A::Wait{500}}},
      {"wait", R"({"duration":1.2345})", {A::Wait{1235}}},
      {"wait", R"({"duration":0.0005})", {A::Wait{1}}},
      {"wait", R"({"duration":-2})", {A::Wait{0}}},
      {"wait", R"({"duration":60})", {A::Wait{5000}}},
      {"wait", R"({"duration":1e300})", {A::Wait{5000}}},
      {"wait", R"({"duration":-1e300})", {A::Wait{0}}},
      {"wait", R"({"duration":"2"})", {A::Wait{500}}},
      {"screenshot", R"({})", {A::Wait{0}}},
      {"done", R"({})", {A::Done{"complete"}}},
      {"done", R"({"text":"opened the file"})", {A::Done{"opened the file"}}},
      {"window_snap", R"({"zone":"top-left"})", {A::SnapWindow{SnapZone::topLeft}}},
      {"window_maximize", R"({})", {A::MaximizeWindow{}}},
      {"new_tab", R"({})", {A::Hotkey{StandardHotkey::newTab}}},
      {"select_all", R"({})", {A::Hotkey{StandardHotkey::selectAll}}},
      // The call's name wins over an "action" in the arguments; arguments that are not
      // an object, or not JSON, read as an empty object.
      {"window_minimize", R"({"action":"left_click","coordinate":[1,1]})", {A::MinimizeWindow{}}},
      {"window_minimize", "not json {", {A::MinimizeWindow{}}},
      {"done", R"(["text","ignored"])", {A::Done{"complete"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeCall(c.name, c.arguments), c.expected) << c.name << " " << c.arguments;
}

TEST(ComputerUseToolDecoder, RefusesWhatCannotBecomeAnAction) {
  const auto malformed = PlanningError::malformedToolOutput;
  // An array must hold exactly two numbers, although text with three is cut to the first two.
  // Names and directions are case-sensitive, so Left_Click and Down are refused. The scroll row
  // without arguments expects the direction message, so the direction is checked before the
  // coordinate.
  const struct {
    std::string name;
    std::string arguments;
    PlanningError expected;
  } cases[] = {
      {"left_click", R"({"coordinate":[512,300,1]})", malformed("missing/invalid coordinate")},
      {"left_click", R"({"coordinate":"512"})", malformed("missing/invalid coordinate")},
      {"left_click", "not json", malformed("missing/invalid coordinate")},
      {"left_click_drag", R"({"coordinate":[1,1]})", malformed("missing/invalid start_coordinate")},
      {"left_click", R"({"coordinate":[2001,300]})", PlanningError::coordinatesOutOfBounds()},
      {"mouse_move", R"({"coordinate":[-1,0]})", PlanningError::coordinatesOutOfBounds()},
      {"scroll", R"({})", malformed("scroll requires a valid scroll_direction")},
      {"scroll", R"({"coordinate":[1,1],"scroll_direction":"Down"})",
       malformed("scroll requires a valid scroll_direction")},
      {"type", R"({"text":5})", malformed("type requires text")},
      {"key", R"({})", malformed("key requires text")},
      {"hold_key", R"({})", malformed("hold_key requires text")},
      {"key", R"({"text":"ctrl+opt"})", malformed("unsupported key in chord: ctrl+opt")},
      {"key", R"({"text":"++"})", malformed("empty key chord")},
      {"key", R"({"text":"cmd+f5"})", malformed("unsupported key in chord: cmd+f5")},
      {"window_snap", R"({"zone":"middle"})", malformed("window_snap requires a valid zone")},
      {"window_snap", R"({})", malformed("window_snap requires a valid zone")},
      {"Left_Click", R"({"coordinate":[1,1]})", malformed("unsupported action: Left_Click")},
      {"newTab", R"({})", malformed("unsupported action: newTab")},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.name, c.arguments), c.expected) << c.name << " " << c.arguments;
}

TEST(ComputerToolInput, DecodesLeniently) {
  // The array keeps all three numbers, since the count is checked later by the decoder, while the
  // text is cut to two. The null, the number as direction, the text as duration and the array as
  // zone become absent and do not fail the parse.
  const auto input = json::parse(R"({"action":"scroll","coordinate":[1,2,3],"start_coordinate":"7, -8.5, 9",
    "text":null,"scroll_direction":4,"scroll_amount":"+7","duration":"1","zone":["left"],"press_enter":false})")
                         .get<ComputerToolInput>();
  EXPECT_EQ(input, (ComputerToolInput{"scroll", std::vector<double>{1, 2, 3}, std::vector<double>{7, -8.5}, std::nullopt,
                                      std::nullopt, 7, std::nullopt, std::nullopt, false}));

  // 3.0 is a whole number and accepted, 3.5 is not. Text must be a plain integer with an optional
  // sign, so "4.0" and " 4" are dropped. 9223372036854775808 is one above the 64-bit maximum and
  // becomes absent instead of wrapping.
  const struct {
    json amount;
    std::optional<std::int64_t> expected;
  } amounts[] = {{3.0, 3}, {3.5, std::nullopt}, {"-4", -4}, {"4.0", std::nullopt}, {" 4", std::nullopt},
                 {"9223372036854775808", std::nullopt}, {true, std::nullopt}};
  for (const auto& c : amounts) {
    EXPECT_EQ((json{{"action", "x"}, {"scroll_amount", c.amount}}.get<ComputerToolInput>().scrollAmount), c.expected)
        << c.amount;
  }
  // A malformed number in the text is passed over whole. "10-20 30" leaves only 30, too few for a
  // pair, while "1. 2 3.5" leaves 2 and 3.5. An empty array stays present but empty, which is not
  // the same as absent.
  const struct {
    json coordinate;
    std::optional<std::vector<double>> expected;
  } coordinates[] = {{"10-20 30", std::nullopt}, {"1. 2 3.5", std::vector<double>{2, 3.5}}, {"--1 -2", std::nullopt},
                     {json::array({1, "2"}), std::nullopt}, {json::array(), std::vector<double>{}}};
  for (const auto& c : coordinates) {
    EXPECT_EQ((json{{"action", "x"}, {"coordinate", c.coordinate}}.get<ComputerToolInput>().coordinate), c.expected)
        << c.coordinate;
  }
  // The action is the one required field, and these inputs lack it, give it as a number or are no
  // object at all. Tool calls get by without it because their name supplies the action.
  for (const char* text : {R"({"coordinate":[1,2]})", R"({"action":3})", R"(["action"])"}) {
    EXPECT_ANY_THROW(json::parse(text).get<ComputerToolInput>()) << text;
  }
}

TEST(KeyChordParser, ParsesModifierWordsAndTheLastKey) {
  using P = KeyChordParser::Parsed;
  // Modifiers keep the order in which they are written, duplicates included, so super, meta and
  // win give command three times. Parts are trimmed and matched without regard to case, and empty
  // parts are skipped, as in "+enter+".
  const struct {
    std::string chord;
    P expected;
  } cases[] = {
      {"cmd+s", {{Modifier::command}, KeyCode(1)}},
      {"\tSuper + meta+Win+ 0", {{Modifier::command, Modifier::command, Modifier::command}, KeyCode(29)}},
      {"control+ALT+opt+option+shift+tab", {{Modifier::control, Modifier::option, Modifier::option, Modifier::option,
                                             Modifier::shift},
                                            KeyCode(48)}},
      {"ctrl+backspace", {{Modifier::control}, KeyCode(51)}},
      {"UP", {{}, KeyCode(126)}},
      {"+enter+", {{}, KeyCode(36)}},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyChordParser::parse(c.chord), c.expected) << c.chord;
  // The last part has to be a known key, so a lone modifier, an unknown name or two letters in one
  // part fails. The message repeats the chord as given, spaces included.
  for (const std::string chord : {"", " ", "cmd", "a+fn", "home", "cmd+,", "shift+ab", "a b"}) {
    // Turns the exception into text so that one comparison covers both outcomes; a chord that
    // parses by mistake shows up as "parsed".
    EXPECT_EQ(([&] {
                try {
                  KeyChordParser::parse(chord);
                } catch (const PlanningError& error) {
                  return std::string(error.what());
                }
                return std::string("parsed");
              }()),
              "malformedToolOutput(\"unsupported key in chord: " + chord + "\")");
  }
  EXPECT_EQ(KeyChordParser::keyCode("esc"), KeyCode(53));
  // The lookup itself expects lower case. "CMD + Shift + Z" still decodes because parse() ignores
  // case.
  EXPECT_EQ(KeyChordParser::keyCode("Z"), std::nullopt);
  EXPECT_EQ(KeyChordParser::namedKeys().size(), 12u);
  // 26 letters and 10 digits.
  EXPECT_EQ(KeyChordParser::letterDigitKeys().size(), 36u);
}

TEST(PlanningError, TextFormQuotesTheText) {
  EXPECT_STREQ(PlanningError::malformedToolOutput("missing/invalid coordinate").what(),
               "malformedToolOutput(\"missing/invalid coordinate\")");
  EXPECT_STREQ(PlanningError::refused("say \"no\"\\\n\t\x01").what(), "refused(\"say \\\"no\\\"\\\\\\n\\t\\u{1}\")");
  EXPECT_STREQ(PlanningError::coordinatesOutOfBounds().what(), "coordinatesOutOfBounds");
  EXPECT_STREQ(PlanningError::modelUnavailable().what(), "modelUnavailable");
  // The kind is part of the comparison, so the same text under another kind is not equal. The
  // refusal table relies on this.
  EXPECT_NE(PlanningError::refused("a"), PlanningError::malformedToolOutput("a"));
}

}  // namespace
}  // namespace kestrova
