#include "kit/stt/last_text_memory.h"

#include <algorithm>

#include "kit/stt/input_attribution.h"
#include "kit/stt/paste_keystroke.h"
#include "kit/transcript/take_spacing.h"

namespace kestrova {

void LastTextMemory::remember(std::optional<Window> window, const std::string& text,
                              const std::optional<WindowPresence>& presence, std::optional<UserInputCount> input,
                              std::uint64_t goingFor) {
  if (!window || *window == 0) return;
  Last last;
  last.window = *window;
  last.text = text;
  last.input = input;
  last.goingFor = goingFor;
  if (presence) {
    follow(*window, *presence);
    // The place it went into is the one the window shows: that place's last text is this one
    // now. Where the window's title is not known, nor is which place now ends with it.
    if (!presence->title) return forget(*window);
    last.replaced = takeOut(*window, [](const Last& l) { return !l.place || l.place->shown() != false; });
    last.place = TakePlace::begin(presence->title, presence);
    last.terminal = presence->applicationClass &&
                    isTerminalEmulator(*presence->applicationClass, presence->instance.value_or(""));
  } else {
    last.replaced = takeOut(*window, [](const Last&) { return true; });
  }
  if (last_.size() >= kRemembered) last_.erase(last_.begin());
  last_.push_back(std::move(last));
}

std::vector<LastTextMemory::Last> LastTextMemory::takeOut(Window window,
                                                          const std::function<bool(const Last&)>& which) {
  std::vector<Last> out;
  for (auto it = last_.begin(); it != last_.end();) {
    if (it->window == window && which(*it)) {
      out.push_back(std::move(*it));
      out.back().replaced.clear();
      it = last_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void LastTextMemory::notIn(Window window, std::uint64_t take) {
  const auto newest = std::find_if(last_.rbegin(), last_.rend(), [&](const Last& l) { return l.window == window; });
  if (take == 0 || newest == last_.rend() || newest->goingFor != take) return;
  std::vector<Last> before = std::move(newest->replaced);
  last_.erase(std::next(newest).base());
  // Read from where each left off: what the window told meanwhile is read at the next look.
  for (Last& l : before) last_.push_back(std::move(l));
}

void LastTextMemory::follow(Window window, const WindowPresence& presence) {
  for (Last& l : last_) {
    if (l.window == window && l.place) l.place->follow(presence);
  }
}

void LastTextMemory::forget(Window window) {
  std::erase_if(last_, [&](const Last& l) { return l.window == window; });
}

bool LastTextMemory::untouched(const Last& last, const std::optional<UserInputCount>& now) {
  if (last.place) {
    // Each time the place was left by the user, one click or shortcut there did it (the tab
    // it went to). A key that is no shortcut, or a click or shortcut besides (Ctrl+Z, a
    // click in the text), may have moved its caret; a click that gave a terminal the focus
    // back did not.
    const UserInputCount& there = last.place->inputThere();
    const bool typed = there.keys > there.shortcuts;
    const std::uint64_t clicks =
        InputAttribution::focusingClickMovesCaret(last.terminal) ? there.clicks : there.clicks - there.focusingClicks;
    return !typed && there.shortcuts + clicks <= last.place->leftByUser();
  }
  if (!last.input || !now) return false;
  const UserInputCount since = now->since(*last.input);
  return since.keys == 0 && since.clicks == 0;
}

std::string LastTextMemory::separatorBefore(Window window, bool reachable, const std::string& text,
                                            const std::optional<WindowPresence>& presence,
                                            std::optional<UserInputCount> input) {
  if (!reachable || window == 0) return {};
  if (presence) follow(window, *presence);
  // The newest text of the place the window shows now (of the window, where not followed).
  const auto found = std::find_if(last_.rbegin(), last_.rend(), [&](const Last& l) {
    return l.window == window && (presence ? l.place && l.place->shown() == true : !l.place);
  });
  if (found == last_.rend()) return {};
  if (!untouched(*found, input)) return {};
  return TakeSpacing::separator(found->text, text);
}

std::vector<LastTextMemory::Window> LastTextMemory::windows() const {
  std::vector<Window> windows;
  for (const Last& l : last_) {
    std::erase(windows, l.window);
    windows.push_back(l.window);
  }
  return windows;
}

}  // namespace kestrova
