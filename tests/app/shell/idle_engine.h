#pragma once
// A window engine that starts and does nothing, for coordinators whose engine a test does
// not look at.
#include "app/shell/app_coordinator.h"

namespace kestrova::app::fakes {

class IdleEngine final : public WindowEngineControlling {
 public:
  bool start() override { return true; }
  void stop() override {}
  void apply(const Configuration&) override {}
  void updateScreens(ScreenSnapshot) override {}
  void setOnPendingZoneChanged(ZoneCallback) override {}
};

}  // namespace kestrova::app::fakes
