#pragma once
// The Speech to Text menu's row under the microphone that keeps what the last take lost or
// did not record (the indicator's lossLine()) until the next take records: a line the
// indicator showed while the user looked elsewhere can still be read there.
#include <cstddef>
#include <optional>
#include <string>

namespace kestrova::TakeLossMenuItem {

// "⚠ Last take: <line>", a long line cut at a word with "…" to fit a menu; none (the row
// hidden) for none.
std::optional<std::string> title(const std::optional<std::string>& line);

inline constexpr std::size_t longestLine = 110;  // bytes of the line shown

}  // namespace kestrova::TakeLossMenuItem
