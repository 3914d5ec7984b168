#include "platform/x11/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "kit/support/log.h"
#include "kit/support/number_format.h"
#include "kit/support/task.h"
#include "kit/support/text.h"
#include "kit/support/thread_name.h"
#include "platform/x11/connection.h"
#include "platform/x11/selection_server.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {
namespace {

constexpr std::string_view kThreadName = "com.tarq.kestrova.clipboard";
constexpr std::chrono::milliseconds kReplyDeadline = SelectionServer::replyDeadline;
// One target of another owner: its answer, and each chunk of an incremental transfer. An
// image editor or a virtual machine's clipboard may take a second to hand over a picture.
constexpr std::chrono::milliseconds kTargetDeadline{2000};
// The whole snapshot, however many targets the owner offers. It is read off the main
// thread, before a paste: a clipboard not read by then is left alone.
constexpr std::chrono::seconds kSnapshotDeadline{5};
// An answer slower than this is named in the log.
constexpr std::chrono::milliseconds kSlowAnswer{300};
// How long a caller waits for the serving thread to take its call: every call it runs is
// bounded by a few X round trips of kReplyDeadline, so only a thread stuck in the server
// takes longer, and the caller then goes on without an answer.
constexpr std::chrono::milliseconds kCallLimit{3000};
// How long the program's end waits for the paste of a landed text to go quiet: the longest
// margin of any application's habit, twice.
constexpr std::chrono::milliseconds kFetchedPasteWait{1000};
// A clipboard larger than this (each buffer counted once) is handed to a clipboard
// manager without its largest types: what fits kHandOverBudget, text first, is named in
// the save request, so that the text is kept within the wait even where the manager
// could not fetch everything.
constexpr std::size_t kHandOverWholeLimit = 32u << 20;
constexpr std::size_t kHandOverBudget = 16u << 20;
// How often a staged text's claim is carried over to another client's clipboard (the user
// copied something while the target was busy) before it is given up: a client that takes
// the selection back each time the program owns it would otherwise do so for ever.
constexpr int kMaxRetakes = 4;

// Targets that are the protocol's own or would make the owner do something.
constexpr std::string_view kSkippedTargets[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS",
                                                "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};
// Names of one format: an owner offers the same bytes under each, so one is fetched and
// the bytes kept under every name offered. GTK offers a picture under all of these, and
// converts it again for each name asked.
constexpr std::string_view kBitmapNames[] = {"image/bmp", "image/x-bmp", "image/x-MS-bmp"};
constexpr std::string_view kIconNames[] = {"image/x-icon",  "image/x-ico", "image/x-win-bitmap",
                                           "image/vnd.microsoft.icon", "application/ico", "image/ico",
                                           "image/icon",    "text/ico"};

// The alias group of a type's name (0 bitmap, 1 icon); none for a type of its own.
std::optional<int> aliasGroup(std::string_view name) {
  if (std::find(std::begin(kBitmapNames), std::end(kBitmapNames), name) != std::end(kBitmapNames)) return 0;
  if (std::find(std::begin(kIconNames), std::end(kIconNames), name) != std::end(kIconNames)) return 1;
  return std::nullopt;
}

using Clock = std::chrono::steady_clock;

std::string megabytes(std::size_t bytes) {
  return formatFixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MB";
}

// What an owner did with a request.
enum class Answer { given, refused, none };

// One connection and window that asks another owner for the selection's types, into a
// property of its own. Used by one thread at a time.
struct Asker {
  Connection* connection = nullptr;
  xcb_window_t window = XCB_NONE;
  xcb_atom_t selection = XCB_NONE, targets = XCB_NONE, incr = XCB_NONE, transfer = XCB_NONE;
  // Runs for every event an await passes over; none: they are dropped.
  PassedEvent other;

  // Waits for the event `accept` takes, passing every other event on meanwhile.
  template <class Accept>
  XcbPtr<xcb_generic_event_t> await(Accept accept, Clock::time_point until) {
    return awaitEvent(*connection, accept, until, other);
  }

  // Asks the owner for `target` into the transfer property.
  Answer convert(xcb_atom_t target, Clock::time_point until) {
    xcb_delete_property(connection->raw(), window, transfer);
    xcb_convert_selection(connection->raw(), window, selection, target, transfer, XCB_CURRENT_TIME);
    connection->flush();
    // Asked for TEXT, an owner picks the encoding, and some name the one they picked in
    // their answer rather than TEXT (a remote desktop's viewer answers UTF8_STRING).
    const xcb_atom_t text = connection->atom("TEXT");
    const auto answers = [&](xcb_atom_t named) {
      if (named == target) return true;
      return target == text && (named == connection->atom("UTF8_STRING") || named == XCB_ATOM_STRING ||
                                named == connection->atom("COMPOUND_TEXT"));
    };
    auto notified = await(
        [&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
          const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return n->requestor == window && n->selection == selection && answers(n->target);
        },
        std::min(until, Clock::now() + kTargetDeadline));
    if (!notified) return Answer::none;
    return reinterpret_cast<const xcb_selection_notify_event_t*>(notified.get())->property != XCB_NONE
               ? Answer::given
               : Answer::refused;
  }

  struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::vector<std::uint8_t> bytes;
  };

  // Reads and deletes the transfer property.
  std::optional<Property> readProperty() {
    auto reply = connection->wait<xcb_get_property_reply_t>(
        xcb_get_property(connection->raw(), 1, window, transfer, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff).sequence,
        kReplyDeadline);
    if (!reply.ok()) return std::nullopt;
    Property property{reply->type, reply->format, {}};
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.value.get()));
    const int length = xcb_get_property_value_length(reply.value.get());
    property.bytes.assign(data, data + std::max(length, 0));
    return property;
  }

  // The owner's data for `target`, or whether it refused (data of another format counts
  // as refused) or did not answer in time.
  struct Fetched {
    Answer answer = Answer::none;
    std::vector<std::uint8_t> bytes;
  };
  Fetched fetch(xcb_atom_t target, Clock::time_point until) {
    const Answer answer = convert(target, until);
    if (answer != Answer::given) return {answer, {}};
    auto first = readProperty();
    if (!first) return {};
    if (first->type != incr) {
      if (first->format != 8 && !first->bytes.empty()) return {Answer::refused, {}};
      return {Answer::given, std::move(first->bytes)};
    }
    // Incremental: each chunk arrives as a new value of the property, which we delete.
    std::vector<std::uint8_t> bytes;
    for (;;) {
      auto changed = await(
          [&](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return n->window == window && n->atom == transfer && n->state == XCB_PROPERTY_NEW_VALUE;
          },
          std::min(until, Clock::now() + kTargetDeadline));
      if (!changed) return {};
      auto chunk = readProperty();
      if (!chunk) return {};
      if (chunk->format != 8 && !chunk->bytes.empty()) return {Answer::refused, {}};
      if (chunk->bytes.empty()) return {Answer::given, std::move(bytes)};
      bytes.insert(bytes.end(), chunk->bytes.begin(), chunk->bytes.end());
    }
  }

  // The owner's TARGETS into `atoms`; an answer that is no atom list counts as refused.
  Answer fetchAtoms(Clock::time_point until, std::vector<xcb_atom_t>& atoms) {
    const Answer answer = convert(targets, until);
    if (answer != Answer::given) return answer;
    auto property = readProperty();
    if (!property) return Answer::none;
    if (property->format != 32) return Answer::refused;
    atoms.resize(property->bytes.size() / sizeof(xcb_atom_t));
    std::memcpy(atoms.data(), property->bytes.data(), atoms.size() * sizeof(xcb_atom_t));
    return Answer::given;
  }

  // Every type of another owner, read whole or not at all (see snapshot()).
  std::optional<InsertionClipboard::Contents> snapshot() {
    const Logger& log = Log::category("stt.inject");
    const auto until = Clock::now() + kSnapshotDeadline;
    std::vector<xcb_atom_t> offered;
    const Answer listed = fetchAtoms(until, offered);
    if (listed == Answer::none) {
      log.error("the clipboard's owner did not list its types in time; the clipboard is left alone");
      return std::nullopt;
    }
    // An owner that lists no targets: its text at least.
    if (listed == Answer::refused) offered = {connection->atom("UTF8_STRING")};
    InsertionClipboard::Item item;
    std::vector<std::string> wanted, slow;
    std::optional<std::string> unanswered;
    // The bytes fetched for each alias group; none once the group was refused.
    std::optional<ClipboardBytes> aliases[2];
    bool aliasAsked[2] = {false, false};
    for (xcb_atom_t target : offered) {
      const std::string name = connection->atomName(target, kReplyDeadline);
      if (name.empty() || std::find(std::begin(kSkippedTargets), std::end(kSkippedTargets), name) !=
                              std::end(kSkippedTargets))
        continue;
      if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
      wanted.push_back(name);
      const auto group = aliasGroup(name);
      if (group && aliasAsked[*group]) {
        if (aliases[*group]) item.emplace_back(name, *aliases[*group]);
        continue;
      }
      const auto asked = Clock::now();
      Fetched fetched = fetch(target, until);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
      if (fetched.answer == Answer::none) {
        // The snapshot cannot be whole any more: nothing later is asked.
        unanswered = name;
        break;
      }
      if (took > kSlowAnswer) slow.push_back(name + " (" + std::to_string(took.count()) + " ms)");
      std::optional<ClipboardBytes> bytes;
      if (fetched.answer == Answer::given) bytes = ClipboardBytes(std::move(fetched.bytes));
      if (group) {
        aliasAsked[*group] = true;
        aliases[*group] = bytes;
      }
      if (bytes) item.emplace_back(name, *bytes);
    }
    if (unanswered) {
      log.error("the clipboard's owner did not hand over {} in time ({} of its types read{}); the clipboard is left "
                "alone",
                *unanswered, item.size(), slow.empty() ? std::string() : ", slowly: " + joined(slow, ", "));
      return std::nullopt;
    }
    if (!slow.empty()) log.info("the clipboard's owner answered slowly: {}", joined(slow, ", "));
    if (item.empty()) {
      if (wanted.empty()) return InsertionClipboard::Contents{};
      // Every type refused: nothing of it could be given back.
      log.error("the clipboard's owner refused each of its {} types; the clipboard is left alone", wanted.size());
      return std::nullopt;
    }
    return InsertionClipboard::Contents{std::move(item)};
  }
};

