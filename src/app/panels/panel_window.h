#pragma once
// The top-level window of a floating panel that answers its owner: a close by the user,
// and Return or Escape that the focused control leaves alone, go to the callbacks. The
// owner clears them before it takes the window off screen itself.
//
// It is a dialog (_NET_WM_WINDOW_TYPE_DIALOG, with its size hints): tiling managers float
// it at its size over the user's tiles instead of laying it out among them. It belongs to
// no other window, so it stays in the manager's window list and Alt+Tab.
//
// Main thread only.
#include <functional>

#include <QWidget>

namespace kestrova::app {

// The flags of a window of the program's own that the user opens and arranges (Settings,
// About): a dialog too, so that tiling managers float it at its size instead of squeezing
// it into a tile, with the minimize and maximize buttons of a normal window. Its owner
// follows each show with dropLeaderOwner(), as PanelWindow does.
inline constexpr Qt::WindowFlags kFloatingWindowFlags =
    Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

class PanelWindow final : public QWidget {
 public:
  // Stays above other windows (_NET_WM_STATE_ABOVE on X): a window clicked or mapped
  // meanwhile takes the focus but does not cover it.
  explicit PanelWindow(Qt::WindowFlags extra = {});

  std::function<void()> onClose;
  std::function<void()> onReturn;
  std::function<void()> onEscape;

  // Drops the callbacks, takes the window off screen and deletes it later.
  void dismiss();
  void setVisible(bool visible) override;
  // Shows the window above the others and gives it the keyboard focus, also when another
  // application's window has taken it meanwhile: on X the window manager is asked as a
  // pager asks, which it grants a program that received no input of its own.
  void bringToFront();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace kestrova::app
