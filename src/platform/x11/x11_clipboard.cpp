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

#include "kit/support/log.h"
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

// Targets that are the protocol's own or would make the owner do something.
constexpr std::string_view kSkippedTargets[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS",
                                                "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};
constexpr std::string_view kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};

using Clock = std::chrono::steady_clock;

}  // namespace

namespace {
// What became of the clipboard at the program's end.
enum class HandOver { saved, refused, unanswered, noManager, nothingOwned };
}  // namespace

struct X11Clipboard::Worker {
  struct Offer {
    InsertionClipboard::Item entries;
    bool stagedText = false;
    xcb_timestamp_t since = XCB_CURRENT_TIME;
  };

  // One incremental transfer to a requestor: the chunks go out as it deletes the property.
  struct Transfer {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t type = XCB_NONE;
    std::vector<std::uint8_t> data;
    std::size_t offset = 0;
    bool finished = false;  // the empty closing chunk is out
    Clock::time_point deadline;
    bool stagedText = false;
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
  std::function<void(ClientIdentity)> served;

  // Thread only.
  std::int64_t changes = 0;
  bool handingOver = false;
  std::optional<Offer> offer;
  std::vector<Transfer> transfers;

  ~Worker() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  template <class F>
  auto call(F work) -> decltype(work()) {
    using Result = decltype(work());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    auto future = task->get_future();
    {
      std::lock_guard lock(mutex);
      tasks.push_back([task] { (*task)(); });
    }
    wake();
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

  // MARK: events

  void handle(const xcb_generic_event_t* e) {
    const std::uint8_t type = e->response_type & 0x7f;
    if (type == xfixesEvent) {
      const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
      if (notify->selection == clipboard) ++changes;
    } else if (type == XCB_SELECTION_REQUEST) {
      serve(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
    } else if (type == XCB_SELECTION_CLEAR) {
      if (reinterpret_cast<const xcb_selection_clear_event_t*>(e)->selection == clipboard) offer.reset();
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

  // Starts an incremental transfer of `data` to the requestor's property.
  void beginTransfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target,
                     const std::vector<std::uint8_t>& data, bool stagedText) {
    // Chunks follow as the requestor deletes the property: its property changes are watched.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection->raw(), requestor, XCB_CW_EVENT_MASK, &mask);
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
    xcb_change_property(connection->raw(), XCB_PROP_MODE_REPLACE, requestor, property, incr, 32, 1, &size);
    std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    transfers.push_back(
        Transfer{requestor, property, target, data, 0, false, Clock::now() + incrementalTimeout, stagedText});
  }

  void continueTransfer(xcb_window_t requestor, xcb_atom_t property) {
    const auto found = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    if (found == transfers.end()) return;
    Transfer& t = *found;
    if (t.finished) {
      // The requestor deleted the empty closing chunk: the transfer is complete.
      const bool staged = t.stagedText;
      transfers.erase(found);
      if (staged) notifyServed(requestor);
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

  void notifyServed(xcb_window_t requestor) {
    // The manager's fetches at the program's end are no paste, and the main thread no
    // longer runs anything.
    if (handingOver) return;
    std::function<void(ClientIdentity)> callback;
    {
      std::lock_guard lock(mutex);
      callback = served;
    }
    if (callback) main->post([callback, who = identify(requestor)] { callback(who); });
  }

  // The client of a window and, where X-Resource knows it, its process.
  ClientIdentity identify(xcb_window_t window) {
    ClientIdentity who{window & ~resourceIdMask, 0};
    if (!resource || window == XCB_NONE) return who;
    who.process = static_cast<std::uint32_t>(readClientProcess(*connection, window, kReplyDeadline).value_or(0));
    return who;
  }

  // Waits for the event `accept` takes, handling every other event meanwhile.
  template <class Accept>
  XcbPtr<xcb_generic_event_t> await(Accept accept, Clock::time_point until) {
    for (;;) {
      auto e = connection->nextEvent(std::min(until, Clock::now() + kTargetDeadline));
      if (!e) {
        if (Clock::now() >= until || connection->broken()) return nullptr;
        continue;
      }
      if (accept(e.get())) return e;
      handle(e.get());
    }
  }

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
    bool textFetched = false;
    if (offer && request.owner == window && request.selection == clipboard) {
      if (request.target == multiple) {
        // Several targets at once (as clipboard managers fetch): the requestor's property
        // lists (target, property) pairs, and a pair not converted gets no property. It
        // must name its property.
        if (request.property != XCB_NONE && serveMultiple(request.requestor, request.property, textFetched)) {
          reply.property = request.property;
        }
      } else if (give(request.requestor, request.target, property, textFetched)) {
        reply.property = property;
      }
    }
    xcb_send_event(connection->raw(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&reply));
    connection->flush();
    if (textFetched) notifyServed(request.requestor);
  }

  // Converts the offer to `target` into the requestor's property; false for a target not
  // offered. `textFetched` is set when the staged text went out whole.
  bool give(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, bool& textFetched) {
    if (target == targets) {
      std::vector<xcb_atom_t> atoms{targets, timestamp, multiple};
      for (const auto& [name, bytes] : offer->entries) atoms.push_back(connection->atom(name));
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
    const auto entry = std::find_if(offer->entries.begin(), offer->entries.end(),
                                    [&](const auto& pair) { return pair.first == name; });
    if (name.empty() || entry == offer->entries.end()) return false;
    if (entry->second.size() <= chunkBytes()) {
      xcb_change_property(connection->raw(), XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                          static_cast<std::uint32_t>(entry->second.size()), entry->second.data());
      textFetched = textFetched || offer->stagedText;
    } else {
      // Fetched once the last chunk is taken.
      beginTransfer(requestor, property, target, entry->second, offer->stagedText);
    }
    return true;
  }

  // Answers a MULTIPLE request whose pairs are in the requestor's `property`; false when
  // they cannot be read.
  bool serveMultiple(xcb_window_t requestor, xcb_atom_t property, bool& textFetched) {
    auto listed = connection->wait<xcb_get_property_reply_t>(
        xcb_get_property(connection->raw(), 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096).sequence,
        kReplyDeadline);
    if (!listed.ok() || listed->format != 32) return false;
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(listed.value.get()));
    std::vector<xcb_atom_t> pairs(data, data + xcb_get_property_value_length(listed.value.get()) / 4);
    if (pairs.size() % 2 != 0) return false;
    bool refused = false;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      // A pair with no property, or one for MULTIPLE itself, cannot be converted.
      if (pairs[i + 1] != XCB_NONE && pairs[i] != multiple && give(requestor, pairs[i], pairs[i + 1], textFetched)) {
        continue;
      }
      pairs[i + 1] = XCB_NONE;
      refused = true;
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
    auto e = await(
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

  // What an owner did with a request.
  enum class Answer { given, refused, none };

  // Asks the clipboard manager (the owner of CLIPBOARD_MANAGER) to save what the program
  // offers: the ICCCM and freedesktop SAVE_TARGETS request, naming every offered type.
  // The manager's requests for them are served while its answer is awaited.
  HandOver handOver(Clock::time_point until) {
    // Only CLIPBOARD is saved by a manager; PRIMARY is never handed over.
    if (!offer || clipboard != connection->atom("CLIPBOARD")) return HandOver::nothingOwned;
    const auto ownerOf = [&](xcb_atom_t name) {
      auto owner = connection->wait<xcb_get_selection_owner_reply_t>(
          xcb_get_selection_owner(connection->raw(), name).sequence, kReplyDeadline);
      return owner.ok() ? owner->owner : xcb_window_t{XCB_NONE};
    };
    if (ownerOf(clipboard) != window) return HandOver::nothingOwned;
    const xcb_atom_t manager = connection->atom("CLIPBOARD_MANAGER"), save = connection->atom("SAVE_TARGETS");
    if (ownerOf(manager) == XCB_NONE) return HandOver::noManager;
    std::vector<xcb_atom_t> types;
    for (const auto& [name, bytes] : offer->entries) types.push_back(connection->atom(name));
    xcb_change_property(connection->raw(), XCB_PROP_MODE_REPLACE, window, transfer, atomType, 32,
                        static_cast<std::uint32_t>(types.size()), types.data());
    xcb_convert_selection(connection->raw(), window, manager, save, transfer, XCB_CURRENT_TIME);
    connection->flush();
    handingOver = true;
    auto answered = await(
        [&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
          const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return n->requestor == window && n->selection == manager && n->target == save;
        },
        until);
    handingOver = false;
    if (!answered) return HandOver::unanswered;
    return reinterpret_cast<const xcb_selection_notify_event_t*>(answered.get())->property != XCB_NONE
               ? HandOver::saved
               : HandOver::refused;
  }

  // Asks the owner for `target` into the transfer property.
  Answer convert(xcb_atom_t target, Clock::time_point until) {
    xcb_delete_property(connection->raw(), window, transfer);
    xcb_convert_selection(connection->raw(), window, clipboard, target, transfer, XCB_CURRENT_TIME);
    connection->flush();
    auto notified = await(
        [&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
          const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return n->requestor == window && n->selection == clipboard && n->target == target;
        },
        std::min(until, Clock::now() + kTargetDeadline));
    if (!notified) return Answer::none;
    return reinterpret_cast<const xcb_selection_notify_event_t*>(notified.get())->property != XCB_NONE
               ? Answer::given
               : Answer::refused;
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

  std::optional<InsertionClipboard::Contents> snapshot() {
    auto owner = connection->wait<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner(connection->raw(), clipboard).sequence, kReplyDeadline);
    if (!owner.ok()) return std::nullopt;
    if (owner->owner == XCB_NONE) return InsertionClipboard::Contents{};
    if (owner->owner == window) {
      if (!offer) return InsertionClipboard::Contents{};
      return InsertionClipboard::Contents{offer->entries};
    }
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
    for (xcb_atom_t target : offered) {
      const std::string name = connection->atomName(target, kReplyDeadline);
      if (name.empty() || std::find(std::begin(kSkippedTargets), std::end(kSkippedTargets), name) !=
                              std::end(kSkippedTargets))
        continue;
      if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
      wanted.push_back(name);
      const auto asked = Clock::now();
      Fetched fetched = fetch(target, until);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
      if (fetched.answer == Answer::none) {
        // The snapshot cannot be whole any more: nothing later is asked.
        unanswered = name;
        break;
      }
      if (took > kSlowAnswer) slow.push_back(name + " (" + std::to_string(took.count()) + " ms)");
      if (fetched.answer == Answer::given) item.emplace_back(name, std::move(fetched.bytes));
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

  std::optional<std::string> text() {
    auto owner = connection->wait<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner(connection->raw(), clipboard).sequence, kReplyDeadline);
    if (!owner.ok() || owner->owner == XCB_NONE) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes;
    if (owner->owner == window) {
      if (!offer) return std::nullopt;
      const auto entry = std::find_if(offer->entries.begin(), offer->entries.end(),
                                      [](const auto& pair) { return pair.first == kTextTargets[0]; });
      if (entry != offer->entries.end()) bytes = entry->second;
    } else {
      Fetched fetched = fetch(connection->atom("UTF8_STRING"), Clock::now() + kTargetDeadline);
      if (fetched.answer == Answer::given) bytes = std::move(fetched.bytes);
    }
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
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
};

std::unique_ptr<X11Clipboard> X11Clipboard::open(std::shared_ptr<MainExecutor> main, const std::string& display,
                                                 Selection selection) {
  auto worker = std::make_shared<Worker>();
  worker->main = std::move(main);
  worker->connection = Connection::open(display);
  if (!worker->connection) return nullptr;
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

  worker->window = xcb_generate_id(c.raw());
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c.raw(), XCB_COPY_FROM_PARENT, worker->window, c.root(), -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_xfixes_select_selection_input(c.raw(), worker->window, worker->clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  if (c.sync(kReplyDeadline) != ReplyStatus::ok) return nullptr;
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
  return worker_->call([w = worker_.get()] {
    w->catchUp();
    return w->changes;
  });
}

std::optional<InsertionClipboard::Contents> X11Clipboard::snapshot() {
  return worker_->call([w = worker_.get()] { return w->snapshot(); });
}

std::optional<std::string> X11Clipboard::text() {
  return worker_->call([w = worker_.get()] { return w->text(); });
}

ClientIdentity X11Clipboard::identify(std::uint32_t window) {
  return worker_->call([w = worker_.get(), window] { return w->identify(window); });
}

void X11Clipboard::replaceContents(const Contents& contents) {
  worker_->call([w = worker_.get(), &contents] {
    std::optional<Worker::Offer> next;
    if (!contents.empty() && !contents.front().empty()) next = Worker::Offer{contents.front(), false, XCB_CURRENT_TIME};
    if (!w->own(std::move(next))) Log::category("stt.inject").error("the clipboard could not be given back");
  });
}

bool X11Clipboard::writeString(const std::string& text) {
  return worker_->call([w = worker_.get(), &text] {
    Worker::Offer offer;
    offer.stagedText = true;
    for (std::string_view target : kTextTargets)
      offer.entries.emplace_back(std::string(target), std::vector<std::uint8_t>(text.begin(), text.end()));
    return w->own(std::move(offer));
  });
}

bool X11Clipboard::handOverToManager(std::chrono::milliseconds within) {
  const HandOver result =
      worker_->call([w = worker_.get(), until = Clock::now() + within] { return w->handOver(until); });
  const Logger& log = Log::category("stt.inject");
  switch (result) {
    case HandOver::saved: log.info("the clipboard was handed to the clipboard manager"); return true;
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

void X11Clipboard::setOnTextServed(std::function<void(ClientIdentity)> served) {
  std::lock_guard lock(worker_->mutex);
  worker_->served = std::move(served);
}

}  // namespace kestrova::x11