// What became of the clipboard at the program's end.
enum class HandOver { saved, refused, unanswered, noManager, nothingOwned, tooLarge };

}  // namespace

struct X11Clipboard::Worker : std::enable_shared_from_this<X11Clipboard::Worker> {
  using Claim = SelectionOffer::Claim;

  std::shared_ptr<MainExecutor> main;
  std::unique_ptr<Connection> connection;
  // Serves the selection from its window on `connection`, on the thread.
  std::unique_ptr<SelectionServer> server;
  xcb_window_t window = XCB_NONE;
  xcb_atom_t clipboard = XCB_NONE, targets = XCB_NONE, incr = XCB_NONE, transfer = XCB_NONE;
  std::uint8_t xfixesEvent = 0;
  int wakeFd = -1;
  std::thread thread;

  std::mutex mutex;  // guards tasks, stopping and the callbacks
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::function<void(ClientIdentity, std::uint64_t)> served;
  std::function<void(std::uint64_t, bool)> unfetched;
  std::function<void(std::uint64_t)> released;
  std::function<void(std::uint64_t)> unchecked;
  KeyTapper tapKey;

  // Thread only.
  std::int64_t changes = 0;
  // The owner the last change named, and the time it took the selection with.
  xcb_window_t changedTo = XCB_NONE;
  xcb_timestamp_t changedAt = XCB_CURRENT_TIME;

  // The time of the owner change each of the last snapshots was read under, by the first
  // bytes read (which every copy of the snapshot shares): taken with a snapshot, the
  // selection takes that time, so that an owner that came since (the user copied while the
  // text was staged) keeps it. Any thread.
  struct Read {
    ClipboardBytes first;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
  };
  std::mutex readsMutex;
  std::deque<Read> reads;
  // The program is ending: nothing is told to the main thread any more.
  bool ending = false;
  std::uint64_t lastStaging = 0;

