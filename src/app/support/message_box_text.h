#pragma once
// A message box reads a text that looks like markup as rich text and opens the links in
// it. The program's boxes carry outside words (a model's answer, a server's message, a
// window title, a file name), so each shows its message and informative text as they
// are: plain text, no link to follow, and a text longer than kMaximumCharacters cut
// with "…". Main thread; call once the box's texts are set.
class QMessageBox;

namespace kestrova::app {

inline constexpr int kMaximumMessageBoxCharacters = 4000;

void showTextsPlain(QMessageBox& box);

}  // namespace kestrova::app
