#pragma once
// The longest common subsequence of two word sequences, shared by the completeness
// analysis (words as strings) and the consensus composer (words as interned numbers).
// Pure functions, callable from any thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::comparison_detail {

// The length of the longest common subsequence under ==. The common prefix and the
// common suffix of what remains are counted first; only the two middles go through the
// dynamic programme, one row of counters sized to the shorter middle.
template <class T>
std::size_t longestCommonSubsequenceLength(std::span<const T> a, std::span<const T> b) {
  if (a.empty() || b.empty()) return 0;
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin())) return a.size();
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t prefix = 0;
  while (prefix < shorter && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (prefix + suffix < shorter && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
  if (prefix + suffix == shorter) return shorter;
  std::span<const T> middleA = a.subspan(prefix, a.size() - prefix - suffix);
  std::span<const T> middleB = b.subspan(prefix, b.size() - prefix - suffix);
  if (middleA.size() < middleB.size()) std::swap(middleA, middleB);  // middleB is the shorter
  std::vector<std::uint32_t> row(middleB.size() + 1, 0);
  for (const T& word : middleA) {
    std::uint32_t diagonal = 0;
    for (std::size_t j = 1; j <= middleB.size(); ++j) {
      const std::uint32_t above = row[j];
      row[j] = word == middleB[j - 1] ? diagonal + 1 : std::max(above, row[j - 1]);
      diagonal = above;
    }
  }
  return prefix + suffix + row.back();
}

}  // namespace kestrova::comparison_detail
