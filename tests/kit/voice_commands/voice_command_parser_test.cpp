/*
 * Runs transcripts through the parser and compares the optional command it returns with one built
 * by the VoiceCommand factories, where std::nullopt stands for speech that is no command. A table
 * covers the default configuration, and later tests change single settings to show what each one
 * decides. Another test pins the preview texts and the hash of the command values themselves. The
 * last feeds in very long and random input, where for most rounds the only demand is that parsing
 * returns normally.
 */
#include "kit/voice_commands/voice_command_parser.h"

#include <string>

#include <gtest/gtest.h>

#include "kit/support/text.h"

namespace kestrova {
namespace {

using VoiceCommandParser::parse;
using Kind = ScreenInventoryActionKind;

// States both the number and the action, so an expected value cannot leave either of them open.
VoiceCommand item(int number, Kind action) { return VoiceCommand::screenInventory({number, action}); }

struct ParseCase {
  std::string transcript;
  std::optional<VoiceCommand> expected;
};

// Near pairs of rows show what decides. "snap to the top right" gives topRight but "snap to the
// top" gives topHalf, so the longer zone name has to win. "open the third" double-clicks item 3,
// while "open Safari" yields nothing because no item number follows. A prefix counts only at the
// start, hence nothing for "please hey kestrova maximize".
TEST(VoiceCommandParser, DefaultConfiguration) {
  const ParseCase cases[] = {
      {"Hey Kestrova, search for Safari.", VoiceCommand::searchWindows("Safari")},
      {"search for Safari", std::nullopt},
      {"please hey kestrova maximize", std::nullopt},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"... !? \"()\"", std::nullopt},
      {"hey kestrova", std::nullopt},
      {"Command.", std::nullopt},
      {"command search windows for mail", VoiceCommand::searchWindows("mail")},
      {"command maximize window please", VoiceCommand::maximizeWindow()},
      {"kestrova minimize the window", VoiceCommand::minimizeWindow()},
      {"kes trova show numbered items now", VoiceCommand::showScreenInventory()},
      {"command snap to the left half", VoiceCommand::snapWindow(SnapZone::leftHalf)},
      {"command snap to the top right", VoiceCommand::snapWindow(SnapZone::topRight)},
      {"command snap to the top", VoiceCommand::snapWindow(SnapZone::topHalf)},
      {"command snap window to lower left corner", VoiceCommand::snapWindow(SnapZone::bottomLeft)},
      {"command put window full screen", VoiceCommand::snapWindow(SnapZone::maximize)},
      {"command snap middle", VoiceCommand::snapWindow(SnapZone::center)},
      {"command snap to top-left", VoiceCommand::snapWindow(SnapZone::topLeft)},
      {"command snap to bottom_right.", VoiceCommand::snapWindow(SnapZone::bottomRight)},
      {"command snap to banana", std::nullopt},
      {"command snap", std::nullopt},
      {"command double click item 3", item(3, Kind::doubleClick)},
      {"command open the third", item(3, Kind::doubleClick)},
      {"command open Safari", std::nullopt},
      {"command right click on number 12.", item(12, Kind::rightClick)},
      {"command click 4th", item(4, Kind::click)},
      {"command click on the Save button", std::nullopt},
      {"command hover over box seven", item(7, Kind::move)},
      {"command search", std::nullopt},
      {"command find the window named Mail", VoiceCommand::searchWindows("window named Mail")},
      {"command ask agent to Open Mail, then reply.", VoiceCommand::agentRequest("Open Mail, then reply")},
      {"command search for \"Mail\"", VoiceCommand::searchWindows("Mail\"")},
      {"command switch to Terminal!", VoiceCommand::raiseWindow("Terminal")},
      {"command raise", std::nullopt},
      {"command do the dishes", VoiceCommand::agentRequest("dishes")},
      {"COMMAND SEARCH FOR Café Crème", VoiceCommand::searchWindows("Café Crème")},
      {"command sëarch for x", VoiceCommand::searchWindows("x")},  // diacritics are ignored when matching
      {"command\u00a0search\u3000for  日本語 😀 ", VoiceCommand::searchWindows("日本語 😀")},
      {"command \xff\xfe search", std::nullopt},
  };
  // A failed EXPECT_EQ does not stop the loop, so the transcript is streamed to tell which row
  // broke.
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.transcript, VoiceCommandConfiguration::default_()), c.expected) << c.transcript;
  }
}

