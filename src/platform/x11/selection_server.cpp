#include "platform/x11/selection_server.h"

#include <xcb/xinput.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "kit/support/log.h"
#include "kit/support/number_format.h"
#include "platform/x11/key_translation.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A MULTIPLE request converts at most this many pairs; the others are refused. The
// desktops' clipboard managers ask for a few dozen types at most.
constexpr std::size_t kMaxMultiplePairs = 256;
// Bytes still to be sent in all incremental transfers together: a transfer that would go
// beyond this is refused until others have finished or were given up.
constexpr std::size_t kMaxBytesInFlight = 512u << 20;

std::string megabytes(std::size_t bytes) {
  return formatFixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MB";
}

// Keys that only change what other keys type: Shift, Control, Alt, Meta, Super, Hyper, the
// locks and the level shifts. The paste keys pressed with them are what counts.
bool isModifier(Keysym keysym) {
  return (keysym >= 0xffe1 && keysym <= 0xffee) || (keysym >= 0xfe01 && keysym <= 0xfe13) || keysym == 0xff7e ||
         keysym == 0xff7f;
}

// Why no key was tapped to keep a paste alive, in the user's words.
std::string_view whyNoKeyTap(KeyTap tap) {
  switch (tap) {
    case KeyTap::notFocused: return "that window no longer has the keyboard";
    case KeyTap::pointerElsewhere: return "the mouse pointer is not over that window";
    case KeyTap::notSent: return "the X server did not take the click";
    case KeyTap::tapped:
    case KeyTap::nobody: break;
  }
  return "the program is ending";
}

// The pointer buttons a paste can be made with; the wheel's (4 to 7) scroll.
constexpr std::uint32_t kLastClickButton = 3;

constexpr Keysym kShiftL = 0xffe1, kShiftR = 0xffe2, kControlL = 0xffe3, kControlR = 0xffe4, kInsert = 0xff63,
                 kMenu = 0xff67, kF10 = 0xffc7, kLetterV = 0x76;

// Whether a key of `keysym`, pressed with Control or Shift held as given, can paste: a
// paste chord (Control+V with Shift or not, Shift+Insert) or a key that opens a context
// menu whose Paste the next keys choose (Menu, Shift+F10).
bool canPaste(Keysym keysym, bool control, bool shift) {
  return (keysym == kLetterV && control) || (keysym == kInsert && shift) || keysym == kMenu || (keysym == kF10 && shift);
}

}  // namespace

// One incremental transfer to a requestor: the chunks go out as it deletes the property.
struct SelectionServer::Transfer {
  xcb_window_t requestor = XCB_NONE;
  xcb_atom_t property = XCB_NONE;
  xcb_atom_t type = XCB_NONE;
  ClipboardBytes data;
  std::size_t offset = 0;
  bool finished = false;  // the empty closing chunk is out
  Clock::time_point deadline;
  // Its end is a fetch of the dictated text, told to `served` with this requestor and the
  // staging fetched (0: the text written for everyone).
  std::optional<ClientIdentity> textFor;
  std::uint64_t staging = 0;
};

// How one request was served: whether the dictated text went out whole (to be told, with
// its staging), and whether a claimant's fetch used its claim.
struct SelectionServer::Served {
  std::optional<ClientIdentity> textTo;
  std::uint64_t staging = 0;
  bool textGiven = false;  // a text type went out (or began to)
  // Types refused because the bytes in flight would be too many, and their size.
  int refusedForBytes = 0;
  std::size_t refusedBytes = 0;
};

