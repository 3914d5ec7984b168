/*
 * Drives the rewrite settings widgets offscreen against a real configuration model and checks the
 * binding in both directions: a click or an edit must arrive in the model and its onChange, and a
 * change made on the model must show in the widgets. Most results are read right after the action,
 * without turning the event loop; opening a window from a flag that is already set, and deleting a
 * closed one, need a turn of it. The template window also follows a flag owned by the host, read
 * and written through two callbacks.
 */
#include "app/panels/transcript_processing_controls_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "kit/review/transcript_processing_controls.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "panels_test_support.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

using Configuration = TranscriptProcessingConfiguration;
using Backend = Configuration::Backend;
using Model = TranscriptProcessingConfigurationModel;

void ensureApplication() { testing::offscreenApplication(); }

// Handles queued events first, so that whatever they close can still call deleteLater, and then
// the deletions. processEvents alone leaves DeferredDelete events waiting here, and closed windows
// would still exist.
void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Configuration configuration(Backend backend, std::string url = "", std::string model = "") {
  Configuration c;
  c.backend = backend;
  c.modelID = "a/one";
  c.api.baseURL = std::move(url);
  c.api.model = std::move(model);
  return c;
}

TEST(TranscriptProcessingChooserControlsViewTest, ReviewToggleDisablesThePickerAndEditsTheModel) {
  ensureApplication();
  Model model(configuration(Backend::mlx), {{"a/one", "One", 0, true, {}}});
  std::vector<Configuration> changes;
  model.onChange = [&](const Configuration& c) { changes.push_back(c); };
  TranscriptProcessingChooserControlsView row(model);
  QComboBox* combo = row.picker()->comboBox();
  EXPECT_EQ(combo->count(), 4);  // one model, divider, two APIs
  EXPECT_EQ(combo->currentText(), "On-device \u2014 One");
  EXPECT_FALSE(row.picker()->isEnabled()) << "rewriting starts off";

  row.reviewCheckBox()->click();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes.back().enabled);
  EXPECT_TRUE(row.picker()->isEnabled());

  // Emitting activated stands in for a user's choice, as setCurrentIndex does not emit it. Entry 0
  // is the model, 1 the divider, and 2 and 3 the APIs.
  emit combo->activated(3);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes.back().backend, Backend::remoteAPI);
  // The emitted signal does not move the combo box itself, so index 3 shows that the view followed
  // the model's change.
  EXPECT_EQ(combo->currentIndex(), 3);

  row.reviewCheckBox()->click();
  EXPECT_FALSE(changes.back().enabled);
  EXPECT_FALSE(row.picker()->isEnabled());
}

TEST(TranscriptProcessingChooserControlsViewTest, WithoutDownloadedModelsThePlaceholderIsCurrentAndDisabled) {
  ensureApplication();
  Model model(configuration(Backend::mlx), {});
  TranscriptProcessingEvaluatorPickerView picker(model, "Rewrite model");
  QComboBox* combo = picker.comboBox();
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(combo->currentText(), "On-device \u2014 no downloaded models");
  // The cast holds because QComboBox creates a QStandardItemModel by default; a picker that
  // installs another kind of model breaks it.
  auto* items = static_cast<QStandardItemModel*>(combo->model());
  EXPECT_FALSE(items->item(0)->isEnabled());
  EXPECT_EQ(combo->accessibleName(), "Rewrite model");
}

