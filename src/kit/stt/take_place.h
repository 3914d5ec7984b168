#pragma once
// Where a take was spoken, followed through its window's own events: the title names the
// place (a browser's or a terminal's tab, an editor's file), and the place follows its
// title through changes that no click or shortcut of the user's in that window came
// before (a clock, a counter, the program's own paste, an editor's modified mark as the
// user types). A title change right after a click or a shortcut there (Ctrl+Tab,
// Ctrl+PageDown, a tab's header) is another place, until the place's title shows again;
// in a window seen changing its title by itself, one that differs from the place's only in
// what the window changed so (TitleDrift: a clock's digits, a counter, a modified mark)
// still names the place, and so does such a title found again after a tab left.
//
// The user is at the place when keys reach the window and it shows the place; the moment
// that becomes so is a return to the place, however it came (the focus came back, or the
// title came back while the focus was there), and the user's keys there are counted from
// it: from the count as the return is read, as the input tap tells a key only after the
// window's events may have told what it did.
//
// The place is what the window showed at the press that began the take, in the server's
// order: a title change the server sent before the press (the user's Ctrl+PageDown right
// before the hotkey) names the place also when its event is read after the press, and a
// change stamped after it is judged as any other. Until every event from before the press
// is read, which place it is is not known. So is it while a click or a shortcut of the
// user's there has not been answered by a title change yet (for a short while): it may have
// switched the tab, with the window's program still to show it.
//
// A plain value: the caller hands it what the window's follower published.
#include <cstdint>
#include <optional>
#include <string>

#include "kit/stt/window_presence.h"

namespace kestrova {

class TakePlace {
 public:
  TakePlace() = default;
  // A take began in the window, which showed `title` (none: the read came late) and was as
  // `presence` tells (none: not followed yet), at a press the server stamped `pressedAt`
  // (none: not known, the place is what was read so far).
  static TakePlace begin(std::optional<std::string> title, const std::optional<WindowPresence>& presence,
                         std::optional<std::uint32_t> pressedAt = std::nullopt);

  // Reads what the window's events told since the last look.
  void follow(const WindowPresence& presence);

  // The title that names the place now; none while no title was known.
  const std::optional<std::string>& title() const { return title_; }
  // Whether the window shows the place now; none when not known (a title read came late,
  // none was known at the take, the events from before the press are not all read, or a
  // click or shortcut there is not answered yet).
  std::optional<bool> shown() const;
  // Keys reach the window and it shows the place.
  bool userThere() const { return here_ && shown() == true; }
  // Every event from before the press is read: the place is settled.
  bool settled() const { return settled_; }
  // Not known only for a short while: the events from before the press are still to be
  // read, or a click or shortcut there is still to be answered by the title (or not).
  bool answerAwaited() const { return !settled_ || moveUnanswered_; }
  // How many times the user came back to the place since the take, and the user's keys in
  // the window as they numbered at the latest return (at the take, before any).
  std::uint64_t returns() const { return returns_; }
  std::uint64_t keysAtReturn() const { return keysAtReturn_; }
  // A key of the user's came there since the latest return.
  bool keyFirst(const WindowPresence& presence) const { return keyFirst(presence.input.keys); }
  bool keyFirst(std::uint64_t keys) const { return keys != keysAtReturn_; }
  // The user dictates in the window again, its keys numbering `keys`: as good as a return,
  // the keys before it pressed to dictate.
  void dictatedHere(std::uint64_t keys) { keysAtReturn_ = keys; }
  // What the user did in the window since the take while it showed the place (or while
  // that was not known), counted as the window's events told; and how many times a click or
  // shortcut there left the place for another (a title change it answered). Keys pressed
  // while another tab showed count for nothing, the shortcut back to the place too.
  const UserInputCount& inputThere() const { return inputThere_; }
  std::uint64_t leftByUser() const { return leftByUser_; }

  bool operator==(const TakePlace&) const = default;

 private:
  void followEvents(const WindowPresence& presence);
  void title(const std::string& title, const TitleChange::Cause& cause, const TitleDrift& drift);
  void mark(bool wasThere, std::uint64_t keys);
  // What the window's events told, whatever is not answered yet: returns count by it.
  std::optional<bool> shownByEvents() const;
  bool there() const { return here_ && shownByEvents() == true; }
  void title(const WindowEvent& event, const TitleDrift& drift);
  void settle(const WindowPresence& presence);
  // Counts the user's input up to `input` as the place's while it was shown (or not known).
  void countInput(const UserInputCount& input);

  std::optional<std::string> title_;
  std::optional<bool> shown_;
  bool titlePending_ = false;
  bool here_ = true;
  std::uint64_t serial_ = 0;
  std::uint64_t returns_ = 0;
  std::uint64_t keysAtReturn_ = 0;
  // The serial of the title change the latest return came with (0: it came otherwise).
  std::uint64_t returnTitleSerial_ = 0;
  std::optional<std::uint32_t> pressedAt_;
  bool settled_ = true;
  bool moveUnanswered_ = false;
  UserInputCount inputThere_;
  UserInputCount counted_;  // the input as counted at the last event or look read
  std::uint64_t leftByUser_ = 0;
};

}  // namespace kestrova