std::unique_ptr<SelectionServer> SelectionServer::open(Connection& connection, xcb_atom_t selection,
                                                       Listener listener) {
  std::unique_ptr<SelectionServer> server(new SelectionServer(connection, selection, std::move(listener)));
  Connection& c = connection;
  c.preload({"TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "KESTROVA_CLIPBOARD", "WM_PROTOCOLS", "_NET_WM_PING", kLinkType});
  server->targets_ = c.atom("TARGETS");
  server->timestamp_ = c.atom("TIMESTAMP");
  server->multiple_ = c.atom("MULTIPLE");
  server->link_ = c.atom(kLinkType);
  server->incr_ = c.atom("INCR");
  server->transfer_ = c.atom("KESTROVA_CLIPBOARD");
  server->protocols_ = c.atom("WM_PROTOCOLS");
  server->ping_ = c.atom("_NET_WM_PING");
  if (c.hasXInput2()) {
    if (const auto* input = xcb_get_extension_data(c.raw(), &xcb_input_id); input && input->present)
      server->inputOpcode_ = input->major_opcode;
  }
  // The request header takes 24 bytes of the largest request.
  server->maxPropertyBytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(c.raw())) * 4 - 24;
  server->resourceIdMask_ = xcb_get_setup(c.raw())->resource_id_mask;
  server->resource_ = speaksClientIds(c, replyDeadline);

  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  server->window_ = xcb_generate_id(c.raw());
  xcb_create_window(c.raw(), XCB_COPY_FROM_PARENT, server->window_, c.root(), -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  if (c.sync(replyDeadline) != ReplyStatus::ok) return nullptr;
  return server;
}

namespace {

// The last few clients of a kind, oldest first; the oldest goes once there are 64.
class RecentClients {
 public:
  bool contains(const ClientIdentity& client) const {
    return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
  }
  void remember(const ClientIdentity& client) {
    if (contains(client)) return;
    if (clients_.size() >= 64) clients_.erase(clients_.begin());
    clients_.push_back(client);
  }
  void forget(const ClientIdentity& client) { std::erase(clients_, client); }

 private:
  std::vector<ClientIdentity> clients_;
};

// The clients (the last few) whose application pasted a text of the program's, from either
// selection: a terminal pastes PRIMARY by Shift+Insert, and the CLIPBOARD staged beside it
// for that keystroke is never read there, so a server's own reads would never learn it.
// Each is its X client and process: X hands a closed client's id to a new one. The servers
// of both selections share it, each from a thread of its own.
class Pasters {
 public:
  static Pasters& shared() {
    static Pasters pasters;
    return pasters;
  }
  bool contains(const ClientIdentity& client) {
    std::lock_guard lock(mutex_);
    return clients_.contains(client);
  }
  void add(const ClientIdentity& client) {
    std::lock_guard lock(mutex_);
    clients_.remember(client);
  }

 private:
  std::mutex mutex_;
  RecentClients clients_;
};

// The applications (the last few) whose window was let settle before a keystroke and asked
// nothing as the selection changed hands, where that was known: the window takes no pings,
// or answered the ping within the quiet (a toolkit that asks what the new owner offers, GTK
// 3, asks before it answers). One that pasted a text of the program's and is known so gets
// its keystrokes without the quiet; one seen asking before a keystroke is given the quiet
// again for good. Each is its X client and process: X hands a closed client's id to a new
// one.
class QuietClients {
 public:
  static QuietClients& shared() {
    static QuietClients clients;
    return clients;
  }
  bool contains(const ClientIdentity& client) {
    std::lock_guard lock(mutex_);
    return quiet_.contains(client);
  }
  void quiet(const ClientIdentity& client) {
    std::lock_guard lock(mutex_);
    if (!asked_.contains(client)) quiet_.remember(client);
  }
  void asked(const ClientIdentity& client) {
    std::lock_guard lock(mutex_);
    quiet_.forget(client);
    asked_.remember(client);
  }

 private:
  std::mutex mutex_;
  RecentClients quiet_, asked_;
};

}  // namespace

SelectionServer::SelectionServer(Connection& connection, xcb_atom_t selection, Listener listener)
    : connection_(connection), listener_(std::move(listener)), selection_(selection) {}

SelectionServer::~SelectionServer() = default;

SelectionOffer* SelectionServer::claimHolder() { return offer_ ? &*offer_ : &lost_; }

// MARK: events

bool SelectionServer::handle(const xcb_generic_event_t* e) {
  const std::uint8_t type = e->response_type & 0x7f;
  if (type == XCB_SELECTION_REQUEST) {
    serve(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
  } else if (type == XCB_SELECTION_CLEAR) {
    const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(e);
    if (clear->selection != selection_ || !offer_ || !lostToAnother(*clear, (e->response_type & 0x80) != 0)) return true;
    // Another client took the selection: the claims still owed wait for the program to
    // take it back.
    keepLostClaims();
    if (listener_.lost) listener_.lost();
  } else if (type == XCB_PROPERTY_NOTIFY) {
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
    lastTime_ = notify->time;
    if (notify->state == XCB_PROPERTY_DELETE) continueTransfer(notify->window, notify->atom);
  } else if (type == XCB_DESTROY_NOTIFY) {
    windowGone(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
  } else if (type == 0) {
    // A window the server asked about or wrote to is gone already (it was destroyed
    // before it could be watched): the same as its destruction. Other errors are not the
    // server's.
    const auto* error = reinterpret_cast<const xcb_generic_error_t*>(e);
    if (error->error_code != XCB_WINDOW) return false;
    windowGone(error->resource_id);
    return false;
  } else if (type == XCB_CLIENT_MESSAGE) {
    const auto answer = pingAnswer(e);
    if (!answer) return false;
    answeredPings(answer->first);
    // The answer to a ping sent before a keystroke comes first.
    if (const auto early = std::find(earlyPings_.begin(), earlyPings_.end(), *answer); early != earlyPings_.end()) {
      earlyPings_.erase(early);
      return true;
    }
    claimHolder()->pingAnswered(answer->first, answer->second, Clock::now());
  } else if (type == XCB_GE_GENERIC && inputOpcode_ != 0 &&
             reinterpret_cast<const xcb_ge_generic_event_t*>(e)->extension == inputOpcode_) {
    pressed(e);
  } else if (type == XCB_MAPPING_NOTIFY) {
    keyboard_.reset();
    return false;
  } else {
    return false;
  }
  return true;
}

// MARK: the user's presses, pings and destroyed windows

void SelectionServer::windowGone(xcb_window_t gone) {
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == gone; });
  std::erase(watchedWindows_, gone);
  settle(claimHolder()->windowDestroyed(gone), offer_.has_value());
  updateWatch();
}

void SelectionServer::updateWatch() {
  const auto posted = [](const SelectionOffer& o) {
    return std::any_of(o.claims.begin(), o.claims.end(), [](const auto& c) { return c.posted; });
  };
  // The windows of claims whose keystroke went out: their destruction ends their claims
  // (and a transfer to one goes on).
  const auto watchWindowsOf = [&](const SelectionOffer& o) {
    for (const auto& c : o.claims) {
      const xcb_window_t w = c.window;
      if (!c.posted || w == XCB_NONE ||
          std::find(watchedWindows_.begin(), watchedWindows_.end(), w) != watchedWindows_.end()) {
        continue;
      }
      const std::uint32_t mask =
          XCB_EVENT_MASK_STRUCTURE_NOTIFY | (sendsTo(w) ? std::uint32_t{XCB_EVENT_MASK_PROPERTY_CHANGE} : 0u);
      xcb_change_window_attributes(connection_.raw(), w, XCB_CW_EVENT_MASK, &mask);
      watchedWindows_.push_back(w);
    }
  };
  if (offer_) watchWindowsOf(*offer_);
  watchWindowsOf(lost_);
  const bool wanted = settling_ || (offer_ && posted(*offer_)) || posted(lost_);
  if (wanted == watching_) return;
  watching_ = wanted;
  // Which modifiers a press comes with is followed from the keys held as the watch begins.
  if (wanted) readHeldKeys();
  // Answers to pings go to the root, for its SubstructureNotify listeners.
  const std::uint32_t rootMask = wanted ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0;
  xcb_change_window_attributes(connection_.raw(), connection_.root(), XCB_CW_EVENT_MASK, &rootMask);
  if (inputOpcode_ != 0) {
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } presses{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
              wanted ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                                     XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS}
                     : 0u};
    xcb_input_xi_select_events(connection_.raw(), connection_.root(), 1, &presses.head);
  }
  if (!wanted) {
    const std::uint32_t none = 0;
    for (xcb_window_t w : watchedWindows_) {
      if (!sendsTo(w)) xcb_change_window_attributes(connection_.raw(), w, XCB_CW_EVENT_MASK, &none);
    }
    watchedWindows_.clear();
  }
  connection_.flush();
}

