#pragma once
// One menu item whose submenu holds a check item per modifier kind, so that the user can
// compose a chord by ticking and unticking modifiers. The editor never changes a
// configuration: it reports the chord asked for through onChange, and shows a chord only
// when render() is told one.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kit/keys/modifier.h"
#include "kit/menu/menu_model.h"

namespace kestrova {

class ChordEditor {
 public:
  struct Entry {
    Modifier modifier;
    MenuModel::ItemID item;
  };

  // Appends the parent item, titled `title`, to `parentMenu` and builds its submenu: one
  // item per modifier kind in canonical order, titled by its key name ("Ctrl", "Alt",
  // "Shift", "Super", "Hyper"), each carrying its bit as represented object. The editor
  // must outlive the model's use of its actions.
  ChordEditor(MenuModel& model, MenuModel::MenuID parentMenu, std::string title,
              std::function<void(Modifier)> onChange);
  ChordEditor(const ChordEditor&) = delete;
  ChordEditor& operator=(const ChordEditor&) = delete;

  MenuModel::ItemID parentItem() const { return parentItem_; }
  MenuModel::MenuID submenu() const { return submenu_; }
  const std::string& title() const { return title_; }
  const std::vector<Entry>& items() const { return items_; }

  // Ticks every item whose modifier lies in `current` and titles the parent
  // "<title>: <key names>" ("Move Chord: Alt+Hyper"), or "<title>: (none)" for the empty
  // chord.
  void render(Modifier current);
  // The action of every submenu item: reports the chord with the clicked modifier flipped
  // and every other modifier as its item is ticked now (generic bits only). An item
  // without a numeric represented object does nothing.
  void toggle(MenuModel::ItemID clicked);

 private:
  MenuModel& model_;
  MenuModel::ItemID parentItem_;
  MenuModel::MenuID submenu_;
  std::string title_;
  std::function<void(Modifier)> onChange_;
  std::vector<Entry> items_;
};

}  // namespace kestrova