  // Claims whose selection another client took before their targets fetched the text (the
  // user copied something meanwhile; the server keeps them as lost claims): that client's
  // clipboard is read, and the program owns the selection again offering it to everyone
  // but the targets, which still get their texts. `changes` is the count the read began
  // at: a later change means it read an owner that is gone.
  struct Retake {
    std::uint64_t serial = 0;
    std::int64_t changes = 0;
  };
  std::optional<Retake> retaking;
  std::uint64_t retakeSerial = 0;

  // The last pastes whose application fetched its dictated text, with what everyone else
  // was offered then (the user's clipboard). That application taking CLIPBOARD itself with
  // exactly that text soon after did not copy for the user: xfce4-terminal's "Potentially
  // Unsafe Paste" dialog, answered with Paste, puts what it pastes on CLIPBOARD. The user's
  // clipboard is offered again then (see lost()). Another client taking the selection is
  // the user's copy, and forgets them. CLIPBOARD only: selecting text in a window is how
  // PRIMARY changes hands.
  struct Pasted {
    ClientIdentity target;
    std::string text;
    SelectionItem offered;
    Clock::time_point at;
  };
  std::deque<Pasted> pasted;
  static constexpr std::chrono::seconds kCopiedBackWithin{60};
  bool isClipboard = false;
  std::uint64_t copiedBackSerial = 0;

  // The connection that reads another owner's clipboard, apart from the serving thread so
  // that a slow owner never holds up a requestor or a caller. One reader at a time.
  std::mutex readerMutex;
  std::unique_ptr<Connection> readerConnection;
  xcb_window_t readerWindow = XCB_NONE;

