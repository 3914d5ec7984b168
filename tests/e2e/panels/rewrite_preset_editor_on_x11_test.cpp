// The rewrite preset group in a window of its own on a private X server with openbox: the
// keyboard (XTest) opens the preset editor, which the window manager sees as a modal
// dialog transient for that window, and typing, Return and Escape reach the editor.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/panels/rewrite_preset_controls_view.h"
#include "app/panels/rewrite_preset_editor_dialog.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "panels_on_x11.h"

namespace kestrova {
namespace {

using kestrova::testing::pumpUntil;
using kestrova::testing::XTestInput;

// X keysyms. For lower-case Latin letters the keysym equals the character code ('n' is 0x6e in
// both), so the typing loop below can pass plain characters to the same keycode lookup.
constexpr uint32_t kSpace = 0x20, kReturn = 0xff0d, kEscape = 0xff1b;

TEST(RewritePresetEditorOnX11, OpensModalAndTransientForTheHostWindowAndTakesTheKeyboard) {
  // Declared first, because no QWidget may be built before the Qt application exists.
  testing::PanelsOnX11 session;
  XTestInput& input = session.input;

  std::vector<TranscriptProcessingConfiguration> changes;
  auto host = std::make_unique<QWidget>();
  host->setWindowTitle("Rewrite settings");
  // The layout hands the view to the host, which deletes it; the callback writes to changes by
  // reference, so changes must outlive the host.
  auto* view = new app::RewritePresetControlsView(
      TranscriptProcessingConfiguration{}, std::nullopt, 300, app::RewritePresetControlsView::Presentation::reviewColumn,
      [&](const TranscriptProcessingConfiguration& c) { changes.push_back(c); });
  (new QVBoxLayout(host.get()))->addWidget(view);
  host->resize(560, 220);
  host->show();

  // Space presses whichever button has the focus, so the host must be active first. True comes
  // back only once the name field holds the focus, so keys tapped next land there.
  const auto openEditor = [&] {
    EXPECT_TRUE(pumpUntil([&] { return host->isActiveWindow(); })) << "openbox focuses the new window";
    view->saveButton()->setFocus();
    input.tap(input.keycodeFor(kSpace));
    return pumpUntil([&] {
      auto* dialog = view->editorDialog();
      return dialog && dialog->isActiveWindow() && dialog->nameField()->hasFocus();
    });
  };

  ASSERT_TRUE(openEditor());
  app::RewritePresetEditorDialog* dialog = view->editorDialog();
  EXPECT_EQ(QApplication::activeModalWidget(), dialog);
  const xcb_window_t hostWindow = host->winId(), dialogWindow = dialog->winId();
  xcb_connection_t* x = input.connection();
  EXPECT_EQ(testing::property32(x, dialogWindow, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW),
            std::vector<uint32_t>{hostWindow});
  const xcb_atom_t modal = testing::internAtom(x, "_NET_WM_STATE_MODAL");
  EXPECT_TRUE(pumpUntil([&] {
    const auto state = testing::property32(x, dialogWindow, testing::internAtom(x, "_NET_WM_STATE"), XCB_ATOM_ATOM);
    return std::find(state.begin(), state.end(), modal) != state.end();
  })) << "the window manager knows the dialog as modal";

  for (const uint32_t letter : {'n', 'o', 't', 'e', 's'}) input.tap(input.keycodeFor(letter));
  // Keys arrive as X events, so the whole word must be in the field before Return submits it.
  ASSERT_TRUE(pumpUntil([&] { return dialog->nameField()->text() == "notes"; }));
  input.tap(input.keycodeFor(kReturn));
  // The view has let go of its editor, so the dialog pointer is not used past here.
  ASSERT_TRUE(pumpUntil([&] { return !view->editorDialog(); }));
  // Exactly one report: opening and typing added none. The assertion also guards the index below.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].userPromptPresets.back().name, "notes");

  ASSERT_TRUE(openEditor());
  input.tap(input.keycodeFor(kEscape));
  EXPECT_TRUE(pumpUntil([&] { return !view->editorDialog(); }));
  EXPECT_EQ(changes.size(), 1u) << "Escape cancels";

  // Deletes the view too, while the application and X server in session are still up.
  host.reset();
}

}  // namespace
}  // namespace kestrova
