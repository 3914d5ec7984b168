#pragma once
// The windows dictated texts went to, as the user knows them: each one's name (its title,
// else its application). Remembered, so that a window closed since, or one whose title the
// X server answers late, is still named by what was seen before, and never by its
// application's class in place of a title once a title was seen.
//
// A plain value: the caller reads the window system and says what it read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

class KnownWindows {
 public:
  using Window = std::uint32_t;
  static constexpr std::size_t kRemembered = 16;

  // A name as the user reads it: its first 40 characters as the user sees them (a title can
  // be a whole document path), "…" after a cut.
  static std::string shortened(std::string name);
  // The same in quotes: "“notes.txt”".
  static std::string quoted(const std::string& name);

  // The window's name, from what was read of it now: its title (none: not read in time, or
  // it has none), else its application's name (asked only without a title). A title not
  // read now leaves the one seen before; a name read now replaces the one known.
  std::optional<std::string> name(Window window, const std::optional<std::string>& title,
                                  const std::optional<std::string>& applicationName);
  // Whether a title read of the window would change nothing known: a title was seen before.
  bool knowsTitle(Window window) const;
  // The name known, without reading anything.
  std::optional<std::string> known(Window window) const;

 private:
  struct Named {
    Window window = 0;
    std::string name;
    bool title = false;  // the window's own title, which a name read later from its application never replaces
  };
  std::vector<Named> names_;  // the newest last
};

}  // namespace kestrova
