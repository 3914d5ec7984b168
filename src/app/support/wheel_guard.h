#pragma once
// The mouse wheel scrolls what it is over and changes a setting only on purpose: a combo
// box, spin box or slider takes wheel events only while it has the keyboard focus (got by
// a click or Tab, never by the wheel itself). Over an unfocused one the wheel goes on to
// its parents, so a scrolled pane scrolls past it and nothing is edited.
//
// Installed once on the application; main thread only.
class QApplication;

namespace kestrova::app {

// Installs the guard on `application`; a second call changes nothing.
void guardWheelFocus(QApplication& application);

}  // namespace kestrova::app
