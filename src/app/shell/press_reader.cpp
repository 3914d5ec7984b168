#include "app/shell/press_reader.h"

#include <algorithm>
#include <utility>

#include "kit/stt/paste_keystroke.h"
#include "kit/support/log.h"

namespace kestrova::app {

namespace {
const Logger& log() { return Log::category("dictation.delivery"); }
}  // namespace

std::shared_ptr<PressReader> PressReader::make(Dependencies dependencies) {
  if (!dependencies.clock) dependencies.clock = systemClock();
  return std::shared_ptr<PressReader>(new PressReader(std::move(dependencies)));
}

void PressReader::pressed(std::optional<std::uint32_t> serverTime) {
  const PressRead::Press press = press_.pressed(deps_.clock->now(), wait);
  // A press before the last one's window was known: that one's take knows none.
  if (press.droppedEarlier) {
    log().notice("a dictation press came before the window in front at the press before it was known: that take "
                 "knows no window");
    for (auto& answer : std::exchange(asks_, {})) answer(Target{});
  }
  nowhere_ = false;
  current_.reset();
  read(press.number, serverTime);
}

void PressReader::recordingStarted() {
  if (press_.recordingNeedsPress()) pressed(std::nullopt);
  // Where the take is spoken, as its press found it (a press that became no take leaves
  // the one before it alone).
  if (const TakePlaces::Id place = press_.recordingStarted()) places_.began(place);
}

void PressReader::read(std::uint64_t press, std::optional<std::uint32_t> serverTime) {
  // The window in front at the press is known once every event from before it is read: a
  // window the user clicked into right before the hotkey may not be read yet on a loaded
  // machine, and the one before it is never taken for it.
  const bool read = !serverTime || !deps_.readUpTo || deps_.readUpTo(*serverTime);
  const PressRead::Look look = press_.look(press, read, deps_.clock->now());
  if (look == PressRead::Look::stale) return;
  if (look == PressRead::Look::again) {
    deps_.main->postAfter(poll, [weak = weak_from_this(), press, serverTime] {
      if (auto self = weak.lock()) self->read(press, serverTime);
    });
    return;
  }
  if (look == PressRead::Look::notKnown) {
    log().notice("the window system's events up to the dictation press were not read within {} ms: the window in "
                 "front at the press is not known, and the take's text goes where the keys go",
                 wait.count());
  }
  if (deps_.beforeChoosing) deps_.beforeChoosing();
  const bool frontKnown = look == PressRead::Look::known;
  if (frontKnown) {
    FollowedWindows::Frontmost front = deps_.windows->frontmost();
    front.window = terminalBehind(front.window);
    // Nothing in front, and none of this program's windows: never the user's last window.
    const bool own = front.known && !front.window &&
                     deps_.windows->focusOwner() == FollowedWindows::FocusOwner::own;
    const PressRead::Source source = PressRead::source(front.known, front.window, own, true);
    nowhere_ = source == PressRead::Source::nowhere;
    current_ = choose(source, front.window);
  }
  const TakePlaces::Id place = nowhere_ ? placeNowhere() : readPlace(serverTime);
  if (const TakePlaces::Id began = press_.read(frontKnown, place)) places_.began(began);
  for (auto& answer : std::exchange(asks_, {})) answer(target());
}

std::optional<WindowID> PressReader::terminalBehind(std::optional<WindowID> front) const {
  const auto presence = deps_.windows->presenceOf(front);
  if (!presence || !presence->transientFor || !presence->applicationClass ||
      !isTerminalEmulator(*presence->applicationClass, presence->instance.value_or(""))) {
    return front;
  }
  log().notice("window {} in front at the dictation press is a dialog of terminal window {} ({}): the take is the "
               "terminal's, and its text waits for the user there",
               *front, *presence->transientFor, *presence->applicationClass);
  return presence->transientFor;
}

std::optional<WindowID> PressReader::choose(PressRead::Source source, std::optional<WindowID> front) {
  switch (source) {
    // Which window is in front came late (another client holds the X server while the
    // active window changed): the take knows no window, never the one the user was in before.
    case PressRead::Source::notKnown:
      log().info("the window in front is not known yet (the X server answered late): the take knows no window, and "
                 "its text goes where the keys go");
      return std::nullopt;
    case PressRead::Source::nowhere: return std::nullopt;
    // One of this program's windows (a panel) or none: the user's last window.
    case PressRead::Source::lastWindow: return lastExternal_;
    case PressRead::Source::front: break;
  }
  // Chosen now: from here on a window that closes is gone, whatever window gets its id.
  lastExternal_ = *front;
  deps_.windows->chosen(*front);
  return front;
}

TakePlaces::Id PressReader::readPlace(std::optional<std::uint32_t> serverTime) {
  deps_.windows->name(current_);  // named while it is surely there: a notice may need it once it is closed
  if (!current_) return 0;
  // Where the take is spoken: the tab or file its window shows, followed from now on through
  // the window's events. Its text goes in by itself only where the window shows it.
  const std::optional<WindowPresence> presence = deps_.windows->presenceOf(current_);
  // The follower's title; a late answer, or a window not followed yet, names no place yet.
  std::optional<std::string> title = presence ? presence->title : std::nullopt;
  // Numbered, so that its take names it back with its text: a newer take in the same
  // window may be spoken in another tab before this one's text is there.
  return places_.pressed(*current_, TakePlace::begin(std::move(title), presence, serverTime));
}

TakePlaces::Id PressReader::placeNowhere() {
  log().notice("no window is in front at the dictation press: the take is spoken in no window, and its text "
               "waits for Paste Previous Dictation");
  const TakePlaces::Id place = places_.pressed(0, TakePlace{});
  spokenNowhere_.push_back(place);
  if (spokenNowhere_.size() > TakePlaces::kHeld) spokenNowhere_.erase(spokenNowhere_.begin());
  return place;
}

bool PressReader::spokenNowhere(TakePlaces::Id place) const {
  return place && std::find(spokenNowhere_.begin(), spokenNowhere_.end(), place) != spokenNowhere_.end();
}

void PressReader::target(std::function<void(Target)> answer) {
  if (press_.owed()) return asks_.push_back(std::move(answer));
  answer(target());
}

PressReader::Target PressReader::target() {
  if (press_.frontUnknown()) return Target{};
  if (nowhere_) return Target{std::nullopt, press_.place()};
  Target target{source(std::nullopt)};
  if (target.window && target.window == current_) target.place = press_.place();
  return target;
}

std::optional<WindowID> PressReader::source(std::optional<WindowID> explicit_) {
  if (explicit_) return explicit_;
  if (current_) return current_;
  const FollowedWindows::Frontmost front = deps_.windows->frontmost();
  return choose(PressRead::source(front.known, front.window, false, false), front.window);
}

std::optional<WindowID> PressReader::recoverySource() {
  if (const auto front = deps_.windows->frontmost().window) lastExternal_ = *front;
  return lastExternal_;
}

std::optional<TakePlace> PressReader::place(std::optional<WindowID> window, TakePlaces::Id spokenAt) {
  if (!window) return std::nullopt;
  if (const auto presence = deps_.windows->presenceOf(window)) places_.follow(*window, *presence);
  // The take's own place, read at its press; never a newer take's in the same window.
  if (spokenAt) {
    if (auto place = places_.of(spokenAt)) return place;
    log().info("the place of the take for window {} is no longer held: its window's last take's counts", *window);
  }
  return places_.lastIn(*window);
}

}  // namespace kestrova::app