std::optional<Keysym> SelectionServer::keysymOf(std::uint32_t keycode) {
  if (!keyboard_) keyboard_ = KeyboardMap::read(connection_, replyDeadline);
  if (!keyboard_) return std::nullopt;
  const auto keysyms = keyboard_->keysymsOf(keycode);
  return keysyms.empty() ? Keysym{0} : keysyms.front();
}

bool SelectionServer::isUserKey(std::uint32_t keycode) {
  const auto keysym = keysymOf(keycode);
  if (!keysym) return true;
  if (isModifier(*keysym)) return false;
  return !hotkeyKey_ || virtualKeyCode(keyboard_->keysymsOf(keycode)) != hotkeyKey_;
}

void SelectionServer::readHeldKeys() {
  heldKeys_.clear();
  auto keymap = connection_.wait<xcb_query_keymap_reply_t>(xcb_query_keymap(connection_.raw()).sequence, replyDeadline);
  if (!keymap.ok()) return;
  for (std::uint32_t code = 8; code < 256; ++code) {
    if (keymap->keys[code / 8] & (1u << (code % 8))) heldKeys_.push_back(code);
  }
}

bool SelectionServer::holds(std::initializer_list<Keysym> keysyms) {
  return std::any_of(heldKeys_.begin(), heldKeys_.end(), [&](std::uint32_t code) {
    const auto held = keysymOf(code);
    return held && std::find(keysyms.begin(), keysyms.end(), *held) != keysyms.end();
  });
}

void SelectionServer::pressed(const xcb_generic_event_t* e) {
  const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(e);
  const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(e);
  if (generic->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
    std::erase(heldKeys_, raw->detail);
    return;
  }
  SelectionOffer::Press press = SelectionOffer::Press::opensPaste;
  if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS) {
    if (std::find(heldKeys_.begin(), heldKeys_.end(), raw->detail) == heldKeys_.end()) heldKeys_.push_back(raw->detail);
    const auto keysym = keysymOf(raw->detail);
    // A key without a symbol is nobody's press: the program taps one to keep a paste alive.
    if (keysym && *keysym == 0) return;
    const bool control = holds({kControlL, kControlR}), shift = holds({kShiftL, kShiftR});
    if (keysym && (isModifier(*keysym) || !isUserKey(raw->detail))) {
      // A modifier, or the dictation hotkey's key: a key event, never the user's input.
      press = SelectionOffer::Press::modifier;
    } else if (!keysym || (*keysym == kLetterV && control) || (*keysym == kInsert && shift)) {
      // Without the keyboard's map every key may paste.
      press = SelectionOffer::Press::pasteChord;
    } else if (!canPaste(*keysym, control, shift)) {
      press = SelectionOffer::Press::key;
    }
  } else if (generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS || raw->detail == 0 || raw->detail > kLastClickButton) {
    return;
  }
  lastTime_ = raw->time;
  SelectionOffer& holder = *claimHolder();
  // A press while a keystroke goes out is its own: it tells the keystroke's time where
  // the server's could not be read before it.
  for (const auto& c : holder.claims) {
    if (c.posting) holder.keystrokeTimed(c.staging, raw->time);
  }
  if (!holder.awaitsUserPress()) return;
  // A paste chord while a paste that landed may still be going on: the selection is taken
  // anew at once, with the press's own time, so that the owner change reaches an
  // application that keeps what it was given (chromium) before its paste for the chord asks,
  // where the program is quick enough. A paste given up was taken anew as it was given up:
  // taken anew here, a loaded program's owner change came in the middle of the user's own
  // paste, which chromium then dropped. That paste is the user's (below, once its
  // application is known).
  if (press == SelectionOffer::Press::pasteChord && offer_ &&
      std::any_of(offer_->claims.begin(), offer_->claims.end(), [](const auto& c) { return c.fetched(); })) {
    takeSelection(raw->time);
  }
  // The press went to the application that has the input focus.
  auto focus = connection_.wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_.raw()).sequence,
                                                            replyDeadline);
  if (!focus.ok() || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return;
  holder.userPressed(raw->time, identify(focus->focus), press, Clock::now());
  // The user's own paste chord ends a paste that landed there at once, before its requests
  // (queued behind this press) are served.
  if (press == SelectionOffer::Press::pasteChord) expire();
}

void SelectionServer::tapKeysDue() {
  SelectionOffer& holder = *claimHolder();
  for (const std::uint64_t staging : holder.keepAliveDue(Clock::now())) {
    const auto claim = std::find_if(holder.claims.begin(), holder.claims.end(),
                                    [&](const SelectionOffer::Claim& c) { return c.staging == staging; });
    const std::uint32_t window = claim != holder.claims.end() ? claim->window : 0;
    // Only into the paste's own window while it has the focus: a key tapped elsewhere
    // keeps nothing alive.
    const KeyTap tap = !listener_.tapKey ? KeyTap::nobody
                       : window == 0     ? KeyTap::notFocused
                                         : listener_.tapKey(window);
    if (tap == KeyTap::tapped) {
      holder.tapped(staging, Clock::now());
      continue;
    }
    Log::category("stt.inject")
        .info("the paste into window {} is no longer kept waiting by clicking a spare mouse button, because {}: a "
              "browser drops a paste it has not taken within {} s of the last input it saw, so the text may not "
              "arrive",
              window, whyNoKeyTap(tap),
              std::chrono::duration_cast<std::chrono::seconds>(SelectionOffer::keyQuietDrop).count());
    holder.tapStopped(staging);
  }
}

