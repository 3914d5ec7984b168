#pragma once
// The texts that wait for their windows (WaitingTexts), and how each goes in: once the user
// is back where it was spoken (WaitingWatch, ReturnWatch), asked for by Paste Previous
// Dictation, before a newer text for its window, or in Quit's turn (QuitLedger). What the
// user is told of them (WaitReason, WaitingLines), the indicator's line of what waits, and
// dropping them.
//
// Main thread only. Timers posted hold this object weakly; every completion handed to it
// runs exactly once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/followed_windows.h"
#include "app/shell/press_reader.h"
#include "app/shell/text_spacing.h"
#include "kit/stt/quit_ledger.h"
#include "kit/stt/return_watch.h"
#include "kit/stt/stt_indicating.h"
#include "kit/stt/take_places.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt/waiting_lines.h"
#include "kit/stt/waiting_texts.h"
#include "kit/support/clock.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

class PastePrevious;

class WaitingInsertion : public std::enable_shared_from_this<WaitingInsertion> {
 public:
  template <class T>
  using Completion = std::function<void(T)>;

  // Where the user is comes from the window system's events: texts that wait are looked at
  // when the active window changes and when a waiting window's focus changes or it is
  // destroyed, and not otherwise. Only while the user is back in a waiting text's window
  // with the hotkey down or the menu open is it looked at again this often; after a text
  // that was to go in was held back again, not before this pause; at Quit, this often.
  static constexpr std::chrono::milliseconds watch{150};
  static constexpr std::chrono::milliseconds retry{1000};
  // A paste of a waiting text that runs is waited for, looking this often.
  static constexpr std::chrono::milliseconds poll{50};

  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<FollowedWindows> windows;
    std::shared_ptr<PressReader> press;
    std::shared_ptr<TextSpacing> spacing;
    std::shared_ptr<PastePrevious> pastePrevious;
    std::shared_ptr<SttIndicating> indicator;
    std::function<void(const std::string&)> notice;
    // Sets whether "Drop Waiting Texts" is offered.
    std::function<void(bool)> setAvailable;
    std::function<bool()> deliveriesHeld;
    std::function<bool()> ownMenuOpen;
    // Follows the rule of the user's present for waiting text `id` about to go into
    // `window` (the delivery's steps), answering its target.
    std::function<void(std::optional<WindowID> window, bool requested, std::uint64_t id, Completion<InsertionTarget>)>
        prepare;
    // Inserts a text, off the main thread, answering on the main thread.
    std::function<void(const std::string&, const TextInsertion&, Completion<InsertionOutcome>)> insertText;
    // Where the user is is looked at again, as after a window event (one paste at a time).
    std::function<void()> lookAround;
  };
  static std::shared_ptr<WaitingInsertion> make(Dependencies dependencies);

  const WaitingTexts& texts() const { return waiting_; }
  // Waiting text `id` as it is now, its place followed up to now.
  std::optional<WaitingTexts::Text> text(std::uint64_t id);
  // Whether a text waits for `window` (none: a take that knew no window).
  bool waitsFor(std::optional<WindowID> window) const;
  QuitLedger& quit() { return quit_; }
  const QuitLedger& quit() const { return quit_; }
  // Quit waits for the texts, and what waits was not dropped at its end.
  bool quitting() const { return quit_.quitting() && !ended_; }

  // A text for `window` that did not go in waits, told (DictationDelivery::textWaiting()).
  // `rest`: the typing of `text` stopped part way as the user went elsewhere; what is left
  // of it waits, told with how much went in.
  void keep(const std::string& text, std::optional<WindowID> window, bool pastedAgain, TakePlaces::Id spokenAt,
            std::optional<TypedRest> rest = std::nullopt);
  // Puts waiting text `id` in: its window is brought back when `requested` (Paste Previous
  // Dictation, Quit), else it goes in only where the focus is on it. In: it waits no more
  // and is held for its recovery window from now; held back again: it keeps its place.
  // `done` answers whether it went in.
  void insert(std::uint64_t id, bool requested, Completion<bool> done);
  // Every text that waits for `window` goes in, oldest first, before a newer text for it;
  // `done` answers false when one of them was held back (the newer one then waits too).
  void insertBefore(WindowID window, Completion<bool> done);
  // Where the user is changed: one look at the texts that wait.
  void whereaboutsChanged();
  // The window was destroyed: its texts wait for Paste Previous Dictation.
  void windowDestroyed(WindowID window);
  // Quit waits for every text from now on.
  void startQuit();
  // One look at the texts that wait after `delay`, unless one is scheduled.
  void lookAgainAfter(std::chrono::milliseconds delay);
  // The user drops the texts that wait for one window, or all; answers how many went.
  std::size_t dropFor(std::optional<WindowID> window) { return dropped(waiting_.dropFor(window)); }
  void dropAll();
  // Nothing more goes in: what waits is forgotten.
  void end();

 private:
  explicit WaitingInsertion(Dependencies dependencies) : deps_(std::move(dependencies)) {}
  // Right before a waiting text goes in by itself: its window still shows its place, and
  // the user has pressed no key there since the return to it.
  bool stillWhereSpoken(const WaitingTexts::Text& text);
  // One look at where the user is, while texts wait; a next look is scheduled only where a
  // window event would not come (Quit, the hotkey or menu held, a retry's pause).
  void watchWaiting();
  // Quit's turn: the next text goes in, its window brought back, or is passed over.
  void quitTurn();
  // The indicator's line and the menu, after the waiting texts changed.
  void changed();
  // Tells that a text for `window` waits, and takes that back once none waits for it.
  void noticeWaiting(std::optional<WindowID> window, const std::string& text);
  void withdrawWaitingNotice();
  // Tells and logs what the user dropped.
  std::size_t dropped(const std::vector<WaitingTexts::Text>& texts);
  // Names a window for the lines of what waits.
  WaitingLines::NameOf nameOf();
  void notice(const std::string& text) {
    if (deps_.notice) deps_.notice(text);
  }

  Dependencies deps_;
  // The texts that have not gone in, each with its window.
  WaitingTexts waiting_;
  // The user's returns to the windows texts wait for.
  ReturnWatch returns_;
  // What Quit waits for.
  QuitLedger quit_;
  // The last notice that a text waits, and its window: stale once no text waits there.
  std::optional<std::pair<std::optional<WindowID>, std::string>> waitingNotice_;
  // The text Quit's turn handed on that its last look held back (its window showed another
  // tab right before the keys, or which one was not known yet): it waits its short while and
  // is Quit's turn again, which passes it over only for what it finds then (0: none).
  std::uint64_t quitHeldAtLastLook_ = 0;
  // A look at where the user is is scheduled.
  bool watching_ = false;
  bool ended_ = false;
};

}  // namespace kestrova::app
