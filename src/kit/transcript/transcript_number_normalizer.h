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
  // False only when the token (one piece of text without white space, as written) has no
  // canonical value on its own (`alone`), or when no phrase of two or more tokens that
  // holds it has one; callers can skip asking then. Cheap for ASCII.
  static bool mayHaveValue(std::string_view token, bool alone);
};

}  // namespace kestrova
