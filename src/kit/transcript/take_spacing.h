#pragma once
// What goes between two dictated texts that land one right after the other in the same
// field, so that they read as a person would have typed them: a space between two words
// and after a sentence's end ("please" + "but" → "please but", "seconds." + "Take" →
// "seconds. Take"); nothing before punctuation that closes (. , ; : ! ? … and closing
// brackets and quotes), nothing after an opening bracket or quote, nothing when either
// side already has white space there (any Unicode white space, a line break too), and
// nothing between two pieces of a script written without spaces (Chinese, Japanese).
// Only the caller knows whether the second text really follows the first where it stands;
// this value only looks at the two texts.
//
// Pure, no state: callable from any thread.
#include <string>
#include <string_view>

namespace kestrova {

struct TakeSpacing {
  // The text to put between `previous` (the text that went in last, ending where the next
  // one starts) and `next`: " " or "". Empty when either text is empty.
  static std::string separator(std::string_view previous, std::string_view next);
};

}  // namespace kestrova
