#pragma once
// Canonical comparison keys for written and spoken English numbers: "25",
// "twenty-five" and "twenty five" all give "cardinal:25"; "3rd" and "third" give
// "ordinal:3". The keys are never shown to the user.
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

struct TranscriptNumberNormalizer {
  static std::optional<std::string> canonicalValue(std::string_view phrase);
  // Whether a number phrase can begin with this lower-case word; cheap.
  static bool mayStartNumberPhrase(std::string_view word);
  // Where a token (one piece of text without white space, as written) can have a canonical
  // value: on its own, and in phrases of two or more tokens. A false field means
  // canonicalValue surely gives nothing there, so callers can skip asking. Cheap for ASCII.
  struct NumberRole {
    bool alone = false;
    bool inLongerPhrase = false;
  };
  static NumberRole numberRole(std::string_view token);
};

}  // namespace kestrova
