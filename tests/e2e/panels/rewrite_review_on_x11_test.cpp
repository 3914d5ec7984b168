// The rewrite review and the Rewrite Lab on a private X server with openbox: the review
// window becomes the active window inside the work area by its margin, and the Lab's
// "Copy result" puts the proposal on the X clipboard, read back by another client.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QClipboard>
#include <QPushButton>

#include <memory>

#include "../../kit/rewrite/fake_rewrite_transport.h"
#include "app/panels/transcript_processing_review_panel.h"
#include "app/panels/transcript_rewrite_lab_panel.h"
#include "app/support/qt_main_executor.h"
#include "panels_on_x11.h"

namespace kestrova {
namespace {

using kestrova::testing::pumpUntil;

TranscriptProcessingConfiguration ready() {
  TranscriptProcessingConfiguration c;
  c.enabled = true;
  c.backend = TranscriptProcessingConfiguration::Backend::mlx;
  c.modelID = "a/one";
  return c;
}

TEST(RewriteReviewOnX11, TheReviewIsActiveInsideTheWorkAreaAndTheLabCopiesItsResult) {
  // A screen on which the review window takes its full size (1360 × 900) with room to spare.
  testing::PanelsOnX11 session(testing::XvfbOptions{1920, 1200, {}});
  xcb_connection_t* x = session.input.connection();
  auto main = std::make_shared<app::QtMainExecutor>();
  testing::RecordingFactory factory;
  factory.reply = [] { return testing::replying(R"({"transcript":"Copied words."})"); };
  auto processor = std::make_shared<TranscriptPostProcessor>(factory.factory(), nullptr);
  const std::vector<TextModelSpec> downloaded = {{"a/one", "One", 0, true, {}}};

  std::vector<std::optional<TranscriptProcessingReviewOutcome>> outcomes;
  QPointer<app::TranscriptProcessingReviewPanel> review = app::TranscriptProcessingReviewPanel::present(
      "copied word", ready(), downloaded, processor, main, [&](auto outcome) { outcomes.push_back(outcome); });
  ASSERT_TRUE(pumpUntil([&] { return review->isActiveWindow() && review->acceptButton()->isEnabled(); }));
  // The window manager frames the window after it is mapped; the panel then places its
  // frame, title bar included.
  testing::TestWindow::Box outer{};
  EXPECT_TRUE(pumpUntil([&] {
    outer = testing::outerFrameOf(x, review->winId());
    return std::abs(outer.x + outer.width / 2 - 960) <= 2 && std::abs(outer.y + outer.height / 2 - 600) <= 2;
  })) << outer.x << "," << outer.y << " " << outer.width << "x" << outer.height;
  EXPECT_GE(outer.x, 24);
  EXPECT_GE(outer.y, 24);
  EXPECT_LE(outer.x + outer.width, 1920 - 24);
  EXPECT_LE(outer.y + outer.height, 1200 - 24);
  review->acceptButton()->click();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0]->text, "Copied words.");

  QPointer<app::TranscriptRewriteLabPanel> lab =
      app::TranscriptRewriteLabPanel::open(nullptr, ready(), downloaded, processor, main, {}, {});
  ASSERT_TRUE(pumpUntil([&] { return lab->isActiveWindow(); }));
  lab->runButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return lab->model().trace().has_value(); }));
  lab->copyButton()->click();
  testing::WindowTree tree(session.server.display());
  EXPECT_TRUE(pumpUntil([&] { return tree.selectionOwned("CLIPBOARD"); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Copied words.");
  lab->close();
  pumpUntil([&] { return lab.isNull(); });
}

}  // namespace
}  // namespace kestrova
