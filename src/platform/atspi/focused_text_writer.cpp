#include "platform/atspi/focused_text_writer.h"

#include <atspi/atspi.h>

#include <memory>
#include <vector>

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

// The search's deadline: each call waits at most for the time left, and none begins after it.
struct Deadline {
  SteadyClock::time_point at;
  bool passed() const { return SteadyClock::now() >= at; }
  // Arms the next call's time limit; false once the time is up.
  bool arm() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - SteadyClock::now()).count();
    if (left <= 0) return false;
    const auto limit = static_cast<gint>(std::min<long long>(left, 500));
    atspi_set_timeout(limit, limit);
    return true;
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

// The focused object of the active window of any application on the bus.
Ref<AtspiAccessible> focusedObject(const Deadline& deadline) {
  if (!deadline.arm()) return nullptr;
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  ErrorSlot error;
  const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
  if (error.failed()) return nullptr;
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
      if (auto found = focusedBelow(window.get(), budget, deadline)) return found;
    }
  }
  return nullptr;
}


// Runs on the AT-SPI thread.
bool writeFocusedSelection(const std::string& text, const Deadline& deadline) {
  const Logger& log = Log::category("stt.inject");
  // 0: connected now, 1: connected before; anything else: no accessibility bus (yet).
  const int connected = atspi_init();
  if (connected != 0 && connected != 1) {
    log.info("no accessibility bus; text insertion falls back to paste");
    return false;
  }

  Ref<AtspiAccessible> focused = focusedObject(deadline);
  if (!focused) {
    if (deadline.passed()) log.info("no focused text object found in time; text insertion falls back to paste");
    return false;
  }
  if (!deadline.arm() || !hasState(focused.get(), ATSPI_STATE_EDITABLE)) return false;
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(focused.get()));
  Ref<AtspiText> textInterface(atspi_accessible_get_text_iface(focused.get()));
  if (!editable || !textInterface || !deadline.arm()) return false;

  gint start = 0, end = 0;
  ErrorSlot countError;
  const gint selections = atspi_text_get_n_selections(textInterface.get(), &countError);
  if (countError.failed()) return false;
  if (selections > 0) {
    ErrorSlot rangeError;
    AtspiRange* range = atspi_text_get_selection(textInterface.get(), 0, &rangeError);
    if (!range || rangeError.failed()) {
      if (range) g_free(range);
      return false;
    }
    start = std::min(range->start_offset, range->end_offset);
    end = std::max(range->start_offset, range->end_offset);
    g_free(range);
  } else {
    ErrorSlot caretError;
    start = end = atspi_text_get_caret_offset(textInterface.get(), &caretError);
    if (caretError.failed() || start < 0) return false;
  }

  // Past the deadline the caller pastes instead: nothing may be written then.
  if (!deadline.arm()) return false;
  if (end > start) {
    ErrorSlot deleteError;
    const gboolean deleted = atspi_editable_text_delete_text(editable.get(), start, end, &deleteError);
    if (!deleted || deleteError.failed()) return false;
  }
  ErrorSlot insertError;
  if (!deadline.arm()) return false;
  const gboolean inserted = atspi_editable_text_insert_text(editable.get(), start, text.c_str(),
                                                            static_cast<gint>(text.size()), &insertError);
  return inserted && !insertError.failed();
}

}  // namespace

bool replaceFocusedSelection(const std::string& text, std::chrono::steady_clock::time_point deadline) {
  // Never destroyed: AT-SPI keeps its connection for the life of the program.
  static SerialQueue* const thread = new SerialQueue("com.tarq.kestrova.atspi");
  try {
    return thread->sync([&] { return writeFocusedSelection(text, Deadline{deadline}); });
  } catch (const SerialQueue::Stopped&) {
    return false;
  }
}

}  // namespace kestrova::atspi
