/*
 * Runs the two transcript rewrite windows against a real post-processor with a scripted model: the
 * review panel, which reports one outcome for one text, and the lab, which runs rewrites on a
 * sample and shows the request behind them. Each test builds a Rig, opens a panel on its processor
 * and executor, and opens the rig's hold when the model may answer. Answers come from other
 * threads through the Qt event loop, so the tests pump that loop until a condition holds. Closed
 * panels are deleted on a later turn; QPointers turn null then, and the tests wait for that before
 * their captured locals go.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>

#include <chrono>

#include "../../kit/rewrite/fake_rewrite_transport.h"
#include "app/panels/transcript_chooser_view.h"
#include "app/panels/transcript_generation_views.h"
#include "app/panels/transcript_processing_review_panel.h"
#include "app/panels/transcript_rewrite_lab_panel.h"
#include "app/support/qt_main_executor.h"
#include "panels_test_support.h"

namespace kestrova::app {
namespace {

using Outcome = std::optional<TranscriptProcessingReviewOutcome>;

// Turns the Qt event loop until `poll` holds, for at most ten seconds.
bool pumpUntil(const std::function<bool()>& poll) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the first turn, so one that already holds returns without
  // handling any event.
  while (!poll()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The 20 ms limit one pass over pending events and are no wait for new ones; an idle loop
    // spins until another thread posts its result.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents does not run these deletions here, so without this line a wait for a QPointer
    // to turn null would time out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

const std::vector<TextModelSpec> kDownloaded = {{"a/one", "One", 0, true, {}}};

// Names the same model as kDownloaded, so the panels find it available. The lab is first opened
// with false, which shows that its runs do not depend on rewriting being switched on.
TranscriptProcessingConfiguration ready(bool enabled = true) {
  TranscriptProcessingConfiguration c;
  c.enabled = enabled;
  c.backend = TranscriptProcessingConfiguration::Backend::mlx;
  c.modelID = "a/one";
  return c;
}

// The post-processor over a scripted on-device model whose answers wait for `hold`.
struct Rig {
  std::shared_ptr<testing::Hold> hold = std::make_shared<testing::Hold>();
  testing::RecordingFactory factory;
  std::shared_ptr<TranscriptPostProcessor> processor;
  std::shared_ptr<QtMainExecutor> main;

  explicit Rig(std::string reply = R"({"transcript":"Tidy text."})") {
    testing::offscreenApplication();
    // One executor for the whole run, as in the program: late generation threads may
    // still look for it after a test ends.
    static const auto shared = std::make_shared<QtMainExecutor>();
    main = shared;
    // Captures the hold and the reply by value, since the callback is called after this
    // constructor, and its reply parameter, are gone.
    factory.reply = [hold = hold, reply] { return testing::holding(hold, reply); };
    processor = std::make_shared<TranscriptPostProcessor>(factory.factory(), nullptr, std::make_shared<ManualClock>());
  }
  // Waits for every generation thread to end, so none outlives the test.
  ~Rig() {
    hold->release.open();
    // A use count of 1 means that the rig's own reference is the last one. The hold is opened
    // first because a generation still waiting on it would keep its reference until the time
    // limit.
    pumpUntil([&] { return processor.use_count() == 1; });
  }
};

// Return carries the text a keyboard would send, other keys none. sendEvent delivers within the
// call, so the effect can be checked on the next line.
void key(QWidget* target, int code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, code == Qt::Key_Return ? "\r" : QString());
  QApplication::sendEvent(target, &press);
}

TEST(TranscriptProcessingReviewPanelTest, GeneratesAtOnceAndAcceptsTheProposal) {
  Rig rig;
  std::vector<Outcome> outcomes;
  QPointer<TranscriptProcessingReviewPanel> panel = TranscriptProcessingReviewPanel::present(
      "tidy text please", ready(), kDownloaded, rig.processor, rig.main, [&](Outcome o) { outcomes.push_back(o); });
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->windowTitle(), "Review transcript rewrite");
  // The hold is still closed, so the panel stays in its generating state and these checks cannot
  // race the answer.
  EXPECT_EQ(panel->generateButton()->text(), "Stop generation");
  EXPECT_FALSE(panel->acceptButton()->isEnabled());
  EXPECT_EQ(panel->statusText()->text(), "Generating with a/one\u2026");
  EXPECT_EQ(panel->originalBox()->toPlainText(), "tidy text please");

  rig.hold->release.open();
  ASSERT_TRUE(pumpUntil([&] { return panel->acceptButton()->isEnabled(); }));
  EXPECT_EQ(panel->proposalBox()->toPlainText(), "Tidy text.");
  EXPECT_EQ(panel->statusLabel()->text(), "Model proposed changes");
  EXPECT_EQ(panel->generateButton()->text(), "Regenerate");
  // The line holds the proposal's "Tidy text." followed by the dropped word "please". Words that
  // differ just in case or punctuation appear once, in the proposal's form.
  EXPECT_EQ(panel->changes()->label()->plainText(), "Tidy text. please");

  // Editing the proposal returns to idle; Return accepts the edited text.
  panel->proposalBox()->setPlainText("Tidy text!");
  EXPECT_EQ(panel->statusText()->text(), "Edit prompts or generate a proposal");
  key(panel->instructionField(), Qt::Key_Return);
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0]);
  EXPECT_EQ(outcomes[0]->text, "Tidy text!");
  // The outcome carries the configuration after validation, so it is compared with the validated
  // form and not with the one passed in.
  EXPECT_EQ(outcomes[0]->configuration, ready().validated());
  panel->close();
  EXPECT_EQ(outcomes.size(), 1u) << "only the first ending counts";
  ASSERT_TRUE(pumpUntil([&] { return panel.isNull(); }));
}

TEST(TranscriptProcessingReviewPanelTest, StopInstructionAndTheOtherEndings) {
  // A text of nullopt stands for an ending that gives up the review without an outcome. enabled is
  // compared only when there is an outcome, so its value in the first three cases has no effect.
  struct Case {
    const char* name;
    std::function<void(TranscriptProcessingReviewPanel*)> end;
    std::optional<std::string> text;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"Cancel review", [](auto* p) { p->cancelButton()->click(); }, std::nullopt, true},
      {"Escape", [](auto* p) { key(p, Qt::Key_Escape); }, std::nullopt, true},
      {"close box", [](auto* p) { p->close(); }, std::nullopt, true},
      {"Use original", [](auto* p) { p->useOriginalButton()->click(); }, "keep me", true},
      {"Disable rewrite", [](auto* p) { p->disableButton()->click(); }, "keep me", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::vector<Outcome> outcomes;
    QPointer<TranscriptProcessingReviewPanel> panel = TranscriptProcessingReviewPanel::present(
        "keep me", ready(), kDownloaded, rig.processor, rig.main, [&](Outcome o) { outcomes.push_back(o); });
    panel->generateButton()->click();  // Stop generation
    EXPECT_EQ(panel->statusLabel()->text(), "Generation cancelled; original preserved");
    EXPECT_EQ(panel->proposalBox()->toPlainText(), "keep me");
    panel->instructionField()->setFocus();
    panel->generateButton()->click();  // Regenerate
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, "s");
    QApplication::sendEvent(panel->instructionField(), &typed);
    EXPECT_EQ(panel->model().instruction(), "s");
    EXPECT_EQ(panel->statusText()->text(), "Edit prompts or generate a proposal") << "an instruction edit stops it";
    // Both generations were stopped while the hold was closed. Their late answers may arrive from
    // here on and must not change what the ending reports.
    rig.hold->release.open();
    c.end(panel);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].has_value(), c.text.has_value());
    if (outcomes[0]) {
      EXPECT_EQ(outcomes[0]->text, *c.text);
      EXPECT_EQ(outcomes[0]->configuration.enabled, c.enabled);
    }
    // The panel is hidden at once but deleted on a later turn, so the pointer can still be used
    // here.
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return panel.isNull(); }));
  }
}

TEST(TranscriptRewriteLabPanelTest, RunsShowTheRequestAndCopyTheResult) {
  Rig rig;
  rig.hold->release.open();
  int closes = 0;
  std::vector<std::vector<TranscriptRewritePreset>> saved;
  QPointer<TranscriptRewriteLabPanel> lab = TranscriptRewriteLabPanel::open(
      nullptr, ready(false), kDownloaded, rig.processor, rig.main, [&](const auto& p) { saved.push_back(p); },
      [&] { ++closes; });
  ASSERT_TRUE(lab);
  EXPECT_EQ(lab->windowTitle(), "Rewrite Lab \u2014 live model");
  EXPECT_FALSE(lab->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  const QString sample = QString::fromUtf8(TranscriptRewriteLabModel::kSampleText.data());
  EXPECT_EQ(lab->sourceEditor()->toPlainText(), sample);
  EXPECT_EQ(lab->proposalEditor()->toPlainText(), sample);
  EXPECT_EQ(lab->statusText()->text(), "Ready");
  // isVisibleTo tells whether the label would show if the lab did, without depending on the lab's
  // own visibility.
  EXPECT_TRUE(lab->requestPlaceholder()->isVisibleTo(lab));
  EXPECT_EQ(lab->runButton()->text(), "Run rewrite");

  // Sent to the editor's parent, because the editor itself would take Return as a line break
  // instead of starting a run.
  key(lab->proposalEditor()->parentWidget(), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return lab->model().trace().has_value(); }));
  EXPECT_EQ(lab->runButton()->text(), "Run again");
  EXPECT_EQ(lab->proposalEditor()->toPlainText(), "Tidy text.");
  EXPECT_FALSE(lab->requestPlaceholder()->isVisibleTo(lab));
  // The rig's manual clock is not advanced, so the run takes 0.0 seconds. The number goes through
  // QLocale because the decimal sign depends on the machine's locale.
  EXPECT_EQ(lab->requestSummary()->text(), "device a/one \u00B7 " + QLocale().toString(0.0, 'f', 3) + " s");
  EXPECT_EQ(lab->requestParts()->count(), 3);
  const auto requests = rig.factory.made(0)->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(lab->requestText()->toPlainText().toStdString(), requests[0].systemPrompt);
  lab->requestParts()->setCurrentIndex(2);
  EXPECT_EQ(lab->requestText()->toPlainText(), R"({"transcript":"Tidy text."})");

  lab->copyButton()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Tidy text.");

  // A run again that no backend serves captures no raw reply: the segment goes and the
  // text says so, instead of switching to the system message.
  rig.factory.made(0)->available = false;
  lab->runButton()->click();
  // The first run's trace may still be there, so a wait for just any trace could end too early;
  // the missing raw response marks the second run's.
  ASSERT_TRUE(pumpUntil([&] { return lab->model().trace() && !lab->model().trace()->rawResponse; }));
  EXPECT_EQ(lab->requestParts()->count(), 2);
  EXPECT_EQ(lab->requestText()->toPlainText(), "No raw response was captured.");
  // Clicking "System message", which looks current, shows it.
  emit lab->requestParts()->tabBarClicked(0);
  EXPECT_EQ(lab->requestText()->toPlainText().toStdString(), requests[0].systemPrompt);

  lab->proposalEditor()->setPlainText("");
  EXPECT_FALSE(lab->copyButton()->isEnabled());
  lab->sourceEditor()->setPlainText("new source");
  EXPECT_TRUE(lab->requestPlaceholder()->isVisibleTo(lab)) << "a source edit clears the request";
  EXPECT_TRUE(saved.empty());

  // Opening again replaces the window without its onClose; the user's close calls it.
  QPointer<TranscriptRewriteLabPanel> second = TranscriptRewriteLabPanel::open(
      lab, ready(), kDownloaded, rig.processor, rig.main, {}, [&] { ++closes; });
  ASSERT_TRUE(pumpUntil([&] { return lab.isNull(); }));
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(second->sourceEditor()->toPlainText(), sample);
  second->close();
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(pumpUntil([&] { return second.isNull(); }));
}

}  // namespace
}  // namespace kestrova::app
