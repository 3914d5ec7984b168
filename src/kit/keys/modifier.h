#pragma once
// Modifier keys as event-flag bits with optional left/right side bits, the chord that
// starts a window gesture, and the corner a resize drag pulls.
//
// Two text forms: the token list ("left command", "fn"), written into the configuration
// and accepted back by the parser, and the glyph text ("L⌘fn"), for display only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/error.h"
#include "kit/support/raw_value.h"

namespace kestrova {

struct Modifier {
  std::uint64_t rawValue = 0;

  constexpr Modifier() = default;
  constexpr explicit Modifier(std::uint64_t raw) : rawValue(raw) {}

  // Kinds.
  static const Modifier shift, control, option, command, fn;
  // Device side bits; each means something only together with its kind.
  static const Modifier leftControl, leftShift, rightShift, leftCommand, rightCommand, leftOption,
      rightOption, rightControl;
  static const Modifier kinds, sides, recognized;

  // An unknown modifier token. what() names the token as the user wrote it.
  class UnknownTokenError : public Error {
   public:
    explicit UnknownTokenError(std::string token);
    const std::string& token() const { return token_; }
    friend bool operator==(const UnknownTokenError& a, const UnknownTokenError& b) { return a.token_ == b.token_; }

   private:
    std::string token_;
  };

  // The kinds with their tokens in the order every text form walks them:
  // control, option, shift, command, fn.
  static const std::vector<std::pair<Modifier, std::string_view>>& canonicalOrder();

  // The recognized bits of an event-flag word; without isFnPressed the fn bit is dropped.
  static constexpr Modifier eventFlags(std::uint64_t flags) { return Modifier(flags & 0x9e207f); }
  static constexpr Modifier eventFlags(std::uint64_t flags, bool isFnPressed) {
    return Modifier(flags & (isFnPressed ? 0x9e207fu : 0x1e207fu));
  }

  // Parsers; both throw UnknownTokenError at the first bad token. Blank input gives the
  // empty set.
  static Modifier tokens(const std::vector<std::string>& list);
  static Modifier parsing(std::string_view text);

  // The left or right side bit of exactly one of shift, control, option or command; no
  // value for fn, a combination or a value that already carries side bits.
  static std::optional<Modifier> sideBit(Modifier forKind, bool left);

  constexpr Modifier kindsOnly() const { return Modifier(rawValue & 0x9e0000); }
  // Same kinds as required, and every side bit of required held (extra sides are fine).
  constexpr bool satisfies(Modifier required) const {
    return (rawValue & 0x9e0000) == (required.rawValue & 0x9e0000) &&
           (required.rawValue & 0x207f & rawValue) == (required.rawValue & 0x207f);
  }

  // The token list, e.g. {"right control", "fn"}.
  std::vector<std::string> tokens() const;
  // The glyph text: "none" when no recognized bit is set, e.g. "⌥fn", "L⌘".
  std::string description() const;

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(Modifier other) const { return (rawValue & other.rawValue) == other.rawValue; }
  constexpr Modifier& insert(Modifier other) { rawValue |= other.rawValue; return *this; }
  constexpr Modifier& remove(Modifier other) { rawValue &= ~other.rawValue; return *this; }
  friend constexpr Modifier operator|(Modifier a, Modifier b) { return Modifier(a.rawValue | b.rawValue); }
  friend constexpr Modifier operator&(Modifier a, Modifier b) { return Modifier(a.rawValue & b.rawValue); }
  friend constexpr Modifier operator-(Modifier a, Modifier b) { return Modifier(a.rawValue & ~b.rawValue); }
  friend constexpr bool operator==(Modifier, Modifier) = default;
};

inline constexpr Modifier Modifier::shift{0x20000};
inline constexpr Modifier Modifier::control{0x40000};
inline constexpr Modifier Modifier::option{0x80000};
inline constexpr Modifier Modifier::command{0x100000};
inline constexpr Modifier Modifier::fn{0x800000};
inline constexpr Modifier Modifier::leftControl{0x1};
inline constexpr Modifier Modifier::leftShift{0x2};
inline constexpr Modifier Modifier::rightShift{0x4};
inline constexpr Modifier Modifier::leftCommand{0x8};
inline constexpr Modifier Modifier::rightCommand{0x10};
inline constexpr Modifier Modifier::leftOption{0x20};
inline constexpr Modifier Modifier::rightOption{0x40};
inline constexpr Modifier Modifier::rightControl{0x2000};
inline constexpr Modifier Modifier::kinds{0x9e0000};
inline constexpr Modifier Modifier::sides{0x207f};
inline constexpr Modifier Modifier::recognized{0x9e207f};

// The modifiers that must be held to start a window gesture. An empty chord matches nothing.
struct Chord {
  Modifier modifiers;

  bool matches(Modifier held) const {
    return !(modifiers & Modifier::kinds).isEmpty() && held.satisfies(modifiers);
  }
  // The glyph text of the modifiers.
  std::string description() const { return modifiers.description(); }
  friend bool operator==(const Chord&, const Chord&) = default;
};

// Which corner a resize drag moves.
enum class Anchor { bottomRight, nearestCorner };
std::string_view rawValue(Anchor value);
template <>
std::optional<Anchor> fromRawValue<Anchor>(std::string_view text);

// A bare Modifier is its raw number; a Chord is {"modifiers": [tokens]} and fails to
// decode on a missing list or an unknown token; an Anchor is its raw value.
void to_json(nlohmann::json& j, const Modifier& value);
void from_json(const nlohmann::json& j, Modifier& value);
void to_json(nlohmann::json& j, const Chord& value);
void from_json(const nlohmann::json& j, Chord& value);
void to_json(nlohmann::json& j, const Anchor& value);
void from_json(const nlohmann::json& j, Anchor& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::Modifier> {
  std::size_t operator()(const kestrova::Modifier& m) const noexcept { return std::hash<std::uint64_t>{}(m.rawValue); }
};
template <>
struct std::hash<kestrova::Chord> {
  std::size_t operator()(const kestrova::Chord& c) const noexcept { return std::hash<kestrova::Modifier>{}(c.modifiers); }
};
