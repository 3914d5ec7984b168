#include "platform/atspi/focused_text_writer.h"

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kit/support/log.h"
#include "kit/support/serial_queue.h"
#include "platform/atspi/bus_calls.h"

namespace kestrova::atspi {
namespace {

using std::chrono::milliseconds;

// Objects looked at while searching the windows for the focused object.
constexpr int kSearchBudget = 4000;
// The write's own time for its answer: the search ends this long before the deadline.
constexpr milliseconds kWriteReserve{200};
// How long a write that has gone out, and then each read of the field after it, is given
// for its answer at least, however little of the deadline the search left: as long as a
// paste's keystroke is given for its fetch. An application on a busy machine answers
// seconds late (Firefox's reads at a load of 20 on eight processors), and a write that was
// not given that time is neither known to be in nor safe to paste, so its take would only
// be told that it may not have arrived.
constexpr milliseconds kAnswerLimit{5000};
// How long a field that answered a write is given to show the text, and how often it is
// read back meanwhile. An application may answer before its text changes (Firefox keeps its
// pages' accessible text in a cache of its own process, which follows the page), or answer
// and never change it.
constexpr milliseconds kShowLimit{1000};
constexpr milliseconds kReadBackInterval{25};
// The session bus's time to name the accessibility bus, and the accessibility bus's to take
// the connection, over as many writes as it takes; past it the bus counts as absent.
constexpr std::chrono::seconds kConnectLimit{25};

// AT-SPI's names.
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The bus daemon, which tells the process of each peer.
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kBusDaemonPath = "/org/freedesktop/DBus";

// The numbers of the states in an AT-SPI state set.
constexpr unsigned kActive = 1, kEditable = 7, kFocused = 12, kManagesDescendants = 31;
bool has(std::uint64_t states, unsigned state) { return ((states >> state) & 1U) != 0; }

const Logger& log() { return Log::category("stt.inject"); }

// The deadline of one write. The search's calls are given until `searchEnds()`; the write
// goes out before `at`, and is then given kAnswerLimit for its answer.
struct Deadline {
  SteadyClock::time_point at;

  SteadyClock::time_point searchEnds() const { return at - kWriteReserve; }
  bool searchOver() const { return SteadyClock::now() >= searchEnds(); }
};

// ---- The connection ----

// Whether the connection still stands, once everything the bus has sent so far (a late
// answer, its hang-up) is read.
bool stillOpen(sd_bus* bus) {
  for (;;) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return false;
    if (processed == 0) return sd_bus_is_open(bus) > 0;
  }
}

// The accessibility bus as this process knows it. AT-SPI thread only.
class Connection {
 public:
  // The connection once it is up, waiting for it until `until` at most; none while it is
  // not up yet (it is waited for again at the next write), none without a bus, and none
  // while a bus that went away is not back.
  sd_bus* ready(SteadyClock::time_point until) {
    if (absent_) return nullptr;
    if (bus_ && !stillOpen(bus_.get())) {
      log().notice("the accessibility bus went away; it is looked up again at each write until it is back");
      lose();
    }
    if (!bus_ && !connect(until)) return nullptr;
    sd_bus* bus = bus_.get();
    const bool served = serveUntil(bus, until, [&] { return sd_bus_is_ready(bus) > 0; });
    if (sd_bus_is_ready(bus) > 0) {
      if (lost_) log().notice("the accessibility bus is back");
      lost_ = false;
      connected_ = true;
      return bus;
    }
    if (!served || sd_bus_is_open(bus) <= 0 || SteadyClock::now() >= connectEnds_) {
      fail();
      return nullptr;
    }
    log().info("the accessibility bus has not taken the connection yet; text insertion falls back to paste");
    return nullptr;
  }

