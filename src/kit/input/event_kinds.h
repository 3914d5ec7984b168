/*
 * Gives each basic kind of input its own bit, so that kinds combine with a bitwise or and a
 * subscription is tested with one mask.
 */
#pragma once
// Kinds of input a subscriber asks for, as a bit set.
#include <cstdint>

namespace kestrova {

struct EventKinds {
  std::int64_t rawValue = 0;

  static const EventKinds flags;              // modifiersChanged
  static const EventKinds mouse;              // mouseMoved
  static const EventKinds keys;               // keyDown, keyUp
  static const EventKinds clicks;             // mouseDown
  static const EventKinds pointerAndFlags;    // flags + mouse
  static const EventKinds windowGestures;     // flags + mouse + keys
  static const EventKinds keyboard;           // flags + keys
  static const EventKinds keyboardAndClicks;  // flags + keys + clicks
  static const EventKinds all;                // everything

  // Needs every bit of the member: keyboard (5) contains keys (4) but not pointerAndFlags (3),
  // since 5 & 3 is 1. An empty member is contained in any set.
  constexpr bool contains(EventKinds member) const { return (rawValue & member.rawValue) == member.rawValue; }
  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr EventKinds operator|(EventKinds other) const { return EventKinds{rawValue | other.rawValue}; }
  constexpr EventKinds operator&(EventKinds other) const { return EventKinds{rawValue & other.rawValue}; }
  constexpr EventKinds& operator|=(EventKinds other) {
    rawValue |= other.rawValue;
    return *this;
  }
  bool operator==(const EventKinds&) const = default;
};

// Defined outside the struct because its type is still incomplete inside its own body.
inline constexpr EventKinds EventKinds::flags{1};
inline constexpr EventKinds EventKinds::mouse{2};
inline constexpr EventKinds EventKinds::keys{4};
inline constexpr EventKinds EventKinds::clicks{8};
// Combinations are sums of the single bits, such as 13 = 1 + 4 + 8; a new kind must be added to
// all as well.
inline constexpr EventKinds EventKinds::pointerAndFlags{3};
inline constexpr EventKinds EventKinds::windowGestures{7};
inline constexpr EventKinds EventKinds::keyboard{5};
inline constexpr EventKinds EventKinds::keyboardAndClicks{13};
inline constexpr EventKinds EventKinds::all{15};

}  // namespace kestrova
