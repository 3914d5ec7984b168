// The settings window as a new user meets it, offscreen at its default size: every pane,
// every tab and every model category fits without a cut text or a horizontal scroll bar,
// also over a configuration far larger than usual; the wheel scrolls a pane past its
// controls without changing a setting; and no model whose runtime this build lacks is
// offered for download.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <QCheckBox>

#include "app/model_manager/modality_section.h"
#include "app/settings/settings_panes.h"
#include "app/settings/spoken_command_grammar_editor.h"
#include "kit/models/platform_availability.h"
#include "kit/settings/settings_rules.h"
#include "settings_fixture.h"
#include "settings_window_fixture.h"

namespace kestrova::app {
namespace {

using testing::SettingsWindowUnderTest;

// The widgets of type T under `widget` (the panes' classes have no meta-object of their
// own: they are found by their C++ type).
template <class T>
std::vector<T*> childrenOfType(QWidget* widget) {
  std::vector<T*> out;
  for (QWidget* child : widget->findChildren<QWidget*>()) {
    if (auto* typed = dynamic_cast<T*>(child)) out.push_back(typed);
  }
  return out;
}

std::vector<ModalitySection*> modalitySections(QWidget* widget) { return childrenOfType<ModalitySection>(widget); }

// Every problem of fit of `pane` in each of its tabs and model categories.
QStringList problemsOfEveryState(SettingsWindowUnderTest& window, SettingsPane pane) {
  QScrollArea* scroll = window.show(pane);
  QStringList problems;
  const auto collect = [&](const QString& where) {
    SettingsWindowUnderTest::settle();
    for (const QString& problem : testing::fitProblems(scroll)) problems << where + ": " + problem;
  };
  collect(QString::fromUtf8(rawValue(pane).data()));
  // Every choice of an exclusive button row (the model categories, the spoken-command
  // categories) shows its own content.
  for (QButtonGroup* group : scroll->widget()->findChildren<QButtonGroup*>()) {
    if (!group->exclusive()) continue;
    for (QAbstractButton* button : group->buttons()) {
      if (!button->isVisibleTo(scroll->widget())) continue;
      button->click();
      collect("choice " + button->text());
    }
  }
  for (QTabBar* tabs : scroll->widget()->findChildren<QTabBar*>()) {
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      collect("tab " + tabs->tabText(i));
    }
  }
  problems.removeDuplicates();
  return problems;
}

TEST(SettingsPanesFit, EveryPaneTabAndModelCategoryFitsTheDefaultWidth) {
  Funnel f;
  SettingsWindowUnderTest window(f.model, f.stored);
  ASSERT_EQ(window.window->size(), QSize(SettingsWindowSize::kWidth, SettingsWindowSize::kDefaultHeight));
  for (const SettingsPane pane : kAllSettingsPanes) {
    const QStringList problems = problemsOfEveryState(window, pane);
    EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
  }
}

TEST(SettingsPanesFit, AHugeConfigurationOpensScrollsAndSavesInEveryPane) {
  Funnel f;
  f.outside([](Configuration& c) {
    for (int i = 0; i < 500; ++i) {
      DictationAppProfile profile;
      profile.name = "Profile " + std::to_string(i) + " with a rather long name for a dictation profile";
      profile.match.bundleIdentifier = "application-class-" + std::to_string(i);
      c.speechToText.appProfiles.push_back(profile);
    }
    for (int i = 0; i < 200; ++i) {
      c.windowSearch.sensitiveBundleDenylist.push_back("org.example.a-rather-long-application-class-" +
                                                       std::to_string(i));
    }
    std::string prompt;
    while (prompt.size() < 64 * 1024) prompt += "Describe the window in plain words without line breaks at all ";
    c.agent.vlmPlanner.systemPrompt = prompt;
    c.windowSearch.describeSystemPrompt = prompt;
  });
  ASSERT_EQ(f.stored.speechToText.appProfiles.size(), 500u);
  SettingsWindowUnderTest window(f.model, f.stored);
  for (const SettingsPane pane : kAllSettingsPanes) {
    QScrollArea* scroll = window.show(pane);
    const QStringList problems = testing::fitProblems(scroll);
    EXPECT_TRUE(problems.isEmpty()) << rawValue(pane) << "\n" << problems.join("\n").toStdString();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    SettingsWindowUnderTest::settle();
  }
  // An edit still goes through and keeps every profile, entry and the prompt.
  window.show(SettingsPane::gestures);
  const int edits = f.edits;
  auto* gestures = static_cast<GesturesSettingsView*>(window.window->view()->pane(SettingsPane::gestures));
  gestures->moveEnabled()->click();
  EXPECT_EQ(f.edits, edits + 1);
  EXPECT_FALSE(f.stored.moveEnabled);
  EXPECT_EQ(f.stored.speechToText.appProfiles.size(), 500u);
  EXPECT_EQ(f.stored.windowSearch.sensitiveBundleDenylist.size(), 200u + WindowSearchConfiguration::builtinSensitiveDenylist().size());
  EXPECT_GE(f.stored.agent.vlmPlanner.systemPrompt.size(), 64u * 1024);
}

TEST(SettingsPanesFit, EachSpokenCommandCategoryIsAsTallAsItsOwnLines) {
  Funnel f;
  SettingsWindowUnderTest window(f.model, f.stored);
  QScrollArea* scroll = window.show(SettingsPane::dictation);
  const auto editors = childrenOfType<SpokenCommandGrammarEditor>(scroll->widget());
  ASSERT_EQ(editors.size(), 1u);
  SpokenCommandGrammarEditor* editor = editors[0];
  for (const SpokenCommandGrammarCategory category : kSpokenCommandGrammarCategories) {
    editor->categoryPicker()->button(static_cast<int>(category))->click();
    SettingsWindowUnderTest::settle();
    QWidget* page = editor->page(category);
    ASSERT_TRUE(page->isVisible());
    // No room beyond what its lines take: a short category is not stretched to the
    // tallest one's height.
    EXPECT_LE(page->height(), page->heightForWidth(page->width()) + 1) << static_cast<int>(category);
  }
}

TEST(SettingsWheel, OverAnUnfocusedComboBoxTheWheelScrollsThePaneAndChangesNothing) {
  Funnel f;
  SettingsWindowUnderTest window(f.model, f.stored);
  QScrollArea* scroll = window.show(SettingsPane::dictation);
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the pane scrolls";
  QComboBox* box = nullptr;
  for (QComboBox* candidate : scroll->widget()->findChildren<QComboBox*>()) {
    if (candidate->isVisibleTo(scroll->widget()) && candidate->count() > 1) box = candidate;
  }
  ASSERT_NE(box, nullptr);
  // An item with neighbours on both sides where there are, so either turn would change it.
  box->setCurrentIndex(box->count() > 2 ? 1 : 0);
  const int index = box->currentIndex();
  scroll->ensureWidgetVisible(box);
  SettingsWindowUnderTest::settle();
  ASSERT_FALSE(box->hasFocus());
  EXPECT_NE(box->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus) << "the wheel hands out no focus";

  const int start = bar->value();
  const int edits = f.edits;
  const QPointF at(box->width() / 2.0, box->height() / 2.0);
  // Towards the end of the pane while there is room, else back: either would change the value.
  const int delta = start < bar->maximum() ? -120 : 120;
  QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // As a mouse sends it: only a spontaneous wheel event travels on to the parents.
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  QApplication::instance()->notify(box, &wheel);
  EXPECT_EQ(box->currentIndex(), index);
  EXPECT_EQ(f.edits, edits) << "no edit was sent";
  EXPECT_NE(bar->value(), start) << "the pane scrolled instead";
}

TEST(SettingsModels, CoreMLAndMLXRowsSayTheyAreNotAvailableAndOfferNoDownload) {
  Funnel f;
  SettingsWindowUnderTest window(f.model, f.stored);
  QScrollArea* scroll = window.show(SettingsPane::models);
  const auto sections = modalitySections(scroll->widget());
  ASSERT_EQ(sections.size(), 5u);
  int unavailable = 0, downloadable = 0;
  for (ModalitySection* section : sections) {
    for (QPushButton* tab : section->tabButtons()) {
      tab->click();
      SettingsWindowUnderTest::settle();
      for (ModelRowView* row : section->rowViews()) {
        const std::string name = row->row().displayName;
        if (PlatformAvailability::runsHere(row->row().category)) {
          if (row->downloadButton()) ++downloadable;
          continue;
        }
        ++unavailable;
        EXPECT_EQ(row->downloadButton(), nullptr) << name;
        EXPECT_TRUE(row->detailLabel()->text().contains("not available on Linux")) << name;
        EXPECT_FALSE(row->detailLabel()->text().contains("not downloaded")) << name;
        EXPECT_EQ(row->selectButton()->isEnabled(), row->row().isSelected) << name;
      }
    }
  }
  EXPECT_GT(unavailable, 0) << "the catalog lists Core ML and MLX models";
  EXPECT_GT(downloadable, 0) << "models that run here still offer their download";
}

// Every text a person can read in `widget`: labels, fields, buttons, boxes' titles and
// choices, and tooltips.
QStringList readableTexts(QWidget* widget) {
  QStringList texts;
  for (QWidget* child : widget->findChildren<QWidget*>()) {
    texts << child->toolTip();
    if (auto* label = qobject_cast<QLabel*>(child)) texts << label->text();
    if (auto* field = qobject_cast<QLineEdit*>(child)) texts << field->displayText() << field->placeholderText();
    if (auto* button = qobject_cast<QAbstractButton*>(child)) texts << button->text();
    if (auto* group = qobject_cast<QGroupBox*>(child)) texts << group->title();
    if (auto* box = qobject_cast<QComboBox*>(child)) {
      for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    }
  }
  return texts;
}

ModalitySection* sectionOf(QWidget* pane, ModelModality modality) {
  for (ModalitySection* section : modalitySections(pane)) {
    if (section->modality() == modality) return section;
  }
  return nullptr;
}

// A new configuration asks the rewrite and the planner at a local server it has no address
// for: each says so beside its address, and the rewrite's note does not claim processing.
TEST(SettingsEndpoints, ANewConfigurationSaysBesideEachAPIEndpointThatNoAddressIsSet) {
  Funnel f;
  f.stored = Configuration::newOnThisDesktop().validated();
  f.stored.speechToText.transcriptProcessing.enabled = true;
  f.model.setConfig(f.stored);
  SettingsWindowUnderTest window(f.model, f.stored);
  const struct {
    SettingsPane pane;
    ModelModality modality;
  } rows[] = {{SettingsPane::agent, ModelModality::planner},
              {SettingsPane::models, ModelModality::planner},
              {SettingsPane::models, ModelModality::transcriptProcessing},
              {SettingsPane::dictation, ModelModality::transcriptProcessing}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.pane)) + " " + std::string(rawValue(row.modality)));
    QScrollArea* scroll = window.show(row.pane);
    ModalitySection* section = sectionOf(scroll->widget(), row.modality);
    ASSERT_NE(section, nullptr);
    ASSERT_NE(section->endpointFields(), nullptr) << "the Local API editor";
    QLabel* note = section->endpointFields()->noAddressLabel();
    EXPECT_TRUE(note->isVisibleTo(scroll->widget()));
    EXPECT_EQ(note->text(), "No address set \u2014 nothing is sent");
  }
  const QStringList dictation = readableTexts(window.show(SettingsPane::dictation)->widget());
  EXPECT_FALSE(dictation.contains("Processing stays on this computer."));

  // Once an address is stored the note goes.
  f.stored.agent.vlmPlanner.api = {"http://localhost:8080/v1", "", "planner"};
  f.model.setConfig(f.stored);
  window.models.apply(window.models.viewState(), f.stored);
  QScrollArea* agent = window.show(SettingsPane::agent);
  EXPECT_FALSE(sectionOf(agent->widget(), ModelModality::planner)->endpointFields()->noAddressLabel()->isVisibleTo(
      agent->widget()));
}

