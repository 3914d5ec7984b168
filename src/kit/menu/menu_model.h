#pragma once
// A toolkit-free menu: menus of items, each item with a title, a check mark, enabled and
// hidden flags, an optional represented object, an optional submenu and an action. The
// structure is built once; after finishBuilding() only item properties change, so a
// toolkit adapter creates its widgets once and then only mirrors property changes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova {

// What an item carries for its action to decode: nothing, a text or a 64-bit number.
using MenuRepresentedObject = std::variant<std::monostate, std::string, std::uint64_t>;

class MenuModel {
 public:
  using ItemID = std::size_t;
  using MenuID = std::size_t;
  static constexpr MenuID topMenu = 0;

  enum class ItemKind { item, separator };
  enum class Property { title, checked, enabled, hidden };

  struct Item {
    ItemKind kind = ItemKind::item;
    MenuID menu = topMenu;  // the menu the item sits in
    std::string title;
    bool checked = false;
    bool enabled = true;
    bool hidden = false;
    // A shortcut letter shown beside the title, used with the primary modifier.
    std::string keyEquivalent;
    MenuRepresentedObject representedObject;
    std::optional<MenuID> submenu;
    // Runs when the user chooses the item; empty for headings, separators and parents.
    std::function<void(ItemID)> action;
  };

  // The top menu, empty.
  MenuModel();
  MenuModel(const MenuModel&) = delete;
  MenuModel& operator=(const MenuModel&) = delete;

  // Building; each throws std::logic_error once the structure is finished.
  MenuID addMenu();
  ItemID addItem(MenuID menu, std::string title, std::function<void(ItemID)> action = {});
  // An item without action whose enabled flag is cleared: a section heading.
  ItemID addHeading(MenuID menu, std::string title);
  ItemID addSeparator(MenuID menu);
  // The item opens `submenu`.
  void setSubmenu(ItemID item, MenuID submenu);
  // What the item's action decodes; not shown, so it may change at any time.
  void setRepresentedObject(ItemID item, MenuRepresentedObject object);
  void setKeyEquivalent(ItemID item, std::string key);
  void setAction(ItemID item, std::function<void(ItemID)> action);
  // Runs when the menu is about to open.
  void setWillOpen(MenuID menu, std::function<void()> willOpen);
  // Freezes the structure: from now on no item or menu is added.
  void finishBuilding();
  bool isFinished() const { return finished_; }

  // Property changes of existing items. A change that alters the value is reported to
  // the observer; setting the same value again reports nothing.
  void setTitle(ItemID item, std::string_view title);
  void setChecked(ItemID item, bool checked);
  void setEnabled(ItemID item, bool enabled);
  void setHidden(ItemID item, bool hidden);

  const Item& item(ItemID id) const { return items_.at(id); }
  const std::vector<ItemID>& items(MenuID menu) const { return menus_.at(menu).items; }
  std::size_t itemCount() const { return items_.size(); }
  std::size_t menuCount() const { return menus_.size(); }

  // The user chose an item: runs its action. A disabled or hidden item, or one without
  // action, does nothing (a menu never delivers those). Returns whether an action ran.
  bool activate(ItemID item);
  // A menu is about to open.
  void menuWillOpen(MenuID menu);

  // Told after every change of an item property (by an adapter that mirrors the model).
  std::function<void(ItemID, Property)> onItemChanged;

 private:
  struct Menu {
    std::vector<ItemID> items;
    std::function<void()> willOpen;
  };
  void requireBuilding() const;
  void changed(ItemID item, Property property);

  std::vector<Item> items_;
  std::vector<Menu> menus_;
  bool finished_ = false;
};

}  // namespace kestrova
