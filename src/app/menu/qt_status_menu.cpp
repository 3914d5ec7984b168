#include "app/menu/qt_status_menu.h"

#include <QAction>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include <stdexcept>

#include "app/support/program_icon.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

QIcon QtStatusMenu::statusIcon(const std::string& fallbackLetter) { return programIcon(fallbackLetter); }

QtStatusMenu::QtStatusMenu(const std::shared_ptr<MenuModel>& model, const std::string& toolTip,
                           const std::string& fallbackLetter)
    : model_(model) {
  if (!model || !model->isFinished()) throw std::logic_error("the status menu needs a finished model");
  for (std::size_t i = 0; i < model->menuCount(); ++i) {
    auto menu = std::make_unique<QMenu>();
    // The top menu opens from the tray; each submenu from its parent item.
    QObject::connect(menu.get(), &QMenu::aboutToShow, menu.get(), [this, i] {
      if (auto m = model_.lock()) m->menuWillOpen(i);
    });
    menus_.push_back(std::move(menu));
  }
  actions_.assign(model->itemCount(), nullptr);
  for (std::size_t menuID = 0; menuID < model->menuCount(); ++menuID) {
    QMenu* menu = menus_[menuID].get();
    for (const MenuModel::ItemID id : model->items(menuID)) {
      const MenuModel::Item& item = model->item(id);
      QAction* action = nullptr;
      if (item.kind == MenuModel::ItemKind::separator) {
        action = menu->addSeparator();
      } else if (item.submenu) {
        action = menu->addMenu(menus_.at(*item.submenu).get());
      } else {
        action = menu->addAction(QString());
        QObject::connect(action, &QAction::triggered, menu, [this, id] { chosen(id); });
      }
      if (!item.keyEquivalent.empty()) {
        action->setShortcut(QKeySequence(QString("Ctrl+") + QString::fromStdString(item.keyEquivalent).toUpper()));
      }
      actions_[id] = action;
      apply(id);
    }
  }
  model->onItemChanged = [this](MenuModel::ItemID id, MenuModel::Property) { apply(id); };

  tray_ = std::make_unique<QSystemTrayIcon>(statusIcon(fallbackLetter));
  tray_->setToolTip(QString::fromStdString(toolTip));
  tray_->setContextMenu(menus_.front().get());
  // A click on the icon opens the menu too, as a status item does.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, menus_.front().get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) menus_.front()->popup(QCursor::pos());
                   });
}

QtStatusMenu::~QtStatusMenu() {
  if (auto model = model_.lock()) model->onItemChanged = nullptr;
  tray_.reset();
  // Submenus before the menus that show them.
  while (!menus_.empty()) menus_.pop_back();
}

void QtStatusMenu::show() { tray_->show(); }

void QtStatusMenu::reshow() {
  tray_->hide();
  tray_->show();
}

void QtStatusMenu::apply(MenuModel::ItemID id) {
  auto model = model_.lock();
  QAction* action = id < actions_.size() ? actions_[id] : nullptr;
  if (!model || action == nullptr) return;
  const MenuModel::Item& item = model->item(id);
  if (item.kind != MenuModel::ItemKind::separator) action->setText(widgetText(item.title));
  // Only a ticked item is checkable, so an unticked one shows no empty box, and a click
  // never ticks an item by itself: the marks follow the model alone.
  action->setCheckable(item.checked);
  action->setChecked(item.checked);
  action->setEnabled(item.enabled);
  action->setVisible(!item.hidden);
}

void QtStatusMenu::chosen(MenuModel::ItemID id) {
  if (auto model = model_.lock()) model->activate(id);
  apply(id);
}

}  // namespace kestrova::app