// The agent's "Open Models" goes to the planner's section: the Models pane scrolls to it
// and the section has the keyboard focus.
TEST(SettingsEndpoints, RevealingThePlannerSectionScrollsTheModelsPaneToIt) {
  Funnel f;
  SettingsWindowUnderTest window(f.model, f.stored);
  QScrollArea* scroll = window.show(SettingsPane::models);
  ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);
  ModalitySection* planner = sectionOf(scroll->widget(), ModelModality::planner);
  ASSERT_NE(planner, nullptr);
  window.window->view()->revealSection(ModelModality::planner);
  SettingsWindowUnderTest::settle();
  const int top = planner->mapTo(scroll->widget(), QPoint(0, 0)).y();
  ASSERT_GT(top, 0) << "the planner's section is not the first";
  EXPECT_EQ(scroll->verticalScrollBar()->value(), std::min(top, scroll->verticalScrollBar()->maximum()));
  EXPECT_TRUE(planner->isAncestorOf(QApplication::focusWidget()));
}

// A password written in a saved address shows masked, as the key does, each time the
// settings open; an edit elsewhere in the address saves it unchanged.
TEST(SettingsEndpoints, APasswordInASavedAddressIsNeverShown) {
  Funnel f;
  const std::string address = "http://user:secret@192.0.2.1/v1";
  f.stored.agent.vlmPlanner.backend = VLMPlannerConfiguration::Backend::remoteAPI;
  f.stored.agent.vlmPlanner.api = {address, "key-secret", "planner"};
  f.stored.speechToText.transcriptProcessing.backend = TranscriptProcessingConfiguration::Backend::localAPI;
  f.stored.speechToText.transcriptProcessing.api = {address, "", "rewriter"};
  f.stored.windowSearch.api = {address, "", "vision"};
  f.stored = f.stored.validated();
  f.model.setConfig(f.stored);
  SettingsWindowUnderTest window(f.model, f.stored);
  std::vector<APIEndpointConfig> saved;
  window.models.onSaveEndpoint = [&](ModelModality, const APIEndpointConfig& endpoint) { saved.push_back(endpoint); };
  for (int opening = 1; opening <= 2; ++opening) {
    for (const SettingsPane pane : {SettingsPane::agent, SettingsPane::models}) {
      SCOPED_TRACE(std::string(rawValue(pane)) + ", opening " + std::to_string(opening));
      QScrollArea* scroll = window.show(pane);
      // Every API tab of every section.
      for (ModalitySection* section : modalitySections(scroll->widget())) {
        for (QPushButton* tab : section->tabButtons()) {
          tab->click();
          SettingsWindowUnderTest::settle();
          for (const QString& text : readableTexts(scroll->widget())) {
            EXPECT_FALSE(text.contains("secret")) << text.toStdString();
          }
        }
      }
    }
    window.window->hide();
    window.window->show();
    SettingsWindowUnderTest::settle();
  }

  QScrollArea* agent = window.show(SettingsPane::agent);
  ModalitySection* planner = sectionOf(agent->widget(), ModelModality::planner);
  planner->tabButtons().back()->click();  // Remote API
  SettingsWindowUnderTest::settle();
  QLineEdit* field = planner->endpointFields()->baseURLField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text().toStdString(), "http://user:\u2022\u2022\u2022\u2022\u2022\u2022@192.0.2.1/v1");
  field->setFocus();
  field->end(false);
  QKeyEvent slash(QEvent::KeyPress, Qt::Key_Slash, Qt::NoModifier, "/");
  QApplication::sendEvent(field, &slash);
  planner->endpointFields()->saveButton()->click();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].baseURL, address + "/");
  EXPECT_EQ(saved[0].apiKey, "key-secret");
}

}  // namespace
}  // namespace kestrova::app
