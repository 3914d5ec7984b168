#pragma once
// Serving one selection (CLIPBOARD or PRIMARY) from a window of our own: other clients'
// requests for what the offer holds are answered, a type at a time or several at once
// through MULTIPLE (as clipboard managers ask), with TARGETS and TIMESTAMP; data larger
// than one chunk goes incrementally (INCR), and a requestor that stops taking chunks is
// given up after a few seconds. Every offered type's bytes are shared by the transfers
// that send them; a MULTIPLE request converts a repeated target once and at most a few
// hundred pairs, and the bytes still to send in all transfers are capped. Which of the
// offer's entries a request gets is the offer's rule (SelectionOffer).
//
// No thread and no Qt: the caller owns the connection (which must outlive the server),
// reads its events and hands each to handle(), and calls everything on that one thread.
// The listener's callbacks run there too, inside handle() or own(). A small process of
// its own can serve a selection with it.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kit/stt/selection_offer.h"
#include "platform/x11/connection.h"

namespace kestrova::x11 {

// An event passed over while another is awaited.
using PassedEvent = std::function<void(const xcb_generic_event_t*)>;

// Waits on `connection` for the event `accept` takes, until `until`; every other event
// goes to `other` (none: it is dropped). Null when none came in time or the connection
// broke.
template <class Accept>
XcbPtr<xcb_generic_event_t> awaitEvent(Connection& connection, Accept accept, std::chrono::steady_clock::time_point until,
                                       const PassedEvent& other) {
  // Woken at least this often, so that a broken connection is noticed.
  constexpr std::chrono::milliseconds slice{2000};
  for (;;) {
    auto e = connection.nextEvent(std::min(until, std::chrono::steady_clock::now() + slice));
    if (!e) {
      if (std::chrono::steady_clock::now() >= until || connection.broken()) return nullptr;
      continue;
    }
    if (accept(e.get())) return e;
    if (other) other(e.get());
  }
}

class SelectionServer {
 public:
  // Data up to this size goes in one property; larger data in chunks of this size.
  static constexpr std::size_t incrementalChunkBytes = 256 * 1024;
  // A requestor that takes no chunk for this long loses its transfer.
  static constexpr std::chrono::seconds incrementalTimeout{5};
  // How long one answer of the server is waited for.
  static constexpr std::chrono::milliseconds replyDeadline{500};

  struct Listener {
    // A dictated text went out whole to `requestor`: a claim's (its staging) or the text
    // written for everyone (staging 0).
    std::function<void(ClientIdentity requestor, std::uint64_t staging)> served;
    // Another client took the selection; what the program offered until then.
    std::function<void(SelectionOffer lost)> lost;
    // Every event not the server's that own() passed over while it waited.
    PassedEvent other;
  };

  // Serves `selection` on `connection` from a new window of its own (which watches its
  // property changes); none when the server refused it.
  static std::unique_ptr<SelectionServer> open(Connection& connection, xcb_atom_t selection, Listener listener);
  ~SelectionServer();
  SelectionServer(const SelectionServer&) = delete;
  SelectionServer& operator=(const SelectionServer&) = delete;

  xcb_window_t window() const { return window_; }
  xcb_atom_t selection() const { return selection_; }
  // What the program offers while it owns the selection; none: it does not.
  const std::optional<SelectionOffer>& offer() const { return offer_; }
  std::optional<SelectionOffer>& offer() { return offer_; }

  // Handles an event of the connection: true when it was one the server serves by
  // (a request, the selection's loss, a transfer's progress); false for any other.
  bool handle(const xcb_generic_event_t* e);
  // Makes the program the owner offering `next`, or lets the selection go without one.
  // False when the selection could not be taken (nothing is offered then).
  bool own(std::optional<SelectionOffer> next);
  // The staging is owed no more; an empty clipboard staged over is let go once nobody is
  // owed a text.
  void dropClaim(std::uint64_t staging);

  // The client of a window and, where X-Resource knows it (a client on this machine),
  // its process.
  ClientIdentity identify(xcb_window_t of);
  // A server time stamp: the time of a property change on the server's window; CurrentTime
  // when none came in time.
  xcb_timestamp_t serverTime();

  // Milliseconds until the next transfer times out; -1 (forever) without one.
  int pollTimeout() const;
  // Gives up the transfers whose requestor took no chunk in time.
  void dropStaleTransfers();

 private:
  struct Transfer;
  struct Served;
  SelectionServer(Connection& connection, xcb_atom_t selection, Listener listener);

  void serve(const xcb_selection_request_event_t& request);
  bool give(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, const std::optional<ClientIdentity>& who,
            const SelectionOffer::Claim* claimant, Served& served);
  bool serveMultiple(xcb_window_t requestor, xcb_atom_t property, const std::optional<ClientIdentity>& who,
                     const SelectionOffer::Claim* claimant, Served& served);
  std::size_t bytesInFlight() const;
  bool beginTransfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, const ClipboardBytes& data,
                     std::optional<ClientIdentity> textFor, std::uint64_t staging);
  void continueTransfer(xcb_window_t requestor, xcb_atom_t property);
  std::size_t chunkBytes() const { return std::min(incrementalChunkBytes, maxPropertyBytes_); }
  void notifyServed(const ClientIdentity& who, std::uint64_t staging);

  Connection& connection_;
  Listener listener_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t selection_ = XCB_NONE, targets_ = XCB_NONE, timestamp_ = XCB_NONE, multiple_ = XCB_NONE,
             incr_ = XCB_NONE, transfer_ = XCB_NONE;
  std::size_t maxPropertyBytes_ = 0;
  std::uint32_t resourceIdMask_ = 0;
  bool resource_ = false;  // X-Resource 1.2 tells a client's process
  std::optional<SelectionOffer> offer_;
  // The time the program took the selection with its offer.
  xcb_timestamp_t since_ = XCB_CURRENT_TIME;
  std::vector<Transfer> transfers_;
};

}  // namespace kestrova::x11