bool SelectionServer::takesPings(xcb_window_t window) {
  auto reply = connection_.wait<xcb_get_property_reply_t>(
      xcb_get_property(connection_.raw(), 0, window, protocols_, XCB_ATOM_ATOM, 0, 64).sequence, replyDeadline);
  if (!reply.ok() || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.value.get()));
  const int count = xcb_get_property_value_length(reply.value.get()) / 4;
  return std::find(atoms, atoms + count, ping_) != atoms + count;
}

std::optional<std::pair<xcb_window_t, xcb_timestamp_t>> SelectionServer::pingAnswer(
    const xcb_generic_event_t* e) const {
  if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return std::nullopt;
  const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(e);
  if (message->type != protocols_ || message->format != 32 || message->data.data32[0] != ping_) return std::nullopt;
  // It names the window pinged and the time the ping was sent with.
  return std::pair{message->data.data32[2], message->data.data32[1]};
}

void SelectionServer::ping(xcb_window_t window, xcb_timestamp_t time) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = protocols_;
  message.data.data32[0] = ping_;
  message.data.data32[1] = time;
  message.data.data32[2] = window;
  xcb_send_event(connection_.raw(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  connection_.flush();
}

void SelectionServer::answeredPings(xcb_window_t window) {
  const xcb_window_t client = window & ~resourceIdMask_;
  if (std::find(pingAnswerers_.begin(), pingAnswerers_.end(), client) != pingAnswerers_.end()) return;
  // Only the last few clients are remembered.
  if (pingAnswerers_.size() >= 64) pingAnswerers_.erase(pingAnswerers_.begin());
  pingAnswerers_.push_back(client);
}

bool SelectionServer::letSettle(xcb_window_t window, std::chrono::milliseconds quiet) {
  const auto limit = Clock::now() + settleLimit;
  const xcb_window_t client = window & ~resourceIdMask_;
  const auto known = std::find(pingAnswerers_.begin(), pingAnswerers_.end(), client);
  // A window that takes no pings is given the quiet time alone.
  bool awaited = false;
  const std::pair<xcb_window_t, xcb_timestamp_t> token{window, since_};
  if (takesPings(window)) {
    awaited = true;
    settling_ = true;
    updateWatch();
    // Only the last few pings not answered yet are remembered.
    if (earlyPings_.size() >= 8) earlyPings_.erase(earlyPings_.begin());
    earlyPings_.push_back(token);
    ping(window, token.second);
  }
  // Only an application known to answer is waited for beyond the quiet time: some list the
  // ping and never answer it (Qt 6), and a wait for them would hold up every paste.
  const bool waitForAnswer = awaited && known != pingAnswerers_.end();
  // The quiet time counts from the selection's change of hands or the last request since
  // (a selection staged with another one, for one keystroke, may have had it already), or
  // from the ping.
  auto lastHeard = awaited ? Clock::now() : heardAt_;
  const bool pinged = awaited;
  bool answered = false;
  for (;;) {
    const auto until = awaited && waitForAnswer ? limit : std::min(limit, lastHeard + quiet);
    // What came in already is handled even when the time is up.
    auto e = connection_.nextEvent(until);
    if (!e) {
      if (Clock::now() >= until || connection_.broken()) break;
      continue;
    }
    if (awaited && pingAnswer(e.get()) == token) {
      earlyPings_.erase(std::find(earlyPings_.begin(), earlyPings_.end(), token));
      answeredPings(window);
      awaited = false;
      answered = true;
      lastHeard = Clock::now();
      continue;
    }
    if (!handle(e.get()) && listener_.other) listener_.other(e.get());
    lastHeard = std::max(lastHeard, heardAt_);
    if (Clock::now() >= limit) break;
  }
  // Known to answer, it did not in time: it is waited for again once it has answered.
  if (awaited && waitForAnswer) std::erase(pingAnswerers_, client);
  settling_ = false;
  return !pinged || answered;
}

void SelectionServer::settleBefore(std::uint64_t staging, xcb_window_t window) {
  const SelectionOffer& holder = *claimHolder();
  const auto claim = std::find_if(holder.claims.begin(), holder.claims.end(),
                                  [&](const SelectionOffer::Claim& c) { return c.staging == staging; });
  const bool unknown = claim != holder.claims.end() && claim->habit.unknown;
  const ClientIdentity target = unknown ? claim->target : ClientIdentity{};
  const bool pasted = unknown && Pasters::shared().contains(target);
  const auto asked = [&] {
    return std::find(askedSinceChange_.begin(), askedSinceChange_.end(), target.client) != askedSinceChange_.end();
  };
  settled_ = staging;
  if (window == XCB_NONE) return;
  // An application of no known habit that pasted before and was seen asking nothing as the
  // selection changed hands has nothing to take in: its keystroke goes at once.
  if (pasted && !asked() && QuietClients::shared().contains(target)) return;
  const bool heardOut = letSettle(window, unknown && !pasted ? settleFirstQuiet : settleQuiet);
  if (!target.known()) return;
  if (asked()) {
    QuietClients::shared().asked(target);
  } else if (heardOut) {
    QuietClients::shared().quiet(target);
  }
}

void SelectionServer::keystrokePosting(std::uint64_t staging, xcb_window_t window) {
  if (window != XCB_NONE && settled_ != staging) letSettle(window);
  settled_ = 0;
  const xcb_timestamp_t before = lastTime_;
  const xcb_timestamp_t time = serverTime();
  // Without the server's time the keystroke's own press gives it (see pressed()), else the
  // last time an event told before it.
  timeBefore_ = time == XCB_CURRENT_TIME ? before : XCB_CURRENT_TIME;
  claimHolder()->keystrokePosting(staging, window,
                                  time != XCB_CURRENT_TIME ? std::optional<std::uint32_t>(time) : std::nullopt,
                                  Clock::now());
  updateWatch();
}

void SelectionServer::keystrokePosted(std::uint64_t staging, bool posted) {
  // Every press the server saw before now was the keystroke's.
  serverTime();
  SelectionOffer& holder = *claimHolder();
  if (timeBefore_ != XCB_CURRENT_TIME) holder.keystrokeTimed(staging, timeBefore_);
  timeBefore_ = XCB_CURRENT_TIME;
  holder.keystrokePosted(staging, posted);
  if (!posted) return;
  const auto claim = std::find_if(holder.claims.begin(), holder.claims.end(),
                                  [&](const SelectionOffer::Claim& c) { return c.staging == staging; });
  if (claim == holder.claims.end() || claim->window == 0 || !takesPings(claim->window)) return;
  // Queued behind the keystroke: a window answers it once it has handled the keystroke.
  ping(claim->window, claim->keystroke);
}

void SelectionServer::setHotkeyKey(std::optional<KeyCode> key) { hotkeyKey_ = key; }

void SelectionServer::notifyUnfetched(const std::vector<SelectionOffer::Unfetched>& ended) {
  if (!listener_.unfetched) return;
  for (const auto& unfetched : ended) listener_.unfetched(unfetched);
}

void SelectionServer::settle(const SelectionOffer::Ended& ended, bool offered) {
  for (const auto& [target, staging] : ended.landedInField) {
    Log::category("stt.inject").info("a field of the browser's own (its address bar or find bar) read the dictated "
                                     "text and asked nothing more: it went in there");
    notifyServed(target, staging);
  }
  notifyUnfetched(ended.unfetched);
  if (listener_.released) {
    for (const std::uint64_t staging : ended.released) listener_.released(staging);
  }
  if (offered && offer_ && offer_->empty()) {
    own(std::nullopt);
  } else if (offered && offer_ && ended.answered) {
    // A requestor may keep what a claim gave it as the selection's contents while the
    // owner stays (chromium pastes it again): taken anew, the selection is read anew.
    Log::category("stt.inject").info("a paste of a dictated text is over: the selection is taken anew");
    takeAnew();
  }
  for (const std::uint32_t window : ended.pasted) {
    Log::category("stt.inject")
        .info("window {} has pasted its dictated text: its application's next paste gets the user's clipboard", window);
  }
  if (listener_.unchecked) {
    for (const auto& paste : ended.unchecked) listener_.unchecked(paste.staging);
  }
  for (const auto& [target, staging] : ended.landedAtEnd) notifyServed(target, staging);
}

void SelectionServer::endLostClaims() {
  std::vector<SelectionOffer::Unfetched> ended;
  for (const auto& c : lost_.claims) {
    if (c.owed()) ended.push_back({c.staging, SelectionOffer::Unfetched::Why::servedElsewhere});
  }
  lost_ = SelectionOffer{};
  updateWatch();
  notifyUnfetched(ended);
}

// MARK: incremental transfers and expiry

int SelectionServer::pollTimeout() const {
  std::optional<Clock::time_point> next;
  for (const Transfer& t : transfers_) next = next ? std::min(*next, t.deadline) : t.deadline;
  for (const auto& expiry : {offer_ ? offer_->nextExpiry() : std::nullopt, lost_.nextExpiry()}) {
    if (expiry) next = next ? std::min(*next, *expiry) : *expiry;
  }
  if (!next) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

void SelectionServer::expire() {
  const auto now = Clock::now();
  const auto before = transfers_.size();
  std::erase_if(transfers_, [&](const Transfer& t) { return now >= t.deadline; });
  if (transfers_.size() != before)
    Log::category("stt.inject").error("a selection requestor stopped taking the text; transfer given up");
  tapKeysDue();
  const auto tell = [](const SelectionOffer::Ended& ended) {
    for (const auto& unfetched : ended.unfetched) {
      using Why = SelectionOffer::Unfetched::Why;
      if (!unfetched.givesUp()) continue;
      const auto seconds = [](auto d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
      if (unfetched.why == Why::notTaken) {
        Log::category("stt.inject")
            .error("the dictated text's paste is given up: its page handled the keystroke and nothing took the text "
                   "(the keys were on a button, a list or the page itself, or a paste listener works longer than "
                   "pages do); its application's requests are refused until it fetches or {} s after the keystroke",
                   SelectionOffer::refusalTime.count());
        continue;
      }
      if (unfetched.why == Why::notFetched) {
        Log::category("stt.inject")
            .error("the dictated text's paste is given up: its window, of a class no table knows, fetched nothing "
                   "in time after the keystroke; its application's requests are refused until {} s after it",
                   SelectionOffer::refusalTime.count());
        continue;
      }
      if (unfetched.why == Why::toOwnPanel) {
        Log::category("stt.inject")
            .error("the dictated text's paste is given up: its keystroke went to a panel of the browser's own (it "
                   "asked for a link), not the page; its application's requests are refused until that paste is "
                   "quiet or {} s after the keystroke",
                   SelectionOffer::refusalTime.count());
        continue;
      }
      Log::category("stt.inject")
          .error("the dictated text's paste is given up: its page did not fetch it within {} s {}; its application's "
                 "requests are refused until it fetches or {} s after the keystroke",
                 unfetched.why == Why::givenUp ? seconds(SelectionOffer::keyQuietDrop)
                                               : seconds(SelectionOffer::keepAliveFor),
                 unfetched.why == Why::givenUp ? "of the last key it saw" : "of its keystroke",
                 SelectionOffer::refusalTime.count());
    }
  };
  if (offer_) {
    const auto ended = offer_->expire(now);
    tell(ended);
    settle(ended, true);
  }
  const auto lostEnded = lost_.expire(now);
  tell(lostEnded);
  settle(lostEnded, false);
  updateWatch();
}

bool SelectionServer::sendsTo(xcb_window_t window) const {
  return std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == window; });
}

std::size_t SelectionServer::bytesInFlight() const {
  std::size_t total = 0;
  for (const Transfer& t : transfers_) total += t.data.size() - t.offset;
  return total;
}

// Starts an incremental transfer of `data` to the requestor's property; false when the
// bytes in flight would be too many.
bool SelectionServer::beginTransfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                                    const ClipboardBytes& data, std::optional<ClientIdentity> textFor,
                                    std::uint64_t staging) {
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  if (bytesInFlight() + data.size() > kMaxBytesInFlight) return false;
  // Chunks follow as the requestor deletes the property: its property changes are watched.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_.raw(), requestor, XCB_CW_EVENT_MASK, &mask);
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
  xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
  transfers_.push_back(
      Transfer{requestor, property, type, data, 0, false, Clock::now() + incrementalTimeout, textFor, staging});
  return true;
}

