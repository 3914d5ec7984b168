#pragma once
// The toolkit's own connection to the X server, for the few requests the toolkit does not
// make itself; none off X.
#include <xcb/xcb.h>

namespace kestrova::app {

xcb_connection_t* toolkitConnection();

}  // namespace kestrova::app
