#pragma once
// "Paste Previous Dictation" of the delivery of dictated text, with the text it holds: the
// last text tried, held for its take's configured window (a text that waited, from the
// moment it went in, unless a text spoken after it is still held: RecoveryHolds). With
// texts waiting it pastes the oldest into its window, brought back, and the next press the
// next one, also one pressed before the first is in; with none it pastes the held text
// again where it was spoken.
//
// Main thread only. Callbacks hold this object weakly.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/expiry_timer.h"
#include "kit/accessibility/running_applications.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/recovery_holds.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt/transcript_recovery_buffer.h"
#include "kit/stt/waiting_texts.h"
#include "kit/support/clock.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

class PastePrevious : public std::enable_shared_from_this<PastePrevious> {
 public:
  using InjectStrategy = SpeechToTextConfiguration::InjectStrategy;
  template <class T>
  using Completion = std::function<void(T)>;

  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    std::shared_ptr<Clock> clock;
    std::function<void(const std::string&)> notice;
    // Whether "Paste Previous Dictation" is offered.
    std::function<void(bool)> setAvailable;
    // What the row says beside its name: why the held text was refused where it was spoken
    // (refusalNote()); empty: nothing. May be empty.
    std::function<void(const std::string&)> setNote;
    // The texts that wait.
    std::function<const WaitingTexts&()> waiting;
    // Puts waiting text `id` in, its window brought back (asked for).
    std::function<void(std::uint64_t id)> insertWaiting;
    // Puts the held text in again into `source`, brought back; answers whether it went in.
    std::function<void(std::optional<WindowID> source, const std::string& text, InjectStrategy strategy,
                       Completion<bool> done)>
        insertAgain;
    // What putting the held text in again into `source` would meet at once, known ahead
    // (its window's application gets its texts typed, and this one cannot be; its Ctrl+V
    // did not paste): then a press puts it into the window the user is in, when that is
    // another one that can take it, and otherwise says why at once. None, or empty: it may
    // go in.
    std::function<std::optional<InsertionOutcome>(std::optional<WindowID> source, const std::string& text,
                                                  InjectStrategy strategy)>
        refusedAhead;
    // The window the user is in now (the keys go there); none when not known or none. May
    // be empty.
    std::function<std::optional<WindowID>()> whereTheUserIs;
    // Whether the text tried last is still on its way in (its take's insertion has not
    // ended: it waits behind an earlier paste, or its window is brought back); empty: never.
    std::function<bool()> onItsWay;
  };

  static std::shared_ptr<PastePrevious> make(Dependencies dependencies);

  // A take's text from `source` is tried now: it is the one held, for its window.
  void attempted(const std::string& text, std::optional<WindowID> source,
                 const SpeechToTextConfiguration& configuration);
  // The text tried last did not go in and waits as text `id`; `dropped`: texts the bound of
  // the waiting texts, or the user, let go.
  void waits(std::uint64_t id);
  // Dropped, it is gone from every way back: when it is the one held, the last text that
  // went in is held again (while its own hold lasts), else none.
  void dropped(std::uint64_t id);
  // Waiting text `text` went in (or failed, which is told): held from now on, unless a text
  // spoken after it is held.
  void waitingWentIn(const WaitingTexts::Text& text);
  // The live road's record of a delivered take, kept with the held text.
  void attach(const TranscriptDelivery& delivery);
  // Whether the menu row is offered, after the held text or the waiting texts changed, or
  // what the held text would meet in its window.
  void refreshMenu();

  // "Paste Previous Dictation". The held text still on its way in is not pasted again: it
  // goes in by itself where it was spoken, or waits, and is then had.
  void paste();
  // A paste of a waiting text ended: a press that came meanwhile runs now.
  void afterWaitingPaste();

  // Quit ended at once: no waiting text is held any more.
  void forgetWaiting() { holds_.clear(); }
  // Termination: the hold and its expiry end.
  void shutdown();

  TranscriptRecoveryBuffer& held() { return recovery_; }
  double recoveryWindow() const { return holds_.recoveryWindow(); }
  InjectStrategy strategy() const { return holds_.strategy(); }

 private:
  explicit PastePrevious(Dependencies dependencies) : deps_(std::move(dependencies)) {}
  void hold(const std::string& text, std::optional<WindowID> source, double recoveryWindow, InjectStrategy strategy,
            TimePoint now);
  // The menu row and the expiry follow the held text.
  void heldChanged(TimePoint now);
  // What putting the held text in again meets at once; none: it may go in.
  std::optional<InsertionOutcome> refused(const TranscriptRecoveryBuffer::Entry& entry) const;
  void expire();

  Dependencies deps_;
  TranscriptRecoveryBuffer recovery_;
  ExpiryTimer expiry_;
  RecoveryHolds holds_;
  // Presses that came while a waiting text went in.
  int queued_ = 0;
  // The held text waits, as waiting text `heldWaits_`; none: it went in (or is tried now).
  std::optional<std::uint64_t> heldWaits_;
  // The last text held that went in, for when the ones after it are dropped.
  std::optional<TranscriptRecoveryBuffer::Entry> lastIn_;
};

}  // namespace kestrova::app