void SelectionServer::continueTransfer(xcb_window_t requestor, xcb_atom_t property) {
  const auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == requestor && t.property == property;
  });
  if (found == transfers_.end()) return;
  Transfer& t = *found;
  if (t.finished) {
    // The requestor deleted the empty closing chunk: the transfer is complete.
    const auto textFor = t.textFor;
    const auto staging = t.staging;
    transfers_.erase(found);
    if (textFor) notifyServed(*textFor, staging);
    return;
  }
  const std::size_t length = std::min(chunkBytes(), t.data.size() - t.offset);
  xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, t.type, 8,
                      static_cast<std::uint32_t>(length), t.data.data() + t.offset);
  t.offset += length;
  t.finished = length == 0;
  t.deadline = Clock::now() + incrementalTimeout;
  connection_.flush();
}

void SelectionServer::notifyServed(const ClientIdentity& who, std::uint64_t staging) {
  if (listener_.served) listener_.served(who, staging);
}

ClientIdentity SelectionServer::identify(xcb_window_t of) {
  ClientIdentity who{of & ~resourceIdMask_, 0};
  if (!resource_ || of == XCB_NONE) return who;
  who.process = static_cast<std::uint32_t>(readClientProcess(connection_, of, replyDeadline).value_or(0));
  return who;
}

