#include "app/settings/pane_executor.h"

#include "app/support/qt_main_executor.h"

namespace kestrova::app {

std::shared_ptr<MainExecutor> paneMainExecutor(const SettingsModel& settings) {
  if (settings.mainExecutor) return settings.mainExecutor;
  // Lives as long as the process: work posted by a thread that outlasts every pane still
  // finds it.
  static auto* shared = new std::shared_ptr<MainExecutor>(std::make_shared<QtMainExecutor>());
  return *shared;
}

std::shared_ptr<Clock> paneClock(const SettingsModel& settings) {
  return settings.clock ? settings.clock : systemClock();
}

}  // namespace kestrova::app
