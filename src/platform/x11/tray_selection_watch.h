#pragma once
// Whether a system tray runs on the display, and when that changes: the owner of the
// screen's _NET_SYSTEM_TRAY_S<n> selection, watched through XFixes on a connection of
// its own (a tray that starts, quits or crashes each change the owner).
//
// One owner thread; the file descriptor is for its event loop to watch.
#include <memory>
#include <string>

#include "platform/x11/connection.h"

namespace kestrova::x11 {

class TraySelectionWatch {
 public:
  // Nothing when no display is reachable or it lacks XFixes.
  static std::unique_ptr<TraySelectionWatch> open(const std::string& display = {});

  // Readable when events arrived.
  int fileDescriptor() const { return connection_->fileDescriptor(); }
  // Reads what arrived; true when the selection changed owner since the last call.
  bool drainChanges();
  // Whether a tray owns the selection now (asks the server).
  bool hasOwner();
  // The connection broke: no more changes will be seen.
  bool broken() const { return connection_->broken(); }

 private:
  TraySelectionWatch(std::unique_ptr<Connection> connection, xcb_atom_t selection, uint8_t eventBase);

  std::unique_ptr<Connection> connection_;
  xcb_atom_t selection_;
  uint8_t eventBase_;
};

}  // namespace kestrova::x11