// MARK: serving

void SelectionServer::serve(const xcb_selection_request_event_t& request) {
  xcb_selection_notify_event_t reply{};
  reply.response_type = XCB_SELECTION_NOTIFY;
  reply.time = request.time;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.property = XCB_NONE;
  // Obsolete clients name no property: the target names it then.
  const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
  const auto now = Clock::now();
  heardAt_ = now;
  if (const xcb_window_t client = request.requestor & ~resourceIdMask_;
      std::find(askedSinceChange_.begin(), askedSinceChange_.end(), client) == askedSinceChange_.end()) {
    if (askedSinceChange_.size() >= 64) askedSinceChange_.erase(askedSinceChange_.begin());
    askedSinceChange_.push_back(client);
  }
  Served served;
  // A type list (or the owner's time) is no text.
  const bool text = request.target != targets_ && request.target != timestamp_;
  // How this request is answered.
  SelectionOffer::Ruling ruling;
  if (offer_ && request.owner == window_ && request.selection == selection_) {
    SelectionOffer::Request weighed{std::nullopt, request.time, now, text};
    // Only while the offer answers by requestor is the requestor asked who it is.
    if (offer_->answersByRequestor()) weighed.requestor = identify(request.requestor);
    ruling = offer_->claimFor(weighed);
    const SelectionOffer::Claim* claimant = ruling.claim ? &*ruling.claim : nullptr;
    if (ruling.refused) {
      // A claim given up: its application gets nothing, neither the user's clipboard nor
      // a newer text. Nor does an application that reads the text before its keystroke to
      // hand it on elsewhere.
      if (text && claimant->givenUp) {
        Log::category("stt.inject").info("a paste of window {}'s application is refused: its dictation was given up", claimant->window);
      } else if (text) {
        Log::category("stt.inject").info("the paste target's application asked for the dictated text before its paste "
                                          "keystroke, to hand it on elsewhere: refused");
      }
    } else if (request.target == multiple_) {
      // Several targets at once (as clipboard managers fetch): the requestor's property
      // lists (target, property) pairs, and a pair not converted gets no property. It
      // must name its property.
      if (request.property != XCB_NONE &&
          serveMultiple(request.requestor, request.property, weighed.requestor, claimant, served)) {
        reply.property = request.property;
      }
    } else if (give(request.requestor, request.target, property, weighed.requestor, claimant, served)) {
      reply.property = property;
    }
  }
  xcb_send_event(connection_.raw(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&reply));
  connection_.flush();
  if (served.refusedForBytes > 0) {
    Log::category("stt.inject")
        .error("a selection request was refused {} {} of {}: {} are being sent already", served.refusedForBytes,
               served.refusedForBytes == 1 ? "type" : "types", megabytes(served.refusedBytes),
               megabytes(bytesInFlight()));
  }
  // A read to insert a paste that landed and was given up since (see
  // SelectionOffer::userPressed()): refused, nothing of it went in, which is told once.
  if (ruling.refused && text && ruling.claim->landed && !ruling.claim->pageFetched) {
    notifyUnfetched({{ruling.claim->staging, SelectionOffer::Unfetched::Why::givenUp}});
  }
  // A type list may land a paste its page's listener read (the check after the listener).
  const bool landed = ruling.claim && offer_ &&
                      offer_->answered(ruling.claim->staging, ruling.refused ? text : served.textGiven, now,
                                       request.target == link_);
  if (landed) Pasters::shared().add(ruling.claim->target);
  if (served.textTo) {
    notifyServed(*served.textTo, served.staging);
  } else if (landed && !text) {
    Log::category("stt.inject").info("window {} checked its page's read of the dictated text after its paste listener",
                                     ruling.claim->window);
    notifyServed(ruling.claim->target, ruling.claim->staging);
  }
}