 private:
  // Starts the connection to the accessibility bus, once its address is known: from
  // AT_SPI_BUS_ADDRESS at first, else (and always once a bus went away, since a bus started
  // again has an address of its own) from the session bus's accessibility launcher.
  bool connect(SteadyClock::time_point until) {
    if (const char* set = std::getenv("AT_SPI_BUS_ADDRESS"); !connected_ && address_.empty() && set && *set) {
      address_ = set;
    }
    if (address_.empty() && !lookUp(until)) return false;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return fail();
    bus_.reset(bus);
    if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      return fail();
    }
    connectEnds_ = SteadyClock::now() + kConnectLimit;
    return true;
  }

  // Asks the session bus for the accessibility bus's address, or goes on waiting for its
  // answer; true once `address_` holds it.
  bool lookUp(SteadyClock::time_point until) {
    if (!session_) {
      sd_bus* session = nullptr;
      if (sd_bus_open_user(&session) < 0) return fail();
      session_.reset(session);
      lookupEnds_ = SteadyClock::now() + kConnectLimit;
      lookup_ = std::make_unique<BusCalls>(session, lookupEnds_);
      lookup_->send({"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress");
    }
    if (!lookup_->wait(until)) return fail();
    if (!lookup_->answered(0)) {
      if (SteadyClock::now() >= lookupEnds_) return fail();
      log().info("the session bus has not named the accessibility bus yet; text insertion falls back to paste");
      return false;
    }
    const std::optional<std::string> address = replyString(lookup_->reply(0));
    lookup_.reset();
    session_.reset();
    if (!address || address->empty()) return fail();
    address_ = *address;
    return true;
  }

  // The bus could not be reached: a session that never had one has none, one whose bus
  // went away looks for it again at the next write. False.
  bool fail() {
    if (connected_) {
      lose();
      return false;
    }
    absent_ = true;
    lose();
    log().notice("no accessibility bus; dictated text is pasted instead until the program is started again");
    return false;
  }

  // Forgets the bus and its address.
  void lose() {
    lost_ = connected_;
    lookup_.reset();
    session_.reset();
    bus_.reset();
    address_.clear();
  }

  bool absent_ = false;
  bool connected_ = false;  // a bus was up once
  bool lost_ = false;       // and went away since
  std::string address_;
  BusConnection session_;             // while the session bus is asked for the address
  std::unique_ptr<BusCalls> lookup_;  // that question, on `session_`
  SteadyClock::time_point lookupEnds_;
  BusConnection bus_;
  SteadyClock::time_point connectEnds_;
};

// ---- The search ----

// An object that holds the focus, its states, and whether its application counts text in
// Qt's unit (none: its application did not say in time).
struct Focused {
  BusObject object;
  std::uint64_t states = 0;
  std::optional<bool> qt;
};

// What the search for the focused object found.
struct Found {
  // The peers on the bus of the target's process.
  std::size_t applications = 0;
  // The objects of theirs that hold the focus in an active window.
  std::vector<Focused> claimants;
};

// The search for the focused objects of the active windows of one process's applications.
// Every call goes out as soon as the answer it follows comes in, so a peer that does not
// answer holds up no other: the registry's list of applications, the process of each (the
// bus daemon's answer, never the application's), and for the target's own, their windows
// and toolkit, the states of the windows, and below each active one, the children and the
// states of the objects down to those that hold the focus.
class FocusSearch {
 public:
  FocusSearch(sd_bus* bus, SteadyClock::time_point until, std::uint32_t process)
      : calls_(bus, until), process_(process) {}

  Found run() {
    calls_.send({kRegistry, kRootPath}, kAccessible, "GetChildren", [this](sd_bus_message* reply) {
      for (BusObject& application : replyObjects(reply)) askProcess(std::move(application));
    });
    // A second claimant settles it.
    calls_.wait(SteadyClock::time_point::max(), [&] { return claims_.size() > 1; });
    Found found;
    found.applications = applications_;
    for (const Claim& claim : claims_) {
      // Qt's bridge counts text lengths in UTF-16 code units, the ATK bridge (GTK, Firefox,
      // Chromium, LibreOffice) in bytes: unknown, the text could be cut.
      std::optional<bool> qt;
      if (calls_.answered(claim.toolkitCall)) {
        const std::optional<std::string> toolkit = replyString(calls_.reply(claim.toolkitCall));
        qt = toolkit && ::strcasecmp(toolkit->c_str(), "Qt") == 0;
      }
      found.claimants.push_back({claim.object, claim.states, qt});
    }
    return found;
  }

