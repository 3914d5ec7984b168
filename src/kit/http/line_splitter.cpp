/*
 * Gathers bytes across pieces until a terminator arrives, then repairs the finished line and hands
 * it out. Repair waits for the whole line because a character split between two pieces would look
 * broken in both.
 */
#include "kit/http/line_splitter.h"

#include "kit/http/transport_error.h"

namespace kestrova {

namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is not valid.
size_t validSequenceLength(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The range allowed for the second byte depends on the lead: E0 and F0 raise the lower bound to
  // shut out overlong forms, ED lowers the upper bound to shut out surrogates, and F4 lowers it to
  // stay within U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string repairedUTF8(std::string text) {
  std::string_view view(text);
  size_t i = 0;
  while (i < view.size()) {
    const size_t n = validSequenceLength(view.substr(i));
    if (n == 0) break;
    i += n;
  }
  if (i == view.size()) return text;
  std::string out(view.substr(0, i));
  while (i < view.size()) {
    const size_t n = validSequenceLength(view.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so a valid character after a broken lead survives: E2 41 becomes
      // U+FFFD and "A".
      ++i;
    } else {
      out.append(view.substr(i, n));
      i += n;
    }
  }
  return out;
}

void LineSplitter::complete(std::vector<std::string>& out) {
  if (!partial_.empty()) out.push_back(repairedUTF8(std::move(partial_)));
  // A moved-from string has unspecified content, so it is emptied before the next line starts.
  partial_.clear();
}

std::vector<std::string> LineSplitter::feed(std::string_view piece) {
  std::vector<std::string> lines;
  const auto append = [&](std::string_view bytes) {
    partial_.append(bytes);
    // Checked for unfinished lines too, so a body without terminators cannot grow the buffer
    // without end. A line of exactly the limit passes.
    if (partial_.size() > maxLineBytes_) {
      partial_.clear();
      throw TransportError(std::string(kCurlErrorDomain), kCurlFileSizeExceeded,
                           "A line of the response is longer than the reader accepts.");
    }
  };
  size_t start = 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c != '\n' && c != '\r') continue;
    // The line feed of a carriage return and line feed pair ends nothing of its own.
    const bool pairedFeed = c == '\n' && i == start && afterCarriageReturn_;
    if (!pairedFeed) {
      append(piece.substr(start, i - start));
      complete(lines);
    }
    afterCarriageReturn_ = c == '\r';
    start = i + 1;
  }
  if (start < piece.size()) {
    afterCarriageReturn_ = false;
    append(piece.substr(start));
  }
  return lines;
}

std::vector<std::string> LineSplitter::finish() {
  std::vector<std::string> lines;
  complete(lines);
  afterCarriageReturn_ = false;
  return lines;
}

}  // namespace kestrova