bool SelectionServer::joinClaim(std::uint64_t staging, std::string_view more) {
  return offer_ ? offer_->join(staging, more) : lost_.join(staging, more);
}

void SelectionServer::dropClaim(std::uint64_t staging) {
  lost_.drop(staging);
  if (offer_ && offer_->drop(staging)) own(std::nullopt);
  updateWatch();
}

// Converts the offer to `target` into the requestor's property; false for a target not
// offered (to this requestor). A claimant sees the text types only.
bool SelectionServer::give(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
                           const std::optional<ClientIdentity>& who, const SelectionOffer::Claim* claimant,
                           Served& served) {
  const SelectionItem& offered = offer_->offeredTo(claimant);
  if (target == targets_) {
    std::vector<xcb_atom_t> atoms{targets_, timestamp_, multiple_};
    for (const auto& [name, bytes] : offered) atoms.push_back(connection_.atom(name));
    for (const std::string& name : convertibleTextTypes(offered)) atoms.push_back(connection_.atom(name));
    xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    return true;
  }
  if (target == timestamp_) {
    const std::uint32_t since = since_;
    xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                        &since);
    return true;
  }
  const std::string name = connection_.atomName(target, replyDeadline);
  if (name.empty()) return false;
  const auto entry =
      std::find_if(offered.begin(), offered.end(), [&](const auto& pair) { return pair.first == name; });
  // Text in an encoding of its own (TEXT, COMPOUND_TEXT) is made from the UTF-8 text when
  // asked for.
  const auto converted = entry == offered.end() ? convertedText(offered, name) : std::nullopt;
  if (entry == offered.end() && !converted) return false;
  const ClipboardBytes* bytes = converted ? &converted->second : &entry->second;
  const xcb_atom_t type = connection_.atom(converted ? converted->first : propertyType(offered, name, *bytes));
  // A claim's fetch is told once it lands the paste (its application's insertion fetch),
  // and again when its application reads it again to insert it (PasteHabit::readsAgain);
  // the text written for everyone at each fetch.
  const bool readAgain = claimant && claimant->landed && claimant->habit.readsAgain && !claimant->readAgain;
  const bool lands = claimant && (claimant->landsWith(true, Clock::now()) || readAgain) && !served.textGiven;
  if (claimant) served.textGiven = true;
  std::optional<ClientIdentity> textFor;
  if (claimant ? lands : offer_->handsOverText(nullptr)) textFor = who ? *who : identify(requestor);
  const std::uint64_t staging = claimant ? claimant->staging : 0;
  if (bytes->size() <= chunkBytes()) {
    xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                        static_cast<std::uint32_t>(bytes->size()), bytes->data());
    if (textFor) {
      served.textTo = textFor;
      served.staging = staging;
    }
    return true;
  }
  // Fetched once the last chunk is taken.
  if (beginTransfer(requestor, property, type, *bytes, textFor, staging)) return true;
  ++served.refusedForBytes;
  served.refusedBytes += bytes->size();
  return false;
}

// Answers a MULTIPLE request whose pairs are in the requestor's `property`; false when
// they cannot be read. A target asked for twice is converted once; pairs past
// kMaxMultiplePairs are refused.
bool SelectionServer::serveMultiple(xcb_window_t requestor, xcb_atom_t property,
                                    const std::optional<ClientIdentity>& who, const SelectionOffer::Claim* claimant,
                                    Served& served) {
  auto listed = connection_.wait<xcb_get_property_reply_t>(
      xcb_get_property(connection_.raw(), 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096).sequence,
      replyDeadline);
  if (!listed.ok() || listed->format != 32) return false;
  const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(listed.value.get()));
  std::vector<xcb_atom_t> pairs(data, data + xcb_get_property_value_length(listed.value.get()) / 4);
  if (pairs.size() % 2 != 0) return false;
  bool refused = false;
  std::set<xcb_atom_t> answered;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    // A pair with no property, one for MULTIPLE itself, a repeat or one past the cap
    // cannot be converted.
    const bool convertible = pairs[i + 1] != XCB_NONE && pairs[i] != multiple_ && i / 2 < kMaxMultiplePairs &&
                             answered.insert(pairs[i]).second;
    if (convertible && give(requestor, pairs[i], pairs[i + 1], who, claimant, served)) continue;
    pairs[i + 1] = XCB_NONE;
    refused = true;
  }
  if (pairs.size() / 2 > kMaxMultiplePairs) {
    Log::category("stt.inject")
        .error("a MULTIPLE request for {} pairs was answered for the first {} only", pairs.size() / 2,
               kMaxMultiplePairs);
  }
  if (refused) {
    xcb_change_property(connection_.raw(), XCB_PROP_MODE_REPLACE, requestor, property, listed->type, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
  }
  return true;
}

// MARK: owning

