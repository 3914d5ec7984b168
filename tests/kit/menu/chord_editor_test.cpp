/*
 * Drives a ChordEditor over a MenuModel and checks the items it builds, the ticks and title it
 * renders, and the chord it reports for a click. Fixture joins the parts: a click goes in through
 * MenuModel::activate, the reported chord comes back through the callback into a list, and ticks
 * are read from the model. A test renders a chord before it clicks, because the report is the
 * shown chord with one modifier flipped. A click changes no tick; that is left to the next render.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/menu/chord_editor.h"

namespace kestrova {
namespace {

struct Fixture {
  MenuModel model;
  std::vector<Modifier> reported;
  // Members are initialised in declaration order, so the model and the list exist before the
  // editor that uses them. The callback captures this, so a Fixture must stay where it was built:
  // a copy would still report into the first one's list.
  ChordEditor editor{model, MenuModel::topMenu, "Move Chord", [this](Modifier m) { reported.push_back(m); }};

  // Throws when no row carries the modifier, so a wrong case fails at once instead of clicking
  // some other item.
  MenuModel::ItemID itemFor(Modifier kind) const {
    for (const auto& entry : editor.items()) {
      if (entry.modifier == kind) return entry.item;
    }
    throw std::logic_error("no item");
  }
  std::vector<bool> ticks() const {
    std::vector<bool> out;
    for (const auto& entry : editor.items()) out.push_back(model.item(entry.item).checked);
    return out;
  }
};

TEST(ChordEditor, BuildsOneItemPerModifierInCanonicalOrder) {
  Fixture f;
  std::vector<std::string> titles;
  for (const auto& entry : f.editor.items()) {
    titles.push_back(f.model.item(entry.item).title);
    // std::get throws if the item holds another alternative, so this also fixes the payload's type
    // as a 64-bit number.
    EXPECT_EQ(std::get<std::uint64_t>(f.model.item(entry.item).representedObject), entry.modifier.rawValue);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Ctrl", "Alt", "Shift", "Super", "Hyper"}));
  EXPECT_EQ(f.model.item(f.editor.parentItem()).submenu, f.editor.submenu());
}

TEST(ChordEditor, RendersTicksAndTitle) {
  struct Case {
    Modifier current;
    std::vector<bool> ticks;  // control, option, shift, command, fn
    std::string title;
  };
  const Case cases[] = {
      {Modifier::fn | Modifier::option, {false, true, false, false, true}, "Move Chord: Alt+Hyper"},
      {Modifier(), {false, false, false, false, false}, "Move Chord: (none)"},
      // Side bits: the generic kinds are ticked and the title names the sides.
      {Modifier::command | Modifier::leftCommand | Modifier::shift | Modifier::rightShift,
       {false, false, true, true, false}, "Move Chord: Right Shift+Left Super"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.editor.render(c.current);
    EXPECT_EQ(f.ticks(), c.ticks) << c.title;
    EXPECT_EQ(f.model.item(f.editor.parentItem()).title, c.title);
  }
}

TEST(ChordEditor, ToggleReportsTheClickedModifierFlippedWithoutTouchingTicks) {
  struct Case {
    Modifier shown;
    Modifier clicked;
    Modifier reported;
  };
  // Second row traced: fn and option are shown, option is clicked and already ticked, so it is
  // taken out and fn alone is reported.
  const Case cases[] = {
      {Modifier::fn | Modifier::option, Modifier::command, Modifier::fn | Modifier::option | Modifier::command},
      {Modifier::fn | Modifier::option, Modifier::option, Modifier::fn},
      // Unticking the only ticked modifier reports the empty chord.
      {Modifier::control, Modifier::control, Modifier()},
      // Side bits of the shown chord are dropped from the report.
      {Modifier::command | Modifier::leftCommand, Modifier::shift, Modifier::command | Modifier::shift},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.editor.render(c.shown);
    const auto before = f.ticks();
    ASSERT_TRUE(f.model.activate(f.itemFor(c.clicked)));
    EXPECT_EQ(f.reported, std::vector<Modifier>{c.reported}) << c.shown.description() << " " << c.clicked.description();
    EXPECT_EQ(f.ticks(), before);
  }
}

TEST(ChordEditor, ItemWithoutNumericObjectDoesNothing) {
  MenuModel model;
  std::vector<Modifier> reported;
  ChordEditor editor(model, MenuModel::topMenu, "Chord", [&](Modifier m) { reported.push_back(m); });
  const auto first = editor.items()[0].item;
  const auto second = editor.items()[1].item;
  // Neither payload is a number: one is empty, the other is text made of digits, which must not be
  // parsed. Calling toggle directly shows that the editor itself ignores them.
  model.setRepresentedObject(first, std::monostate{});
  model.setRepresentedObject(second, std::string("524288"));
  editor.toggle(first);
  editor.toggle(second);
  EXPECT_TRUE(reported.empty());
}

}  // namespace
}  // namespace kestrova
