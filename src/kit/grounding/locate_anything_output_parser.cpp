/*
 * Reads labelled boxes out of a model's text answer. eachTag walks the text once and hands over
 * each closed ref or box span, eachNumber picks the numbers from a box body, and parse joins them
 * into detections, carrying a label from a ref to the next usable box. tagEvents and numbers
 * expose the two stages separately. Text outside the tags is skipped.
 */
#include "kit/grounding/locate_anything_output_parser.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <unicode/uchar.h>

#include "kit/support/text.h"

namespace kestrova::LocateAnythingOutputParser {
namespace {

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay as they are.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view text, std::size_t at, std::string_view lowerPattern) {
  // Needs at to be no greater than the text's size, or the unsigned subtraction wraps around.
  if (text.size() - at < lowerPattern.size()) return false;
  for (std::size_t k = 0; k < lowerPattern.size(); ++k) {
    if (asciiLower(text[at + k]) != lowerPattern[k]) return false;
  }
  return true;
}

// Finds the first closing tag of one name at or after a position. Positions asked for
// only grow, so the search never goes over the same text twice.
class ClosingTagFinder {
 public:
  ClosingTagFinder(std::string_view text, std::string_view closing) : text_(text), closing_(closing) {}

  std::size_t firstFrom(std::size_t from) {
    // The earlier answer still holds if nothing was found or the find is not behind the new
    // position. After a search from 5 that found 40, asking from 20 returns 40 at once, while
    // asking from 50 searches again. Remembering a failed search also spares many unclosed tags
    // from each scanning the rest of the text.
    if (searchedFrom_ != std::string_view::npos && from >= searchedFrom_ &&
        (found_ == std::string_view::npos || found_ >= from)) {
      return found_;
    }
    searchedFrom_ = from;
    found_ = std::string_view::npos;
    for (std::size_t at = text_.find('<', from); at != std::string_view::npos; at = text_.find('<', at + 1)) {
      if (equalsIgnoringCase(text_, at, closing_)) {
        found_ = at;
        break;
      }
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view closing_;
  std::size_t searchedFrom_ = std::string_view::npos;
  std::size_t found_ = std::string_view::npos;
};

// An ASCII "-?digits(.digits)?" as a double; too large gives ±infinity, too small ±0.
std::optional<double> readNumber(std::string_view match) {
  // eachNumber accepts digits of any script, but from_chars reads ASCII only. A number with other
  // digits is therefore consumed whole and yields nothing.
  for (const char c : match) {
    if (c != '-' && c != '.' && (c < '0' || c > '9')) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(match.data(), match.data() + match.size(), value, std::chars_format::fixed);
  // from_chars gives the same error for too large and too small and leaves value unset. A non-zero
  // digit before the point means too large; otherwise the number is a tiny fraction.
  if (error == std::errc::result_out_of_range) {
    const bool negative = match.front() == '-';
    bool large = false;
    for (const char c : match) {
      if (c == '.') break;
      large = large || (c >= '1' && c <= '9');
    }
    const double magnitude = large ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  if (error != std::errc() || end != match.data() + match.size()) return std::nullopt;
  return value;
}

// Whether a decimal digit of any script starts at `at`; `next` is set past it.
bool digitAt(std::string_view text, std::size_t at, std::size_t& next) {
  if (at >= text.size()) return false;
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    next = at + 1;
    return byte >= '0' && byte <= '9';
  }
  next = at;
  return u_charType(static_cast<UChar32>(decodeUtf8(text, next))) == U_DECIMAL_DIGIT_NUMBER;
}

bool digitAt(std::string_view text, std::size_t at) {
  std::size_t next = at;
  return digitAt(text, at, next);
}

// Advances past a run of digits; false when there was none.
bool skipDigits(std::string_view text, std::size_t& at) {
  bool any = false;
  std::size_t next = at;
  while (digitAt(text, at, next)) {
    // Taken over only after a success, because digitAt moves next past a character that is not a
    // digit too.
    at = next;
    any = true;
  }
  return any;
}

// Calls `found` with each number of a box body, left to right, until it returns false.
template <class Found>
void eachNumber(std::string_view body, Found&& found) {
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t start = at;
    std::size_t end = at;
    // A minus counts only directly before a digit, so "10-20" gives 10 and -20.
    if (body[at] == '-' && digitAt(body, at + 1)) ++end;
    if (!skipDigits(body, end)) {
      if (static_cast<unsigned char>(body[at]) < 0x80) {
        ++at;
      } else {
        // Steps over the whole character, so the next read does not start in the middle of one.
        decodeUtf8(body, at);
      }
      continue;
    }
    // The point belongs to the number only when a digit follows: "5." gives 5, and "1.2.3" gives
    // 1.2 and 3.
    if (end < body.size() && body[end] == '.' && digitAt(body, end + 1)) {
      ++end;
      skipDigits(body, end);
    }
    at = end;
    if (const auto value = readNumber(body.substr(start, end - start))) {
      if (!found(*value)) return;
    }
  }
}

// Calls `found(isRef, body)` for each tagged span, left to right.
template <class Found>
void eachTag(std::string_view text, Found&& found) {
  ClosingTagFinder closeRef(text, "</ref>");
  ClosingTagFinder closeBox(text, "</box>");
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const bool ref = equalsIgnoringCase(text, at, "<ref>");
    const bool box = !ref && equalsIgnoringCase(text, at, "<box>");
    if (!ref && !box) {
      ++at;
      continue;
    }
    const std::size_t bodyStart = at + 5;
    const std::size_t closing = (ref ? closeRef : closeBox).firstFrom(bodyStart);
    if (closing == std::string_view::npos) {
      // An unclosed tag is passed by one character only, so that complete tags after it are still
      // found.
      ++at;
      continue;
    }
    found(ref, text.substr(bodyStart, closing - bodyStart));
    // Both closing tags are 6 characters long, as both opening tags are 5. The search resumes
    // behind the span, so tags nested in a body are not reported on their own.
    at = closing + 6;
  }
}

}  // namespace

std::vector<TagEvent> tagEvents(std::string_view text) {
  std::vector<TagEvent> events;
  eachTag(text, [&](bool ref, std::string_view body) { events.push_back({ref ? "ref" : "box", std::string(body)}); });
  return events;
}

std::vector<double> numbers(std::string_view body) {
  std::vector<double> out;
  eachNumber(body, [&](double value) {
    out.push_back(value);
    return true;
  });
  return out;
}

std::vector<LocateAnythingDetection> parse(std::string_view text) {
  std::vector<LocateAnythingDetection> detections;
  std::optional<std::string> pending;
  eachTag(text, [&](bool ref, std::string_view body) {
    if (ref) {
      const std::string_view label = trimWhitespace(body);
      // A blank ref leaves an earlier waiting label in place; a non-blank one replaces it.
      if (!label.empty()) pending = std::string(label);
      return;
    }
    // Only the first four numbers count.
    double values[4];
    std::size_t count = 0;
    eachNumber(body, [&](double value) {
      values[count++] = value;
      // Stopping at four also keeps the writes inside the array.
      return count < 4;
    });
    // A box with fewer than two numbers is dropped without using up the label. Three numbers count
    // as a point, and the third is ignored.
    if (count < 2) return;
    Rect box;
    if (count < 4) {
      box = Rect(values[0], values[1], 0, 0);
    } else {
      const double x1 = values[0], y1 = values[1], x2 = values[2], y2 = values[3];
      // Corners may come in either order: 300, 260, 100, 200 gives origin (100, 200) and size 200
      // by 60.
      box = Rect(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1));
    }
    detections.push_back({std::move(pending), box});
    // A moved-from optional still holds a value, so without the reset the next box would get a
    // leftover label instead of none.
    pending.reset();
  });
  return detections;
}

}  // namespace kestrova::LocateAnythingOutputParser
