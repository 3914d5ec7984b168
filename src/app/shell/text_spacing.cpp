/*
 * Works out the separator for a dictated text and keeps the records that answer depends on. It
 * combines what the followed windows report with two memories: lastText_ for the program's own
 * last text and typing_ for the user's keystrokes. A caller asks for the separator, then reports
 * whether the text is going in, went in or did not, so that the next separator starts from the
 * right state.
 */
#include "app/shell/text_spacing.h"

#include "kit/stt/waiting_lines.h"
#include "kit/support/log.h"

namespace kestrova::app {

namespace {
const Logger& log() { return Log::category("dictation.delivery"); }
}  // namespace

std::string TextSpacing::separatorBefore(const InsertionTarget& target, const std::string& text) {
  const auto presence = deps_.windows->presenceOf(target.window);
  // The user typed there since the take was spoken (or since the return to its place): the
  // caret follows what the user typed then.
  const bool typedSinceTake = presence && target.where && target.where->place && target.where->place->keyFirst(*presence);
  // The last-text answer is computed first and handed to typing_, which returns the final
  // separator.
  return typing_.separator(target.window,
                           lastText_.separatorBefore(target.window, target.reachable, text, presence,
                                                     deps_.windows->inputOf(target.window)),
                           target.reachable, presence ? presence->lastInput : std::nullopt, typedSinceTake, text,
                           deps_.clock->now());
}

void TextSpacing::goingIn(const InsertionTarget& target, const std::string& text, TakePlaces::Id spokenAt) {
  lastText_.goingIn(target.window, text, deps_.windows->presenceOf(target.window),
                    deps_.windows->inputOf(target.window), spokenAt);
  // Without a window there is no typing record to update, though lastText_ is still told.
  if (target.window) typing_.wentIn(target.window, deps_.clock->now());
}

void TextSpacing::wentIn(std::optional<WindowID> window, const std::string& text) {
  if (window) typing_.wentIn(*window, deps_.clock->now());
  lastText_.wentIn(window, text, deps_.windows->presenceOf(window), deps_.windows->inputOf(window));
}

void TextSpacing::notIn(WindowID window, TakePlaces::Id spokenAt) {
  if (spokenAt) return lastText_.notIn(window, spokenAt);
  lastText_.forget(window);
}

bool TextSpacing::typingIn(WindowID window) {
  const auto presence = deps_.windows->presenceOf(window);
  const TypingPause::Look look = typing_.look(window, presence ? presence->lastInput : std::nullopt, deps_.clock->now());
  if (look.began) log().info("the text for window {} waits for a pause of the user's typing there", window);
  // The notice is optional and does not affect the result: a text waits whether or not the user
  // was told.
  if (look.tell && deps_.notice) deps_.notice(WaitingLines::afterTyping(deps_.windows->name(window)));
  return look.waits;
}

void TextSpacing::unknown() {
  for (const WindowID window : lastText_.windows()) lastText_.forget(window);
}

void TextSpacing::follow() {
  for (const WindowID window : lastText_.windows()) {
    // A window with no presence is skipped and keeps its record as it was.
    if (const auto presence = deps_.windows->presenceOf(window)) lastText_.follow(window, *presence);
  }
}

void TextSpacing::forgetClosed() {
  for (const WindowID last : lastText_.windows()) {
    if (deps_.windows->closed(last)) lastText_.closed(last);
  }
}

}  // namespace kestrova::app
