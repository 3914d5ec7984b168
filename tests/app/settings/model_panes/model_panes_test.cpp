// The Models and Agent panes over a settings model whose funnel validates like the
// window controller's and a model manager model published by hand. Offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <QMessageBox>

#include "app/model_manager/modality_section.h"
#include "app/model_manager/model_manager_model.h"
#include "app/settings/model_panes.h"
#include "app/settings/settings_controls.h"
#include "app/settings/system_prompt_editor.h"
#include "kit/inference/agent_planner_prompt.h"
#include "../settings_fixture.h"

namespace kestrova::app {
namespace {

// Builds a state to publish by hand. The summary line carries markup characters on purpose, so a
// label that read it as rich text would show something else.
ModelManagerViewState state(std::vector<ModelManagerSection> sections, std::int64_t total, std::int64_t cache) {
  ModelManagerViewState s;
  s.sections = std::move(sections);
  s.totalOnDiskBytes = total;
  s.cacheOnDiskBytes = cache;
  s.summaryLine = "Models: 2 on disk <b>&</b>";
  return s;
}

// 1024 × 1024 bytes, so the sizes below can be given in whole steps and then missed by one byte.
constexpr std::int64_t kMiB = 1'048'576;

TEST(ModelsSettingsView, StorageRowsAndSectionsFollowThePublishedState) {
  Funnel f;
  ModelManagerModel models;
  ModelsSettingsView pane(f.model, models);
  EXPECT_EQ(pane.activeModels()->text(), "Models: \u2014");
  // An absent row is a null pointer, not a hidden widget, so it must be fetched again after each
  // publish.
  EXPECT_EQ(pane.onDisk(), nullptr);
  EXPECT_TRUE(pane.sections().empty()) << "no sections: only Storage";

  // Cache exactly at the threshold above the models: the row appears with the line as is.
  const auto withCache = state({{ModelModality::planner, "Planner", {}}, {ModelModality::vision, "Vision", {}}},
                               100 * kMiB, 150 * kMiB);
  // With 100 MiB of models and 150 MiB of cache the difference is exactly 50 MiB, which is enough
  // for the row.
  models.apply(withCache, f.stored);
  EXPECT_EQ(pane.activeModels()->text(), "Models: 2 on disk <b>&</b>");
  // Plain text keeps the tags and the ampersand of the line visible as characters.
  EXPECT_EQ(pane.activeModels()->textFormat(), Qt::PlainText);
  ASSERT_NE(pane.onDisk(), nullptr);
  EXPECT_EQ(pane.onDisk()->text().toStdString(), withCache.cacheLine());
  ASSERT_EQ(pane.sections().size(), 2u);
  EXPECT_EQ(pane.sections()[0]->modality(), ModelModality::planner);
  EXPECT_EQ(pane.sections()[0]->header(), "Planner");
  EXPECT_EQ(pane.sections()[1]->header(), "Vision");

  // One byte short of the threshold: the row goes; the sections follow a reorder.
  models.apply(state({{ModelModality::vision, "Vision", {}}}, 100 * kMiB, 150 * kMiB - 1), f.stored);
  // The difference is now 50 MiB less one byte, so the row is taken away again.
  EXPECT_EQ(pane.onDisk(), nullptr);
  // The section list is matched to the new state: Planner is no longer in it and Vision moves to
  // the front.
  ASSERT_EQ(pane.sections().size(), 1u);
  EXPECT_EQ(pane.sections()[0]->modality(), ModelModality::vision);
}

TEST(ModelsSettingsView, RevealCallsTheCallbackOnlyWhenSet) {
  Funnel f;
  ModelManagerModel models;
  ModelsSettingsView pane(f.model, models);
  EXPECT_EQ(pane.reveal()->text(), "Reveal models folder in file manager\u2026");
  pane.reveal()->click();  // unset: nothing happens
  int reveals = 0;
  // Set after the pane was built and after a first click, so the pane must look the callback up on
  // each click.
  models.onReveal = [&] { ++reveals; };
  pane.reveal()->click();
  EXPECT_EQ(reveals, 1);
}

// Grounding decides whether its section can be used, whether it changes by a click or from
// elsewhere; the agent switch has no say in it.
TEST(AgentSettingsView, GroundingSectionIsDisabledExactlyWhileGroundingIsOff) {
  Funnel f;
  ModelManagerModel models;
  AgentSettingsView pane(f.model, models);
  // The test is about the change, so it stops here if grounding is on by default.
  ASSERT_FALSE(f.stored.agent.vlmPlanner.grounded);
  EXPECT_FALSE(pane.groundingSection()->isEnabled());
  EXPECT_EQ(pane.groundingSection()->header(), "Grounding model");
  EXPECT_EQ(pane.plannerSection()->header(), "Planner backend & model");
  // A group box title takes a single ampersand as a mnemonic mark, so the title doubles it, while
  // header() keeps the text as given.
  EXPECT_EQ(pane.plannerSection()->title(), "Planner backend && model") << "drawn as written, no mnemonic";

  pane.grounded()->click();
  EXPECT_TRUE(f.stored.agent.vlmPlanner.grounded);
  EXPECT_TRUE(pane.groundingSection()->isEnabled());

  // The agent switch disables nothing.
  pane.enableAgent()->click();
  EXPECT_TRUE(f.stored.agent.enabled);
  pane.enableAgent()->click();
  EXPECT_FALSE(f.stored.agent.enabled);
  // The agent is off at this point and grounding is still on from the click above, so even the
  // grounding section has to be enabled.
  for (QWidget* control : std::initializer_list<QWidget*>{pane.plannerSection(), pane.grounded(),
                                                         pane.groundingSection(), pane.promptEditor()}) {
    EXPECT_TRUE(control->isEnabled());
  }

  // An edit from elsewhere redraws the pane.
  f.model.update([](Configuration& c) { c.agent.vlmPlanner.grounded = false; });
  EXPECT_FALSE(pane.grounded()->isChecked());
  EXPECT_FALSE(pane.groundingSection()->isEnabled());
}

// An empty prompt is never left in the store: clearing the field puts the built-in text back in
// both the configuration and the editor.
TEST(AgentSettingsView, ClearingThePlannerPromptStoresTheBuiltInOne) {
  Funnel f;
  ModelManagerModel models;
  AgentSettingsView pane(f.model, models);
  const std::string builtin = AgentPlannerPrompt::system();
  QPlainTextEdit* edit = pane.promptEditor()->textEdit();
  // One added character is enough to differ from the built-in prompt, and with that the reset
  // button appears.
  edit->setPlainText(QString::fromStdString(builtin + "!"));
  EXPECT_EQ(f.stored.agent.vlmPlanner.systemPrompt, builtin + "!");
  EXPECT_FALSE(pane.promptEditor()->resetButton()->isHidden());

  edit->clear();
  EXPECT_EQ(f.stored.agent.vlmPlanner.systemPrompt, builtin);
  // The editor shows the stored text again, so what the user sees and what is kept do not drift
  // apart.
  EXPECT_EQ(edit->toPlainText().toStdString(), builtin);
  // With the built-in prompt back there is nothing to reset, so the button is hidden.
  EXPECT_TRUE(pane.promptEditor()->resetButton()->isHidden());
}

TEST(AgentSettingsView, PermissionRowsAreAccessibilityThenScreenRecording) {
  Funnel f;
  ModelManagerModel models;
  // Granted before the pane is built, so the rows must read the current grants when they are made,
  // not just follow later changes.
  f.model.setGranted({{Permission::screenRecording, true}});
  AgentSettingsView pane(f.model, models);
  // A row has both a grant button and a granted label and hides one of them. isHidden is asked
  // because the pane itself is never shown, so isVisible would be false for either.
  EXPECT_FALSE(pane.permission(0)->grantButton()->isHidden()) << "Accessibility offers Grant…";
  EXPECT_TRUE(pane.permission(0)->grantedLabel()->isHidden());
  EXPECT_FALSE(pane.permission(1)->grantedLabel()->isHidden()) << "Screen Recording is granted";
}

}  // namespace
}  // namespace kestrova::app
