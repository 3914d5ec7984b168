#pragma once
// The main executor and clock that a pane's background work hands its results back
// through: the settings model's, else one shared executor over the toolkit's main thread
// and the system clock (a pane built outside the window controller).
//
// Main thread only.
#include <memory>

#include "kit/settings/settings_model.h"

namespace kestrova::app {

std::shared_ptr<MainExecutor> paneMainExecutor(const SettingsModel& settings);
std::shared_ptr<Clock> paneClock(const SettingsModel& settings);

}  // namespace kestrova::app
