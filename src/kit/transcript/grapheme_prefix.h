#pragma once
// The first user-perceived characters of a text.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova {

// The text cut after `count` extended grapheme clusters (the whole text when shorter).
std::string graphemePrefix(std::string_view text, std::size_t count);

}  // namespace kestrova