  ~Worker() {
    // The server goes before the connection it serves on.
    server.reset();
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  // Runs `work` on the thread after the events and calls before it.
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(work));
    }
    wake();
  }

  // Runs `work` on the thread; its result, or none when the thread did not answer within
  // `limit` (logged). `work` holds what it needs by value: it may run after that.
  template <class F>
  auto call(F work, std::chrono::milliseconds limit = kCallLimit) -> std::optional<std::invoke_result_t<F>> {
    using Result = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    auto future = task->get_future();
    {
      std::lock_guard lock(mutex);
      tasks.push_back([task] { (*task)(); });
    }
    wake();
    if (future.wait_for(limit) != std::future_status::ready) {
      Log::category("stt.inject").error("the clipboard's thread did not answer within {} ms", limit.count());
      return std::nullopt;
    }
    return future.get();
  }

  void run() {
    setCurrentThreadName(kThreadName);
    for (;;) {
      while (auto e = connection->pollEvent()) handle(e.get());
      std::deque<std::function<void()>> ready;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        ready.swap(tasks);
        stop = stopping;
      }
      for (auto& task : ready) task();
      if (stop) return;
      if (!ready.empty()) continue;
      server->expire();
      pollfd fds[2] = {{connection->fileDescriptor(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      // A broken connection stays readable: only the wake-up is waited for then.
      const int count = connection->broken() ? 1 : 2;
      ::poll(connection->broken() ? &fds[1] : fds, static_cast<nfds_t>(count), server->pollTimeout());
      if (fds[1].revents & POLLIN) {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd, &value, sizeof value);
      }
    }
  }

  Asker asker() {
    Asker a{connection.get(), window, clipboard, targets, incr, transfer, {}};
    a.other = [this](const xcb_generic_event_t* e) { handle(e); };
    return a;
  }

  // MARK: events

  void handle(const xcb_generic_event_t* e) {
    if (!server->handle(e)) noteChange(e);
  }

  // Counts a change of the selection's owner.
  void noteChange(const xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != xfixesEvent) return;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
    if (notify->selection != clipboard) return;
    ++changes;
    changedTo = notify->owner;
    changedAt = notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? notify->selection_timestamp
                                                                                  : xcb_timestamp_t{XCB_CURRENT_TIME};
    server->ownerChanged(notify->owner, notify->selection_timestamp);
  }

  // Another client took the selection while the targets still wait for their texts; or
  // the application of a paste took it with the text it pasted (see Pasted).
  void lost() {
    if (ending || copiedBack()) return;
    if (!server->lostClaims().claims.empty()) carryOver();
  }

  // A paste's application fetched its text: remembered with the user's clipboard offered.
  void rememberPasted(const ClientIdentity& who, std::uint64_t staging) {
    const auto& offer = server->offer();
    if (!isClipboard || !offer || offer->stagedText) return;
    for (const Claim& claim : offer->claims) {
      if (claim.staging != staging) continue;
      for (const auto& [type, bytes] : claim.text) {
        if (type != "UTF8_STRING") continue;
        if (pasted.size() >= 4) pasted.pop_front();
        pasted.push_back({who, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          offer->entries, Clock::now()});
        return;
      }
    }
  }

  // The selection went to another client: when that is the application of a recent paste,
  // what it offers is read off this thread (true), and the user's clipboard is offered
  // again if it is exactly the text pasted there, with the claims still owed.
  bool copiedBack() {
    const auto now = Clock::now();
    std::erase_if(pasted, [&](const Pasted& p) { return now - p.at > kCopiedBackWithin; });
    if (pasted.empty()) return false;
    auto owner = connection->wait<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner(connection->raw(), clipboard).sequence, kReplyDeadline);
    const ClientIdentity who = owner.ok() ? server->identify(owner->owner) : ClientIdentity{};
    const auto found = std::find_if(pasted.rbegin(), pasted.rend(),
                                    [&](const Pasted& p) { return who.known() && p.target.sameApplication(who); });
    if (found == pasted.rend()) {
      // The user copied.
      pasted.clear();
      return false;
    }
    Pasted paste = *found;
    pasted.clear();
    catchUp();
    const std::uint64_t serial = ++copiedBackSerial;
    BackgroundTask("clipboard-copied", [self = shared_from_this(), serial, paste](std::stop_token) {
      auto fetched = self->withReader([](Asker& a) {
        return a.fetch(a.connection->atom("UTF8_STRING"), Clock::now() + kTargetDeadline);
      });
      std::optional<std::string> text;
      if (fetched.answer == Answer::given) text = std::string(fetched.bytes.begin(), fetched.bytes.end());
      Worker* worker = self.get();
      worker->post([worker, serial, paste, text = std::move(text)] {
        worker->finishCopiedBack(serial, paste, text);
      });
    }).detach();
    return true;
  }

  void finishCopiedBack(std::uint64_t serial, const Pasted& paste,
                        const std::optional<std::string>& text) {
    if (serial != copiedBackSerial || ending || server->offer()) return;
    catchUp();
    // Still that application's (a toolkit may take it more than once), and exactly the text.
    auto owner = connection->wait<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner(connection->raw(), clipboard).sequence, kReplyDeadline);
    const bool still = owner.ok() && paste.target.sameApplication(server->identify(owner->owner));
    const bool pastedText = still && text == paste.text;
    if (!pastedText) {
      Log::category("stt.inject")
          .info("the application a dictated text was pasted into took the clipboard{}: it is the user's copy",
                still ? " offering other text" : ", and another client after it");
      // A copy of the user's: the claims still owed go on as for any copy.
      if (!server->offer() && !server->lostClaims().claims.empty()) carryOver();
      return;
    }
    SelectionOffer again;
    again.entries = paste.offered;
    if (!own(keepingClaims(std::move(again)))) return;
    Log::category("stt.inject")
        .info("the application a dictated text was pasted into put that text on the clipboard itself (a paste dialog "
              "of its own): the user's clipboard is offered again");
  }

  // A staged text will not be fetched: told to the main thread, as long as it runs.
  void notifyUnfetched(const SelectionOffer::Unfetched& ended) {
    if (ending) return;
    std::function<void(std::uint64_t, bool)> callback;
    {
      std::lock_guard lock(mutex);
      callback = unfetched;
    }
    const bool givenUp = ended.givesUp();
    if (callback) main->post([callback, staging = ended.staging, givenUp] { callback(staging, givenUp); });
  }

  // A claim given up has ended: told to the main thread, as long as it runs.
  void notifyReleased(std::uint64_t staging) { tellMain(released, staging); }

  // A claim read in its page's listener went unchecked: told to the main thread, as long as
  // it runs, ahead of its being served.
  void notifyUnchecked(std::uint64_t staging) { tellMain(unchecked, staging); }

  // Calls `told` (one of the callbacks of a staging) on the main thread, as long as it runs.
  void tellMain(const std::function<void(std::uint64_t)>& told, std::uint64_t staging) {
    if (ending) return;
    std::function<void(std::uint64_t)> callback;
    {
      std::lock_guard lock(mutex);
      callback = told;
    }
    if (callback) main->post([callback, staging] { callback(staging); });
  }

  // Taps a key for a paste kept alive.
  KeyTap tap(std::uint32_t window) {
    KeyTapper callback;
    {
      std::lock_guard lock(mutex);
      callback = tapKey;
    }
    return callback && !ending ? callback(window) : KeyTap::nobody;
  }

  void notifyServed(const ClientIdentity& who, std::uint64_t staging) {
    // The manager's fetches at the program's end are no paste, and the main thread no
    // longer runs anything.
    if (ending) return;
    rememberPasted(who, staging);
    std::function<void(ClientIdentity, std::uint64_t)> callback;
    {
      std::lock_guard lock(mutex);
      callback = served;
    }
    if (callback) main->post([callback, who, staging] { callback(who, staging); });
  }

  // The claim goes; an empty clipboard staged over is let go once nobody is owed a text.
  void dropClaim(std::uint64_t staging) { server->dropClaim(staging); }

  // A paste target's client and process. A window whose own _NET_WM_PID or
  // WM_CLIENT_MACHINE names another process or machine than X-Resource does is behind a
  // proxy (ssh -X forwards every remote client through one local process): it is told by
  // its client alone.
  ClientIdentity targetIdentity(xcb_window_t window) {
    ClientIdentity who = server->identify(window);
    if (who.process == 0) return who;
    const auto pid = readProcess(*connection, window, kReplyDeadline);
    const auto machine = connection->text(window, connection->atom("WM_CLIENT_MACHINE"), kReplyDeadline);
    char host[256] = {};
    const bool local = !machine || (::gethostname(host, sizeof host - 1) == 0 && *machine == host);
    if ((pid && static_cast<std::uint32_t>(*pid) != who.process) || !local) who.process = 0;
    return who;
  }

  // MARK: requests

  // Handles every event the server sent before now.
  void catchUp() {
    connection->sync(kReplyDeadline);
    while (auto* e = xcb_poll_for_queued_event(connection->raw())) {
      handle(e);
      std::free(e);
    }
  }

  // Makes the program the owner offering `next`, or leaves the clipboard empty without one.
  // `readUnder`: the time of the owner change `next`'s entries were read under. When the
  // selection cannot be taken (another client owns it since), the claims carried in
  // `next` are lost to that client, and carried over to its clipboard when still owed,
  // but for `staged`'s, which was never owned.
  bool own(std::optional<SelectionOffer> next, std::optional<xcb_timestamp_t> readUnder = std::nullopt,
           std::uint64_t staged = 0) {
    // What the program offers now takes the place of claims being carried over.
    retaking.reset();
    if (server->own(std::move(next), readUnder)) return true;
    if (staged != 0) {
      server->lostClaims().drop(staged);
      if (server->offer()) server->offer()->drop(staged);
    }
    if (!server->offer()) lost();
    return false;
  }

  void noteRead(const InsertionClipboard::Contents& contents, xcb_timestamp_t time) {
    if (time == XCB_CURRENT_TIME || contents.empty() || contents.front().empty()) return;
    std::lock_guard lock(readsMutex);
    if (reads.size() >= 8) reads.pop_front();
    reads.push_back({contents.front().front().second, time});
  }
  // The time of the owner change `contents` were read under; none for contents not read
  // by snapshot() (or empty).
  std::optional<xcb_timestamp_t> readUnder(const InsertionClipboard::Contents& contents) {
    if (contents.empty() || contents.front().empty()) return std::nullopt;
    std::lock_guard lock(readsMutex);
    for (auto read = reads.rbegin(); read != reads.rend(); ++read) {
      if (read->first.shares(contents.front().front().second)) return read->time;
    }
    return std::nullopt;
  }

  // `next` with the claims staged so far, which it keeps (none: the clipboard empties,
  // unless a text is still owed to someone).
  std::optional<SelectionOffer> keepingClaims(std::optional<SelectionOffer> next) {
    std::vector<Claim> claims;
    int carried = 0;
    SelectionOffer& holder = server->offer() ? *server->offer() : server->lostClaims();
    claims = std::move(holder.claims);
    holder.claims.clear();
    carried = holder.carried;
    return carryingClaims(std::move(next), std::move(claims), carried);
  }

  // MARK: carrying a claim over to another client's clipboard

  // Carries the lost claims over to the clipboard of the client that took the selection,
  // unless they were carried over too often already (then that client keeps the
  // selection, and the targets' pastes get its clipboard).
  void carryOver() {
    SelectionOffer& lost = server->lostClaims();
    if (++lost.carried > kMaxRetakes) {
      Log::category("stt.inject")
          .error("the selection keeps changing hands before the paste's window fetched the dictated text; that "
                 "window gets whatever the selection holds, and Paste Previous Dictation has the text");
      retaking.reset();
      server->endLostClaims();
      return;
    }
    retaking = Retake{++retakeSerial, 0};
    post([this, serial = retakeSerial] { beginRetake(serial); });
  }

  // Reads the clipboard of the client that took the selection, off this thread (a slow
  // owner must hold up no requestor and no caller).
  void beginRetake(std::uint64_t serial) {
    if (!retaking || retaking->serial != serial || ending) return;
    catchUp();
    retaking->changes = changes;
    BackgroundTask("clipboard-retake", [self = shared_from_this(), serial](std::stop_token) {
      auto contents = self->withReader([](Asker& a) { return a.snapshot(); });
      // `self` is the worker: the task is run by its own thread, or dropped with it.
      Worker* worker = self.get();
      worker->post([worker, serial, contents = std::move(contents)]() mutable {
        worker->finishRetake(serial, std::move(contents));
      });
    }).detach();
  }

  // Owns the selection again offering what the other client offered, the targets keeping
  // their claims. A target that has handled its keystroke meanwhile (it answered the ping
  // behind it) may have fetched from that client: its claim ends rather than wait for a
  // later paste. When that client's clipboard could not be read whole it keeps the
  // selection (the targets' pastes get its clipboard then).
  void finishRetake(std::uint64_t serial, std::optional<InsertionClipboard::Contents> contents) {
    if (!retaking || retaking->serial != serial || ending) return;
    const Logger& log = Log::category("stt.inject");
    catchUp();
    SelectionOffer& lost = server->lostClaims();
    std::vector<SelectionOffer::Unfetched> servedElsewhere;
    std::erase_if(lost.claims, [&](const Claim& c) {
      if (c.landed || !c.pingAnswered) return false;
      servedElsewhere.push_back({c.staging, SelectionOffer::Unfetched::Why::servedElsewhere});
      return true;
    });
    if (!servedElsewhere.empty()) {
      log.error("another client took the selection after the paste's window handled its keystroke, which may have "
                "pasted what that client offers; Paste Previous Dictation has the text");
      for (const auto& ended : servedElsewhere) notifyUnfetched(ended);
    }
    if (lost.claims.empty()) {
      retaking.reset();
      return;
    }
    if (changes != retaking->changes) {
      // It changed hands again while it was read: the newest owner is read.
      return carryOver();
    }
    retaking.reset();
    if (!contents) {
      log.error("another client took the selection before the paste's window fetched the dictated text, and what "
                "it offers could not be read whole; that window gets it, and Paste Previous Dictation has the text");
      server->endLostClaims();
      return;
    }
    SelectionOffer next;
    if (!contents->empty()) next.entries = std::move(contents->front());
    std::vector<std::uint64_t> carried;
    for (const Claim& c : lost.claims) carried.push_back(c.staging);
    next = *carryingClaims(std::move(next), std::move(lost.claims), lost.carried);
    // Not taken back: another client took it again meanwhile, whose clipboard is read in
    // turn (own() carries the claims over).
    if (!own(std::move(next))) return;
    log.info("another client took the selection before the paste's window fetched the dictated text: what it "
             "offers goes to everyone else, the text still to that window");
  }

  // Whether the staging is still owed to its application.
  bool owes(std::uint64_t staging) const {
    const auto& offer = server->offer();
    return offer && offer->owes(staging);
  }

  // Serves requests, and ends the claims that are over, while `going` holds, until `until`.
  template <class Going>
  void serveWhile(Going going, Clock::time_point until) {
    while (going() && Clock::now() < until && !connection->broken()) {
      // A claim may end without an event: its keystroke did not paste, or its window has
      // been quiet long enough.
      server->expire();
      if (!going()) break;
      const int wait = server->pollTimeout();
      const auto wake = wait < 0 ? until : std::min(until, Clock::now() + std::chrono::milliseconds(wait));
      if (auto e = connection->nextEvent(wake)) handle(e.get());
    }
  }

  // Serves requests until the staging is owed no more (fetched or withdrawn), or `until`.
  bool awaitClaim(std::uint64_t staging, Clock::time_point until) {
    ending = true;
    serveWhile([&] { return owes(staging); }, until);
    return !owes(staging);
  }

  // Whether a paste whose text was fetched may still be asking (a toolkit asks many times
  // per paste and keeps its last answer).
  bool servesFetchedPaste() const {
    const auto& offer = server->offer();
    const auto now = Clock::now();
    return offer && std::any_of(offer->claims.begin(), offer->claims.end(),
                                [&](const auto& c) { return c.landed && c.asking(now); });
  }

  std::size_t ownedBytes() const {
    const auto& offer = server->offer();
    std::size_t total = 0;
    for (std::size_t i = 0; i < offer->entries.size(); ++i) {
      const ClipboardBytes& bytes = offer->entries[i].second;
      const bool alias = std::any_of(offer->entries.begin(), offer->entries.begin() + static_cast<std::ptrdiff_t>(i),
                                     [&](const auto& earlier) { return earlier.second.shares(bytes); });
      if (!alias) total += bytes.size();
    }
    return total;
  }

  // The types a clipboard manager is asked to save: all of them, or for a large clipboard
  // the text types and then each other type, in the offered order, that still fits the
  // budget. The rest are named in `left`.
  std::vector<std::string> typesToSave(std::vector<std::string>& left) const {
    const auto& offer = server->offer();
    std::vector<std::string> kept;
    if (ownedBytes() <= kHandOverWholeLimit) {
      for (const auto& [name, bytes] : offer->entries) kept.push_back(name);
      return kept;
    }
    std::size_t budget = kHandOverBudget;
    std::vector<const ClipboardBytes*> counted;
    auto take = [&](const std::string& name, const ClipboardBytes& bytes) {
      const bool shared = std::any_of(counted.begin(), counted.end(), [&](auto* c) { return c->shares(bytes); });
      const std::size_t cost = shared ? 0 : bytes.size();
      if (cost > budget) return false;
      budget -= cost;
      counted.push_back(&bytes);
      kept.push_back(name);
      return true;
    };
    for (const auto& [name, bytes] : offer->entries) {
      if (isTextType(name)) take(name, bytes);
    }
    for (const auto& [name, bytes] : offer->entries) {
      if (isTextType(name)) {
        if (std::find(kept.begin(), kept.end(), name) == kept.end()) left.push_back(name + " (" + megabytes(bytes.size()) + ")");
        continue;
      }
      if (!take(name, bytes)) left.push_back(name + " (" + megabytes(bytes.size()) + ")");
    }
    // Named in the order they are offered.
    std::vector<std::string> ordered;
    for (const auto& [name, bytes] : offer->entries) {
      if (std::find(kept.begin(), kept.end(), name) != kept.end()) ordered.push_back(name);
    }
    return ordered;
  }

  // Asks the clipboard manager (the owner of CLIPBOARD_MANAGER) to save what the program
  // offers: the ICCCM and freedesktop SAVE_TARGETS request, naming the offered types.
  // The manager's requests for them are served while its answer is awaited.
  HandOver handOver(Clock::time_point until, bool wholeOnly, std::vector<std::string>& left) {
    ending = true;
    auto& offer = server->offer();
    // Only CLIPBOARD is saved by a manager; PRIMARY is never handed over.
    if (!offer || clipboard != connection->atom("CLIPBOARD")) return HandOver::nothingOwned;
    // Whatever was owed to a paste target is over: the user's clipboard is what is kept.
    offer->claims.clear();
    if (offer->entries.empty()) return HandOver::nothingOwned;
    const auto ownerOf = [&](xcb_atom_t name) {
      auto owner = connection->wait<xcb_get_selection_owner_reply_t>(
          xcb_get_selection_owner(connection->raw(), name).sequence, kReplyDeadline);
      return owner.ok() ? owner->owner : xcb_window_t{XCB_NONE};
    };
    if (ownerOf(clipboard) != window) return HandOver::nothingOwned;
    const xcb_atom_t manager = connection->atom("CLIPBOARD_MANAGER"), save = connection->atom("SAVE_TARGETS");
    if (ownerOf(manager) == XCB_NONE) return HandOver::noManager;
    if (wholeOnly && ownedBytes() > kHandOverWholeLimit) return HandOver::tooLarge;
    const std::vector<std::string> kept = typesToSave(left);
    if (!left.empty()) {
      // Only the named types are offered from now on, so that the manager fetches no more.
      std::erase_if(offer->entries, [&](const auto& entry) {
        return std::find(kept.begin(), kept.end(), entry.first) == kept.end();
      });
    }
    std::vector<xcb_atom_t> types;
    for (const std::string& name : kept) types.push_back(connection->atom(name));
    xcb_change_property(connection->raw(), XCB_PROP_MODE_REPLACE, window, transfer, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(types.size()), types.data());
    xcb_convert_selection(connection->raw(), window, manager, save, transfer, XCB_CURRENT_TIME);
    connection->flush();
    auto answered = asker().await(
        [&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
          const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return n->requestor == window && n->selection == manager && n->target == save;
        },
        until);
    if (!answered) return HandOver::unanswered;
    return reinterpret_cast<const xcb_selection_notify_event_t*>(answered.get())->property != XCB_NONE
               ? HandOver::saved
               : HandOver::refused;
  }

  // MARK: reading

  // The owner now: the program's own offer (entries), nobody, or another client.
  struct Owner {
    bool known = false;
    bool ours = false;
    xcb_window_t window = XCB_NONE;
    InsertionClipboard::Item entries;
    // The time it took the selection with, where known (CurrentTime: not known).
    xcb_timestamp_t since = XCB_CURRENT_TIME;
  };
  Owner owner() {
    catchUp();
    auto reply = connection->wait<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner(connection->raw(), clipboard).sequence, kReplyDeadline);
    if (!reply.ok()) return {};
    Owner o{true, reply->owner == window, reply->owner, {}, XCB_CURRENT_TIME};
    if (o.ours && server->offer()) {
      o.entries = server->offer()->entries;
      o.since = server->ownedSince();
    } else if (!o.ours && o.window != XCB_NONE && o.window == changedTo) {
      o.since = changedAt;
    }
    return o;
  }

  // Runs `read` with an asker on the reader's own connection.
  template <class Read>
  auto withReader(Read read) -> decltype(read(std::declval<Asker&>())) {
    std::lock_guard lock(readerMutex);
    Asker a{readerConnection.get(), readerWindow, clipboard,
            readerConnection->atom("TARGETS"), readerConnection->atom("INCR"),
            readerConnection->atom("KESTROVA_CLIPBOARD"), {}};
    return read(a);
  }
};

