#include "platform/atspi/focused_text_writer.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kit/support/log.h"
#include "kit/support/serial_queue.h"

namespace kestrova::atspi {
namespace {

// Objects looked at while searching one application for its focused object.
constexpr int kSearchBudget = 4000;

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() {
    if (error) g_error_free(error);
  }
  GError** operator&() { return &error; }
  bool failed() const { return error != nullptr; }
};

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// No single call waits longer than this.
constexpr milliseconds kCallLimit{500};
// The write's own time for its answer: the search ends this long before the deadline.
constexpr milliseconds kWriteReserve{200};

// The deadline of one write. Each call waits at most for the time left, and none begins
// after it; the search's calls end `kWriteReserve` before it.
struct Deadline {
  SteadyClock::time_point at;

  SteadyClock::time_point searchEnds() const { return at - kWriteReserve; }
  bool searchOver() const { return SteadyClock::now() >= searchEnds(); }
  // Arms the next search call's time limit; false once the search's time is up.
  bool arm() const { return armUntil(searchEnds(), kCallLimit) > milliseconds::zero(); }
  // Arms a write call with all the time left; what was armed, zero once the time is up.
  milliseconds armWrite() const { return armUntil(at, milliseconds::max()); }

 private:
  static milliseconds armUntil(SteadyClock::time_point end, milliseconds most) {
    const auto left = std::chrono::floor<milliseconds>(end - SteadyClock::now());
    if (left <= milliseconds::zero()) return milliseconds::zero();
    const auto limit = std::min({left, most, milliseconds(std::numeric_limits<gint>::max())});
    atspi_set_timeout(static_cast<gint>(limit.count()), static_cast<gint>(limit.count()));
    return limit;
  }
};

bool hasState(AtspiAccessible* object, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), state);
}

// The focused object below `root`, depth first, within `budget` objects and the deadline.
Ref<AtspiAccessible> focusedBelow(AtspiAccessible* root, int& budget, const Deadline& deadline) {
  if (--budget < 0 || !deadline.arm()) return nullptr;
  if (hasState(root, ATSPI_STATE_FOCUSED)) return Ref<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(root)));
  // Lists and tables that manage their descendants may have thousands of them.
  if (hasState(root, ATSPI_STATE_MANAGES_DESCENDANTS)) return nullptr;
  ErrorSlot error;
  const gint count = atspi_accessible_get_child_count(root, &error);
  if (error.failed()) return nullptr;
  for (gint i = 0; i < count && budget > 0; ++i) {
    ErrorSlot childError;
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(root, i, &childError));
    if (!child || childError.failed()) continue;
    if (auto found = focusedBelow(child.get(), budget, deadline)) return found;
  }
  return nullptr;
}

// A focused object and its application.
struct Focused {
  Ref<AtspiAccessible> object;
  Ref<AtspiAccessible> application;
};

// The focused object of the active window of any application on the bus.
Focused focusedObject(const Deadline& deadline) {
  if (!deadline.arm()) return {};
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return {};
  ErrorSlot error;
  const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
  if (error.failed()) return {};
  for (gint a = 0; a < apps && deadline.arm(); ++a) {
    ErrorSlot appError;
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, &appError));
    if (!app || appError.failed()) continue;
    // Without listening for events a cache would be stale: ask the application each time.
    atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
    ErrorSlot countError;
    const gint windows = atspi_accessible_get_child_count(app.get(), &countError);
    if (countError.failed()) continue;
    for (gint w = 0; w < windows && deadline.arm(); ++w) {
      ErrorSlot windowError;
      Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, &windowError));
      if (!window || windowError.failed() || !hasState(window.get(), ATSPI_STATE_ACTIVE)) continue;
      int budget = kSearchBudget;
      if (auto found = focusedBelow(window.get(), budget, deadline)) return {std::move(found), std::move(app)};
    }
  }
  return {};
}

