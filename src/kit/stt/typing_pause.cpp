#include "kit/stt/typing_pause.h"

#include "kit/support/text.h"
#include "kit/transcript/take_spacing.h"

namespace kestrova {

TypingPause::Look TypingPause::look(Window window, const std::optional<WindowPresence::LastInput>& last,
                                    TimePoint now) {
  if (!last || last->ago >= pause) {
    // A text that waited for the user's typing there is set apart from the last key typed.
    if (since_.erase(window) > 0) pausedFor_.insert(window);
    return Look{};
  }
  Look look{true};
  const auto [since, first] = since_.try_emplace(window, now);
  look.began = first;
  // Told once, when the typing goes on.
  if (now - since->second >= told && since->second != TimePoint{}) {
    since->second = TimePoint{};
    look.tell = true;
  }
  return look;
}

std::string TypingPause::separator(Window window, std::string separator, bool reachable,
                                   const std::optional<WindowPresence::LastInput>& last, bool typedSinceTake,
                                   const std::string& text, TimePoint now) {
  const bool waitedForTyping = pausedFor_.erase(window) > 0;
  if (!separator.empty() || !reachable || !last || !(waitedForTyping || typedSinceTake)) return separator;
  // It came while the user typed there and waited for a pause, or the user typed on there
  // after its take and paused before it came: it is set apart from the user's last input
  // there (when that came after the program's last text there) only when it was a
  // printable key, with no click or caret key after it. A key only from before the take
  // (the one that put gvim into Insert mode) may have typed nothing: as spoken.
  const auto lastIn = lastIn_.find(window);
  const bool programLast = lastIn != lastIn_.end() && now - lastIn->second < last->ago;
  if (programLast || last->typed == 0) return separator;
  std::string typed;
  appendUtf8(typed, last->typed);
  return TakeSpacing::separator(typed, text);
}

}  // namespace kestrova
