/*
 * Builds a submenu of modifier check items and turns a click into the chord it asks for. The
 * editor stores no chord of its own: render() writes the check marks and toggle() reads them back
 * from the model. A click therefore leaves the marks alone until render() is given the new chord.
 */
#include "kit/menu/chord_editor.h"

#include <cstdint>
#include <variant>

#include "kit/keys/key_names.h"

namespace kestrova {

ChordEditor::ChordEditor(MenuModel& model, MenuModel::MenuID parentMenu, std::string title,
                         std::function<void(Modifier)> onChange)
    : model_(model),
      parentItem_(model.addItem(parentMenu, title)),
      submenu_(model.addMenu()),
      title_(std::move(title)),
      onChange_(std::move(onChange)) {
  for (const auto& [modifier, token] : Modifier::canonicalOrder()) {
    (void)token;
    const auto item = model_.addItem(submenu_, KeyNames::kindName(modifier), [this](MenuModel::ItemID id) { toggle(id); });
    model_.setRepresentedObject(item, modifier.rawValue);
    items_.push_back({modifier, item});
  }
  model_.setSubmenu(parentItem_, submenu_);
}

void ChordEditor::render(Modifier current) {
  for (const Entry& entry : items_) model_.setChecked(entry.item, (entry.modifier - current).isEmpty());
  model_.setTitle(parentItem_, title_ + ": " + (current.isEmpty() ? std::string("(none)") : KeyNames::of(current)));
}

void ChordEditor::toggle(MenuModel::ItemID clicked) {
  const auto* raw = std::get_if<std::uint64_t>(&model_.item(clicked).representedObject);
  if (raw == nullptr) return;
  Modifier chord;
  for (const Entry& entry : items_) {
    const bool isClicked = entry.modifier.rawValue == *raw;
    // Exclusive or flips just the clicked modifier. With Alt and Shift ticked, a click on Shift
    // drops Shift (true, true) and keeps Alt (false, true), so Alt is reported.
    if (isClicked != model_.item(entry.item).checked) chord.insert(entry.modifier);
  }
  if (onChange_) onChange_(chord);
}

}  // namespace kestrova