// The length InsertText is given for `text`. Toolkits disagree on its unit: Qt's bridge
// counts UTF-16 code units (and cuts or pads the text to that many), the ATK bridge (GTK,
// Firefox, Chromium, LibreOffice) counts bytes.
gint insertLength(AtspiAccessible* application, const std::string& text) {
  ErrorSlot error;
  gchar* toolkit = atspi_accessible_get_toolkit_name(application, &error);
  const bool qt = toolkit && g_ascii_strcasecmp(toolkit, "Qt") == 0;
  g_free(toolkit);
  if (!qt) return static_cast<gint>(text.size());
  gint units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Every lead byte starts a code point; one of four bytes lies beyond the BMP, a pair.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// ---- The connection ----

// libatspi's initialisation attaches its bus connection to GLib's default main context,
// which Qt's main thread runs, and the connection is then moved to the AT-SPI thread's own
// context. Both steps run back to back on a thread that owns the default context meanwhile
// (the main thread, or the AT-SPI thread itself when nobody runs that context), so nobody
// dispatches the connection there in between.
struct Handover {
  GMainContext* context = nullptr;  // the AT-SPI thread's
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<int> initialised;  // atspi_init()'s answer once it has run
};

gboolean handOver(gpointer data) {
  Handover& handover = **static_cast<std::shared_ptr<Handover>*>(data);
  // 0: connected now; 1: connected before, by someone else; 2: no bus after all.
  const int answer = atspi_init();
  if (answer == 0 || answer == 1) atspi_set_main_context(handover.context);
  {
    std::lock_guard lock(handover.mutex);
    handover.initialised = answer;
  }
  handover.changed.notify_all();
  return G_SOURCE_REMOVE;
}

// The accessibility bus as this process knows it. AT-SPI thread only.
class Connection {
 public:
  // Whether libatspi is connected and its connection is the AT-SPI thread's; looks for the
  // bus at the first call only. Gives up on the hand-over at `until`.
  bool ready(SteadyClock::time_point until) {
    if (absent_) return false;
    if (!handover_) {
      // The look for the bus, the slow part, attaches nothing to a main context yet.
      if (!atspi_get_a11y_bus()) return markAbsent();
      handover_ = std::make_shared<Handover>();
      handover_->context = g_main_context_new();
      g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_HIGH, handOver,
                                 new std::shared_ptr<Handover>(handover_),
                                 [](gpointer data) { delete static_cast<std::shared_ptr<Handover>*>(data); });
    }
    std::optional<int> initialised;
    {
      std::unique_lock lock(handover_->mutex);
      handover_->changed.wait_until(lock, until, [&] { return handover_->initialised.has_value(); });
      initialised = handover_->initialised;
    }
    if (!initialised) {
      log().info("the main thread did not hand the accessibility connection over in time; text insertion falls back "
                 "to paste");
      return false;
    }
    if (*initialised != 0 && *initialised != 1) return markAbsent();
    // Messages that came since the last write: the thread's own context is run by nobody else.
    while (g_main_context_iteration(handover_->context, FALSE)) {
    }
    return true;
  }

 private:
  static const Logger& log() { return Log::category("stt.inject"); }
  bool markAbsent() {
    absent_ = true;
    log().notice("no accessibility bus; dictated text is pasted instead until the program is started again");
    return false;
  }

  bool absent_ = false;
  std::shared_ptr<Handover> handover_;
};

// ---- One write ----

// A write handed to the AT-SPI thread, and what the caller waits on. Once it has gone out
// the caller may no longer give up on it.
class Write {
 public:
  Write(std::string text, Deadline deadline) : text_(std::move(text)), deadline_(deadline) {}

  // On the AT-SPI thread.
  void run(Connection& connection) {
    {
      std::lock_guard lock(mutex_);
      if (stage_ == Stage::abandoned) return;
      stage_ = Stage::searching;
    }
    WriteOutcome outcome = WriteOutcome::notSent;
    if (connection.ready(deadline_.searchEnds())) outcome = writeFocusedSelection();
    {
      std::lock_guard lock(mutex_);
      outcome_ = outcome;
      stage_ = Stage::done;
    }
    changed_.notify_all();
  }

