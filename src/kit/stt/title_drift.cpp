#include "kit/stt/title_drift.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrova {

TitleChange::Cause TitleChange::of(const Facts& facts) {
  // The window answering the program's own keys (an editor's modified mark at its paste):
  // neither the user's nor another place, whatever the user clicked before them.
  if (facts.ownKeysAlone) return {false, true};
  if (facts.userMoved) return {true, false};
  // After the user's typing there (a command run in a terminal, a file saved): the window's
  // own change of place, but not one it makes by itself.
  return {false, !facts.userInput};
}

namespace {

// A placeholder for a number: no title has it.
constexpr char kNumber = '\x1f';
// The modified marks of editors and terminals, "[+]" first as it holds another.
constexpr std::array<std::string_view, 4> kMarks = {"[+]", "*", "\u2022", "\u25cf"};

bool digit(char c) { return c >= '0' && c <= '9'; }
bool joins(char c) { return c == ':' || c == '.' || c == ',' || c == '/'; }

// A title read as its text between numbers and its numbers.
struct Read {
  std::string skeleton;  // marks out, blanks folded, each number a placeholder
  std::string marked;    // the same with its marks
  std::vector<std::string> numbers;
};

std::string withoutMarks(std::string text) {
  for (const std::string_view mark : kMarks) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.erase(at, mark.size());
  }
  return text;
}

// Blanks folded to one space and trimmed, each number a placeholder (kept in `numbers`).
std::string shaped(const std::string& text, std::vector<std::string>* numbers) {
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      blank = true;
      ++i;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    if (!digit(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() &&
           (digit(text[end]) || (joins(text[end]) && end + 1 < text.size() && digit(text[end + 1])))) {
      ++end;
    }
    if (numbers) numbers->push_back(text.substr(i, end - i));
    out += kNumber;
    i = end;
  }
  return out;
}

Read read(const std::string& title) {
  Read r;
  r.marked = shaped(title, nullptr);
  r.skeleton = shaped(withoutMarks(title), &r.numbers);
  return r;
}

}  // namespace

void TitleDrift::changedByItself(const std::string& before, const std::string& after) {
  const Read from = read(before), to = read(after);
  if (from.skeleton != to.skeleton || from.numbers.size() != to.numbers.size()) return;
  std::vector<bool> moved(from.numbers.size());
  bool any = false;
  for (std::size_t k = 0; k < moved.size(); ++k) any |= moved[k] = from.numbers[k] != to.numbers[k];
  const bool marks = from.marked != to.marked;
  if (!any && !marks) return;
  Shape shape{from.skeleton, std::move(moved), marks};
  const auto known = std::find_if(shapes_.begin(), shapes_.end(),
                                  [&](const Shape& s) { return s.skeleton == shape.skeleton; });
  if (known != shapes_.end()) {
    for (std::size_t k = 0; k < shape.numbers.size(); ++k) shape.numbers[k] = shape.numbers[k] || known->numbers[k];
    shape.marks = shape.marks || known->marks;
    shapes_.erase(known);
  }
  shapes_.push_back(std::move(shape));
  if (shapes_.size() > kShapes) shapes_.erase(shapes_.begin());
}

bool TitleDrift::samePlace(const std::string& place, const std::string& title) const {
  if (place == title) return true;
  if (shapes_.empty()) return false;
  const Read a = read(place), b = read(title);
  if (a.skeleton != b.skeleton || a.numbers.size() != b.numbers.size()) return false;
  const auto shape =
      std::find_if(shapes_.begin(), shapes_.end(), [&](const Shape& s) { return s.skeleton == a.skeleton; });
  if (shape == shapes_.end()) return false;
  for (std::size_t k = 0; k < a.numbers.size(); ++k) {
    if (!shape->numbers[k] && a.numbers[k] != b.numbers[k]) return false;
  }
  return shape->marks || a.marked == b.marked;
}

}  // namespace kestrova
