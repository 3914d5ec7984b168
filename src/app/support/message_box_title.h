#pragma once
// A message box is as wide as its text, which for a short message cuts the title the
// window manager draws ("Agent run finished — Kestrova", the application's name added).
// keepTitleWhole widens the box, with a spacer, to that title beside the title bar's
// buttons. Main thread; call before the box is shown.
class QMessageBox;

namespace kestrova::app {

// What a window manager's title bar needs beside the title: an icon, three buttons and
// their margins.
inline constexpr int kTitleBarControlsWidth = 120;

void keepTitleWhole(QMessageBox& box);

}  // namespace kestrova::app
