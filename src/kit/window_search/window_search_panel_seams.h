#pragma once
// The three window-search panels as the shell and the search runtime reach them: the query
// panel that asks for a typed query, the heads-up trace of a running search, and the
// results picker. The application implements them with floating windows; each answers
// every question exactly once, never with an error.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/support/one_shot_promise.h"
#include "kit/window_search/window_search_events.h"
#include "kit/window_search/window_search_input.h"
#include "kit/window_search/window_search_picker.h"
#include "kit/window_search/window_search_trace.h"

namespace kestrova {

// Encoded images (PNG, JPEG, …) of the hits' windows, by window number.
using WindowSearchThumbnails = std::map<std::uint32_t, std::vector<std::uint8_t>>;

class WindowPickerPresenting {
 public:
  virtual ~WindowPickerPresenting() = default;
  // Shows the hits and answers once with the user's choice: pick, retry or cancel. Without
  // rows it answers cancel at once and shows nothing; a newer present answers cancel to
  // the one still open. Callable from any thread; the promise is resolved on the main
  // thread, so a caller on the main thread must not block on it.
  virtual OneShotPromise<WindowPickerOutcome> present(WindowSearchPickerViewState state,
                                                      WindowSearchThumbnails thumbnails, WindowSearchInput input) = 0;
  // Brings the open picker back to the front with the keyboard focus (another window may
  // have taken both) and answers its X window; none while no picker is open. Main thread
  // only.
  virtual std::optional<std::uint64_t> bringToFront() { return std::nullopt; }
};

class WindowSearchQueryAsking {
 public:
  virtual ~WindowSearchQueryAsking() = default;
  // Asks for a query; returns at once. `onSubmit` is called once, later, on the main
  // thread, with the text trimmed of white space, or none when the user cancels or enters
  // only white space. A newer show answers none to the one still open. `note`, when not
  // empty, stands where the panel's hint stands (what became of the last query).
  //
  // After answering a text the panel stays on screen, its field read-only, saying that it
  // searches, until endSearch() or the next show(); its Cancel, Escape or close button
  // then take it off screen and call the handler of setOnCancelSearch(). A show() while a
  // panel is on screen asks in that same window without taking the focus back (the user
  // who went to another window meanwhile keeps it); a new panel comes up with the focus.
  // Main thread only.
  virtual void show(const std::string& title, const std::string& placeholder, const std::string& initial,
                    const std::string& submitTitle, const std::string& note,
                    std::function<void(std::optional<std::string>)> onSubmit) = 0;
  void show(const std::string& title, const std::string& placeholder, const std::string& initial,
            const std::string& submitTitle, std::function<void(std::optional<std::string>)> onSubmit) {
    show(title, placeholder, initial, submitTitle, std::string(), std::move(onSubmit));
  }
  // Takes off screen a panel that only shows a search (its question answered); a panel
  // that asks stays.
  virtual void endSearch() {}
  // Called on the main thread when the user cancels the search the panel shows; none to
  // ignore it.
  virtual void setOnCancelSearch(std::function<void()>) {}
  // As the picker's: the open panel back in front with the focus, and its X window; none
  // while no panel is open. Main thread only.
  virtual std::optional<std::uint64_t> bringToFront() { return std::nullopt; }
};

class WindowSearchTraceShowing {
 public:
  virtual ~WindowSearchTraceShowing() = default;
  // Draws the trace; an unfinished one is shown, a finished one hides a little later.
  // Main thread only, as are the others.
  virtual void update(const WindowSearchTraceViewState& state) = 0;
  virtual void hide() = 0;
  // Called on the main thread when the user presses Cancel; none to ignore it.
  virtual void setOnCancel(std::function<void()> onCancel) = 0;
};

}  // namespace kestrova
