#pragma once
// What the user is told of the texts that wait for their windows: the indicator's line of
// what waits for which window, the notices of a text held back, of texts dropped, of a text
// that waits for the user's typing to pause, and of a return that does not put a text in.
// A text is named by where it was spoken (the title its place showed), else by its window.
//
// Pure: the caller names the windows (its own memory of them) and gathers the texts.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/stt/waiting_texts.h"

namespace kestrova {

struct WaitingLines {
  // A window as the user knows it (its title, else its application); none: not known.
  using NameOf = std::function<std::optional<std::string>(std::optional<WaitingTexts::Window>)>;

  // "“notes.txt”", "“notes.txt” (closed)", else "its window" or "a closed window".
  static std::string quotedWindow(const std::optional<std::string>& name, bool closed);
  // A waiting text as the user knows it: where it was spoken, else its window.
  static std::string named(const WaitingTexts::Text& text, const NameOf& nameOf);

  // The indicator's line of what waits ("1 text waits for “notes.txt”", "3 texts wait: 2
  // for “A”, 1 for “B” (closed)"), each window named by where its oldest text was spoken,
  // texts spoken in no window as waiting for Paste Previous Dictation; none when nothing
  // waits.
  static std::optional<std::string> indicator(const WaitingTexts& waiting, const NameOf& nameOf);

  // Texts dropped: what and for which windows (as the log says it too, never the words),
  // and the notice.
  struct Dropped {
    std::string what;
    std::vector<std::string> windows;
    std::string told;
  };
  // By the user: "2 waiting texts for “A”, “B” dropped", each named by where it was spoken.
  static Dropped droppedByUser(const std::vector<WaitingTexts::Text>& texts, const NameOf& nameOf);
  // By the bound of the waiting texts, the oldest first: "The oldest waiting text (for
  // “A”) dropped — at most 32 texts wait", each named by its window.
  static Dropped droppedByBound(const std::vector<WaitingTexts::Text>& texts, const NameOf& nameOf);

  // The notices of one text, `name` naming its window or place (none: not known).
  // Spoken with no window in front: it waits for Paste Previous Dictation.
  static std::string spokenNowhere();
  // The held text pasted again did not go in, and is still held.
  static std::string pastedAgainNotIn(const std::optional<std::string>& name);
  // A waiting text asked for was held back again.
  static std::string stillWaits(const std::optional<std::string>& name);
  // A text of no window asked for while no window is in front: nothing would receive it.
  static std::string noWindowToPasteInto();
  // It waits for a pause of the user's typing in its window.
  static std::string afterTyping(const std::optional<std::string>& name);
  // Back in its window, it waits on: a key came first, or the window shows another place.
  // `where` names the text (named()).
  static std::string backIn(bool keyFirst, const std::string& where);
};

}  // namespace kestrova
