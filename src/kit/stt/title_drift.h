#pragma once
// What a window's title does by itself, and so which of its titles name one place.
//
// Some windows change their title with nobody touching them: a page's clock or call timer,
// a "(3) Inbox" counter, a terminal that prints the time into its title, an editor whose
// title gains its modified mark ("*", "•", "[+]", " + ") at the program's own paste or as
// the user types on. A change
// right after the user's click or shortcut there is taken for another tab or file; in such
// a window it need not be one. Once the window was seen changing only some numbers or its
// mark by itself, a title that differs from the place's in those numbers and that mark
// alone still names the place, however the change came (a click into the page, a tab left
// and found again). In a window never seen doing so every other title is another place:
// tabs "chapter1.txt" and "chapter2.txt" stay two.
//
// A title is read as text, numbers and counters: a counter is a number in brackets ("(3)",
// "[12]", "(99+)"), which the window may show and take away by itself ("Inbox" and "(1)
// Inbox", "Chat" and "Chat (2)"), told apart by where it stands in the rest of the title; a
// number is a run of digits, with single ":", ".", "," or "/" between digits in it
// ("10:42:07", "1,024"), and the numbers are told apart by their order in the title. The
// marks are taken out wherever they stand.
//
// Plain values, not thread-safe.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kestrova {

class TitleDrift {
 public:
  static constexpr std::size_t kShapes = 16;

  // The window changed its title by itself from `before` to `after`: what moved is learned
  // when only numbers, counters or marks moved (a counter that came or went too); any other
  // change teaches nothing.
  void changedByItself(const std::string& before, const std::string& after);
  // Whether `title` names the place the window showed as `place`: the same title, or one
  // that differs only in the numbers, counters and marks the window was seen to change by
  // itself in a title of that shape (a counter seen coming or going where it stands may be
  // there or not, with any number).
  bool samePlace(const std::string& place, const std::string& title) const;
  // Whether two titles differ only in a modified mark ("*", "[+]", vim's " + ", emacs' "-"
  // for "*"), numbers and counters alike: one file, edited or saved.
  static bool marksApart(const std::string& a, const std::string& b);
  // Nothing was learned: the window was never seen changing its title by itself.
  bool empty() const { return shapes_.empty(); }

  bool operator==(const TitleDrift&) const = default;

 private:
  // The titles of one shape (the text between the numbers, counters and marks taken out)
  // and what the window was seen to change in them: which numbers by their order, the
  // counters by where they stand (sorted), and the marks.
  struct Shape {
    std::string skeleton;
    std::vector<bool> numbers;
    std::vector<std::size_t> counters;
    bool marks = false;
    bool operator==(const Shape&) const = default;
  };
  std::vector<Shape> shapes_;  // the latest learned last
};

}  // namespace kestrova
