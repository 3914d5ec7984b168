#include "app/menu/qt_status_menu.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include <stdexcept>

#include "app/support/program_icon.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

// Qt fires an action's shortcut only through a window the action is shown in, which a
// tray menu never is: the menus hand the keys they get to the status menu here.
class QtStatusMenu::ShortcutKeys final : public QObject {
 public:
  explicit ShortcutKeys(QtStatusMenu& owner) : owner_(owner) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress &&
        owner_.pressShortcut(QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination())))
      return true;
    return QObject::eventFilter(watched, event);
  }

 private:
  QtStatusMenu& owner_;
};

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
  shortcutKeys_ = std::make_unique<ShortcutKeys>(*this);
  for (const auto& menu : menus_) menu->installEventFilter(shortcutKeys_.get());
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
  actions_.clear();
  // Submenus before the menus that show them.
  while (!menus_.empty()) menus_.pop_back();
  shortcutKeys_.reset();
}

bool QtStatusMenu::pressShortcut(const QKeySequence& keys) {
  for (QAction* action : actions_) {
    if (action == nullptr || action->shortcut().isEmpty() || action->shortcut() != keys) continue;
    if (!action->isEnabled() || !action->isVisible()) return false;
    // As a click would, the open menus close before the item acts.
    for (auto menu = menus_.rbegin(); menu != menus_.rend(); ++menu) (*menu)->close();
    action->trigger();
    return true;
  }
  return false;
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