xcb_timestamp_t SelectionServer::serverTime() {
  xcb_change_property(connection_.raw(), XCB_PROP_MODE_APPEND, window_, transfer_, XCB_ATOM_STRING, 8, 0, nullptr);
  connection_.flush();
  auto e = awaitEvent(
      connection_,
      [&](const xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        return notify->window == window_ && notify->atom == transfer_;
      },
      Clock::now() + replyDeadline,
      [this](const xcb_generic_event_t* other) {
        if (!handle(other) && listener_.other) listener_.other(other);
      });
  return e ? reinterpret_cast<const xcb_property_notify_event_t*>(e.get())->time : XCB_CURRENT_TIME;
}

xcb_timestamp_t SelectionServer::ownerTime(std::optional<xcb_timestamp_t> readUnder) {
  // Taken again over its own offer, the selection keeps the time of its last change: a
  // client that sets it meanwhile with the time of its own event (the user copies) then
  // wins whichever request the server sees first, where a newer time would overrule the
  // user's copy. Once that change is half a second old, it takes the millisecond after it
  // instead, so that a client that tells owner changes apart by their time (FLTK's: a
  // remote desktop's viewer that hands the clipboard on at each change) hears of this one:
  // a copy still on its way then was pressed within that millisecond and has not reached the
  // server for half a second. Taken with what was read under another owner, it takes that
  // owner's time: an owner that came since keeps the selection.
  if (offer_ && since_ != XCB_CURRENT_TIME) {
    constexpr xcb_timestamp_t kCopyInFlight = 500;  // milliseconds
    const xcb_timestamp_t kept = since_;
    const xcb_timestamp_t now = serverTime();
    // Events handled while the time was awaited may have ended the ownership (the user
    // copied: the program's last time, which the copy's overrules) or renewed it.
    if (!offer_ || since_ != kept) return since_ != XCB_CURRENT_TIME ? since_ : kept;
    const xcb_timestamp_t next = kept + 1;
    const bool old = now != XCB_CURRENT_TIME && atOrAfter(now, kept + kCopyInFlight);
    return old && next != XCB_CURRENT_TIME ? next : kept;
  }
  if (readUnder) return *readUnder;
  if (lastChange_ != XCB_CURRENT_TIME && (since_ == XCB_CURRENT_TIME || atOrAfter(lastChange_, since_)))
    return lastChange_;
  xcb_timestamp_t time = serverTime();
  // An event handled while the time was awaited may have set the owner itself (a claim
  // ended, its empty clipboard let go), later than that time: the server keeps the later
  // owner, so a later time is taken.
  for (int tries = 0; tries < 3 && since_ != XCB_CURRENT_TIME && !atOrAfter(time, since_); ++tries) time = serverTime();
  return time;
}

void SelectionServer::ownerChanged(xcb_window_t owner, xcb_timestamp_t time) {
  lastChange_ = owner == window_ ? XCB_CURRENT_TIME : time;
}

bool SelectionServer::lostToAnother(const xcb_selection_clear_event_t& clear, bool synthetic) {
  // Any client may send a clear; only the server's own counts.
  if (synthetic) return false;
  // The server says who owns it now: a clear of an ownership before the program's latest
  // one leaves the program's window named. Its time tells only where the server does not
  // answer: server times wrap, and a clear after 24.8 days of ownership looks older.
  auto reply = connection_.wait<xcb_get_selection_owner_reply_t>(
      xcb_get_selection_owner(connection_.raw(), selection_).sequence, replyDeadline);
  if (reply.ok()) return reply->owner != window_;
  return since_ == XCB_CURRENT_TIME || atOrAfter(clear.time, since_);
}

bool SelectionServer::own(std::optional<SelectionOffer> next, std::optional<xcb_timestamp_t> readUnder) {
  if (readUnder && offer_ && since_ != XCB_CURRENT_TIME && !atOrAfter(*readUnder, since_)) {
    // Read before the program took the selection with what it offers now (a copy of the
    // user's carried over): what it offers stays, with the claims `next` carried.
    offer_->claims = next ? std::move(next->claims) : std::vector<SelectionOffer::Claim>{};
    return false;
  }
  // Requests that come while the time is awaited are still answered with the offer now.
  const xcb_timestamp_t time = ownerTime(readUnder);
  lost_ = SelectionOffer{};
  offer_ = std::move(next);
  return takeSelection(time);
}

void SelectionServer::takeAnew() {
  const xcb_timestamp_t time = ownerTime();
  if (!offer_ || takeSelection(time) || lost_.claims.empty()) return;
  if (listener_.lost) listener_.lost();
}

void SelectionServer::keepLostClaims() {
  // A copy of the user's ends every claim that landed: its paste is over, and
  // the copy is the user's clipboard from now on, never taken over for it.
  const auto ended = offer_->ownerChanged();
  for (const std::uint32_t window : ended.pasted) {
    Log::category("stt.inject")
        .info("window {} has pasted its dictated text, and another client took the selection: its application's "
              "next paste gets what that client offers",
              window);
  }
  lost_ = SelectionOffer{};
  lost_.claims = std::move(offer_->claims);
  lost_.carried = offer_->carried;
  offer_.reset();
  updateWatch();
}

bool SelectionServer::takeSelection(xcb_timestamp_t time) {
  since_ = time;
  heardAt_ = Clock::now();
  askedSinceChange_.clear();
  const xcb_window_t owner = offer_ ? window_ : XCB_NONE;
  xcb_set_selection_owner(connection_.raw(), owner, selection_, time);
  // The windows of the claims it holds are watched before the answer below comes back,
  // so that one destroyed from then on is known to be gone.
  updateWatch();
  auto reply = connection_.wait<xcb_get_selection_owner_reply_t>(
      xcb_get_selection_owner(connection_.raw(), selection_).sequence, replyDeadline);
  const bool owned = reply.ok() && reply->owner == owner;
  // Another client owns it (the user copied since the time given): the claims still owed
  // are kept as lost to it.
  if (!owned && offer_) keepLostClaims();
  return owned;
}

}  // namespace kestrova::x11
