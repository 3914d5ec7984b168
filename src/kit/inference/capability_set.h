#pragma once
// What an adapter can produce and what a call may use: a bit set over a 64-bit raw value.
#include <cstdint>
#include <functional>
#include <initializer_list>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

struct CapabilitySet {
  std::int64_t rawValue = 0;

  constexpr CapabilitySet() = default;
  constexpr explicit CapabilitySet(std::int64_t raw) : rawValue(raw) {}
  constexpr CapabilitySet(std::initializer_list<CapabilitySet> members) {
    for (CapabilitySet m : members) rawValue |= m.rawValue;
  }

  static const CapabilitySet describe, plan, act, regions;

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(CapabilitySet member) const { return (rawValue & member.rawValue) == member.rawValue; }
  constexpr CapabilitySet union_(CapabilitySet other) const { return CapabilitySet(rawValue | other.rawValue); }
  constexpr CapabilitySet intersection(CapabilitySet other) const { return CapabilitySet(rawValue & other.rawValue); }
  constexpr CapabilitySet subtracting(CapabilitySet other) const { return CapabilitySet(rawValue & ~other.rawValue); }
  // A requirement is met by a set when it has no bit outside that set.
  constexpr bool isSubset(CapabilitySet of) const { return (rawValue & ~of.rawValue) == 0; }

  friend constexpr CapabilitySet operator|(CapabilitySet a, CapabilitySet b) { return a.union_(b); }
  friend constexpr CapabilitySet operator&(CapabilitySet a, CapabilitySet b) { return a.intersection(b); }
  friend constexpr bool operator==(CapabilitySet, CapabilitySet) = default;
};

inline constexpr CapabilitySet CapabilitySet::describe{1};
inline constexpr CapabilitySet CapabilitySet::plan{2};
inline constexpr CapabilitySet CapabilitySet::act{4};
inline constexpr CapabilitySet CapabilitySet::regions{8};

// The integer raw value.
void to_json(nlohmann::json& j, const CapabilitySet& value);
void from_json(const nlohmann::json& j, CapabilitySet& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::CapabilitySet> {
  std::size_t operator()(const kestrova::CapabilitySet& s) const noexcept { return std::hash<std::int64_t>{}(s.rawValue); }
};
