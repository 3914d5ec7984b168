#include "kit/state/take_loss_menu_item.h"

namespace kestrova::TakeLossMenuItem {

std::optional<std::string> title(const std::optional<std::string>& line) {
  if (!line || line->empty()) return std::nullopt;
  std::string shown = *line;
  if (shown.size() > longestLine) {
    // Cut at the last space that fits, else at a character's first byte.
    std::size_t cut = shown.rfind(' ', longestLine);
    if (cut == std::string::npos || cut == 0) {
      cut = longestLine;
      while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    }
    shown = shown.substr(0, cut) + "\u2026";
  }
  return "\u26a0 Last take: " + shown;
}

}  // namespace kestrova::TakeLossMenuItem
