// The transcript chooser and the prompt template window on a private X server with
// openbox: the chooser becomes the active window, centred on the screen and inside the
// placement margin, and Escape typed on the keyboard (XTest) unmaps it with no result; the
// template window is transient for the window it was opened from and stacked above it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/panels/transcript_chooser_panel.h"
#include "app/panels/transcript_processing_controls_view.h"
#include "panels_on_x11.h"

namespace kestrova {
namespace {

using kestrova::testing::pumpUntil;
using kestrova::testing::XTestInput;

// X keysyms rather than keycodes: keycodeFor() has to turn each into the server's keycode before
// it can be tapped.
constexpr uint32_t kSpace = 0x20, kEscape = 0xff1b;

// Viewable means the window and all its ancestors are mapped, so a client inside an unmapped frame
// counts as not mapped. A window already destroyed gives no reply and reads as false too, which
// lets the check run after the panel has gone.
bool mapped(xcb_connection_t* x, xcb_window_t window) {
  auto* reply = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr);
  const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  free(reply);
  return viewable;
}

TranscriptGroup group(SpeechToTextConfiguration::Backend backend, std::string text) {
  TranscriptGroup g;
  g.backends = {backend};
  g.text = std::move(text);
  return g;
}

TEST(TranscriptChooserOnX11, ActiveCentredWithinItsMarginAndEscapeEndsWithNothing) {
  testing::TempDir folder;
  testing::PanelsOnX11 session;
  XTestInput& input = session.input;
  xcb_connection_t* x = input.connection();

  std::vector<std::optional<TranscriptChooserResult>> results;
  app::TranscriptChooserPanel::Request request;
  request.groups = {group(SpeechToTextConfiguration::Backend::whisperKit, "send the report today"),
                    group(SpeechToTextConfiguration::Backend::fluidAudio, "send a report today")};
  // The callback writes to `results` by reference, so `results` has to outlive the panel. The
  // QPointer turns null by itself if the panel is deleted.
  QPointer<app::TranscriptChooserPanel> panel = app::TranscriptChooserPanel::present(
      request, [&](auto result) { results.push_back(std::move(result)); }, folder / "preferences.json");
  ASSERT_TRUE(panel);
  // XTest keys go to whichever window has the focus, so an Escape tapped before this wait ends
  // could miss the panel.
  ASSERT_TRUE(pumpUntil([&] { return testing::takesKeys(x, panel); })) << "the panel takes the keyboard";
  // Kept as a plain id, since the panel may no longer be there to ask once Escape has closed it.
  const xcb_window_t window = panel->winId();

  const auto client = testing::clientFrameOf(x, window);
  const auto outer = testing::outerFrameOf(x, window);
  EXPECT_GE(outer.x, 20);
  EXPECT_LE(outer.x + outer.width, 1280 - 20);
  EXPECT_GE(client.y, 20);
  EXPECT_LE(client.y + client.height, 800 - 20);
  // Half of the 1280x800 screen is 640 and 400. The title bar pushes the client area off the
  // vertical centre, hence the tolerance of 30 there against 2 across.
  EXPECT_NEAR(client.x + client.width / 2, 640, 2) << "centred across";
  EXPECT_NEAR(client.y + client.height / 2, 400, 30) << "centred down (less the title bar)";

  input.tap(input.keycodeFor(kEscape));
  ASSERT_TRUE(pumpUntil([&] { return !results.empty() && !mapped(x, window); }));
  // Comparing the whole list also catches a callback that ran twice or brought a result.
  EXPECT_EQ(results, (std::vector<std::optional<TranscriptChooserResult>>{std::nullopt}));

  // The template window, opened from the keyboard, is transient for its host and above it.
  TranscriptProcessingConfigurationModel model(TranscriptProcessingConfiguration{}, {});
  // Declared before the host because the controls' callbacks hold it by reference and still write
  // to it while the host is destroyed.
  bool flag = false;
  auto host = std::make_unique<QWidget>();
  host->setWindowTitle("Rewrite Lab");
  auto* controls = new app::TranscriptProcessingControlsView(
      model, {[&] { return flag; }, [&](bool on) { flag = on; }}, "Lab only.");
  (new QVBoxLayout(host.get()))->addWidget(controls);
  host->resize(700, 600);
  host->show();
  ASSERT_TRUE(pumpUntil([&] { return testing::takesKeys(x, host.get()); }));
  // Space presses the button that has the focus.
  controls->editTemplateButton()->setFocus();
  input.tap(input.keycodeFor(kSpace));
  ASSERT_TRUE(pumpUntil([&] {
    QWidget* editor = controls->templateEditor().window();
    return editor && editor->isActiveWindow();
  }));
  const xcb_window_t hostWindow = host->winId(), editorWindow = controls->templateEditor().window()->winId();
  EXPECT_EQ(testing::property32(x, editorWindow, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW),
            std::vector<uint32_t>{hostWindow});
  // The list runs from bottom to top, so a later place is higher. Both windows must be found
  // first: with the editor missing, `e` would be the end and still compare greater than `h`.
  EXPECT_TRUE(pumpUntil([&] {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const auto order =
        testing::property32(x, root, testing::internAtom(x, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    const auto h = std::find(order.begin(), order.end(), hostWindow);
    const auto e = std::find(order.begin(), order.end(), editorWindow);
    return h != order.end() && e != order.end() && e > h;
  })) << "the template window is above its host";
  EXPECT_TRUE(flag);

  // Deletes the controls as well, which the layout made children of the host; `controls` dangles
  // from here on.
  host.reset();
  EXPECT_FALSE(flag) << "removing the controls closes the window";
}

}  // namespace
}  // namespace kestrova
