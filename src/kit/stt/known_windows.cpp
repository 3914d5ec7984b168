#include "kit/stt/known_windows.h"

#include <algorithm>

#include "kit/support/text.h"

namespace kestrova {

std::string KnownWindows::shortened(std::string name) {
  constexpr std::size_t kLongest = 40;
  if (graphemeCount(name) > kLongest) name = graphemePrefix(name, kLongest) + "\u2026";
  return name;
}

std::string KnownWindows::quoted(const std::string& name) { return "\u201c" + shortened(name) + "\u201d"; }

std::optional<std::string> KnownWindows::name(Window window, const std::optional<std::string>& title,
                                              const std::optional<std::string>& applicationName) {
  const auto known = std::find_if(names_.begin(), names_.end(), [&](const Named& n) { return n.window == window; });
  // A title not read now (a late answer of a busy X server) is not known yet: the one seen
  // before still names the window, never its application's class in its place.
  if (!title && known != names_.end() && known->title) return known->name;
  std::optional<std::string> name = title ? title : applicationName;
  if (!name) return known == names_.end() ? std::nullopt : std::optional(known->name);
  *name = shortened(std::move(*name));
  if (known != names_.end()) names_.erase(known);
  if (names_.size() >= kRemembered) names_.erase(names_.begin());
  names_.push_back(Named{window, *name, title.has_value()});
  return name;
}

bool KnownWindows::knowsTitle(Window window) const {
  return std::any_of(names_.begin(), names_.end(), [&](const Named& n) { return n.window == window && n.title; });
}

std::optional<std::string> KnownWindows::known(Window window) const {
  for (const Named& n : names_) {
    if (n.window == window) return n.name;
  }
  return std::nullopt;
}

}  // namespace kestrova