 private:
  // An object found holding the focus, and the call that asks its application's toolkit.
  struct Claim {
    BusObject object;
    std::uint64_t states = 0;
    std::size_t toolkitCall = 0;
  };

  // Only a peer of the target's process is asked anything: another application that claims
  // the focus, or one that has stopped, costs nothing.
  void askProcess(BusObject application) {
    if (std::find(asked_.begin(), asked_.end(), application.name) != asked_.end()) return;
    asked_.push_back(application.name);
    calls_.sendWith(
        {kBusDaemon, kBusDaemonPath}, kBusDaemon, "GetConnectionUnixProcessID",
        [&](sd_bus_message* call) { return sd_bus_message_append(call, "s", application.name.c_str()); },
        [this, application](sd_bus_message* reply) {
          if (replyUnsigned(reply) != process_) return;
          ++applications_;
          askApplication(application);
        });
  }

  void askApplication(const BusObject& application) {
    const std::size_t toolkitCall = calls_.sendWith(application, kProperties, "Get", [](sd_bus_message* call) {
      return sd_bus_message_append(call, "ss", kApplication, "ToolkitName");
    });
    calls_.send(application, kAccessible, "GetChildren", [this, toolkitCall](sd_bus_message* reply) {
      for (BusObject& window : replyObjects(reply)) askState(std::move(window), toolkitCall, true);
    });
  }

  // A window counts only while it is active.
  void askState(BusObject object, std::size_t toolkitCall, bool window) {
    if (--budget_ < 0) return;
    calls_.send(object, kAccessible, "GetState", [this, object, toolkitCall, window](sd_bus_message* reply) {
      const std::uint64_t states = replyStates(reply);
      if (window && !has(states, kActive)) return;
      if (has(states, kFocused)) {
        claims_.push_back({object, states, toolkitCall});
      } else if (!has(states, kManagesDescendants)) {
        // Lists and tables that manage their descendants may have thousands of them.
        askChildren(object, toolkitCall);
      }
    });
  }

  void askChildren(const BusObject& object, std::size_t toolkitCall) {
    calls_.send(object, kAccessible, "GetChildren", [this, toolkitCall](sd_bus_message* reply) {
      for (BusObject& child : replyObjects(reply)) askState(std::move(child), toolkitCall, false);
    });
  }

