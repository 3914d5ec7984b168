#pragma once
// The toolkit's hearing of the keyboard's state. XKB tells every client that asks of every
// change of the keyboard's state (a Shift, a Ctrl, a layout switch), whatever window has
// the keys: on the toolkit's own connection each modifier the user presses in another
// program wakes the program's main thread. The toolkit needs the state only to read the
// keys its own windows get, so it hears it only while the program shows a window that
// may get them. (The keys it gets then carry the state they were pressed in: one pressed
// with a lock turned on, or a Shift held, since the hearing was off reads right.)
//
// Main thread (the toolkit's connection is used as the toolkit uses it).
#include <xcb/xcb.h>

namespace kestrova::x11 {

// `connection` is the toolkit's. False when the server has no XKB.
bool hearKeyboardState(xcb_connection_t* connection, bool hear);

}  // namespace kestrova::x11
