#pragma once
// One ranked result of a window search: the indexed window and its fused score. A plain
// value; any thread. It has no JSON form.
#include <cstdint>
#include <functional>

#include "kit/window_search/window_index_entry.h"

namespace kestrova {

struct SearchHit {
  WindowIndexEntry entry;
  double score = 0;

  // The entry's window number: two hits for one window share it whatever their scores.
  std::uint32_t id() const { return entry.id(); }

  bool operator==(const SearchHit&) const = default;
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::SearchHit> {
  std::size_t operator()(const kestrova::SearchHit& hit) const noexcept;
};
