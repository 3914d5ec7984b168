#pragma once
// A push button that opens a menu, drawn with the menu's arrow beside its text, and as wide
// as its text and arrow: the style's minimum width for push buttons would make a row of
// short ones (the chord editors' key names) wrap.
#include <QPushButton>

namespace kestrova::app {

class MenuButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace kestrova::app
