#include "kit/stt/last_text_memory.h"

#include <algorithm>

#include "kit/transcript/take_spacing.h"

namespace kestrova {

void LastTextMemory::wentIn(std::optional<Window> window, const std::string& text,
                            std::optional<UserInputCount> input) {
  if (!window || *window == 0) return;
  forget(*window);
  if (last_.size() >= kRemembered) last_.erase(last_.begin());
  last_.push_back(Last{*window, text, input});
}

void LastTextMemory::forget(Window window) {
  std::erase_if(last_, [&](const Last& l) { return l.window == window; });
}

std::string LastTextMemory::separatorBefore(Window window, bool reachable, const std::string& text,
                                            std::optional<UserInputCount> input) const {
  if (!reachable || window == 0) return {};
  const auto found = std::find_if(last_.begin(), last_.end(), [&](const Last& l) { return l.window == window; });
  if (found == last_.end()) return {};
  // A key or a click of the user's there since, or counts not known.
  if (!found->input || !input) return {};
  const UserInputCount since = input->since(*found->input);
  if (since.keys > 0 || since.clicks > 0) return {};
  return TakeSpacing::separator(found->text, text);
}

std::vector<LastTextMemory::Window> LastTextMemory::windows() const {
  std::vector<Window> windows;
  for (const Last& l : last_) windows.push_back(l.window);
  return windows;
}

}  // namespace kestrova
