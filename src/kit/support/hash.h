#pragma once
// Folds one more hash value into a running seed, for the hashes of composite values.
#include <cstddef>
#include <functional>
#include <optional>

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

// The hash of a double that agrees with ==: negative zero hashes as zero.
inline std::size_t hashDouble(double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); }

// Folds a presence marker and then, when present, the value's hash.
template <class T, class Hash = std::hash<T>>
std::size_t hashCombineOptional(std::size_t seed, const std::optional<T>& value, Hash hash = {}) {
  seed = hashCombine(seed, value.has_value());
  return value ? hashCombine(seed, hash(*value)) : seed;
}

inline std::size_t hashCombineOptional(std::size_t seed, const std::optional<double>& value) {
  return hashCombineOptional(seed, value, hashDouble);
}

}  // namespace kestrova