std::unique_ptr<X11Clipboard> X11Clipboard::open(std::shared_ptr<MainExecutor> main, const std::string& display,
                                                 Selection selection) {
  auto worker = std::make_shared<Worker>();
  worker->main = std::move(main);
  worker->connection = Connection::open(display);
  worker->readerConnection = Connection::open(display);
  if (!worker->connection || !worker->readerConnection) return nullptr;
  Connection& c = *worker->connection;
  const auto base = c.extensionEventBase(&xcb_xfixes_id);
  if (!base) return nullptr;
  auto version = c.wait<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version(c.raw(), 5, 0).sequence,
                                                          kReplyDeadline);
  if (!version.ok()) return nullptr;
  worker->xfixesEvent = static_cast<std::uint8_t>(*base + XCB_XFIXES_SELECTION_NOTIFY);

  c.preload({"CLIPBOARD", "TARGETS", "INCR", "KESTROVA_CLIPBOARD", "UTF8_STRING"});
  worker->clipboard = selection == Selection::primary ? xcb_atom_t{XCB_ATOM_PRIMARY} : c.atom("CLIPBOARD");
  worker->isClipboard = selection != Selection::primary;
  worker->targets = c.atom("TARGETS");
  worker->incr = c.atom("INCR");
  worker->transfer = c.atom("KESTROVA_CLIPBOARD");
  Worker* w = worker.get();
  worker->server = SelectionServer::open(
      c, worker->clipboard,
      {[w](ClientIdentity who, std::uint64_t staging) { w->notifyServed(who, staging); },
       [w] { w->lost(); }, [w](SelectionOffer::Unfetched ended) { w->notifyUnfetched(ended); },
       [w](std::uint64_t staging) { w->notifyReleased(staging); }, [w](std::uint32_t window) { return w->tap(window); },
       [w](const xcb_generic_event_t* e) { w->noteChange(e); },
       [w](std::uint64_t staging) { w->notifyUnchecked(staging); }});
  if (!worker->server) return nullptr;
  worker->window = worker->server->window();
  xcb_xfixes_select_selection_input(c.raw(), worker->window, worker->clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  if (c.sync(kReplyDeadline) != ReplyStatus::ok) return nullptr;
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  Connection& r = *worker->readerConnection;
  r.preload({"TARGETS", "INCR", "KESTROVA_CLIPBOARD", "UTF8_STRING"});
  worker->readerWindow = xcb_generate_id(r.raw());
  xcb_create_window(r.raw(), XCB_COPY_FROM_PARENT, worker->readerWindow, r.root(), -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  if (r.sync(kReplyDeadline) != ReplyStatus::ok) return nullptr;
  worker->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (worker->wakeFd < 0) return nullptr;
  worker->thread = std::thread([w = worker.get()] { w->run(); });
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(worker)));
}