  BusCalls calls_;
  const std::uint32_t process_;
  int budget_ = kSearchBudget;
  std::vector<std::string> asked_;
  std::size_t applications_ = 0;
  std::vector<Claim> claims_;
};

// The length of `text` in the unit the element counts offsets in: UTF-16 code units for Qt,
// characters for the others.
std::int32_t offsetLength(bool qt, const std::string& text) {
  std::int32_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Every lead byte starts a code point; one of four bytes lies beyond the BMP, a pair.
    if ((byte & 0xC0) != 0x80) units += qt && byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The length InsertText is given for `text`: UTF-16 code units for Qt (which cuts or pads
// the text to that many), bytes for the others.
std::int32_t insertLength(bool qt, const std::string& text) {
  return qt ? offsetLength(true, text) : static_cast<std::int32_t>(text.size());
}

// Whether `object` shows `text` written at `start` (written): read back there, or, for a
// field that shows other characters than it holds (a password's), its character count come
// to `count`. Asked again every kReadBackInterval until `until`, each read given until
// `answerUntil` for its answer (Firefox answers a write at once and its reads seconds later
// on a busy machine). By then notSent when the field answered and does not show it;
// unanswered when its last answer told nothing (it stopped answering, the bus went away):
// the text may be in.
WriteOutcome showsText(sd_bus* bus, const BusObject& object, const std::string& text, std::int32_t start,
                       std::int32_t length, std::optional<std::int32_t> count, SteadyClock::time_point until,
                       SteadyClock::time_point answerUntil) {
  for (;;) {
    BusCalls read(bus, std::max(until, answerUntil));
    read.sendWith(object, kText, "GetText",
                  [&](sd_bus_message* call) { return sd_bus_message_append(call, "ii", start, start + length); });
    read.sendWith(object, kProperties, "Get",
                  [](sd_bus_message* call) { return sd_bus_message_append(call, "ss", kText, "CharacterCount"); });
    read.wait();
    const std::optional<std::string> shown = replyString(read.reply(0));
    const std::optional<std::int32_t> shownCount = replyInt(read.reply(1));
    if (shown == text || (count && shownCount == count)) return WriteOutcome::written;
    const bool told = shown || shownCount;
    const auto next = SteadyClock::now() + kReadBackInterval;
    if (next >= until) return told ? WriteOutcome::notSent : WriteOutcome::unanswered;
    if (!serveUntil(bus, next, [] { return false; })) return WriteOutcome::unanswered;
  }
}

// ---- One write ----

// A write handed to the AT-SPI thread, and what the caller waits on. Once it has gone out
// the caller may no longer give up on it.
class Write {
 public:
  Write(std::string text, std::uint32_t process, Deadline deadline)
      : text_(std::move(text)), process_(process), deadline_(deadline) {}

  // On the AT-SPI thread.
  void run(Connection& connection) {
    {
      std::lock_guard lock(mutex_);
      if (stage_ == Stage::abandoned) return;
      stage_ = Stage::searching;
    }
    WriteOutcome outcome = WriteOutcome::notSent;
    if (sd_bus* bus = connection.ready(deadline_.searchEnds())) outcome = writeFocusedSelection(bus);
    {
      std::lock_guard lock(mutex_);
      outcome_ = outcome;
      stage_ = Stage::done;
    }
    changed_.notify_all();
  }

  // On the caller's thread: the outcome by the deadline, or, when the write has gone out,
  // once it is answered or its time is up.
  WriteOutcome outcome() {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline_.at, [&] { return stage_ == Stage::done; });
    if (stage_ != Stage::done && stage_ != Stage::sent) {
      stage_ = Stage::abandoned;
      return WriteOutcome::notSent;
    }
    changed_.wait(lock, [&] { return stage_ == Stage::done; });
    return outcome_;
  }

 private:
  enum class Stage { queued, searching, sent, done, abandoned };

  // Whether the write may go out: false once the caller has given up.
  bool send() {
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::abandoned) return false;
    stage_ = Stage::sent;
    return true;
  }

  // One call of EditableText, sent before the deadline and given kAnswerLimit for its
  // answer at least: written, refused (an answer in time, error or false), or unanswered.
  template <class Append>
  WriteOutcome call(sd_bus* bus, const BusObject& object, const char* member, Append&& append) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (now >= deadline_.at || !send()) return WriteOutcome::notSent;
    BusCalls write(bus, std::max(deadline_.at, now + kAnswerLimit));
    write.sendWith(object, kEditableText, member, std::forward<Append>(append));
    write.wait();
    if (!write.answered(0)) return WriteOutcome::unanswered;
    const std::optional<bool> done = replyBool(write.reply(0));
    return done && *done ? WriteOutcome::written : WriteOutcome::notSent;
  }

