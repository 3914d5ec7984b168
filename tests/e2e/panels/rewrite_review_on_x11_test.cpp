// The rewrite review and the Rewrite Lab on a private X server with openbox, their model
// a loopback OpenAI-compatible peer: the review window becomes the active window inside
// the work area by its margin, and the Lab's "Copy result" puts the proposal on the X
// clipboard, read back by another X client.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QClipboard>
#include <QPushButton>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "kit/http/curl_http_transport.h"
#include "loopback_server.h"
#include "platform/x11/x11_clipboard.h"
#include "app/panels/transcript_processing_review_panel.h"
#include "app/panels/transcript_rewrite_lab_panel.h"
#include "app/support/qt_main_executor.h"
#include "panels_on_x11.h"

namespace kestrova {
namespace {

using kestrova::testing::pumpUntil;

using nlohmann::json;

// An OpenAI-compatible peer whose every rewrite is "Copied words.".
class RewritePeer {
 public:
  RewritePeer() {
    server_.routes().Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(json{{"object", "list"}, {"data", {{{"id", "rewriter"}}}}}.dump(), "application/json");
    });
    server_.routes().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
      const std::string content = R"({"transcript":"Copied words."})";
      kestrova::testing::answerChatCompletion(request, response, content);
    });
    server_.start();
  }
  std::string url() { return server_.url("/v1"); }

 private:
  testing::LoopbackServer server_;
};

TranscriptProcessingConfiguration ready(const std::string& baseURL) {
  TranscriptProcessingConfiguration c;
  c.enabled = true;
  c.backend = TranscriptProcessingConfiguration::Backend::localAPI;
  c.api.baseURL = baseURL;
  c.api.model = "rewriter";
  return c;
}

TEST(RewriteReviewOnX11, TheReviewIsActiveInsideTheWorkAreaAndTheLabCopiesItsResult) {
  // A screen on which the review window takes its full size (1360 × 900) with room to spare.
  testing::PanelsOnX11 session(testing::XvfbOptions{1920, 1200, {}});
  xcb_connection_t* x = session.input.connection();
  auto main = std::make_shared<app::QtMainExecutor>();
  RewritePeer peer;
  auto processor = std::make_shared<TranscriptPostProcessor>(nullptr, std::make_shared<CurlHTTPTransport>());
  const std::vector<TextModelSpec> downloaded;

  std::vector<std::optional<TranscriptProcessingReviewOutcome>> outcomes;
  QPointer<app::TranscriptProcessingReviewPanel> review = app::TranscriptProcessingReviewPanel::present(
      "copied word", ready(peer.url()), downloaded, processor, main, [&](auto outcome) { outcomes.push_back(outcome); });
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
      app::TranscriptRewriteLabPanel::open(nullptr, ready(peer.url()), downloaded, processor, main, {}, {});
  ASSERT_TRUE(pumpUntil([&] { return lab->isActiveWindow(); }));
  lab->runButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return lab->model().trace().has_value(); }));
  lab->copyButton()->click();
  testing::WindowTree tree(session.server.display());
  EXPECT_TRUE(pumpUntil([&] { return tree.selectionOwned("CLIPBOARD"); }));
  // Another X client asks for the text while this one serves it.
  auto reader = x11::X11Clipboard::open(main, session.server.display());
  ASSERT_NE(reader, nullptr);
  auto read = std::async(std::launch::async, [&] { return reader->snapshot(); });
  ASSERT_TRUE(pumpUntil([&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  std::string copied;
  for (const auto& item : read.get().value_or(InsertionClipboard::Contents{})) {
    for (const auto& [type, bytes] : item) {
      if (type == "UTF8_STRING") copied.assign(bytes.begin(), bytes.end());
    }
  }
  EXPECT_EQ(copied, "Copied words.");
  lab->close();
  pumpUntil([&] { return lab.isNull(); });
}

}  // namespace
}  // namespace kestrova
