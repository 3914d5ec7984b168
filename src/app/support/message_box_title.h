#pragma once
// A dialog is as wide as its contents, which for a short message cuts the title the
// window manager draws ("Agent run finished — Kestrova", the application's name added).
// keepTitleWhole widens the dialog, with a spacer in its layout, to that title beside the
// title bar's buttons. Main thread; call once the dialog's title and texts are set (a
// message box lays itself out again when its informative text changes) and before it is
// shown.
class QDialog;

namespace kestrova::app {

// What a window manager's title bar needs beside the title: an icon, three buttons and
// their margins.
inline constexpr int kTitleBarControlsWidth = 120;

void keepTitleWhole(QDialog& dialog);

}  // namespace kestrova::app
