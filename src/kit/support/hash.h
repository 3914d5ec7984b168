#pragma once
// Folds one more hash value into a running seed, for the hashes of composite values.
#include <cstddef>
#include <functional>

namespace kestrova {

inline std::size_t hashCombine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The std::hash of every value folded into one seed, in order (optionals and enums
// included: the standard library hashes both).
template <class... T>
std::size_t hashValues(const T&... values) {
  std::size_t seed = 0;
  ((seed = hashCombine(seed, std::hash<T>{}(values))), ...);
  return seed;
}

}  // namespace kestrova
