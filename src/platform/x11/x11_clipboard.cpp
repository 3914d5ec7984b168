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
#include <set>
#include <thread>
#include <type_traits>

#include "kit/support/log.h"
#include "kit/support/number_format.h"
#include "kit/support/task.h"
#include "kit/support/text.h"
#include "kit/support/thread_name.h"
#include "platform/x11/connection.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {
namespace {

constexpr std::string_view kThreadName = "com.tarq.kestrova.clipboard";
constexpr std::chrono::milliseconds kReplyDeadline{500};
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
// A MULTIPLE request converts at most this many pairs; the others are refused. The
// desktops' clipboard managers ask for a few dozen types at most.
constexpr std::size_t kMaxMultiplePairs = 256;
// Bytes still to be sent in all incremental transfers together: a transfer that would go
// beyond this is refused until others have finished or were given up.
constexpr std::size_t kMaxBytesInFlight = 512u << 20;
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
constexpr std::string_view kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};
// Latin-1 text, which Tk's paste asks for.
constexpr std::string_view kLatin1Target = "STRING";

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

// Text of any kind: the text types offered for a dictated text, and every "text/" type.
bool isText(std::string_view name) {
  return name == kTextTargets[0] || name == kLatin1Target || name.starts_with("text/");
}

// UTF-8 text as Latin-1 (ICCCM's STRING), each character beyond it as "?".
ClipboardBytes latin1(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    bytes.push_back(c <= 0xFF ? static_cast<std::uint8_t>(c) : static_cast<std::uint8_t>('?'));
  }
  return ClipboardBytes(std::move(bytes));
}

