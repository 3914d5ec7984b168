#pragma once
// How the comparison road cuts engine text into words: pieces between white space as the
// engine wrote them, and each piece's comparison form. Internal to this area; pure
// functions, callable from any thread. Invalid UTF-8 reads as replacement characters.
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::comparison_detail {

// The pieces between white space (Unicode White_Space, line breaks included), empty
// pieces dropped.
std::vector<std::string> whitespacePieces(std::string_view text);

// The text canonically composed (NFC), so canonically equivalent texts compare equal
// byte for byte; ASCII comes back as it is.
std::string canonicallyComposed(std::string_view text);

// A piece lower-cased, canonically composed and trimmed of punctuation at both ends;
// empty when the piece was only punctuation.
std::string comparisonWord(std::string_view piece);

}  // namespace kestrova::comparison_detail
