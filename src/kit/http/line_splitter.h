#pragma once
// Cuts a byte stream into text lines at a line feed, a carriage return, or a carriage
// return followed by a line feed (also when the pair is split between two pieces).
// Terminators are removed and empty lines are dropped. Bytes that are not valid UTF-8
// become U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class LineSplitter {
 public:
  static constexpr size_t kDefaultMaxLineBytes = size_t{1} << 20;

  explicit LineSplitter(size_t maxLineBytes = kDefaultMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

  // The lines completed by this piece, in order. Throws a transport error when a line
  // grows past the limit.
  std::vector<std::string> feed(std::string_view piece);
  // The unterminated last line, if it is not empty; call once at the end of the body.
  std::vector<std::string> finish();

 private:
  void complete(std::vector<std::string>& out);

  size_t maxLineBytes_;
  std::string partial_;
  bool afterCarriageReturn_ = false;
};

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string repairedUTF8(std::string text);

}  // namespace kestrova
