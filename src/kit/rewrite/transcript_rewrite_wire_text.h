#pragma once
// Repairs of a rewrite's text as it comes off the wire. Pure functions, callable from any
// thread.
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::TranscriptRewriteWireText {

// Undoes line breaks a model escaped twice: after JSON decoding they stand in the text
// as a backslash and "n" (or "r"), which become a line feed (or carriage return). A
// backslash before any other character is kept, and that character is read normally,
// so "\\\\n" gives a backslash and a line feed. The text comes back unchanged when it
// holds neither sequence, or when `preservingLiteralEscapesFrom` (the source transcript)
// already holds one: then the sequences are the user's own.
std::string decodeOverEscapedLineBreaks(std::string_view in,
                                        std::optional<std::string_view> preservingLiteralEscapesFrom);

}  // namespace kestrova::TranscriptRewriteWireText