TEST(VoiceCommandParser, WithoutRequiredPrefixOrDisabled) {
  VoiceCommandConfiguration open;
  // The prefix becomes optional, not forbidden: it is still stripped when spoken, as the second
  // check shows.
  open.requirePrefix = false;
  EXPECT_EQ(parse("search for Safari", open), VoiceCommand::searchWindows("Safari"));
  EXPECT_EQ(parse("hey kestrova maximize", open), VoiceCommand::maximizeWindow());
  EXPECT_EQ(parse("just some dictated words", open), std::nullopt);

  VoiceCommandConfiguration off;
  off.enabled = false;
  EXPECT_EQ(parse("command maximize", off), std::nullopt);

  VoiceCommandConfiguration noPrefixes;
  // With the prefix still required and none configured, no transcript can qualify, whether or not
  // it starts with a usual prefix.
  noPrefixes.prefixes = {};
  EXPECT_EQ(parse("command maximize", noPrefixes), std::nullopt);
  EXPECT_EQ(parse("maximize", noPrefixes), std::nullopt);
}

TEST(VoiceCommandParser, ValidatesTheConfigurationFirst) {
  VoiceCommandConfiguration custom;
  // Blank entries must drop out, since an empty prefix would match the start of every transcript.
  // The double space inside "the  window" must also match a single spoken one. After prefix and
  // search phrase, "the window window Mail" is left, and the query is just "Mail", so the repeated
  // "window" goes as well.
  custom.prefixes = {"  Computer please  ", "", "   "};
  custom.leadingFillers = {"the  window", " "};
  custom.searchPhrases = {" Look Up "};
  EXPECT_EQ(parse("computer please look up the window window Mail", custom), VoiceCommand::searchWindows("Mail"));
}

TEST(VoiceCommand, PreviewDescriptionsAndHashing) {
  EXPECT_EQ(VoiceCommand::searchWindows("Mail").previewDescription(), "search windows: Mail");
  EXPECT_EQ(VoiceCommand::agentRequest("x").previewDescription(), "agent request: x");
  EXPECT_EQ(VoiceCommand::raiseWindow("y").previewDescription(), "raise window: y");
  EXPECT_EQ(VoiceCommand::snapWindow(SnapZone::topLeft).previewDescription(),
            "snap frontmost window: top-left quarter");
  EXPECT_EQ(VoiceCommand::maximizeWindow().previewDescription(), "maximize frontmost window");
  EXPECT_EQ(VoiceCommand::minimizeWindow().previewDescription(), "minimize frontmost window");
  EXPECT_EQ(VoiceCommand::showScreenInventory().previewDescription(), "show screen inventory");
  EXPECT_EQ(item(3, Kind::rightClick).previewDescription(), "screen item: right-click item 3");
  // Two commands built separately but equal must hash alike, or an unordered container could not
  // find one by the other.
  EXPECT_EQ(std::hash<VoiceCommand>{}(VoiceCommand::searchWindows("a")),
            std::hash<VoiceCommand>{}(VoiceCommand::searchWindows("a")));
}

TEST(VoiceCommandParser, LongAndOddTranscriptsNeverFail) {
  std::string words;
  // The last index, 19999, is 7 times 2857, so the text ends in an emoji and a blank. Ending in
  // "word, " it would close with a comma, which the parser may strip from a query but
  // trimWhitespace would leave.
  for (int i = 0; i < 20000; ++i) words += i % 7 == 0 ? "Ünïcödé😀 " : "word, ";
  EXPECT_EQ(parse("command search for " + words, VoiceCommandConfiguration::default_()),
            VoiceCommand::searchWindows(std::string(trimWhitespace(words))));
  EXPECT_EQ(parse(words, VoiceCommandConfiguration::default_()), std::nullopt);
  EXPECT_EQ(parse(std::string(100000, '.'), VoiceCommandConfiguration::default_()), std::nullopt);
  // A number of 5000 digits fits no integer type, so it must give no command instead of a wrapped
  // item number.
  EXPECT_EQ(parse("command open item " + std::string(5000, '9'), VoiceCommandConfiguration::default_()), std::nullopt);

  // Arbitrary bytes after a prefix, including invalid UTF-8, never fail.
  VoiceCommandConfiguration open;
  // Lets texts that do not begin with "command " get past the prefix check too.
  open.requirePrefix = false;
  // The NUL piece needs its explicit length, because a string_view made from the bare literal
  // would end before it and be empty.
  static constexpr std::string_view kPieces[] = {"command ", "search ", "for ", "snap ", "to ", "item ", "3", "\xff",
                                                 "\xe2\x80", "\xc3\xa9", "\"", ". ", "\u3000", "😀", std::string_view("\0", 1), "click "};
  // A fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::uint32_t seed = 7;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Gives 0 to 12 pieces, the empty text included.
    for (int piece = 0; piece < round % 13; ++piece) {
      seed = seed * 1664525u + 1013904223u;
      // Sixteen pieces use four bits of the seed. The lowest four bits of this kind of generator
      // repeat every 16 steps, so the shift takes higher ones.
      text += kPieces[(seed >> 16) % std::size(kPieces)];
    }
    // The right answer for a random text is unknown, so the check is only that parsing returns and
    // that a recognised command can describe itself.
    const auto command = parse(text, open);
    if (command) {
      EXPECT_FALSE(command->previewDescription().empty());
    }
  }
}

}  // namespace
}  // namespace kestrova