X11Clipboard::X11Clipboard(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {}

X11Clipboard::~X11Clipboard() {
  {
    std::lock_guard lock(worker_->mutex);
    worker_->stopping = true;
  }
  worker_->wake();
  if (worker_->thread.joinable()) worker_->thread.join();
}

std::int64_t X11Clipboard::changeCount() {
  // Without an answer the count cannot be told: it counts as a change, so nothing is
  // overwritten on a guess.
  return worker_
      ->call([w = worker_] {
        w->catchUp();
        return w->changes;
      })
      .value_or(-1);
}

std::optional<InsertionClipboard::Contents> X11Clipboard::snapshot() {
  const auto owner = worker_->call([w = worker_] { return w->owner(); });
  if (!owner || !owner->known) return std::nullopt;
  if (owner->window == XCB_NONE) return Contents{};
  std::optional<Contents> read;
  if (owner->ours) {
    read = owner->entries.empty() ? Contents{} : Contents{owner->entries};
  } else {
    read = worker_->withReader([](Asker& a) { return a.snapshot(); });
  }
  // What another owner that came meanwhile offers is not told from it: it keeps the
  // selection over a staging with these contents either way.
  if (read) worker_->noteRead(*read, owner->since);
  return read;
}

std::optional<std::string> X11Clipboard::text() {
  const auto owner = worker_->call([w = worker_] { return w->owner(); });
  if (!owner || !owner->known || owner->window == XCB_NONE) return std::nullopt;
  if (owner->ours) {
    const auto entry = std::find_if(owner->entries.begin(), owner->entries.end(),
                                    [](const auto& pair) { return pair.first == kUtf8TextTypes[0]; });
    if (entry == owner->entries.end()) return std::nullopt;
    return std::string(entry->second.text());
  }
  auto fetched = worker_->withReader([](Asker& a) {
    return a.fetch(a.connection->atom("UTF8_STRING"), Clock::now() + kTargetDeadline);
  });
  if (fetched.answer != Answer::given) return std::nullopt;
  return std::string(fetched.bytes.begin(), fetched.bytes.end());
}

ClientIdentity X11Clipboard::identify(std::uint32_t window) {
  return worker_->call([w = worker_, window] { return w->targetIdentity(window); }).value_or(ClientIdentity{});
}

void X11Clipboard::keystrokePosting(std::uint64_t staging, std::uint32_t window) {
  worker_->call([w = worker_, staging, window] {
    w->server->keystrokePosting(staging, window);
    return true;
  });
}

void X11Clipboard::letSettle(std::uint64_t staging, std::uint32_t window) {
  worker_->call([w = worker_, staging, window] {
    w->server->settleBefore(staging, window);
    return true;
  });
}

void X11Clipboard::keystrokePosted(std::uint64_t staging, bool posted) {
  worker_->call([w = worker_, staging, posted] {
    w->server->keystrokePosted(staging, posted);
    return true;
  });
}

void X11Clipboard::toldUnfetched(std::uint64_t staging) {
  worker_->call([w = worker_, staging] {
    w->server->toldUnfetched(staging);
    return true;
  });
}

void X11Clipboard::setHotkeyKey(std::optional<KeyCode> key) {
  worker_->call([w = worker_, key] {
    w->server->setHotkeyKey(key);
    return true;
  });
}

void X11Clipboard::setOnStagedReleased(std::function<void(std::uint64_t)> released) {
  std::lock_guard lock(worker_->mutex);
  worker_->released = std::move(released);
}

void X11Clipboard::setOnReadUnchecked(std::function<void(std::uint64_t)> unchecked) {
  std::lock_guard lock(worker_->mutex);
  worker_->unchecked = std::move(unchecked);
}

void X11Clipboard::setKeyTapper(KeyTapper tap) {
  std::lock_guard lock(worker_->mutex);
  worker_->tapKey = std::move(tap);
}

bool X11Clipboard::joinStaged(std::uint64_t staging, const std::string& more) {
  return worker_->call([w = worker_, staging, more] { return w->server->joinClaim(staging, more); }).value_or(false);
}

bool X11Clipboard::fetchedOnlyAhead(std::uint64_t staging) {
  return worker_
      ->call([w = worker_, staging] {
        for (const SelectionOffer* holder : {w->server->offer() ? &*w->server->offer() : nullptr, &w->server->lostClaims()}) {
          if (!holder) continue;
          for (const auto& c : holder->claims) {
            if (c.staging == staging) return c.readAhead && c.fetches == 0 && !c.landed;
          }
        }
        return false;
      })
      .value_or(false);
}

void X11Clipboard::setOnStagedUnfetched(std::function<void(std::uint64_t, bool)> unfetched) {
  std::lock_guard lock(worker_->mutex);
  worker_->unfetched = std::move(unfetched);
}

void X11Clipboard::replaceContents(const Contents& contents) {
  std::optional<SelectionOffer> next;
  if (!contents.empty() && !contents.front().empty()) next = SelectionOffer{contents.front(), false, {}, 0};
  // Never over an owner that came since the contents were read: the user's newer copy.
  const auto readUnder = worker_->readUnder(contents);
  const bool owned = worker_
                         ->call([w = worker_, next = std::move(next), readUnder]() mutable {
                           return w->own(w->keepingClaims(std::move(next)), readUnder);
                         })
                         .value_or(false);
  if (!owned && readUnder) {
    Log::category("stt.inject").info("the clipboard has a newer owner than the one read before; it stays with it");
  } else if (!owned) {
    Log::category("stt.inject").error("the clipboard could not be given back");
  }
}

bool X11Clipboard::writeString(const std::string& text) {
  SelectionOffer offer;
  offer.stagedText = true;
  offer.entries = textEntries(text);
  return worker_
      ->call([w = worker_, offer = std::move(offer)]() mutable { return w->own(w->keepingClaims(std::move(offer))); })
      .value_or(false);
}

std::uint64_t X11Clipboard::stageFor(const std::string& text, const ClientIdentity& target, const Contents& contents,
                                     const PasteHabit& habit) {
  SelectionOffer offer;
  if (!contents.empty()) offer.entries = contents.front();
  // Taken with the time of the owner change the user's clipboard was read under: a copy
  // the user makes meanwhile keeps the selection, and the staging fails.
  const auto readUnder = worker_->readUnder(contents);
  return worker_
      ->call([w = worker_, offer = std::move(offer), text = textEntries(text), target, habit,
              readUnder]() mutable -> std::uint64_t {
        std::optional<SelectionOffer> next = w->keepingClaims(std::move(offer));
        const std::uint64_t staging = ++w->lastStaging;
        // The application's earlier claims end with this one.
        const auto ended =
            next->staged(SelectionOffer::Claim{.staging = staging, .text = std::move(text), .target = target, .habit = habit});
        for (const auto& unfetched : ended.unfetched) w->notifyUnfetched(unfetched);
        for (const std::uint64_t released : ended.released) w->notifyReleased(released);
        if (w->own(std::move(next), readUnder, staging)) return staging;
        Log::category("stt.inject").notice("another client took the clipboard as the text was staged; it keeps it");
        return 0;
      })
      .value_or(0);
}

void X11Clipboard::withdrawStaged(std::uint64_t staging) {
  worker_->call([w = worker_, staging] {
    w->dropClaim(staging);
    return true;
  });
}

bool X11Clipboard::awaitStagedFetch(std::uint64_t staging, std::chrono::steady_clock::time_point until) {
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()) + kCallLimit;
  return worker_->call([w = worker_, staging, until] { return w->awaitClaim(staging, until); },
                       std::max(limit, kCallLimit))
      .value_or(false);
}

