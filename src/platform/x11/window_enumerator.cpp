/*
 * Lists the window manager's client windows for window search. windows() runs snapshot() on the
 * queue, which alone touches the connection; snapshot() reads each client's properties into a
 * ClientReading, and listedWindows() filters and converts those without any X calls. A window that
 * closes between the listing and its reads simply has no frame and drops out.
 */
#include "platform/x11/window_enumerator.h"

#include "kit/support/log.h"
#include "platform/x11/desktop_properties.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {

namespace {

constexpr std::chrono::milliseconds kReadDeadline{500};

// Only the first type counts: a window naming utility first and normal second is left out, while
// one without types is kept.
bool listedType(const std::vector<std::string>& types) {
  return types.empty() || types.front() == "_NET_WM_WINDOW_TYPE_NORMAL" ||
         types.front() == "_NET_WM_WINDOW_TYPE_DIALOG";
}

}  // namespace

// Keeps the order of the readings. Windows that are not viewable stay in the result with
// isOnScreen false, and the desktop plays no part. An unset opacity passes; only an explicit 0
// excludes.
std::vector<WindowInfo> listedWindows(const std::vector<ClientReading>& readings) {
  std::vector<WindowInfo> result;
  for (const ClientReading& r : readings) {
    if (!listedType(r.traits.types) || r.traits.overrideRedirect || r.traits.inputOnly) continue;
    if (r.traits.opacity && *r.traits.opacity == 0) continue;
    if (!r.frame) continue;
    WindowInfo w;
    w.windowID = r.window;
    w.pid = r.pid.value_or(0);
    w.frame = *r.frame;
    w.appName = r.applicationClass.value_or(std::string());
    // An empty title is left unset, so it reads the same as a missing one.
    if (r.title && !r.title->empty()) w.title = r.title;
    w.isOnScreen = r.traits.viewable;
    // Each window's own class: one process may hold windows of several applications (a
    // password manager's window must not pass as its process's first one).
    w.bundleID = r.applicationClass;
    w.isMinimized = false;
    result.push_back(std::move(w));
  }
  return result;
}

// The window's own property wins; the client id lookup is an extra request, made only when the
// property gave nothing and the server supports it.
std::optional<int32_t> windowProcess(Connection& connection, xcb_window_t window, bool clientIds,
                                     std::chrono::milliseconds deadline) {
  if (auto pid = readProcess(connection, window, deadline)) return pid;
  // Tk, older toolkits and many remote clients never set _NET_WM_PID.
  if (clientIds) return readClientProcess(connection, window, deadline);
  return std::nullopt;
}

XWindowEnumerator::XWindowEnumerator(std::string display) : display_(std::move(display)) {}

XWindowEnumerator::~XWindowEnumerator() {
  // The queue goes first: a snapshot still running uses the connection.
  queue_.shutdown();
}

// Blocks the caller until the snapshot is done; once the queue has been shut down the answer is an
// empty list.
std::vector<WindowInfo> XWindowEnumerator::windows() {
  try {
    return queue_.sync([this] { return snapshot(); });
  } catch (const SerialQueue::Stopped&) {
    return {};
  }
}

std::vector<WindowInfo> XWindowEnumerator::snapshot() {
  if (!connection_ || connection_->broken()) {
    connection_ = Connection::open(display_);
    // Asked again with each new connection, because the answer belongs to the server behind it;
    // without a connection it is false.
    clientIds_ = connection_ && speaksClientIds(*connection_, kReadDeadline);
  }
  const bool managed = connection_ && windowManagerCheckWindow(*connection_).has_value();
  const auto clients = connection_ ? clientList(*connection_, managed, kReadDeadline) : std::nullopt;
  if (!clients) {
    Log::category("windowsearch.enumerator").error("_NET_CLIENT_LIST returned nothing");
    return {};
  }
  Connection& c = *connection_;
  std::vector<ClientReading> readings;
  readings.reserve(clients->size());
  for (xcb_window_t w : *clients) {
    ClientReading& r = readings.emplace_back();
    r.window = w;
    r.pid = windowProcess(c, w, clientIds_, kReadDeadline);
    r.traits = readTraits(c, w, kReadDeadline);
    const FrameRead frame = readFrame(c, w, managed, kReadDeadline);
    if (frame.status == ReplyStatus::ok) r.frame = frame.outer();
    r.applicationClass = readApplicationClass(c, w, kReadDeadline);
    r.title = readTitle(c, w, kReadDeadline);
  }
  return listedWindows(readings);
}

}  // namespace kestrova::x11
