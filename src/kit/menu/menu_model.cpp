/*
 * Stores a menu tree as two flat vectors, one of menus and one of items, in which an ID is simply
 * an index. Nothing is ever removed, so an ID stays valid for the model's lifetime. Building calls
 * fill the vectors until finishBuilding() closes them. After that, state flows out through the
 * property setters to onItemChanged, and clicks flow in through activate(). An unknown ID makes
 * at() throw std::out_of_range.
 */
#include "kit/menu/menu_model.h"

#include <stdexcept>
#include <utility>

namespace kestrova {

// Creates menu 0, the topMenu constant, so the first addMenu() returns 1.
MenuModel::MenuModel() { menus_.emplace_back(); }

void MenuModel::requireBuilding() const {
  if (finished_) throw std::logic_error("the menu's structure is finished");
}

MenuModel::MenuID MenuModel::addMenu() {
  requireBuilding();
  menus_.emplace_back();
  return menus_.size() - 1;
}

MenuModel::ItemID MenuModel::addItem(MenuID menu, std::string title, std::function<void(ItemID)> action) {
  requireBuilding();
  // Looked up before items_ grows, so a bad menu ID throws without leaving an orphan item.
  Menu& target = menus_.at(menu);
  Item item;
  item.menu = menu;
  item.title = std::move(title);
  item.action = std::move(action);
  items_.push_back(std::move(item));
  // Item IDs run across all menus: adding to menu 0, then 1, then 0 leaves menu 0 listing items 0
  // and 2.
  target.items.push_back(items_.size() - 1);
  return items_.size() - 1;
}

MenuModel::ItemID MenuModel::addHeading(MenuID menu, std::string title) {
  const ItemID id = addItem(menu, std::move(title));
  // Written directly, not through setEnabled(), so the observer hears nothing during building.
  items_[id].enabled = false;
  return id;
}

MenuModel::ItemID MenuModel::addSeparator(MenuID menu) {
  const ItemID id = addItem(menu, {});
  items_[id].kind = ItemKind::separator;
  items_[id].enabled = false;
  return id;
}

void MenuModel::setSubmenu(ItemID item, MenuID submenu) {
  requireBuilding();
  (void)menus_.at(submenu);
  items_.at(item).submenu = submenu;
}

void MenuModel::setRepresentedObject(ItemID item, MenuRepresentedObject object) {
  items_.at(item).representedObject = std::move(object);
}

void MenuModel::setKeyEquivalent(ItemID item, std::string key) {
  requireBuilding();
  items_.at(item).keyEquivalent = std::move(key);
}

void MenuModel::setAction(ItemID item, std::function<void(ItemID)> action) {
  requireBuilding();
  items_.at(item).action = std::move(action);
}

void MenuModel::setWillOpen(MenuID menu, std::function<void()> willOpen) {
  requireBuilding();
  menus_.at(menu).willOpen = std::move(willOpen);
}

void MenuModel::finishBuilding() { finished_ = true; }

// Setters call this after storing, so the observer already reads the new value through item().
void MenuModel::changed(ItemID item, Property property) {
  if (onItemChanged) onItemChanged(item, property);
}

void MenuModel::setTitle(ItemID item, std::string_view title) {
  Item& target = items_.at(item);
  if (target.title == title) return;
  target.title.assign(title);
  changed(item, Property::title);
}

void MenuModel::setChecked(ItemID item, bool checked) {
  Item& target = items_.at(item);
  if (target.checked == checked) return;
  target.checked = checked;
  changed(item, Property::checked);
}

void MenuModel::setEnabled(ItemID item, bool enabled) {
  Item& target = items_.at(item);
  if (target.enabled == enabled) return;
  target.enabled = enabled;
  changed(item, Property::enabled);
}

void MenuModel::setHidden(ItemID item, bool hidden) {
  Item& target = items_.at(item);
  if (target.hidden == hidden) return;
  target.hidden = hidden;
  changed(item, Property::hidden);
}

bool MenuModel::activate(ItemID item) {
  const Item& target = items_.at(item);
  if (target.kind != ItemKind::item || !target.enabled || target.hidden || !target.action) return false;
  // Copy: the action may replace itself.
  auto action = target.action;
  action(item);
  return true;
}

void MenuModel::menuWillOpen(MenuID menu) {
  // Copied so that the callback stays alive while it runs, even if menus_ or willOpen changes
  // meanwhile.
  auto willOpen = menus_.at(menu).willOpen;
  if (willOpen) willOpen();
}

}  // namespace kestrova
