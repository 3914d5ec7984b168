/*
 * Builds the sentences shown for waiting texts out of a WaitingTexts value and a NameOf callback
 * that turns a window into a name. The indicator and the two dropped notices first work out names,
 * through quotedWindow() or named(), then join them into one line. The remaining functions fill a
 * name or place into a fixed sentence and look at no list. No state is held, so a line is as
 * current as the values passed in.
 */
#include "kit/stt/waiting_lines.h"

#include <algorithm>
#include <cctype>

#include "kit/stt/known_windows.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {
std::string capitalized(std::string text) {
  // toupper is undefined for negative values, hence the cast to unsigned char first. Just the
  // first byte changes: "the oldest" becomes "The oldest", while "2 waiting texts" stays as it is.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string closedMark(bool closed) { return closed ? " (closed)" : ""; }

// Each name once, in the order first met.
void addOnce(std::vector<std::string>& names, const std::string& name) {
  // A linear search keeps the order of first meeting, which a sorted set would lose.
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}
}  // namespace

std::string WaitingLines::quotedWindow(const std::optional<std::string>& name, bool closed) {
  if (name) return "\u201c" + *name + "\u201d" + closedMark(closed);
  return closed ? "a closed window" : "its window";
}

std::string WaitingLines::named(const WaitingTexts::Text& text, const NameOf& nameOf) {
  // nameOf is asked only when the place has no title; a known title wins even if the window is now
  // called something else.
  if (text.placeName().empty()) return quotedWindow(nameOf(text.window), text.windowClosed);
  return KnownWindows::quoted(text.placeName()) + closedMark(text.windowClosed);
}

std::optional<std::string> WaitingLines::indicator(const WaitingTexts& waiting, const NameOf& nameOf) {
  if (waiting.empty()) return std::nullopt;
  const auto groups = waiting.groups();
  // A group is named by where its oldest text was spoken (the title then), else its window.
  // Texts spoken with no window in front have none to wait for: only Paste Previous
  // Dictation takes them, and the line says so.
  const auto groupName = [&](const WaitingTexts::Group& group) -> std::string {
    // A group without a window is never closed, since WaitingTexts::windowClosed() matches real
    // window ids alone. The test must come before the search below, or such a group would be
    // called "its window".
    if (!group.window && !group.closed) return "Paste Previous Dictation";
    const auto& texts = waiting.texts();
    // This matches on the same pair, window and closed, that groups() groups by. The texts stand
    // in the order added, so the first match is the group's oldest.
    const auto first = std::find_if(texts.begin(), texts.end(), [&](const WaitingTexts::Text& t) {
      return t.window == group.window && t.windowClosed == group.closed;
    });
    if (first == texts.end() || first->placeName().empty()) return quotedWindow(nameOf(group.window), group.closed);
    return KnownWindows::quoted(first->placeName()) + closedMark(group.closed);
  };
  // With one group the verb follows the count: "1 text waits for", "2 texts wait for". With
  // several groups there are at least two texts, so the line further down can use "wait" without a
  // check.
  if (groups.size() == 1) {
    return counted(groups[0].count, "text") + (groups[0].count == 1 ? " waits" : " wait") + " for " +
           groupName(groups[0]);
  }
  std::vector<std::string> parts;
  for (const auto& g : groups) parts.push_back(std::to_string(g.count) + " for " + groupName(g));
  return counted(waiting.size(), "text") + " wait: " + joined(parts, ", ");
}

WaitingLines::Dropped WaitingLines::droppedByUser(const std::vector<WaitingTexts::Text>& texts,
                                                  const NameOf& nameOf) {
  Dropped dropped;
  // Two texts spoken in different tabs of one window give two names here, as named() prefers the
  // place's title.
  for (const auto& t : texts) addOnce(dropped.windows, named(t, nameOf));
  dropped.what = counted(texts.size(), "waiting text");
  dropped.told = capitalized(dropped.what + " for " + joined(dropped.windows, ", ") + " dropped");
  return dropped;
}

WaitingLines::Dropped WaitingLines::droppedByBound(const std::vector<WaitingTexts::Text>& texts,
                                                   const NameOf& nameOf) {
  Dropped bound;
  // Names come from the window and not from the place, so texts from two tabs of one window
  // collapse into one entry.
  for (const auto& t : texts) addOnce(bound.windows, quotedWindow(nameOf(t.window), t.windowClosed));
  bound.what = texts.size() == 1 ? "the oldest waiting text"
                                 : std::to_string(texts.size()) + " of the oldest waiting texts";
  // `told` is built from `what` and `windows`, so both must be filled before this line. The dash
  // and the limit come from this notice alone and are not part of `what`.
  bound.told = capitalized(bound.what + " (for " + joined(bound.windows, ", ") + ") dropped \u2014 at most " +
                           std::to_string(WaitingTexts::maximumCount) + " texts wait");
  return bound;
}

std::string WaitingLines::spokenNowhere() {
  return "Not pasted: no window was in front as you spoke \u2014 Paste Previous Dictation has the text";
}

std::string WaitingLines::pastedAgainNotIn(const std::optional<std::string>& name) {
  return name ? "Not pasted into \u201c" + *name + "\u201d \u2014 Paste Previous Dictation still has the text"
              : "Not pasted \u2014 Paste Previous Dictation still has the text";
}

std::string WaitingLines::stillWaits(const std::optional<std::string>& name) {
  return (name ? "Not pasted into \u201c" + *name + "\u201d" : std::string("Not pasted")) +
         " \u2014 the text still waits";
}

std::string WaitingLines::noWindowToPasteInto() {
  return "Not pasted: no window is in front \u2014 click into one, then choose Paste Previous Dictation again";
}

std::string WaitingLines::afterTyping(const std::optional<std::string>& name) {
  // The space after the name belongs to the optional piece, so without a name the sentence still
  // has a single space: "The dictation goes in once you pause typing". The parentheses are needed
  // because + binds tighter than ?:.
  return "The dictation " + (name ? "for \u201c" + *name + "\u201d " : std::string()) + "goes in once you pause typing";
}

std::string WaitingLines::backIn(bool keyFirst, const std::string& where) {
  // `where` is inserted as it comes, without quotes added here, because named() has already put
  // them in or has answered a phrase such as "its window".
  return keyFirst ? "A key came first \u2014 the text for " + where +
                        " goes in when you are back there, or by Paste Previous Dictation"
                  : "The text waits for " + where +
                        " \u2014 it goes in when you are back there, or by Paste Previous Dictation";
}

}  // namespace kestrova