TEST(TranscriptProcessingControlsViewTest, NoticesFollowTheEvaluator) {
  ensureApplication();
  Model model(configuration(Backend::mlx), {});
  bool flag = false;
  // The callbacks capture flag by reference, so flag is declared before the controls and outlives
  // them.
  TranscriptProcessingControlsView controls(model, {[&] { return flag; }, [&](bool on) { flag = on; }},
                                            "Prompt edits become the default for later dictations.");
  // isVisible is true only when the widget and all its parents are shown, so the checks below need
  // the controls on screen.
  controls.show();
  EXPECT_TRUE(controls.notice()->isVisible());
  EXPECT_EQ(controls.notice()->text().toStdString(), Model::kNoneDownloadedMessage);
  EXPECT_FALSE(controls.remoteWarning()->isVisible());

  model.selectEvaluator(TranscriptProcessingEvaluator::localAPI());
  EXPECT_EQ(controls.notice()->text().toStdString(), Model::kLocalAPIMessage);

  model.setConfiguration(configuration(Backend::remoteAPI, "https://api.example.com/v1", "m"));
  EXPECT_FALSE(controls.notice()->isVisible());
  EXPECT_TRUE(controls.remoteWarning()->isVisible());

  // Restore default prompts reaches the editor at once.
  controls.systemPromptEditor()->setPlainText("my own rules");
  EXPECT_EQ(model.configuration().systemPrompt, "my own rules");
  controls.restoreButton()->click();
  EXPECT_EQ(controls.systemPromptEditor()->toPlainText().toStdString(), Configuration::defaultSystemPrompt());
}

TEST(TranscriptProcessingControlsViewTest, OneTemplateWindowThatResetsTheHostsFlagWhenItCloses) {
  ensureApplication();
  Model model(configuration(Backend::mlx), {});
  std::vector<Configuration> changes;
  model.onChange = [&](const Configuration& c) { changes.push_back(c); };
  bool flag = false;
  QWidget host;
  // The host owns the controls as its child and deletes them. It is declared after the model and
  // the flag, which the controls still use until then.
  auto* controls = new TranscriptProcessingControlsView(model, {[&] { return flag; }, [&](bool on) { flag = on; }},
                                                        "Lab only.", &host);
  (new QVBoxLayout(&host))->addWidget(controls);
  host.show();

  struct Case {
    const char* name;
    std::function<void(QWidget*)> close;
  };
  const std::vector<Case> cases = {
      {"close box", [](QWidget* window) { window->close(); }},
      {"Done", [](QWidget* window) { window->findChild<QPushButton*>()->click(); }},
      {"Return", [](QWidget* window) {
         // An unnamed findChild returns the first push button it meets, so another button placed
         // ahead of Done would break this case and the one before it.
         QWidget* done = window->findChild<QPushButton*>();
         done->setFocus();
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
         QApplication::sendEvent(done, &press);
       }},
      {"the controls leave the screen", [&](QWidget*) { host.hide(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One set of controls serves all cases, so each also shows that the window can be opened anew.
    // The last case hides the host, and a show on a visible host does nothing.
    host.show();
    controls->editTemplateButton()->click();
    QWidget* window = controls->templateEditor().window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(flag);
    EXPECT_EQ(window->windowTitle(), "Transcript prompt template");
    controls->editTemplateButton()->click();
    EXPECT_EQ(controls->templateEditor().window(), window) << "a second press raises the same window";

    auto* editor = window->findChild<PromptTextEditor*>();
    const auto before = changes.size();
    editor->setPlainText("Tidy: {{transcript}}");
    EXPECT_EQ(changes.size(), before + 1) << "edits reach the model at once";
    EXPECT_EQ(model.configuration().userPromptTemplate, "Tidy: {{transcript}}");

    c.close(window);
    settle();
    EXPECT_FALSE(flag);
    EXPECT_EQ(controls->templateEditor().window(), nullptr);
  }

  // Controls shown while the flag is already true open the window on the next turn.
  flag = true;
  TranscriptProcessingControlsView again(model, {[&] { return flag; }, [&](bool on) { flag = on; }}, "Lab only.");
  again.show();
  EXPECT_EQ(again.templateEditor().window(), nullptr);
  settle();
  EXPECT_TRUE(again.templateEditor().window());
  // Hiding the controls resets the flag within the call, so the check needs no settle.
  again.hide();
  EXPECT_FALSE(flag);
}

}  // namespace
}  // namespace kestrova::app
