#pragma once
// The applications of the desktop as the window-search denylist editor offers them: the
// ones running now and the names installed applications go by. A reading is taken each
// time the editor builds its content and is not kept.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// One running application, as the desktop lists it.
struct RunningApplication {
  // The application's identity (what the denylist stores); none when it has none.
  std::optional<std::string> identity;
  // Its name as a person knows it; none when the desktop has none.
  std::optional<std::string> name;
  // An ordinary application the user works with, rather than a panel, a background
  // helper or a window that keeps itself out of the task bar.
  bool regular = false;
  bool operator==(const RunningApplication&) const = default;
};

// One reading of the desktop. `installedName` may be unset (nothing is installed).
struct DesktopApplications {
  // In the order the desktop lists them; one entry per window-owning application, an
  // identity may repeat.
  std::vector<RunningApplication> running;
  // The name of the installed application of an identity; none when it is not installed.
  std::function<std::optional<std::string>(std::string_view identity)> installedName;
};

// Reads the desktop's applications. Implemented by the platform (the X server with the
// desktop entries, or the simulated desktop). Called on the main thread; a reading that
// fails in part gives what could be read.
class DesktopApplicationsReading {
 public:
  virtual ~DesktopApplicationsReading() = default;
  virtual DesktopApplications read() = 0;
};

// An application the denylist editor's menu offers.
struct AddableApplication {
  std::string name;
  std::string bundleID;
  bool operator==(const AddableApplication&) const = default;
};

// The running regular applications with an identity not in `denylist` (exact
// comparison), the first of each identity kept, named by their name or else their
// identity, in a stable sort by name in the user's locale ignoring case.
std::vector<AddableApplication> addableApplications(const std::vector<RunningApplication>& running,
                                                    const std::vector<std::string>& denylist);

// The menu item of an addable application: the name, "  ·  " and the identity.
std::string menuTitle(const AddableApplication& application);

// A denylist row's name: the installed application's name, else the identity.
std::string applicationDisplayName(const DesktopApplications& applications, const std::string& identity);

}  // namespace kestrova
