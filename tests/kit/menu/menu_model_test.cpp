/*
 * Builds a small menu, closes it to additions, then checks which setter calls are reported and
 * which rows can be chosen. One model is carried through the whole test, so each step starts from
 * the state the step before it left.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "kit/menu/menu_model.h"

namespace kestrova {
namespace {

TEST(MenuModel, StructureIsFixedOnceBuiltAndOnlyRealChangesAreReported) {
  MenuModel model;
  int runs = 0;
  const auto item = model.addItem(MenuModel::topMenu, "A", [&](MenuModel::ItemID) { ++runs; });
  const auto heading = model.addHeading(MenuModel::topMenu, "Heading");
  const auto separator = model.addSeparator(MenuModel::topMenu);
  model.finishBuilding();

  EXPECT_THROW(model.addItem(MenuModel::topMenu, "late"), std::logic_error);
  EXPECT_THROW(model.addMenu(), std::logic_error);
  // The refused additions leave nothing behind: the count is still the three rows made before
  // finishBuilding.
  EXPECT_EQ(model.itemCount(), 3u);

  std::vector<std::pair<MenuModel::ItemID, MenuModel::Property>> changes;
  // Set after building, so the list starts with the setter calls below.
  model.onItemChanged = [&](MenuModel::ItemID id, MenuModel::Property p) { changes.emplace_back(id, p); };
  model.setTitle(item, "A");  // same value: not reported
  model.setTitle(item, "B");
  model.setChecked(item, true);
  model.setChecked(item, true);
  model.setHidden(item, true);
  // Five setter calls give three reports, because the second setChecked(true) changes nothing
  // either. The order is compared too.
  EXPECT_EQ(changes, (std::vector<std::pair<MenuModel::ItemID, MenuModel::Property>>{
                         {item, MenuModel::Property::title},
                         {item, MenuModel::Property::checked},
                         {item, MenuModel::Property::hidden}}));

  // Hidden, disabled, heading and separator items cannot be chosen.
  EXPECT_FALSE(model.activate(item));
  model.setHidden(item, false);
  model.setEnabled(item, false);
  EXPECT_FALSE(model.activate(item));
  model.setEnabled(item, true);
  EXPECT_TRUE(model.activate(item));
  EXPECT_FALSE(model.activate(heading));
  EXPECT_FALSE(model.activate(separator));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kestrova
