#pragma once
// Serving one selection (CLIPBOARD or PRIMARY) from a window of our own: other clients'
// requests for what the offer holds are answered, a type at a time or several at once
// through MULTIPLE (as clipboard managers ask), with TARGETS and TIMESTAMP; data larger
// than one chunk goes incrementally (INCR), and a requestor that stops taking chunks is
// given up after a few seconds. Every offered type's bytes are shared by the transfers
// that send them; a MULTIPLE request converts a repeated target once and at most a few
// hundred pairs, and the bytes still to send in all transfers are capped.
//
// Which of the offer's entries a request gets is the offer's rule (SelectionOffer): the
// server tells it what it needs, in the order the server saw it, which is the order that
// rule relies on. A request refused for a claim given up is answered with no property.
// While a claim's keystroke has gone out, the server watches the user's presses (XInput2
// raw key and button presses on the root, each weighed with the application that has the
// input focus: whether it can paste, a paste chord, a context menu's key or one of the
// first three buttons; the modifiers held followed through the raw releases as well), the
// answer to the ping it sends behind the keystroke (_NET_WM_PING, answered to the root)
// and the target window's destruction. A paste that its application would drop after a
// quiet keyboard is kept alive by a key without a symbol that the listener taps, while the
// target window has the input focus: no input method and no application does anything
// with it, and such a key is never taken for the user's press.
//
// No thread and no Qt: the caller owns the connection (which must outlive the server),
// reads its events and hands each to handle(), expires what is due when pollTimeout()
// says, and calls everything on that one thread. The listener's callbacks run there too,
// inside the server's calls. A small process of its own can serve a selection with it.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kit/keys/key_code.h"
#include "kit/stt/selection_offer.h"
#include "platform/x11/connection.h"
#include "platform/x11/key_tap.h"
#include "platform/x11/keyboard_map.h"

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
  // Before a paste keystroke the target is let take in that the selection changed hands:
  // the keystroke waits until nobody has asked for the selection for settleQuiet since it
  // changed hands (a toolkit may ask what the new owner offers, and GTK 3 refuses a paste
  // while that question is open). The target is pinged as well, and the quiet time counts
  // from the ping and then from its answer: an application that answered a ping of the
  // server before is waited for (it may be busy taking in the change), one not known to
  // answer only within the quiet time (Qt 6 lists the ping and never answers it);
  // settleLimit in all at most.
  static constexpr std::chrono::milliseconds settleQuiet{20};
  static constexpr std::chrono::milliseconds settleLimit{400};
  // The quiet time of an application whose habit is not known and that has not pasted a
  // text of the program's yet, from either selection: it may ask for the selection as it changes hands, to hand
  // it on elsewhere (a remote desktop's viewer not known by its class, slow under load),
  // which is to be known before its keystroke goes out.
  static constexpr std::chrono::milliseconds settleFirstQuiet{300};

  struct Listener {
    // A dictated text went out whole to `requestor`: a claim's (its staging) or the text
    // written for everyone (staging 0).
    std::function<void(ClientIdentity requestor, std::uint64_t staging)> served;
    // Another client took the selection. The claims it still held are kept (lostClaims())
    // until the program owns the selection again.
    std::function<void()> lost;
    // A claim ended, or was given up, before its text was fetched.
    std::function<void(SelectionOffer::Unfetched)> unfetched;
    // A claim given up has ended: its application's requests are no longer refused.
    std::function<void(std::uint64_t staging)> released;
    // Taps a key without a symbol into `window` while it has the input focus, to keep its
    // paste alive. None: no key is ever tapped (a process that serves the clipboard after
    // the program ended).
    KeyTapper tapKey;
    // Every event not the server's that its own waits passed over.
    PassedEvent other;
    // A claim read in its page's listener was still unchecked as its wait ran out
    // (SelectionOffer::Ended::unchecked): told right before it is served.
    std::function<void(std::uint64_t staging)> unchecked;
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
  // The claims another client took the selection from (their count of carries with
  // them), until the program owns it again or they end; empty while the program owns it.
  SelectionOffer& lostClaims() { return lost_; }

  // Handles an event of the connection: true when it was one the server serves by
  // (a request, the selection's loss, a transfer's progress, a press, a ping's answer, a
  // window's destruction); false for any other (an error too, although a window found
  // gone by one counts as destroyed).
  bool handle(const xcb_generic_event_t* e);
  // Makes the program the owner offering `next`, or lets the selection go without one;
  // claims lost before are forgotten (a caller that keeps them carries them into `next`).
  // `readUnder`: the time of the owner change under which `next`'s entries were read, so
  // that an owner that came since keeps the selection. False when the selection could not
  // be taken: nothing is offered then, and the claims of `next` still owed are kept as
  // lost (lostClaims()), not told to the listener. False as well, the offer staying with
  // the claims of `next`, when `readUnder` is before the program took the selection with
  // what it offers now.
  bool own(std::optional<SelectionOffer> next, std::optional<xcb_timestamp_t> readUnder = std::nullopt);
  // The staging is owed no more, offered or lost; an empty clipboard staged over is let go
  // once nobody is owed a text.
  void dropClaim(std::uint64_t staging);
  // The staging takes `more` on for its keystroke (SelectionOffer::join()); false when it
  // cannot any more.
  bool joinClaim(std::uint64_t staging, std::string_view more);

  // Ends the lost claims not fetched yet as served elsewhere (told to the listener).
  void endLostClaims();

  // Lets `window` settle before the keystroke for `staging` (see settleQuiet), which
  // keystrokePosting() then sends without settling again.
  void settleBefore(std::uint64_t staging, xcb_window_t window);
  // The paste keystroke for `staging` goes out to `window` now: the window is let settle
  // first unless settleBefore() did, then the server time before the keystroke is taken,
  // and the window watched for its destruction. Presses until keystrokePosted() are the
  // program's own.
  void keystrokePosting(std::uint64_t staging, xcb_window_t window);
  // It went out (`posted`) or did not; the window is pinged behind it where it takes pings.
  void keystrokePosted(std::uint64_t staging, bool posted);
  // The paste of `staging` was told as maybe not arrived (SelectionOffer::toldUnfetched()).
  void toldUnfetched(std::uint64_t staging) { claimHolder()->toldUnfetched(staging); }
  // The dictation hotkey's key (none: a chord of modifiers only), never a user's press.
  void setHotkeyKey(std::optional<KeyCode> key);

  // The client of a window and, where X-Resource knows it (a client on this machine),
  // its process.
  ClientIdentity identify(xcb_window_t of);
  // A server time stamp: the time of a property change on the server's window; CurrentTime
  // when none came in time. Events before it are handled first.
  xcb_timestamp_t serverTime();

  // Another client (or the program) set the selection's owner at server time `time`, as
  // XFixes tells: the program takes it from that owner with that time (see ownerTime()).
  void ownerChanged(xcb_window_t owner, xcb_timestamp_t time);

  // The time the program took the selection with its offer (CurrentTime: none yet).
  xcb_timestamp_t ownedSince() const { return since_; }

  // Milliseconds until the next transfer times out or claim may end; -1 (forever) without
  // one.
  int pollTimeout() const;
  // Gives up the transfers whose requestor took no chunk in time and ends the claims that
  // are over.
  void expire();

 private:
  struct Transfer;
  struct Served;
  SelectionServer(Connection& connection, xcb_atom_t selection, Listener listener);

  // The claims the server keeps: offered, or lost to another owner.
  SelectionOffer* claimHolder();
  void serve(const xcb_selection_request_event_t& request);
  bool give(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, const std::optional<ClientIdentity>& who,
            const SelectionOffer::Claim* claimant, Served& served);
  bool serveMultiple(xcb_window_t requestor, xcb_atom_t property, const std::optional<ClientIdentity>& who,
                     const SelectionOffer::Claim* claimant, Served& served);
  std::size_t bytesInFlight() const;
  // Whether a transfer to the window is running.
  bool sendsTo(xcb_window_t window) const;
  bool beginTransfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const ClipboardBytes& data,
                     std::optional<ClientIdentity> textFor, std::uint64_t staging);
  void continueTransfer(xcb_window_t requestor, xcb_atom_t property);
  std::size_t chunkBytes() const { return std::min(incrementalChunkBytes, maxPropertyBytes_); }
  void notifyServed(const ClientIdentity& who, std::uint64_t staging);
  void notifyUnfetched(const std::vector<SelectionOffer::Unfetched>& ended);
  // A server time for setting the owner: the program's own last one while it owns the
  // selection (the millisecond after it once that is half a second old), else the time `readUnder` names, else the other owner's where known, else a
  // new one; never before the last time the server set it for the program.
  xcb_timestamp_t ownerTime(std::optional<xcb_timestamp_t> readUnder = std::nullopt);
  // Whether a SelectionClear means another client owns the selection now: not one sent by
  // a client, not one older than the program's ownership, nor one after which the server
  // still names the program's window.
  bool lostToAnother(const xcb_selection_clear_event_t& clear, bool synthetic);
  // Takes the selection anew for the offer it holds (a new time, told to every client
  // watching the owner), the offer untouched meanwhile; when another client owns it by
  // then, its claims are lost to it (told to the listener).
  void takeAnew();
  // Another client owns the selection: the offer ends, its claims fetched end with it (the
  // user's copy ends their pastes), and those still owed are kept as lost claims.
  void keepLostClaims();
  // Sets the owner (the server's window while there is an offer, else none) at `time`;
  // false, and no offer any more, when the server did not make it so.
  bool takeSelection(xcb_timestamp_t time);
  // After claims ended (of the offer when `offered`, else of the lost claims): tells those
  // not fetched and those released, and lets the selection go once nothing is offered or
  // owed any more, or takes it anew when a requestor was given a claim's text.
  void settle(const SelectionOffer::Ended& ended, bool offered);

  // The user's presses, pings and destructions are watched while a claim's keystroke has
  // gone out.
  void updateWatch();
  // The window is gone: its transfers and its claims end.
  void windowGone(xcb_window_t window);
  // A raw press or release: a press in the target's application is a key event it saw,
  // and one that can paste may begin the user's own paste (SelectionOffer::userPressed()).
  void pressed(const xcb_generic_event_t* e);
  // Has a key tapped for each claim whose paste is to be kept alive (Listener::tapKey).
  void tapKeysDue();
  // The first keysym of a key (0: none); none without the keyboard's map.
  std::optional<Keysym> keysymOf(std::uint32_t keycode);
  bool isUserKey(std::uint32_t keycode);
  // The keys held now, read from the server (as a watch begins).
  void readHeldKeys();
  // Whether a key of one of `keysyms` is held.
  bool holds(std::initializer_list<Keysym> keysyms);
  bool takesPings(xcb_window_t window);
  void ping(xcb_window_t window, xcb_timestamp_t time);
  // Whether `e` is a window's answer to a ping; its window and time.
  std::optional<std::pair<xcb_window_t, xcb_timestamp_t>> pingAnswer(const xcb_generic_event_t* e) const;
  // Lets the window settle before its keystroke (see settleQuiet), serving meanwhile;
  // whether the window was heard out: it takes no pings, or answered the ping.
  bool letSettle(xcb_window_t window, std::chrono::milliseconds quiet = settleQuiet);
  // The window's application answered a ping: its pings are waited for before keystrokes.
  void answeredPings(xcb_window_t window);

  Connection& connection_;
  Listener listener_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t selection_ = XCB_NONE, targets_ = XCB_NONE, timestamp_ = XCB_NONE, multiple_ = XCB_NONE,
             incr_ = XCB_NONE, transfer_ = XCB_NONE, protocols_ = XCB_NONE, ping_ = XCB_NONE, link_ = XCB_NONE;
  std::size_t maxPropertyBytes_ = 0;
  std::uint32_t resourceIdMask_ = 0;
  bool resource_ = false;           // X-Resource 1.2 tells a client's process
  std::uint8_t inputOpcode_ = 0;    // XInput2's major opcode; 0: none
  bool watching_ = false;
  bool settling_ = false;  // a ping before a keystroke is awaited
  std::uint64_t settled_ = 0;  // the staging whose window settleBefore() let settle
  // Pings sent before a keystroke whose answers have not come yet: an answer that comes
  // late is theirs, not the keystroke's ping's (a window answers in the order pinged).
  std::vector<std::pair<xcb_window_t, xcb_timestamp_t>> earlyPings_;
  std::vector<xcb_window_t> watchedWindows_;
  // The clients (their windows' id with the resource-id mask cleared) that answered a ping
  // of the server, the latest last.
  std::vector<xcb_window_t> pingAnswerers_;
  std::optional<KeyboardMap> keyboard_;  // read at the first press that needs it
  std::vector<std::uint32_t> heldKeys_;   // the keys held, while presses are watched
  std::optional<KeyCode> hotkeyKey_;
  std::optional<SelectionOffer> offer_;
  SelectionOffer lost_;
  // The clients (their windows' id with the resource-id mask cleared) that asked for the
  // selection since the program last took it.
  std::vector<xcb_window_t> askedSinceChange_;
  // When the program last set the selection's owner or a request came in.
  std::chrono::steady_clock::time_point heardAt_;
  // The time the program took the selection with its offer.
  xcb_timestamp_t since_ = XCB_CURRENT_TIME;
  // The time another client last set the owner (CurrentTime: not known, or the program).
  xcb_timestamp_t lastChange_ = XCB_CURRENT_TIME;
  // The last server time an event told (CurrentTime: none yet).
  xcb_timestamp_t lastTime_ = XCB_CURRENT_TIME;
  // The last time told before a keystroke whose own time could not be read.
  xcb_timestamp_t timeBefore_ = XCB_CURRENT_TIME;
  std::vector<Transfer> transfers_;
};

}  // namespace kestrova::x11
