/*
 * Shortens dotted names to the length Linux accepts for a thread and gives them to the calling
 * thread; pthread_setname_np refuses longer ones.
 */
#include "kit/support/thread_name.h"

#include <pthread.h>

namespace kestrova {

namespace {
constexpr std::size_t kMaximumBytes = 15;
}

std::string shortThreadName(std::string_view name) {
  while (name.size() > kMaximumBytes) {
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size()) break;
    name.remove_prefix(dot + 1);
  }
  if (name.size() <= kMaximumBytes) return std::string(name);
  // name[15] exists, as the name is longer here. After 14 ASCII bytes, a two-byte character has
  // its continuation byte there, so the cut moves to 14.
  std::size_t cut = kMaximumBytes;
  // Step back over continuation bytes so the cut falls on a character boundary.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void setCurrentThreadName(std::string_view name) {
  const std::string shortName = shortThreadName(name);
  ::pthread_setname_np(::pthread_self(), shortName.c_str());
}

}  // namespace kestrova