  // On the caller's thread: the outcome by the deadline, or, when the write has gone out,
  // once it is answered or its own time limit has passed.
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

  // One write call: written, refused (an answer that came before its time limit, error or
  // not), or unanswered.
  template <class Call>
  WriteOutcome call(Call&& write) {
    const milliseconds limit = deadline_.armWrite();
    if (limit == milliseconds::zero() || !send()) return WriteOutcome::notSent;
    const auto sent = SteadyClock::now();
    ErrorSlot error;
    const gboolean done = write(&error);
    if (!error.failed()) return done ? WriteOutcome::written : WriteOutcome::notSent;
    return SteadyClock::now() - sent >= limit ? WriteOutcome::unanswered : WriteOutcome::notSent;
  }

  WriteOutcome writeFocusedSelection() {
    const Logger& log = Log::category("stt.inject");
    const Focused found = focusedObject(deadline_);
    AtspiAccessible* focused = found.object.get();
    if (!focused) {
      if (deadline_.searchOver()) log.info("no focused text object found in time; text insertion falls back to paste");
      return WriteOutcome::notSent;
    }
    if (!deadline_.arm() || !hasState(focused, ATSPI_STATE_EDITABLE)) return WriteOutcome::notSent;
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(focused));
    Ref<AtspiText> textInterface(atspi_accessible_get_text_iface(focused));
    if (!editable || !textInterface || !deadline_.arm()) return WriteOutcome::notSent;

    gint start = 0, end = 0;
    ErrorSlot countError;
    const gint selections = atspi_text_get_n_selections(textInterface.get(), &countError);
    if (countError.failed()) return WriteOutcome::notSent;
    if (selections > 0) {
      ErrorSlot rangeError;
      if (!deadline_.arm()) return WriteOutcome::notSent;
      AtspiRange* range = atspi_text_get_selection(textInterface.get(), 0, &rangeError);
      if (!range || rangeError.failed()) {
        if (range) g_free(range);
        return WriteOutcome::notSent;
      }
      start = std::min(range->start_offset, range->end_offset);
      end = std::max(range->start_offset, range->end_offset);
      g_free(range);
    } else {
      ErrorSlot caretError;
      if (!deadline_.arm()) return WriteOutcome::notSent;
      start = end = atspi_text_get_caret_offset(textInterface.get(), &caretError);
      if (caretError.failed() || start < 0) return WriteOutcome::notSent;
    }

    if (!deadline_.arm()) return WriteOutcome::notSent;
    const gint length = insertLength(found.application.get(), text_);

    // A selection that is deleted and then not replaced is what a paste replaces too; a
    // deletion without an answer may still land, so nothing is pasted after it.
    if (end > start) {
      const WriteOutcome deleted = call([&](GError** error) {
        return atspi_editable_text_delete_text(editable.get(), start, end, error);
      });
      if (deleted != WriteOutcome::written) return deleted;
    }
    return call([&](GError** error) {
      return atspi_editable_text_insert_text(editable.get(), start, text_.c_str(), length, error);
    });
  }

  const std::string text_;
  const Deadline deadline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Stage stage_ = Stage::queued;
  WriteOutcome outcome_ = WriteOutcome::notSent;
};

}  // namespace

WriteOutcome replaceFocusedSelection(const std::string& text, std::chrono::steady_clock::time_point deadline) {
  // Never destroyed: AT-SPI keeps its connection for the life of the program.
  static SerialQueue* const thread = new SerialQueue("com.tarq.kestrova.atspi");
  static Connection* const connection = new Connection;
  auto write = std::make_shared<Write>(text, Deadline{deadline});
  if (!thread->async([write] { write->run(*connection); })) return WriteOutcome::notSent;
  return write->outcome();
}

}  // namespace kestrova::atspi
