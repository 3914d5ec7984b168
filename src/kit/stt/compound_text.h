#pragma once
// UTF-8 text as X11's Compound Text (COMPOUND_TEXT, the encoding old X toolkits paste in),
// as Xlib reads it back: ISO 2022 with ASCII and ISO 8859-1 as they stand, and each other
// character in the first of these character sets, as X11 names them, that holds it: ISO
// 8859-2, -3, -4, -5 (Cyrillic), -7 (Greek, as of 1987), -6 (Arabic), -8 (Hebrew), -9,
// -10, -13, -14, -15, -16, JIS X 0208, GB 2312 and KS C 5601 (as of 1987), each with its
// standard mapping (no vendor rows). A character none of them holds (an emoji, say)
// becomes "?", as in STRING; a line break is a line feed, and other control characters
// are left out, as Compound Text allows only tab and line feed. Any thread.
#include <string_view>

#include "kit/stt/clipboard_bytes.h"

namespace kestrova {

ClipboardBytes compoundText(std::string_view utf8);

}  // namespace kestrova
