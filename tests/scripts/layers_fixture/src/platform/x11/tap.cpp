#include <xcb/xcb.h>

#include "kit/service/runner.h"
