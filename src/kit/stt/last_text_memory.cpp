#include "kit/stt/last_text_memory.h"

#include "kit/transcript/take_spacing.h"

namespace kestrova {

void LastTextMemory::wentIn(std::optional<Window> window, const std::string& text, const UserInputCount& input) {
  if (window && *window != 0) {
    last_ = Last{*window, text, input};
  } else {
    last_.reset();
  }
}

void LastTextMemory::otherInFront(Window window) {
  if (last_ && last_->window != window) last_.reset();
}

void LastTextMemory::closed(Window window) {
  if (last_ && last_->window == window) last_.reset();
}

std::string LastTextMemory::separatorBefore(Window window, bool reachable, const std::string& text,
                                            const UserInputCount& input) const {
  if (!reachable || window == 0 || !last_ || last_->window != window) return {};
  // A key or click of the user's since, wherever it went: the caret may be elsewhere.
  const UserInputCount since = input.since(last_->input);
  if (since.keys > 0 || since.clicks > 0) return {};
  return TakeSpacing::separator(last_->text, text);
}

std::optional<LastTextMemory::Window> LastTextMemory::window() const {
  return last_ ? std::optional(last_->window) : std::nullopt;
}

}  // namespace kestrova
