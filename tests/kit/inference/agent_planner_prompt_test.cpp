/*
 * Pins the exact wording of the planner prompts, since the model sees these strings verbatim.
 * Fixed texts are checked by size and selected lines, while the built texts are compared whole, so
 * a changed space or newline fails. The user text is put together from a goal line, an optional
 * window list and a closing reminder. The JSON and the tool-call variants differ in that reminder
 * but share the goal and list format.
 */
#include "kit/inference/agent_planner_prompt.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/support/text.h"

namespace kestrova {
namespace {

// The bundle id and frame are filled in so that the whole-string comparisons would fail if either
// leaked into the prompt.
WindowInfo window(std::string app, std::optional<std::string> title) {
  WindowInfo w;
  w.appName = std::move(app);
  w.title = std::move(title);
  w.bundleID = "hidden.bundle";
  w.frame = Rect(1, 2, 3, 4);
  return w;
}

// Starts with one empty line, so the result is never empty and a final newline adds an empty last
// entry: "a\n" gives "a" and "".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '\n') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

TEST(AgentPlannerPrompt, FixedTextsKeepTheirShape) {
  const struct {
    const char* name;
    const std::string& text;
    std::size_t characters;
    std::size_t lines;
  } cases[] = {
      {"system", AgentPlannerPrompt::system(), 822, 3},
      {"contractReminder", AgentPlannerPrompt::contractReminder(), 139, 1},
      {"toolFirstSystem", AgentPlannerPrompt::toolFirstSystem(), 994, 8},
      {"toolCallReminder", AgentPlannerPrompt::toolCallReminder(), 180, 1},
  };
  for (const auto& c : cases) {
    // Counted in graphemes, not bytes: the em dash in these texts is one character but three bytes
    // in UTF-8. A deliberate rewording has to update the number here.
    EXPECT_EQ(graphemeCount(c.text), c.characters) << c.name;
    EXPECT_EQ(lines(c.text).size(), c.lines) << c.name;
    EXPECT_EQ(c.text.find("macOS"), std::string::npos) << c.name;
  }
  const auto tool = lines(AgentPlannerPrompt::toolFirstSystem());
  EXPECT_EQ(tool[1], "");
  EXPECT_EQ(tool[2], "Example \u2014 goal \"open a new tab and run: echo hello\":");
  EXPECT_EQ(tool[4], "  2) call type  with text=\"echo hello\" and press_enter=true");
  EXPECT_EQ(tool[5], "  3) call done  with text=\"ran the command\"");
  EXPECT_EQ(tool[6], "");
  EXPECT_EQ(AgentPlannerPrompt::contractReminder(),
            "Respond with ONLY one JSON object like {\"action\": \"left_click\", \"coordinate\": [x, y]} using a "
            "valid action name \u2014 no prose, no code fences.");
}

TEST(AgentPlannerPrompt, UserTextListsAtMostTwelveWindowsAsTheyAre) {
  // With no windows the list heading is dropped too, and the goal keeps its outer spaces and its
  // quotes unescaped.
  EXPECT_EQ(AgentPlannerPrompt::user(" open  \"it\" ", {}),
            "Goal:  open  \"it\" \n" + AgentPlannerPrompt::contractReminder());

  // Three title cases: absent, empty, and one holding both the separator and a newline.
  std::vector<WindowInfo> windows = {window("Files", std::nullopt), window("Term", ""), window("Web", "a \u2014 b\n")};
  for (int i = 3; i < 13; ++i) windows.push_back(window("App" + std::to_string(i), "T" + std::to_string(i)));
  // An absent title drops the dash, while an empty one keeps it along with the space after it. The
  // newline inside the third title is passed on, which is why a blank line follows it.
  std::string listed = "Candidate windows on screen:\n- Files\n- Term \u2014 \n- Web \u2014 a \u2014 b\n\n";
  // Thirteen windows go in, numbered 0 to 12. Three are listed above and this loop adds 3 to 11,
  // making twelve, so App12 is the one cut off.
  for (int i = 3; i < 12; ++i) listed += "- App" + std::to_string(i) + " \u2014 T" + std::to_string(i) + "\n";
  EXPECT_EQ(AgentPlannerPrompt::user("g", windows), "Goal: g\n" + listed + AgentPlannerPrompt::contractReminder());
  EXPECT_EQ(AgentPlannerPrompt::toolFirstUser("g", windows),
            "Goal: g\n" + listed + AgentPlannerPrompt::toolCallReminder());
  EXPECT_EQ(AgentPlannerPrompt::user("g", windows).find("App12"), std::string::npos);
}

TEST(AgentPlannerPrompt, OutcomeLineSaysOnlyWhatIsKnown) {
  const std::string verified =
      "VERIFIED: that action's effect is present \u2014 do NOT repeat it; do the next step or finish.\n";
  const std::string notVerified =
      "NOT VERIFIED: the expected effect is not visible yet \u2014 wait, do not pile on more input.\n";
  // Each part of the line depends on its own field. An empty note still prints its parentheses, an
  // empty ground truth is left out just like an absent one, and an unknown verification adds
  // neither verdict.
  const struct {
    const char* name;
    std::optional<OutcomeFeedback> outcome;
    std::string expected;
  } cases[] = {
      {"nothing", std::nullopt, ""},
      {"not executed, empty note, empty ground truth", OutcomeFeedback{"wait 500ms", false, "", std::nullopt, ""},
       "Previous action: wait 500ms \u2014 did not execute ().\n"},
      {"verified with ground truth", OutcomeFeedback{"left click @ (1, 2)", true, "ok", true, "Saved"},
       "Previous action: left click @ (1, 2) \u2014 executed (ok).\n" + verified +
           "Current target text (ground truth): Saved\n"},
      {"not verified", OutcomeFeedback{"key", true, "n", false, std::nullopt},
       "Previous action: key \u2014 executed (n).\n" + notVerified},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentPlannerPrompt::outcomeLine(c.outcome), c.expected) << c.name;
}

}  // namespace
}  // namespace kestrova
