/*
 * Sets up a subscription to one selection's owner changes and then answers from it. open gives up
 * with null at the first step that fails, so a constructed watch has its connection, selection
 * atom and XFixes event base. drainChanges matches queued events against the last two; it tells
 * only that something changed, and hasOwner asks for the present state.
 */
#include "platform/x11/tray_selection_watch.h"

#include <xcb/xfixes.h>

namespace kestrova::x11 {

namespace {
constexpr std::chrono::seconds kDeadline(2);
}

std::unique_ptr<TraySelectionWatch> TraySelectionWatch::open(const std::string& display) {
  auto connection = Connection::open(display);
  if (!connection) return nullptr;
  const auto base = connection->extensionEventBase(&xcb_xfixes_id);
  if (!base) return nullptr;
  // XFixes requires a client to negotiate the version before its other requests.
  auto version = connection->wait<xcb_xfixes_query_version_reply_t>(
      xcb_xfixes_query_version(connection->raw(), XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION).sequence,
      kDeadline);
  if (!version.ok()) return nullptr;

  int screen = 0;
  // Counts screens up to the one whose root the connection uses: a match on the second root leaves
  // 1, giving _NET_SYSTEM_TRAY_S1.
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection->raw())); it.rem; xcb_screen_next(&it), ++screen) {
    if (it.data->root == connection->root()) break;
  }
  const xcb_atom_t selection = connection->atom("_NET_SYSTEM_TRAY_S" + std::to_string(screen));
  if (selection == XCB_ATOM_NONE) return nullptr;
  xcb_xfixes_select_selection_input(connection->raw(), connection->root(), selection,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  if (connection->sync(kDeadline) != ReplyStatus::ok) return nullptr;
  return std::unique_ptr<TraySelectionWatch>(new TraySelectionWatch(std::move(connection), selection, *base));
}

TraySelectionWatch::TraySelectionWatch(std::unique_ptr<Connection> connection, xcb_atom_t selection, uint8_t eventBase)
    : connection_(std::move(connection)), selection_(selection), eventBase_(eventBase) {}

bool TraySelectionWatch::drainChanges() {
  bool changed = false;
  while (auto event = connection_->pollEvent()) {
    // The mask clears the bit that marks events sent by another client; extension event codes
    // start at the base.
    if ((event->response_type & 0x7f) == eventBase_ + XCB_XFIXES_SELECTION_NOTIFY) {
      changed |= reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event.get())->selection == selection_;
    }
  }
  return changed;
}

bool TraySelectionWatch::hasOwner() {
  // Can block for up to kDeadline; a failed or late reply counts as no owner.
  auto reply = connection_->wait<xcb_get_selection_owner_reply_t>(
      xcb_get_selection_owner(connection_->raw(), selection_).sequence, kDeadline);
  return reply.ok() && reply->owner != XCB_NONE;
}

}  // namespace kestrova::x11
