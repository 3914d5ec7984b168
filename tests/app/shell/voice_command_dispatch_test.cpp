// Spoken commands reaching window search, the agent and the screen inventory through the
// real coordinator; the refusals' alert; the agent goal prompt and the result alert.
#include "app/shell/voice_command_dispatcher.h"

#include <gtest/gtest.h>

#include "entry_fixture.h"

namespace kestrova::app {
namespace {

using fakes::EntryFixture;
using fakes::SearchRuntime;

// Builds the alert expected for a voice command that was refused or failed. Only the explanation
// differs between cases, so the tests compare the whole alert, including its style, title and
// single button.
AlertRequest notRun(const std::string& text) {
  return {AlertRequest::Style::warning, "Voice command not run", text, {"OK"}};
}

// Runs each command through a real coordinator with recording fakes behind it, then checks both
// routes, so a command that reached the wrong one, or both, fails.
TEST(VoiceCommandDispatch, EachCommandReachesItsRouteAndWindowCommandsBecomeAgentGoals) {
  struct Row {
    const char* name;
    VoiceCommand command;
    std::vector<SearchRuntime::Search> searches;
    std::vector<std::string> goals;
  };
  // Surrounding white space is trimmed on the way: "  the terminal\n" is searched as "the
  // terminal". Raising a window is the same voice search as searching for it, while snap, maximize
  // and minimize turn into a sentence for the agent, with the zone spelled out as in "top-right
  // quarter".
  const std::vector<Row> rows = {
      {"search", VoiceCommand::searchWindows("  the terminal\n"), {{"the terminal", WindowSearchInput::voice}}, {}},
      {"raise", VoiceCommand::raiseWindow("the terminal"), {{"the terminal", WindowSearchInput::voice}}, {}},
      {"agent request", VoiceCommand::agentRequest(" tidy the desk "), {}, {"tidy the desk"}},
      {"snap", VoiceCommand::snapWindow(SnapZone::topRight), {}, {"snap the frontmost window to top-right quarter"}},
      {"maximize", VoiceCommand::maximizeWindow(), {}, {"maximize the frontmost window"}},
      {"minimize", VoiceCommand::minimizeWindow(), {}, {"minimize the frontmost window"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh fixture for each row keeps the recorded searches, goals and alerts of one command
    // out of the next row's comparison.
    EntryFixture f;
    EXPECT_TRUE(f.dispatcher->handleVoiceCommand(row.command));
    f.settle();
    EXPECT_EQ(f.search->searches, row.searches);
    EXPECT_EQ(f.agent->goals, row.goals);
    // Nothing listened again, and the search ended by itself.
    EXPECT_EQ(f.recorder->log->count("start"), 0);
    // Both have to be clear once the command has settled, because a search left running would make
    // the next one be refused as already running.
    EXPECT_FALSE(f.entry->windowSearchBusy());
    EXPECT_FALSE(f.entry->hasWindowSearchTask());
    // A goal's outcome is explained; a search shows nothing.
    const std::vector<AlertRequest> expected =
        row.goals.empty() ? std::vector<AlertRequest>{}
                          : std::vector{AlertRequest{AlertRequest::Style::informational, "Agent finished",
                                                     "Steps: 1. Last result: done", {"OK"}}};
    EXPECT_EQ(f.alerts->shown, expected);
  }
}

// Runs the same item command once with success and once with failure. The fake agent returns the
// prepared result, so the only difference the dispatcher sees is that result.
TEST(VoiceCommandDispatch, ScreenItemsRunUnderTheConfiguredPolicyAndOnlyAFailureIsShown) {
  for (bool success : {true, false}) {
    SCOPED_TRACE(success);
    EntryFixture f;
    f.agent->itemResult = ActionResult{success, success, success ? "clicked" : "item 3 is not on screen"};
    const ScreenInventoryCommand command{3, ScreenInventoryActionKind::click};
    EXPECT_TRUE(f.dispatcher->handleVoiceCommand(VoiceCommand::screenInventory(command)));
    f.settle();
    ASSERT_EQ(f.agent->itemCommands.size(), 1u);
    EXPECT_EQ(f.agent->itemCommands[0].first, command);
    // A spoken item command must not choose its own way of execution; it passes on the policy from
    // the configuration.
    EXPECT_EQ(f.agent->itemCommands[0].second, ScreenInventoryCommandExecution::configuredPolicy);
    // The note of a failed result becomes the alert's text unchanged, while a success adds no
    // alert at all.
    EXPECT_EQ(f.alerts->shown, success ? std::vector<AlertRequest>{} : std::vector{notRun("item 3 is not on screen")});
  }
}

// The return value says that the command was consumed, not that it worked: each refusal here still
// returns true, and the reason reaches the user through exactly one alert.
TEST(VoiceCommandDispatch, ACommandThatCannotRunIsReportedAndStillConsumed) {
  struct Row {
    const char* name;
    // Runs after the fixture is built and before the command is sent, so it can change the state
    // that the command will meet.
    std::function<void(EntryFixture&)> setUp;
    VoiceCommand command;
    std::string text;
  };
  // The flag is set on a fixture that already exists, so it works because the coordinator is
  // looked up when a command arrives and not kept from construction.
  const auto noCoordinator = [](EntryFixture& f) { f.withCoordinator = false; };
  const auto nothing = [](EntryFixture&) {};
  // The blank texts include an em space (U+2003) and a no-break space (U+00A0), so trimming that
  // knew only ASCII white space would let them through as a query or a goal.
  const std::vector<Row> rows = {
      {"query of white space", nothing, VoiceCommand::searchWindows(" \u2003\t"),
       "Window search command did not include a query."},
      {"search running",
       [](EntryFixture& f) {
         // Opens a text search and leaves it open. The spoken search that follows must be refused
         // instead of replacing it.
         f.entry->startWindowSearch(WindowSearchInput::text);
         f.loop->runUntilIdle();
       },
       VoiceCommand::raiseWindow("mail"), "Window search is already running."},
      {"search without coordinator", noCoordinator, VoiceCommand::searchWindows("mail"),
       "The app coordinator is not ready."},
      {"search disabled",
       [](EntryFixture& f) {
         // The change travels as an event, and the loop has to run before the command is sent, or
         // the command would still meet the enabled search.
         f.coordinator->send(AppStateMachine::Event::configChanged(
             f.coordinator->config([](Configuration& c) { c.windowSearch.enabled = false; })));
         f.loop->runUntilIdle();
       },
       VoiceCommand::searchWindows("mail"), "Window search is disabled in Settings."},
      {"goal of white space", nothing, VoiceCommand::agentRequest("\u00a0 \n"), "Agent command did not include a goal."},
      {"goal without coordinator", noCoordinator, VoiceCommand::maximizeWindow(), "The app coordinator is not ready."},
      {"inventory without coordinator", noCoordinator, VoiceCommand::showScreenInventory(),
       "The app coordinator is not ready."},
      {"item without coordinator", noCoordinator,
       VoiceCommand::screenInventory({1, ScreenInventoryActionKind::move}), "The app coordinator is not ready."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EntryFixture f;
    row.setUp(f);
    EXPECT_TRUE(f.dispatcher->handleVoiceCommand(row.command));
    f.settle();
    EXPECT_EQ(f.alerts->shown, std::vector{notRun(row.text)});
    // An alert alone is not enough: neither fake may have received work. The row with an open text
    // search passes too, since no query was entered in it.
    EXPECT_TRUE(f.search->searches.empty());
    EXPECT_TRUE(f.agent->goals.empty());
  }
}

// A disabled agent is answered differently from the refusals above: the alert has its own title
// and a button that leads to the setting to change.
TEST(VoiceCommandDispatch, AGoalWithoutAnAgentIsExplainedWithTheAgentSettings) {
  EntryFixture f;
  f.coordinator->send(AppStateMachine::Event::configChanged(
      f.coordinator->config([](Configuration& c) { c.agent.enabled = false; })));
  f.loop->runUntilIdle();
  // Scripts the answer to the coming alert by button index, so 0 presses "Open Agent Settings".
  f.alerts->responses = {0};
  EXPECT_TRUE(f.dispatcher->handleVoiceCommand(VoiceCommand::agentRequest("tidy")));
  f.settle();
  ASSERT_EQ(f.alerts->shown.size(), 1u);
  EXPECT_EQ(f.alerts->shown[0].messageText, "Agent is not available");
  EXPECT_EQ(f.alerts->shown[0].buttons, (std::vector<std::string>{"Open Agent Settings", "OK"}));
  // The agent pane opens without a section, unlike the models pane, which is opened at the
  // planner's.
  EXPECT_EQ(f.settingsShown, (std::vector<std::pair<SettingsPane, std::optional<ModelModality>>>{
                                 {SettingsPane::agent, std::nullopt}}));
}

// The message is chosen from the text of the last result's note, ignoring case, and the first
// matching entry wins. For example, "not permitted after planner error" matches two entries and
// gives "Agent is not available", because that entry is tried before the planner error.
TEST(AgentResultMessage, TheLastNoteDecidesInTableOrder) {
  using Style = AlertRequest::Style;
  struct Row {
    const char* name;
    std::vector<ActionResult> results;
    std::string title;
    Style style;
    // Pane, section and button title go together: without a pane there is no section and the
    // button title is empty.
    std::optional<SettingsPane> pane;
    std::optional<ModelModality> section;
    std::string button;
  };
  // When no entry matches, the title is "Agent finished" and the style follows the last result:
  // success is informational, failure a warning. The last row has a failed step before a
  // successful one and is still informational. An entry that matches applies even to a successful
  // result, as the screen recording row shows.
  const std::vector<Row> rows = {
      {"empty", {}, "Agent finished", Style::informational, std::nullopt, std::nullopt, ""},
      {"capitalised model unavailable", {{false, false, "Planner: ModelUnavailable"}}, "Agent model unavailable",
       Style::warning, SettingsPane::models, ModelModality::planner, "Open Models"},
      {"not permitted before planner error", {{false, false, "not permitted after planner error"}},
       "Agent is not available", Style::warning, SettingsPane::agent, std::nullopt, "Open Agent Settings"},
      {"screen recording even on success", {{true, true, "Screen Recording was slow"}}, "Agent cannot see the screen",
       Style::warning, SettingsPane::agent, std::nullopt, "Open Agent Settings"},
      {"planner error", {{true, true, "ok"}, {false, false, "Planner Error: no JSON"}}, "Agent planner error",
       Style::warning, SettingsPane::models, ModelModality::planner, "Open Models"},
      {"another goal running", {{false, false, "an agent goal is already running"}}, "Agent finished", Style::warning,
       std::nullopt, std::nullopt, ""},
      {"success", {{false, true, "typo"}, {true, true, "done"}}, "Agent finished", Style::informational, std::nullopt,
       std::nullopt, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // This mode is not a dry run, so nothing follows the summary and the check of the detail's
    // ending holds for each row.
    const AgentResultMessage message = agentResultMessage({row.results, ExecutionMode::autoExecuteBenign});
    EXPECT_EQ(message.title, row.title);
    EXPECT_EQ(message.style, row.style);
    EXPECT_EQ(message.settingsPane, row.pane);
    EXPECT_EQ(message.settingsSection, row.section);
    EXPECT_EQ(message.settingsButtonTitle, row.button);
    // An empty run has no last note to quote, so its detail reads "Steps: 0. Last result: no
    // actions".
    const std::string last = row.results.empty() ? "no actions" : row.results.back().note;
    const std::string summary = "Steps: " + std::to_string(row.results.size()) + ". Last result: " + last;
    EXPECT_TRUE(message.detail.ends_with(summary)) << message.detail;
    // The detail is the bare summary exactly when no settings pane is offered; otherwise an
    // explanation comes before it.
    EXPECT_EQ(message.detail == summary, !row.pane);
  }
  // Pins the whole text for one case, since the table checks only how the detail ends. The
  // explanation, the numbered steps and the summary are set apart by blank lines.
  EXPECT_EQ(agentResultMessage({{{false, false, "model unavailable"}}, std::nullopt}).detail,
            "The Agent planner is enabled, but no planner model is ready.\n\nTo fix this:\n1. Open Settings > Models.\n"
            "2. Choose an Agent Planner backend/model or configure its API endpoint.\n3. Download or load the model, "
            "then run the goal again.\n\nSteps: 1. Last result: model unavailable");
}

// What was performed is the run's mode's to say, not the model's: a dry run performed
// nothing whatever its last note claims.
TEST(AgentResultMessage, ADryRunSaysThatNothingWasPerformed) {
  // The sentence follows the summary after a blank line, so the last note is still quoted as it
  // was.
  const std::string dryRun = "\n\nThis was a dry run: no action was performed.";
  const struct {
    const char* name;
    // The outcome pairs the results with the mode they ran under. The mode is empty when no run
    // took place, and then the dry-run sentence must not appear.
    AgentGoalOutcome outcome;
    std::string detail;
  } rows[] = {
      // The model's own claim stays the last result; the summary adds what happened.
      {"a dry run the model calls done",
       {{{false, false, "dry-run: type \"hello\""}, {true, false, "done \u2014 typed hello in the terminal"}},
        ExecutionMode::dryRun},
       "Steps: 2. Last result: done \u2014 typed hello in the terminal" + dryRun},
      {"a dry run the model calls done at once",
       {{{true, false, "done \u2014 typed hello in the terminal"}}, ExecutionMode::dryRun},
       "Steps: 1. Last result: done \u2014 typed hello in the terminal" + dryRun},
      {"a dry run stopped by the step limit",
       {{{false, false, "dry-run: left click @ (4, 5)"}, {false, false, "step limit reached (1)"}},
        ExecutionMode::dryRun},
       "Steps: 2. Last result: step limit reached (1)" + dryRun},
      {"a live run", {{{true, true, "type \"hello\""}, {true, false, "done \u2014 typed"}}, ExecutionMode::confirmEach},
       "Steps: 2. Last result: done \u2014 typed"},
      {"no run: another goal was running", {{{false, false, "an agent goal is already running"}}, std::nullopt},
       "Steps: 1. Last result: an agent goal is already running"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const AgentResultMessage message = agentResultMessage(row.outcome);
    // A dry run keeps the ordinary title even when its last result failed, as with the step limit.
    EXPECT_EQ(message.title, "Agent finished");
    EXPECT_EQ(message.detail, row.detail);
  }
}

// The last note as a person reads it: chords in this desktop's key names, and a long
// answer cut before the dry-run sentence, which stays.
TEST(AgentResultMessage, TheLastNoteShowsLinuxKeysAndIsCutWhenLong) {
  EXPECT_EQ(agentResultMessage({{{true, true, "key \u2318key#1"}}, ExecutionMode::autoExecuteBenign}).detail,
            "Steps: 1. Last result: key Ctrl+S");
  // Over a megabyte of text makes sure the limit is reached, and the multibyte dash near the start
  // makes a count of bytes differ from a count of characters.
  std::string huge = "done \u2014 ";
  while (huge.size() < 1024 * 1024) huge += "<a href=\"https://example.org\">here</a> ";
  // The limit counts characters, so the kept part is two bytes longer than the limit: a limit of
  // 10 would keep 12 bytes here, as the dash takes three. The ellipsis is added after the cut and
  // not counted in it.
  const std::string detail = agentResultMessage({{{true, false, huge}}, ExecutionMode::dryRun}).detail;
  // The dash is one character of three bytes, the rest ASCII.
  const std::string shown = "Steps: 1. Last result: " + huge.substr(0, kShownNoteCharacters + 2) + "\u2026" +
                            "\n\nThis was a dry run: no action was performed.";
  EXPECT_EQ(detail, shown);
}

// A goal starts only when the first button was pressed, the trimmed text is not empty and there is
// a coordinator. Otherwise the prompt ends without a goal and without an alert.
TEST(AgentGoalPrompt, OnlyRunWithAGoalStartsItAndItsResultIsShown) {
  struct Row {
    const char* name;
    // Holds the index of the pressed button and the text left in the field. An empty index means
    // the prompt was closed without a button, and its text is then ignored just as after Cancel.
    TextPromptAnswer answer;
    bool coordinator;
    std::vector<std::string> goals;
  };
  const std::vector<Row> rows = {
      {"cancel", {1, "open mail"}, true, {}},
      {"closed", {std::nullopt, "open mail"}, true, {}},
      {"only white space", {0, " \u2003\t\n"}, true, {}},
      {"no coordinator", {0, "open mail"}, false, {}},
      {"run", {0, "  open mail \n"}, true, {"open mail"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EntryFixture f;
    f.withCoordinator = row.coordinator;
    f.alerts->promptAnswers = {row.answer};
    f.agentGoals->promptAgentGoal();
    f.settle();
    // The prompt is shown in each row, even without a coordinator, because that is looked at only
    // after the answer.
    ASSERT_EQ(f.alerts->prompts.size(), 1u);
    EXPECT_EQ(f.alerts->prompts[0],
              (TextPromptRequest{{AlertRequest::Style::warning,
                                  "Run Agent Goal",
                                  "Describe what the agent should do. Actions are gated by the SafetyGate (dry-run by "
                                  "default).",
                                  {"Run", "Cancel"}},
                                 "e.g. open the Mail window and scroll to the latest message",
                                 320,
                                 24}));
    EXPECT_EQ(f.agent->goals, row.goals);
    // One alert for the result of a goal that ran, and none otherwise. A missing coordinator is
    // silent here, whereas the voice route reports it.
    EXPECT_EQ(f.alerts->shown.size(), row.goals.size());
  }
}

// "Open Models" is about the planner: the Models pane opens at the planner's section.
TEST(AgentGoalPrompt, TheSettingsButtonComesFirstAndOpensItsPaneAtItsSection) {
  using Shown = std::vector<std::pair<SettingsPane, std::optional<ModelModality>>>;
  // Response 0 presses the settings button and 1 presses OK, which must open nothing.
  for (std::size_t response : {0u, 1u}) {
    EntryFixture f;
    f.alerts->responses = {response};
    // Presents a finished outcome directly, without running a goal. The alert and the opened pane
    // are checked straight after the call, with no settling in between.
    f.agentGoals->presentAgentResult({{{false, false, "planner error"}}, std::nullopt});
    ASSERT_EQ(f.alerts->shown.size(), 1u);
    EXPECT_EQ(f.alerts->shown[0].buttons, (std::vector<std::string>{"Open Models", "OK"}));
    const Shown expected = response == 0 ? Shown{{SettingsPane::models, ModelModality::planner}} : Shown{};
    EXPECT_EQ(f.settingsShown, expected);
  }
}

}  // namespace
}  // namespace kestrova::app
