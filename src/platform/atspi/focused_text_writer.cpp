#include "platform/atspi/focused_text_writer.h"

#include <atspi/atspi.h>

#include <memory>
#include <vector>

#include "kit/support/log.h"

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

bool hasState(AtspiAccessible* object, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), state);
}

// The focused object below `root`, depth first, within `budget` objects.
Ref<AtspiAccessible> focusedBelow(AtspiAccessible* root, int& budget) {
  if (--budget < 0) return nullptr;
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
    if (auto found = focusedBelow(child.get(), budget)) return found;
  }
  return nullptr;
}

// The focused object of the active window of any application on the bus.
Ref<AtspiAccessible> focusedObject() {
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  ErrorSlot error;
  const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
  if (error.failed()) return nullptr;
  for (gint a = 0; a < apps; ++a) {
    ErrorSlot appError;
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, &appError));
    if (!app || appError.failed()) continue;
    // Without listening for events a cache would be stale: ask the application each time.
    atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
    ErrorSlot countError;
    const gint windows = atspi_accessible_get_child_count(app.get(), &countError);
    if (countError.failed()) continue;
    for (gint w = 0; w < windows; ++w) {
      ErrorSlot windowError;
      Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, &windowError));
      if (!window || windowError.failed() || !hasState(window.get(), ATSPI_STATE_ACTIVE)) continue;
      int budget = kSearchBudget;
      if (auto found = focusedBelow(window.get(), budget)) return found;
    }
  }
  return nullptr;
}

}  // namespace

bool replaceFocusedSelection(const std::string& text, std::chrono::milliseconds timeout) {
  const Logger& log = Log::category("stt.inject");
  // 0: connected now, 1: connected before; anything else: no accessibility bus.
  static const int connected = atspi_init();
  if (connected != 0 && connected != 1) {
    log.info("no accessibility bus; text insertion falls back to paste");
    return false;
  }
  atspi_set_timeout(static_cast<gint>(timeout.count()), static_cast<gint>(timeout.count()));

  Ref<AtspiAccessible> focused = focusedObject();
  if (!focused || !hasState(focused.get(), ATSPI_STATE_EDITABLE)) return false;
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(focused.get()));
  Ref<AtspiText> textInterface(atspi_accessible_get_text_iface(focused.get()));
  if (!editable || !textInterface) return false;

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

  if (end > start) {
    ErrorSlot deleteError;
    const gboolean deleted = atspi_editable_text_delete_text(editable.get(), start, end, &deleteError);
    if (!deleted || deleteError.failed()) return false;
  }
  ErrorSlot insertError;
  const gboolean inserted = atspi_editable_text_insert_text(editable.get(), start, text.c_str(),
                                                            static_cast<gint>(text.size()), &insertError);
  return inserted && !insertError.failed();
}

}  // namespace kestrova::atspi
