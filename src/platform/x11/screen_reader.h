#pragma once
// The screens of an X display as the window core's snapshot: RandR monitors (primary
// first), their refresh rates, and the window manager's work area.
#include <memory>
#include <vector>

#include "kit/accessibility/screen_snapshot_source.h"
#include "platform/x11/connection.h"

namespace kestrova::x11 {

class ScreenReader final : public ScreenSnapshotSource {
 public:
  explicit ScreenReader(std::shared_ptr<Connection> connection);
  // Opens its own connection to `display` (empty: $DISPLAY); an empty snapshot without one.
  static std::unique_ptr<ScreenReader> open(const std::string& display = {});

  ScreenSnapshot current() override;
  // The monitors as the server lists them: RandR monitors, else the active outputs,
  // else the whole screen as one monitor with id 0.
  std::vector<MonitorDescription> monitors();

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace kestrova::x11