  WriteOutcome writeFocusedSelection(sd_bus* bus) {
    const Found found = FocusSearch(bus, deadline_.searchEnds(), process_).run();
    if (found.claimants.size() > 1) {
      log().info("{} objects of process {} claim the focus; text insertion falls back to paste",
                 found.claimants.size(), process_);
      return WriteOutcome::notSent;
    }
    if (found.claimants.empty()) {
      if (deadline_.searchOver()) {
        log().info("no focused text object found in time; text insertion falls back to paste");
      } else if (found.applications == 0) {
        log().info("no application of process {} is on the accessibility bus; text insertion falls back to paste",
                   process_);
      } else {
        log().info("no object of process {} holds the focus; text insertion falls back to paste", process_);
      }
      return WriteOutcome::notSent;
    }
    const Focused& focused = found.claimants.front();
    if (!has(focused.states, kEditable) || !focused.qt) return WriteOutcome::notSent;

    // Where the text goes: the first selection, else the caret; all asked at once.
    BusCalls where(bus, deadline_.searchEnds());
    where.send(focused.object, kText, "GetNSelections");
    where.sendWith(focused.object, kText, "GetSelection",
                   [](sd_bus_message* call) { return sd_bus_message_append(call, "i", std::int32_t{0}); });
    where.sendWith(focused.object, kProperties, "Get",
                   [](sd_bus_message* call) { return sd_bus_message_append(call, "ss", kText, "CaretOffset"); });
    where.sendWith(focused.object, kProperties, "Get",
                   [](sd_bus_message* call) { return sd_bus_message_append(call, "ss", kText, "CharacterCount"); });
    where.wait();
    const std::optional<std::int32_t> selections = replyInt(where.reply(0));
    if (!selections) return WriteOutcome::notSent;
    std::int32_t start = 0, end = 0;
    if (*selections > 0) {
      const auto range = replyIntPair(where.reply(1));
      if (!range) return WriteOutcome::notSent;
      start = std::min(range->first, range->second);
      end = std::max(range->first, range->second);
    } else {
      const std::optional<std::int32_t> caret = replyInt(where.reply(2));
      if (!caret || *caret < 0) return WriteOutcome::notSent;
      start = end = *caret;
    }

    // A selection that is deleted and then not replaced is what a paste replaces too; a
    // deletion without an answer may still land, so nothing is pasted after it.
    if (end > start) {
      const WriteOutcome deleted = call(bus, focused.object, "DeleteText", [&](sd_bus_message* message) {
        return sd_bus_message_append(message, "ii", start, end);
      });
      if (deleted != WriteOutcome::written) return deleted;
    }
    const std::int32_t length = insertLength(*focused.qt, text_);
    const WriteOutcome inserted = call(bus, focused.object, "InsertText", [&](sd_bus_message* message) {
      return sd_bus_message_append(message, "isi", start, text_.c_str(), length);
    });
    if (inserted != WriteOutcome::written) return inserted;

    // An answer is not the text in the field: it counts once the field shows it.
    const std::int32_t units = offsetLength(*focused.qt, text_);
    std::optional<std::int32_t> count = replyInt(where.reply(3));
    if (count) *count += units - (end - start);
    const SteadyClock::time_point answered = SteadyClock::now();
    const WriteOutcome shown =
        showsText(bus, focused.object, text_, start, units, count, answered + kShowLimit, answered + kAnswerLimit);
    if (shown != WriteOutcome::notSent) return shown;
    log().notice("the focused element answered the write but does not show the text within {} ms; text insertion "
                 "falls back to paste",
                 kShowLimit.count());
    return WriteOutcome::notSent;
  }

  const std::string text_;
  const std::uint32_t process_;
  const Deadline deadline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Stage stage_ = Stage::queued;
  WriteOutcome outcome_ = WriteOutcome::notSent;
};

}  // namespace

WriteOutcome replaceFocusedSelection(const std::string& text, std::uint32_t process,
                                     std::chrono::steady_clock::time_point deadline) {
  if (process == 0) {
    log().info("the process of the target window is not known; text insertion falls back to paste");
    return WriteOutcome::notSent;
  }
  // Never destroyed: the connection is kept for the life of the program.
  static SerialQueue* const thread = new SerialQueue("com.tarq.kestrova.atspi");
  static Connection* const connection = new Connection;
  auto write = std::make_shared<Write>(text, process, Deadline{deadline});
  if (!thread->async([write] { write->run(*connection); })) return WriteOutcome::notSent;
  return write->outcome();
}

}  // namespace kestrova::atspi
