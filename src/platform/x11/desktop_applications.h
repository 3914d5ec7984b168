#pragma once
// The running applications of the X desktop for the settings' denylist editor, named
// after their installed desktop entries.
//
// An application is a window's WM_CLASS class. With a window manager every client of its
// client list counts, minimized ones and those of other desktops included; it is regular
// when the window's type is normal (or unset) and it is not kept out of the task bar.
// Without a window manager the root's mapped children count, regular under the same
// rule. The program's own windows (_NET_WM_PID of this process, or the class
// "kestrova") are never listed. A window that goes while it is read is skipped.
//
// Main thread only: read() opens its connection when first called (again after a lost
// server) and reads the desktop entries once per call.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "kit/settings/desktop_applications.h"
#include "platform/xdg/installed_applications.h"

namespace kestrova::x11 {

class Connection;

class XDesktopApplications final : public DesktopApplicationsReading {
 public:
  struct Options {
    std::string display;  // empty: $DISPLAY
    pid_t ownProcess = 0;  // 0: this process
    // Reads the installed applications; empty: from the environment's folders.
    std::function<xdg::InstalledApplications()> installed;
  };

  XDesktopApplications();
  explicit XDesktopApplications(Options options);
  ~XDesktopApplications() override;

  // Nothing running when no X server answers.
  DesktopApplications read() override;

 private:
  Options options_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace kestrova::x11
