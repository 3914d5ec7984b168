#pragma once
// The status menu on screen: a tray icon whose menu mirrors a MenuModel. The menus and
// actions are made once, from the finished model; afterwards every change of an item's
// title, check mark, enabled or hidden flag is copied to its action, and a chosen
// action is handed back to the model. The model is held weakly: a click that arrives
// after the model is gone does nothing. An item's key equivalent (Ctrl+Q for Quit) acts
// while one of the menus is open, as the menu shows it.
//
// Main thread only; needs a QApplication.
#include <memory>
#include <vector>

#include "kit/menu/menu_model.h"

class QAction;
class QIcon;
class QKeySequence;
class QMenu;
class QSystemTrayIcon;

namespace kestrova::app {

class QtStatusMenu {
 public:
  // `model` must be finished. The icon's tool tip is `toolTip`; without a themed icon
  // the tray shows `fallbackLetter`.
  QtStatusMenu(const std::shared_ptr<MenuModel>& model, const std::string& toolTip, const std::string& fallbackLetter);
  ~QtStatusMenu();
  QtStatusMenu(const QtStatusMenu&) = delete;
  QtStatusMenu& operator=(const QtStatusMenu&) = delete;

  // Shows the tray icon.
  void show();
  // Shows the icon anew, for a tray that started after it was first shown.
  void reshow();

  QMenu* menu(MenuModel::MenuID id) const { return menus_.at(id).get(); }
  QAction* action(MenuModel::ItemID id) const { return actions_.at(id); }
  QSystemTrayIcon& trayIcon() const { return *tray_; }

  // The tray icon: the themed window-management symbol, else the letter drawn.
  static QIcon statusIcon(const std::string& fallbackLetter);

 private:
  class ShortcutKeys;
  // Chooses the enabled, shown item whose key equivalent `keys` is, closing the open
  // menus first; false when no such item takes them. What the menus' keys come to.
  bool pressShortcut(const QKeySequence& keys);

  void apply(MenuModel::ItemID id);
  void chosen(MenuModel::ItemID id);

  std::weak_ptr<MenuModel> model_;
  std::vector<std::unique_ptr<QMenu>> menus_;
  std::vector<QAction*> actions_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<ShortcutKeys> shortcutKeys_;
};

}  // namespace kestrova::app