// The entries that offer `text` under each text type.
InsertionClipboard::Item textEntries(std::string_view text) {
  InsertionClipboard::Item entries;
  const ClipboardBytes bytes(text.begin(), text.end());
  for (std::string_view target : kTextTargets) entries.emplace_back(std::string(target), bytes);
  entries.emplace_back(std::string(kLatin1Target), latin1(text));
  return entries;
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
  std::function<void(const xcb_generic_event_t*)> other;

  // Waits for the event `accept` takes, passing every other event on meanwhile.
  template <class Accept>
  XcbPtr<xcb_generic_event_t> await(Accept accept, Clock::time_point until) {
    for (;;) {
      auto e = connection->nextEvent(std::min(until, Clock::now() + kTargetDeadline));
      if (!e) {
        if (Clock::now() >= until || connection->broken()) return nullptr;
        continue;
      }
      if (accept(e.get())) return e;
      if (other) other(e.get());
    }
  }

  // Asks the owner for `target` into the transfer property.
  Answer convert(xcb_atom_t target, Clock::time_point until) {
    xcb_delete_property(connection->raw(), window, transfer);
    xcb_convert_selection(connection->raw(), window, selection, target, transfer, XCB_CURRENT_TIME);
    connection->flush();
    auto notified = await(
        [&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
          const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return n->requestor == window && n->selection == selection && n->target == target;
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
enum class HandOver { saved, refused, unanswered, noManager, nothingOwned };

}  // namespace

struct X11Clipboard::Worker : std::enable_shared_from_this<X11Clipboard::Worker> {
  // A dictated text staged for one application, until its fetch: the application sees
  // only the text types while it is owed a text, and each of its fetches gets the oldest.
  struct Claim {
    std::uint64_t staging = 0;
    InsertionClipboard::Item text;  // the text under each text type
    ClientIdentity target;
  };
  struct Offer {
    InsertionClipboard::Item entries;  // what every requestor gets (but a claimant)
    bool stagedText = false;           // `entries` is text written for everyone
    xcb_timestamp_t since = XCB_CURRENT_TIME;
    std::vector<Claim> claims;  // in the order they were staged
    // How often the claims were carried over to another client's clipboard.
    int carried = 0;
  };

  // One incremental transfer to a requestor: the chunks go out as it deletes the property.
  struct Transfer {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t type = XCB_NONE;
    ClipboardBytes data;
    std::size_t offset = 0;
    bool finished = false;  // the empty closing chunk is out
    Clock::time_point deadline;
    // Its end is a fetch of the dictated text, told to `served` with this requestor and
    // the staging fetched (0: the text written for everyone).
    std::optional<ClientIdentity> textFor;
    std::uint64_t staging = 0;
  };

  std::shared_ptr<MainExecutor> main;
  std::unique_ptr<Connection> connection;
  xcb_window_t window = XCB_NONE;
  xcb_atom_t clipboard = XCB_NONE, targets = XCB_NONE, timestamp = XCB_NONE, multiple = XCB_NONE, incr = XCB_NONE,
             atomType = XCB_NONE, transfer = XCB_NONE;
  std::uint8_t xfixesEvent = 0;
  std::size_t maxPropertyBytes = 0;
  std::uint32_t resourceIdMask = 0;
  bool resource = false;  // X-Resource 1.2 tells a client's process
  int wakeFd = -1;
  std::thread thread;

  std::mutex mutex;  // guards tasks, stopping and served
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::function<void(ClientIdentity, std::uint64_t)> served;

  // Thread only.
  std::int64_t changes = 0;
  // The program is ending: nothing is told to the main thread any more.
  bool ending = false;
  std::optional<Offer> offer;
  std::vector<Transfer> transfers;
  std::uint64_t lastStaging = 0;

  // Claims whose selection another client took before their targets fetched the text (the
  // user copied something meanwhile): that client's clipboard is read, and the program
  // owns the selection again offering it to everyone but the targets, which still get
  // their texts. `changes` is the count the read began at: a later change means it read an
  // owner that is gone.
  struct Retake {
    std::vector<Claim> claims;
    int carried = 0;
    std::uint64_t serial = 0;
    std::int64_t changes = 0;
  };
  std::optional<Retake> retaking;
  std::uint64_t retakeSerial = 0;

  // The connection that reads another owner's clipboard, apart from the serving thread so
  // that a slow owner never holds up a requestor or a caller. One reader at a time.
  std::mutex readerMutex;
  std::unique_ptr<Connection> readerConnection;
  xcb_window_t readerWindow = XCB_NONE;

  ~Worker() {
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
      dropStaleTransfers();
      pollfd fds[2] = {{connection->fileDescriptor(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      // A broken connection stays readable: only the wake-up is waited for then.
      const int count = connection->broken() ? 1 : 2;
      ::poll(connection->broken() ? &fds[1] : fds, static_cast<nfds_t>(count), pollTimeout());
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
    const std::uint8_t type = e->response_type & 0x7f;
    if (type == xfixesEvent) {
      const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
      if (notify->selection == clipboard) ++changes;
    } else if (type == XCB_SELECTION_REQUEST) {
      serve(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
    } else if (type == XCB_SELECTION_CLEAR) {
      if (reinterpret_cast<const xcb_selection_clear_event_t*>(e)->selection == clipboard) {
        // Another client took the selection while the target still waits for its text.
        if (offer && !offer->claims.empty() && !ending) carryOver(std::move(offer->claims), offer->carried);
        offer.reset();
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
      if (notify->state == XCB_PROPERTY_DELETE) continueTransfer(notify->window, notify->atom);
    } else if (type == XCB_DESTROY_NOTIFY) {
      const xcb_window_t gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window;
      std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == gone; });
    }
  }

  // MARK: incremental transfers

  // Milliseconds until the next transfer times out; -1 (forever) without one.
  int pollTimeout() const {
    if (transfers.empty()) return -1;
    auto next = transfers.front().deadline;
    for (const Transfer& t : transfers) next = std::min(next, t.deadline);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
  }

  void dropStaleTransfers() {
    const auto now = Clock::now();
    const auto before = transfers.size();
    std::erase_if(transfers, [&](const Transfer& t) { return now >= t.deadline; });
    if (transfers.size() != before)
      Log::category("stt.inject").error("a selection requestor stopped taking the text; transfer given up");
  }

  std::size_t bytesInFlight() const {
    std::size_t total = 0;
    for (const Transfer& t : transfers) total += t.data.size() - t.offset;
    return total;
  }

  // Starts an incremental transfer of `data` to the requestor's property; false when the
  // bytes in flight would be too many.
  bool beginTransfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, const ClipboardBytes& data,
                     std::optional<ClientIdentity> textFor, std::uint64_t staging) {
    std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (bytesInFlight() + data.size() > kMaxBytesInFlight) {
      Log::category("stt.inject")
          .error("a selection request for {} more was refused: {} are being sent already", megabytes(data.size()),
                 megabytes(bytesInFlight()));
      return false;
    }
    // Chunks follow as the requestor deletes the property: its property changes are watched.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection->raw(), requestor, XCB_CW_EVENT_MASK, &mask);
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
    xcb_change_property(connection->raw(), XCB_PROP_MODE_REPLACE, requestor, property, incr, 32, 1, &size);
    transfers.push_back(
        Transfer{requestor, property, target, data, 0, false, Clock::now() + incrementalTimeout, textFor, staging});
    return true;
  }

  void continueTransfer(xcb_window_t requestor, xcb_atom_t property) {
    const auto found = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    if (found == transfers.end()) return;
    Transfer& t = *found;
    if (t.finished) {
      // The requestor deleted the empty closing chunk: the transfer is complete.
      const auto textFor = t.textFor;
      const auto staging = t.staging;
      transfers.erase(found);
      if (textFor) notifyServed(*textFor, staging);
      return;
    }
    const std::size_t length = std::min(chunkBytes(), t.data.size() - t.offset);
    xcb_change_property(connection->raw(), XCB_PROP_MODE_REPLACE, requestor, property, t.type, 8,
                        static_cast<std::uint32_t>(length), t.data.data() + t.offset);
    t.offset += length;
    t.finished = length == 0;
    t.deadline = Clock::now() + incrementalTimeout;
    connection->flush();
  }

  std::size_t chunkBytes() const { return std::min(incrementalChunkBytes, maxPropertyBytes); }

  void notifyServed(const ClientIdentity& who, std::uint64_t staging) {
    // The manager's fetches at the program's end are no paste, and the main thread no
    // longer runs anything.
    if (ending) return;
    std::function<void(ClientIdentity, std::uint64_t)> callback;
    {
      std::lock_guard lock(mutex);
      callback = served;
    }
    if (callback) main->post([callback, who, staging] { callback(who, staging); });
  }

  // The client of a window and, where X-Resource knows it, its process.
  ClientIdentity identify(xcb_window_t of) {
    ClientIdentity who{of & ~resourceIdMask, 0};
    if (!resource || of == XCB_NONE) return who;
    who.process = static_cast<std::uint32_t>(readClientProcess(*connection, of, kReplyDeadline).value_or(0));
    return who;
  }

  // MARK: serving

  // How one request was served: whether the dictated text went out whole (to be told, with
  // its staging), and whether a claimant's fetch used its claim.
  struct Served {
    std::optional<ClientIdentity> textTo;
    std::uint64_t staging = 0;
    bool claimUsed = false;
  };

  void serve(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t reply{};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = request.time;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = XCB_NONE;
    // Obsolete clients name no property: the target names it then.
    const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
    Served served;
    // The claim this request is answered with: the oldest staged for the requestor's
    // application.
    std::optional<Claim> claim;
    if (offer && request.owner == window && request.selection == clipboard) {
      // Only while a text is staged is the requestor asked who it is.
      std::optional<ClientIdentity> who;
      if (!offer->claims.empty() || offer->stagedText) who = identify(request.requestor);
      if (who) {
        const auto owed = std::find_if(offer->claims.begin(), offer->claims.end(),
                                       [&](const Claim& c) { return c.target.sameApplication(*who); });
        if (owed != offer->claims.end()) claim = *owed;
      }
      const Claim* claimant = claim ? &*claim : nullptr;
      if (request.target == multiple) {
        // Several targets at once (as clipboard managers fetch): the requestor's property
        // lists (target, property) pairs, and a pair not converted gets no property. It
        // must name its property.
        if (request.property != XCB_NONE && serveMultiple(request.requestor, request.property, who, claimant, served)) {
          reply.property = request.property;
        }
      } else if (give(request.requestor, request.target, property, who, claimant, served)) {
        reply.property = property;
      }
    }
    xcb_send_event(connection->raw(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&reply));
    connection->flush();
    if (served.claimUsed && claim) dropClaim(claim->staging);
    if (served.textTo) notifyServed(*served.textTo, served.staging);
  }

  // The claim goes; an empty clipboard staged over is let go once nobody is owed a text.
  void dropClaim(std::uint64_t staging) {
    if (retaking) std::erase_if(retaking->claims, [&](const Claim& c) { return c.staging == staging; });
    if (!offer) return;
    const auto before = offer->claims.size();
    std::erase_if(offer->claims, [&](const Claim& c) { return c.staging == staging; });
    if (offer->claims.size() != before && offer->claims.empty() && offer->entries.empty() && !offer->stagedText) {
      own(std::nullopt);
    }
  }

  // Converts the offer to `target` into the requestor's property; false for a target not
  // offered (to this requestor). A claimant sees the text types only.
  bool give(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, const std::optional<ClientIdentity>& who,
            const Claim* claimant, Served& served) {
    if (target == targets) {
      std::vector<xcb_atom_t> atoms{targets, timestamp, multiple};
      if (claimant) {
        for (const auto& [name, bytes] : claimant->text) atoms.push_back(connection->atom(name));
      } else {
        for (const auto& [name, bytes] : offer->entries) atoms.push_back(connection->atom(name));
      }
      xcb_change_property(connection->raw(), XCB_PROP_MODE_REPLACE, requestor, property, atomType, 32,
                          static_cast<std::uint32_t>(atoms.size()), atoms.data());
      return true;
    }
    if (target == timestamp) {
      const std::uint32_t since = offer->since;
      xcb_change_property(connection->raw(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &since);
      return true;
    }
    const std::string name = connection->atomName(target, kReplyDeadline);
    if (name.empty()) return false;
    const ClipboardBytes* bytes = nullptr;
    bool text = false;
    if (claimant) {
      const auto entry = std::find_if(claimant->text.begin(), claimant->text.end(),
                                      [&](const auto& pair) { return pair.first == name; });
      if (entry == claimant->text.end()) return false;
      bytes = &entry->second;
      text = true;
      served.claimUsed = true;
    } else {
      const auto entry = std::find_if(offer->entries.begin(), offer->entries.end(),
                                      [&](const auto& pair) { return pair.first == name; });
      if (entry == offer->entries.end()) return false;
      bytes = &entry->second;
      text = offer->stagedText;
    }
    std::optional<ClientIdentity> textFor;
    if (text) textFor = who ? *who : identify(requestor);
    const std::uint64_t staging = claimant ? claimant->staging : 0;
    if (bytes->size() <= chunkBytes()) {
      xcb_change_property(connection->raw(), XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                          static_cast<std::uint32_t>(bytes->size()), bytes->data());
      if (textFor) {
        served.textTo = textFor;
        served.staging = staging;
      }
      return true;
    }
    // Fetched once the last chunk is taken.
    return beginTransfer(requestor, property, target, *bytes, textFor, staging);
  }

  // Answers a MULTIPLE request whose pairs are in the requestor's `property`; false when
  // they cannot be read. A target asked for twice is converted once; pairs past
  // kMaxMultiplePairs are refused.
  bool serveMultiple(xcb_window_t requestor, xcb_atom_t property, const std::optional<ClientIdentity>& who,
                     const Claim* claimant, Served& served) {
    auto listed = connection->wait<xcb_get_property_reply_t>(
        xcb_get_property(connection->raw(), 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096).sequence,
        kReplyDeadline);
    if (!listed.ok() || listed->format != 32) return false;
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(listed.value.get()));
    std::vector<xcb_atom_t> pairs(data, data + xcb_get_property_value_length(listed.value.get()) / 4);
    if (pairs.size() % 2 != 0) return false;
    bool refused = false;
    std::set<xcb_atom_t> answered;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      // A pair with no property, one for MULTIPLE itself, a repeat or one past the cap
      // cannot be converted.
      const bool convertible = pairs[i + 1] != XCB_NONE && pairs[i] != multiple && i / 2 < kMaxMultiplePairs &&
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
      xcb_change_property(connection->raw(), XCB_PROP_MODE_REPLACE, requestor, property, listed->type, 32,
                          static_cast<std::uint32_t>(pairs.size()), pairs.data());
    }
    return true;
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

  // A server time stamp: the time of a property change on our own window.
  xcb_timestamp_t serverTime() {
    xcb_change_property(connection->raw(), XCB_PROP_MODE_APPEND, window, transfer, XCB_ATOM_STRING, 8, 0, nullptr);
    connection->flush();
    auto e = asker().await(
        [&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
          const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
          return notify->window == window && notify->atom == transfer;
        },
        Clock::now() + kReplyDeadline);
    return e ? reinterpret_cast<const xcb_property_notify_event_t*>(e.get())->time : XCB_CURRENT_TIME;
  }

  // Makes the program the owner offering `next`, or leaves the clipboard empty without one.
  bool own(std::optional<Offer> next) {
    // What the program offers now takes the place of claims being carried over.
    retaking.reset();
    const xcb_timestamp_t time = serverTime();
    if (next) next->since = time;
    offer = std::move(next);
    const xcb_window_t owner = offer ? window : XCB_NONE;
    xcb_set_selection_owner(connection->raw(), owner, clipboard, time);
    auto reply = connection->wait<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner(connection->raw(), clipboard).sequence, kReplyDeadline);
    const bool owned = reply.ok() && reply->owner == owner;
    if (!owned) offer.reset();
    return owned;
  }

  // `next` with the claims staged so far, which it keeps (none: the clipboard empties,
  // unless a text is still owed to someone).
  std::optional<Offer> keepingClaims(std::optional<Offer> next) {
    std::vector<Claim> claims;
    int carried = 0;
    if (offer) {
      claims = std::move(offer->claims);
      carried = offer->carried;
    } else if (retaking) {
      claims = std::move(retaking->claims);
      carried = retaking->carried;
    }
    if (claims.empty()) return next;
    if (!next) next = Offer{};
    next->claims.insert(next->claims.begin(), std::make_move_iterator(claims.begin()),
                        std::make_move_iterator(claims.end()));
    next->carried = carried;
    return next;
  }

  // MARK: carrying a claim over to another client's clipboard

  // Carries the claim over to the clipboard of the client that took the selection, unless
  // it was carried over too often already (then that client keeps the selection, and the
  // target's paste gets its clipboard).
  void carryOver(std::vector<Claim> claims, int carried) {
    if (++carried > kMaxRetakes) {
      Log::category("stt.inject")
          .error("the selection keeps changing hands before the paste's window fetched the dictated text; that "
                 "window gets whatever the selection holds");
      retaking.reset();
      return;
    }
    retaking = Retake{std::move(claims), carried, ++retakeSerial, 0};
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

  // Owns the selection again offering what the other client offered, the target keeping
  // its claim; when that client's clipboard could not be read whole it keeps the selection
  // (the target's paste gets its clipboard then).
  void finishRetake(std::uint64_t serial, std::optional<InsertionClipboard::Contents> contents) {
    if (!retaking || retaking->serial != serial || ending) return;
    const Logger& log = Log::category("stt.inject");
    catchUp();
    if (retaking->claims.empty()) {
      retaking.reset();
      return;
    }
    if (changes != retaking->changes) {
      // It changed hands again while it was read: the newest owner is read.
      Retake again = std::move(*retaking);
      retaking.reset();
      return carryOver(std::move(again.claims), again.carried);
    }
    if (!contents) {
      log.error("another client took the selection before the paste's window fetched the dictated text, and what "
                "it offers could not be read whole; that window gets it");
      retaking.reset();
      return;
    }
    Offer next;
    if (!contents->empty()) next.entries = std::move(contents->front());
    next.claims = std::move(retaking->claims);
    next.carried = retaking->carried;
    if (!own(std::move(next))) {
      log.error("the selection could not be taken back for the paste's window, which gets what another client "
                "offers instead of the dictated text");
      return;
    }
    log.info("another client took the selection before the paste's window fetched the dictated text: what it "
             "offers goes to everyone else, the text still to that window");
  }

  // Whether the staging is still owed to its application.
  bool owes(std::uint64_t staging) const {
    return offer && std::any_of(offer->claims.begin(), offer->claims.end(),
                                [&](const Claim& c) { return c.staging == staging; });
  }

  // Serves requests until the staging is owed no more (fetched or withdrawn), or `until`.
  bool awaitClaim(std::uint64_t staging, Clock::time_point until) {
    ending = true;
    while (owes(staging) && Clock::now() < until && !connection->broken()) {
      if (auto e = connection->nextEvent(until)) handle(e.get());
    }
    return !owes(staging);
  }

  std::size_t ownedBytes() const {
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
      if (isText(name)) take(name, bytes);
    }
    for (const auto& [name, bytes] : offer->entries) {
      if (isText(name)) {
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
  HandOver handOver(Clock::time_point until, std::vector<std::string>& left) {
    ending = true;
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
    const std::vector<std::string> kept = typesToSave(left);
    if (!left.empty()) {
      // Only the named types are offered from now on, so that the manager fetches no more.
      std::erase_if(offer->entries, [&](const auto& entry) {
        return std::find(kept.begin(), kept.end(), entry.first) == kept.end();
      });
    }
    std::vector<xcb_atom_t> types;
    for (const std::string& name : kept) types.push_back(connection->atom(name));
    xcb_change_property(connection->raw(), XCB_PROP_MODE_REPLACE, window, transfer, atomType, 32,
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
  };
  Owner owner() {
    catchUp();
    auto reply = connection->wait<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner(connection->raw(), clipboard).sequence, kReplyDeadline);
    if (!reply.ok()) return {};
    Owner o{true, reply->owner == window, reply->owner, {}};
    if (o.ours && offer) o.entries = offer->entries;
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

  c.preload({"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "ATOM", "KESTROVA_CLIPBOARD", "UTF8_STRING"});
  worker->clipboard = selection == Selection::primary ? xcb_atom_t{XCB_ATOM_PRIMARY} : c.atom("CLIPBOARD");
  worker->targets = c.atom("TARGETS");
  worker->timestamp = c.atom("TIMESTAMP");
  worker->multiple = c.atom("MULTIPLE");
  worker->incr = c.atom("INCR");
  worker->atomType = XCB_ATOM_ATOM;
  worker->transfer = c.atom("KESTROVA_CLIPBOARD");
  // The request header takes 24 bytes of the largest request.
  worker->maxPropertyBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c.raw())) * 4 - 24;
  worker->resourceIdMask = xcb_get_setup(c.raw())->resource_id_mask;
  worker->resource = speaksClientIds(c, kReplyDeadline);

  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  worker->window = xcb_generate_id(c.raw());
  xcb_create_window(c.raw(), XCB_COPY_FROM_PARENT, worker->window, c.root(), -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_xfixes_select_selection_input(c.raw(), worker->window, worker->clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  if (c.sync(kReplyDeadline) != ReplyStatus::ok) return nullptr;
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
  if (owner->ours) return owner->entries.empty() ? Contents{} : Contents{owner->entries};
  return worker_->withReader([](Asker& a) { return a.snapshot(); });
}

std::optional<std::string> X11Clipboard::text() {
  const auto owner = worker_->call([w = worker_] { return w->owner(); });
  if (!owner || !owner->known || owner->window == XCB_NONE) return std::nullopt;
  if (owner->ours) {
    const auto entry = std::find_if(owner->entries.begin(), owner->entries.end(),
                                    [](const auto& pair) { return pair.first == kTextTargets[0]; });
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
  return worker_->call([w = worker_, window] { return w->identify(window); }).value_or(ClientIdentity{});
}

void X11Clipboard::replaceContents(const Contents& contents) {
  std::optional<Worker::Offer> next;
  if (!contents.empty() && !contents.front().empty()) next = Worker::Offer{contents.front(), false, XCB_CURRENT_TIME, {}, 0};
  const bool owned =
      worker_->call([w = worker_, next = std::move(next)]() mutable { return w->own(w->keepingClaims(std::move(next))); })
          .value_or(false);
  if (!owned) Log::category("stt.inject").error("the clipboard could not be given back");
}

bool X11Clipboard::writeString(const std::string& text) {
  Worker::Offer offer;
  offer.stagedText = true;
  offer.entries = textEntries(text);
  return worker_
      ->call([w = worker_, offer = std::move(offer)]() mutable { return w->own(w->keepingClaims(std::move(offer))); })
      .value_or(false);
}

std::uint64_t X11Clipboard::stageFor(const std::string& text, const ClientIdentity& target, const Contents& contents) {
  Worker::Offer offer;
  if (!contents.empty()) offer.entries = contents.front();
  return worker_
      ->call([w = worker_, offer = std::move(offer), text = textEntries(text), target]() mutable -> std::uint64_t {
        std::optional<Worker::Offer> next = w->keepingClaims(std::move(offer));
        const std::uint64_t staging = ++w->lastStaging;
        next->claims.push_back(Worker::Claim{staging, std::move(text), target});
        return w->own(std::move(next)) ? staging : 0;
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

bool X11Clipboard::handOverToManager(std::chrono::milliseconds within) {
  struct Result {
    HandOver handOver;
    std::vector<std::string> left;
  };
  const auto result = worker_->call(
      [w = worker_, until = Clock::now() + within] {
        Result r{HandOver::nothingOwned, {}};
        r.handOver = w->handOver(until, r.left);
        return r;
      },
      within + kCallLimit);
  const Logger& log = Log::category("stt.inject");
  if (!result) return false;
  const std::string notKept =
      result->left.empty() ? std::string() : "; too large to hand over in time, not kept: " + joined(result->left, ", ");
  switch (result->handOver) {
    case HandOver::saved: log.info("the clipboard was handed to the clipboard manager{}", notKept); return true;
    case HandOver::refused:
      log.error("the clipboard manager refused the clipboard; it empties as the program ends");
      break;
    case HandOver::unanswered:
      log.error("the clipboard manager did not take the clipboard within {} ms; it empties as the program ends",
                within.count());
      break;
    case HandOver::noManager: log.info("no clipboard manager runs; the clipboard empties as the program ends"); break;
    case HandOver::nothingOwned: break;
  }
  return false;
}

void X11Clipboard::setOnTextServed(std::function<void(ClientIdentity, std::uint64_t)> served) {
  std::lock_guard lock(worker_->mutex);
  worker_->served = std::move(served);
}

}  // namespace kestrova::x11
