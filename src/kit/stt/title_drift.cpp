#include "kit/stt/title_drift.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrova {

namespace {

// A placeholder for a number: no title has it.
constexpr char kNumber = '\x1f';
// The modified marks of editors and terminals, "[+]" first as it holds another; vim's
// " + " (a plus on its own between blanks) is taken out apart.
constexpr std::array<std::string_view, 4> kMarks = {"[+]", "*", "\u2022", "\u25cf"};
constexpr std::string_view kPlusMark = " + ";

bool digit(char c) { return c >= '0' && c <= '9'; }
bool joins(char c) { return c == ':' || c == '.' || c == ',' || c == '/'; }

// A counter of a title: where it stands in the title's text without its counters and marks,
// and its number.
struct Counter {
  std::size_t slot = 0;
  std::string number;
};

// A counter in brackets ("(3)", "[12]", "(99+)") at `at`: its length, 0 if none.
std::size_t counterAt(const std::string& text, std::size_t at) {
  const char open = text[at];
  if (open != '(' && open != '[') return 0;
  std::size_t end = at + 1;
  while (end < text.size() && digit(text[end])) ++end;
  if (end == at + 1) return 0;
  if (end < text.size() && text[end] == '+') ++end;
  if (end >= text.size() || text[end] != (open == '(' ? ')' : ']')) return 0;
  return end + 1 - at;
}

// A title read as its text between numbers and counters, its numbers and its counters.
struct Read {
  std::string skeleton;  // marks and counters out, blanks folded, each number a placeholder
  std::string marked;    // the same with its marks
  std::vector<std::string> numbers;
  std::vector<Counter> counters;
};

std::string withoutMarks(std::string text) {
  for (const std::string_view mark : kMarks) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.erase(at, mark.size());
  }
  for (auto at = text.find(kPlusMark); at != std::string::npos; at = text.find(kPlusMark, at)) {
    text.erase(at + 1, kPlusMark.size() - 1);
  }
  return text;
}

// Blanks folded to one space and trimmed, each counter taken out (kept in `counters`, where
// it stood in what is left) and each number a placeholder (kept in `numbers`).
std::string shaped(const std::string& text, std::vector<std::string>* numbers,
                   std::vector<Counter>* counters) {
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      blank = true;
      ++i;
      continue;
    }
    if (const std::size_t length = counterAt(text, i)) {
      if (counters) counters->push_back({out.size(), text.substr(i + 1, length - 2)});
      i += length;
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
  r.marked = shaped(title, nullptr, nullptr);
  r.skeleton = shaped(withoutMarks(title), &r.numbers, &r.counters);
  return r;
}

// Where the counters of two titles of one shape differ: a counter only one has, or one
// whose number moved.
std::vector<std::size_t> countersMoved(const Read& a, const Read& b) {
  std::vector<std::size_t> moved;
  const auto at = [](const Read& r, std::size_t slot) {
    return std::find_if(r.counters.begin(), r.counters.end(), [&](const auto& c) { return c.slot == slot; });
  };
  for (const Read* r : {&a, &b}) {
    const Read& other = r == &a ? b : a;
    for (const auto& counter : r->counters) {
      const auto there = at(other, counter.slot);
      if (there == other.counters.end() || there->number != counter.number) moved.push_back(counter.slot);
    }
  }
  std::sort(moved.begin(), moved.end());
  moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
  return moved;
}

// Two titles of one length that differ only where one shows "-" and the other "*": emacs'
// modified flag in a title that shows it ("%*": "-" saved, "*" modified).
bool flagSwapped(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a == b) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (!((a[i] == '-' && b[i] == '*') || (a[i] == '*' && b[i] == '-'))) return false;
  }
  return true;
}

}  // namespace

bool TitleDrift::marksApart(const std::string& a, const std::string& b) {
  if (a == b) return false;
  if (flagSwapped(a, b)) return true;
  const Read x = read(a), y = read(b);
  return x.skeleton == y.skeleton && x.numbers == y.numbers && countersMoved(x, y).empty();
}

void TitleDrift::changedByItself(const std::string& before, const std::string& after) {
  const Read from = read(before), to = read(after);
  if (from.skeleton != to.skeleton || from.numbers.size() != to.numbers.size()) return;
  std::vector<bool> moved(from.numbers.size());
  bool any = false;
  for (std::size_t k = 0; k < moved.size(); ++k) any |= moved[k] = from.numbers[k] != to.numbers[k];
  std::vector<std::size_t> counters = countersMoved(from, to);
  const bool marks = from.marked != to.marked;
  if (!any && !marks && counters.empty()) return;
  const auto known = std::find_if(shapes_.begin(), shapes_.end(),
                                  [&](const Shape& s) { return s.skeleton == from.skeleton; });
  if (known != shapes_.end()) {
    for (std::size_t k = 0; k < moved.size(); ++k) moved[k] = moved[k] || known->numbers[k];
    counters.insert(counters.end(), known->counters.begin(), known->counters.end());
    std::sort(counters.begin(), counters.end());
    counters.erase(std::unique(counters.begin(), counters.end()), counters.end());
  }
  Shape shape{from.skeleton, std::move(moved), std::move(counters), marks || (known != shapes_.end() && known->marks)};
  if (known != shapes_.end()) shapes_.erase(known);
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
  for (const std::size_t slot : countersMoved(a, b)) {
    if (!std::binary_search(shape->counters.begin(), shape->counters.end(), slot)) return false;
  }
  return shape->marks || a.marked == b.marked;
}

}  // namespace kestrova