bool X11Clipboard::handOverToManager(std::chrono::milliseconds within, bool wholeOnly) {
  struct Result {
    HandOver handOver;
    std::vector<std::string> left;
  };
  const auto result = worker_->call(
      [w = worker_, until = Clock::now() + within, wholeOnly] {
        Result r{HandOver::nothingOwned, {}};
        r.handOver = w->handOver(until, wholeOnly, r.left);
        return r;
      },
      within + kCallLimit);
  const Logger& log = Log::category("stt.inject");
  if (!result) return false;
  const std::string notKept =
      result->left.empty() ? std::string() : "; too large to hand over in time, not kept: " + joined(result->left, ", ");
  switch (result->handOver) {
    case HandOver::saved: log.info("the clipboard was handed to the clipboard manager{}", notKept); return true;
    case HandOver::refused: log.error("the clipboard manager refused the clipboard"); break;
    case HandOver::unanswered:
      log.error("the clipboard manager did not take the clipboard within {} ms", within.count());
      break;
    case HandOver::noManager: log.info("no clipboard manager runs"); break;
    case HandOver::tooLarge: log.info("the clipboard is too large to hand to the clipboard manager whole"); break;
    case HandOver::nothingOwned: break;
  }
  return false;
}

std::optional<SelectionOffer> X11Clipboard::offerAtEnd() {
  return worker_
      ->call(
          [w = worker_]() -> std::optional<SelectionOffer> {
            w->ending = true;
            // The rest of a paste whose text was fetched is answered first: what is left is
            // owed or offered to everyone.
            w->serveWhile([&] { return w->servesFetchedPaste(); }, Clock::now() + kFetchedPasteWait);
            if (!w->owner().ours) return std::nullopt;
            return w->server->offer();
          },
          kFetchedPasteWait + kCallLimit)
      .value_or(std::nullopt);
}

void X11Clipboard::setOnTextServed(std::function<void(ClientIdentity, std::uint64_t)> served) {
  std::lock_guard lock(worker_->mutex);
  worker_->served = std::move(served);
}

}  // namespace kestrova::x11
