#include "kit/stt/last_text_memory.h"

#include "kit/transcript/take_spacing.h"

namespace kestrova {

void LastTextMemory::wentIn(std::optional<Window> window, const std::string& text) {
  if (window && *window != 0) {
    last_ = Last{*window, text};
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

std::string LastTextMemory::separatorBefore(Window window, bool reachable, const std::string& text) const {
  if (!reachable || window == 0 || !last_ || last_->window != window) return {};
  return TakeSpacing::separator(last_->text, text);
}

std::optional<LastTextMemory::Window> LastTextMemory::window() const {
  return last_ ? std::optional(last_->window) : std::nullopt;
}

}  // namespace kestrova
