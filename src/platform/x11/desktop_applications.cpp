/*
 * Joins the windows of the X desktop with the installed desktop entries. read() loads the entries
 * first, so the name lookup is returned even when the server or its window list cannot be read. It
 * then lists the windows, reads their properties in one call and filters them into running
 * applications. The connection is kept between calls and replaced once broken.
 */
#include "platform/x11/desktop_applications.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/x11/connection.h"
#include "platform/x11/desktop_properties.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {

XDesktopApplications::XDesktopApplications() : XDesktopApplications(Options{}) {}

XDesktopApplications::XDesktopApplications(Options options) : options_(std::move(options)) {
  if (options_.ownProcess == 0) options_.ownProcess = ::getpid();
  if (!options_.installed) options_.installed = [] { return xdg::InstalledApplications::read(); };
}

XDesktopApplications::~XDesktopApplications() = default;

DesktopApplications XDesktopApplications::read() {
  auto installed = std::make_shared<const xdg::InstalledApplications>(options_.installed());
  DesktopApplications applications;
  // The lambda shares ownership of the entries, so names can still be looked up after read() has
  // returned.
  applications.installedName = [installed](std::string_view identity) { return installed->name(identity); };

  if (!connection_ || connection_->broken()) connection_ = Connection::open(options_.display);
  if (!connection_) return applications;
  Connection& c = *connection_;
  const bool managed = windowManagerCheckWindow(c).has_value();
  const auto clients = clientList(c, managed, kPropertyDeadline);
  if (!clients) return applications;
  const xcb_atom_t normal = c.atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const xcb_atom_t skipTaskbar = c.atom("_NET_WM_STATE_SKIP_TASKBAR");
  const auto reads = readApplicationWindows(c, *clients, kPropertyDeadline);
  for (const ApplicationWindowRead& window : reads) {
    if (!window.readable) continue;
    if (window.process == options_.ownProcess || window.applicationClass == "kestrova") continue;
    // Unmanaged, the list holds the root's mapped children, so override-redirect windows such as
    // menus and input-only ones are dropped here.
    const bool listed = managed || (window.viewable && !window.overrideRedirect && !window.inputOnly);
    if (!listed) continue;
    RunningApplication application;
    application.identity = window.applicationClass;
    if (application.identity) application.name = installed->name(*application.identity);
    // Only the first type counts: a window listing dialog before normal is not regular.
    const bool normalType = window.types.empty() || window.types.front() == normal;
    const bool inTaskbar = std::find(window.states.begin(), window.states.end(), skipTaskbar) == window.states.end();
    application.regular = normalType && inTaskbar;
    // One entry per window: two windows of one class give two entries.
    applications.running.push_back(std::move(application));
  }
  return applications;
}

}  // namespace kestrova::x11
