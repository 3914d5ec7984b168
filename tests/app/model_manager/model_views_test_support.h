#pragma once
// The one QApplication of the model manager view tests, on the offscreen platform, made
// on first use.
#include <QApplication>

#include "offscreen_application.h"

namespace kestrova::testing {

inline QApplication& modelViewsApplication() { return offscreenApplication(); }

}  // namespace kestrova::testing
