#pragma once
// UTF-8 text as X11's Compound Text (COMPOUND_TEXT, the encoding old X toolkits paste in),
// as Xlib reads it back: ISO 2022 with ASCII and ISO 8859-1 as they stand, and each other
// character in the first of these character sets, as X11 names them, that holds it: ISO
// 8859-2, -3, -4, -5 (Cyrillic), -7 (Greek, as of 1987), -6 (Arabic), -8 (Hebrew), -9,
// -10, -13, -14, -15, -16, JIS X 0208, GB 2312 and KS C 5601 (as of 1987), each with its
// standard mapping (no vendor rows). A character none of them holds (an emoji, say)
// becomes "?", as in STRING; a line break is a line feed, and other control characters
// are left out, as Compound Text allows only tab and line feed. Any thread.
#include <string>
#include <string_view>

#include "kit/stt/clipboard_bytes.h"

namespace kestrova {

ClipboardBytes compoundText(std::string_view utf8);

// The UTF-8 text of Compound Text as X clients write it (a title in WM_NAME, a paste from
// an Xt or Motif client), and of STRING, which is Compound Text's starting state alone
// (ISO 8859-1). It reads every character set X11 names in ISO 2022 designations (into
// either half, one byte or two: those above, JIS X 0201, JIS X 0212, TIS-620), UTF-8
// segments (ESC % G … ESC % @, as Xlib writes what no set holds) and extended segments
// whose encoding the C library knows (big5-0, gbk-0, iso10646-1, utf-8, …). A character
// of a set it does not know becomes U+FFFD; control characters other than tab and line
// feed, and direction marks, are left out. Any thread.
std::string textOfCompoundText(std::string_view bytes);

}  // namespace kestrova
