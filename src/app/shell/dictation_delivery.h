#pragma once
// How a finished dictation reaches the user after the fact: the window it belongs to (the
// source, the window that had the focus when the take began, held by window id), which gets
// the text while it has the focus, and no other window ever. The user's present wins over
// a late text (DeliveryRule::nextStep()): the source is brought back only when the focus
// left it for one of this program's windows or for none; when the user went on to another
// window, or the source is gone, nothing is pasted, the clipboard stays the user's, and the
// text waits with its window (WaitingTexts) until it goes in: once the user is back in its
// window (the focus there, the hotkey up, no menu or other program's keyboard grab open)
// the texts that wait for it go in, in the order spoken, before any newer text for it; a
// small line of the indicator says what waits for which window until it is in. No text
// goes in while the hotkey is down or this program's menu is open. At Quit every text that
// waits is brought to its window in turn (QuitLedger).
//
// This object is the orchestrator: it gathers the facts (where the focus is, what the
// window system reported), asks the rules in the kit (DeliveryRule, WaitingTexts,
// ReturnWatch, LastTextMemory, KnownWindows, QuitLedger) and acts on their answers. Its
// collaborators hold the rest: Paste Previous Dictation with the text it holds
// (PastePrevious), Reprocess Previous Audio with the recordings and the failed takes
// (ReprocessPreviousAudio), the transcript chooser and rewrite review
// (TranscriptPanels), and bringing a window back for its text (WindowActivation).
//
// Main thread only, every member. Nothing here waits on the main thread: a panel, the
// model inventory, the activation of an application and the pause after it all answer
// through completions that run later on the main thread, and every completion handed to
// this object runs exactly once.
//
// The shell owns the one instance; the seams it is given stay with it. Callbacks posted to
// the main thread hold this object weakly and do nothing once it is gone.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/accessibility/running_applications.h"
#include "kit/comparison/transcript_comparison_history.h"
#include "kit/config/configuration.h"
#include "kit/dictation_settings/transcript_processing_result.h"
#include "kit/review/transcript_chooser_panel_model.h"
#include "kit/stt/delivery_rule.h"
#include "kit/stt/dictation_audio_recovery_buffer.h"
#include "kit/stt/failed_takes.h"
#include "kit/stt/known_windows.h"
#include "kit/stt/last_text_memory.h"
#include "kit/stt/press_read.h"
#include "kit/stt/quit_ledger.h"
#include "kit/stt/return_watch.h"
#include "kit/stt/stt_indicating.h"
#include "kit/stt/stt_runtime_controlling.h"
#include "kit/stt/take_place.h"
#include "kit/stt/take_places.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt/transcribing.h"
#include "kit/stt/transcription_failure.h"
#include "kit/stt/transcript_recovery_buffer.h"
#include "kit/stt/typing_pause.h"
#include "kit/stt/waiting_lines.h"
#include "kit/stt/waiting_texts.h"
#include "kit/stt/window_presence.h"
#include "kit/support/clock.h"
#include "kit/support/main_executor.h"
#include "kit/voice_commands/voice_command.h"

namespace kestrova::app {

class PastePrevious;
class ReprocessPreviousAudio;
class TranscriptPanels;
class WindowActivation;

class DictationDelivery : public std::enable_shared_from_this<DictationDelivery> {
 public:
  using Backend = SpeechToTextConfiguration::Backend;
  using InjectStrategy = SpeechToTextConfiguration::InjectStrategy;
  template <class T>
  using Completion = std::function<void(T)>;

  // The status-menu commands whose enabled state follows what is held.
  enum class MenuRow { previousComparison, previousDictation, previousDictationAudio, waitingTexts, failedTakes };

  // How long a notice stays up.
  static constexpr double noticeSeconds = 2.4;
  // Where the user is comes from the window system's events: texts that wait are looked at
  // when the active window changes and when a waiting window's focus changes or it is
  // destroyed, and not otherwise. Only while the user is back in a waiting text's window
  // with the hotkey down or the menu open is it looked at again this often; after a text
  // that was to go in was held back again, not before this pause; at Quit, this often.
  static constexpr std::chrono::milliseconds waitingWatch{150};
  static constexpr std::chrono::milliseconds waitingRetry{1000};
  // A text that waits a moment (the hotkey, the menu, a tab not known yet, a paste of a
  // waiting text that runs) is looked at again this often.
  static constexpr std::chrono::milliseconds activationPoll{50};
  // A press whose window system's events from before it are not all read yet (a loaded
  // machine) waits for them this long, looking this often, before the window in front at
  // the press counts as not known.
  static constexpr std::chrono::milliseconds pressReadWait{1000};
  static constexpr std::chrono::milliseconds pressReadPoll{5};
  // While the user's keys reach a text's window, its text goes in once the user has typed
  // nothing there for this long; waiting longer than typingTold, it is told.
  static constexpr std::chrono::milliseconds typingPause = TypingPause::pause;
  static constexpr std::chrono::milliseconds typingTold = TypingPause::told;

  // Where keys pressed now go, seen from a window's own focus events.
  enum class Keyboard {
    here,         // the focus is on it or inside it, and no other program's grab holds the keyboard
    grabbedAway,  // another program's grab took the keyboard from it (a launcher, a menu, a locker)
    elsewhere,    // the focus is elsewhere
    // The focus is on it, but no event of it has told who holds the keyboard since it became
    // active (it was so as the program started): a launcher or a locker open then would get
    // every key.
    notKnown,
  };
  // The rule of the user's present (DeliveryRule), and its facts.
  using FocusPlace = DeliveryRule::FocusPlace;
  using Situation = DeliveryRule::Situation;
  using Step = DeliveryRule::Step;
  static Step nextStep(const Situation& situation) { return DeliveryRule::nextStep(situation); }
  // Who has the focus now, when it is not a known window: this program, nobody, or another
  // program.
  enum class FocusOwner { own, none, other };
  // The frontmost window: `known` false while the answer after its change is owed (another
  // client holds the X server), never the window before; `window` none when no window is
  // frontmost or it is one of this program's.
  struct Frontmost {
    bool known = true;
    std::optional<WindowID> window;
  };

  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    // Every instant of the holds, the pauses and the engines' time limits.
    std::shared_ptr<Clock> clock;
    std::shared_ptr<RunningApplications> applications;
    // The frontmost window as the window system's events last told it, read at once.
    std::function<Frontmost()> frontmost;
    // Whether those events are read up to a press the server stamped so: the frontmost
    // window is then the one in front at that press (or a newer one). Empty: always.
    std::function<bool(std::uint32_t)> readUpTo;
    // Who has the focus when it is not the take's window; empty: nobody.
    std::function<FocusOwner()> focusOwner;
    // Whether texts are held back (a take records or the hotkey is down); may be empty.
    std::function<bool()> deliveriesHeld;
    // Whether this program's own menu is open; may be empty.
    std::function<bool()> ownMenuOpen;
    // Starts following a window's focus events and destruction (the take's window, as the
    // take begins); may be empty.
    std::function<void(WindowID)> followFocus;
    // A followed window as its own events tell it (where keys go, who holds the keyboard,
    // its title and its changes, the user's keys and clicks there); none when it is not
    // followed (then the active window says where keys go). May be empty.
    std::function<std::optional<WindowPresence>(WindowID)> presence;
    // The user's keys (modifiers alone and the dictation hotkey's own key left out) and
    // clicks so far, wherever they went, as counted off the main thread: read when a text
    // goes in, for a window not followed, so that no key typed anywhere wakes the program.
    // May be empty (nothing then sets two texts apart in such a window).
    std::function<UserInputCount()> userInput;
    // Where the notices go; may be null.
    std::shared_ptr<SttIndicating> indicator;
    // Sets a status-menu command's availability; empty while there is no menu.
    std::function<void(MenuRow, bool)> setMenuAvailable;
    // The panels. Each answers its completion once (none: cancelled or closed).
    std::function<void(TranscriptChooserPanelModel::Request, Completion<std::optional<TranscriptChooserResult>>)>
        presentChooser;
    std::function<void(const std::string& transcript, const TranscriptProcessingConfiguration&,
                       std::vector<TextModelSpec> downloadedModels,
                       Completion<std::optional<TranscriptProcessingReviewOutcome>>)>
        presentReview;
    // The rewrite models the panels offer for a rewrite configuration.
    std::function<void(const TranscriptProcessingConfiguration&, Completion<std::vector<TextModelSpec>>)>
        downloadedTextModels;
    // The coordinator's configuration; none while there is no coordinator.
    std::function<std::optional<Configuration>()> currentConfiguration;
    // Sends a validated configuration to the coordinator as a configuration change.
    std::function<void(const Configuration&)> sendConfiguration;
    // Runs a spoken command; true when it was taken.
    std::function<bool(const VoiceCommand&)> handleVoiceCommand;
    // Starts reading the user's clipboard for the take that begins, off the main thread;
    // may be empty.
    std::function<void()> readClipboardAhead;
    // Inserts text by the insertion's strategy into its target, off the main thread, and
    // answers on the main thread what became of it.
    std::function<void(const std::string&, const TextInsertion&, Completion<InsertionOutcome>)> insertText;
    // What inserting a text by an insertion would meet at once, known before anything is
    // tried (PasteboardInjector::refusedAhead()); none: it may go in. May be empty.
    std::function<std::optional<InsertionOutcome>(const std::string&, const TextInsertion&)> refusedAhead;
    TranscriberFactory transcriberFactory;
    // Whether an engine's model is on disk (for the Hyper Mode engines of a re-transcription).
    std::function<bool(Backend)> isModelDownloaded;
    // The server of a re-transcription's engine behind an endpoint answered (true) or could
    // not be reached; may be empty.
    std::function<void(Backend, bool answered)> endpointAnswered;
    // The turn of a reprocessed recording's text among the takes' texts, taken as the user
    // asks for it (SttRuntimeControlling::deliveryTurn()); none, or empty: it goes in as
    // soon as it is there.
    std::function<std::shared_ptr<DictationTurn>()> deliveryTurn;
  };

  static std::shared_ptr<DictationDelivery> make(Dependencies dependencies);
  DictationDelivery(const DictationDelivery&) = delete;
  DictationDelivery& operator=(const DictationDelivery&) = delete;

  // ---- The source window ----

  // The frontmost window when it is not one of this program (remembered as the last
  // external one), else the last external one.
  std::optional<WindowID> transcriptRecoverySourceWindow();
  // Another program's window became the frontmost one (another window than the last
  // text's: the next text there is no longer set apart from it).
  void noteExternalFrontmost(WindowID window);
  // The window system reported a change of where the user is: the active window changed, or
  // a followed window's focus. Texts that wait are looked at once.
  void whereaboutsChanged();
  // The X server reported the window destroyed: its texts wait for Paste Previous Dictation.
  void windowDestroyed(WindowID window);
  // A press that may start a take: its source is the window in front at the press (not once
  // the start delay is over: the user may have closed the window by then, and another
  // client may have its id). `serverTime`: the server's stamp on the press, at which the
  // window in front, and the take's place in it, are what the window system showed (none:
  // as read so far). Until its events are read up to the press, the source is owed: asked
  // for meanwhile, it is answered once known.
  void dictationPressed(std::optional<std::uint32_t> serverTime = std::nullopt);
  // A recording started: the user's clipboard is read while the user speaks. A start whose
  // press was not told (dictationPressed) takes the window in front now as its source.
  void dictationRecordingStarted();
  // The window that will receive the text of the take being started: its source, else the
  // window in front. The take keeps it and names it in every call below that concerns its
  // text (`sourceWindow`), so that takes that overlap each reach their own window.
  std::optional<WindowID> dictationTargetWindow();
  // That window, and the number of the place in it where the take is spoken, as the press
  // read it (0: none). The take names the number back with its text (`spokenAt` below), so
  // that takes that overlap in one window each go in against their own place (tab A, then
  // tab B), and lets it go when it ends (takeEnded).
  struct PressTarget {
    std::optional<WindowID> window;
    TakePlaces::Id place = 0;
  };
  PressTarget dictationTarget();
  // The same, answered once the press's source is known (at once, unless it is owed).
  void dictationTarget(Completion<PressTarget> answer);
  // The take whose place is `place` ended, however it ended: its place is forgotten.
  void takeEnded(TakePlaces::Id place);
  // How many takes' places are held now.
  std::size_t placesHeld() const { return places_.size(); }
  // Follows the rule of the user's present for a text about to go into `window`: waits
  // while the hotkey is down or the menu is open, brings the window back where the rule
  // allows, and answers the insertion target: reachable when the text is to go in now (the
  // window has the focus, or none was known), unreachable when it waits. `requested`: the
  // user asked for it now. `spokenAt`: the place of the take the text is of (0: the
  // window's last take's).
  void prepareInsertion(std::optional<WindowID> window, bool requested, Completion<InsertionTarget> done,
                        TakePlaces::Id spokenAt = 0);
  // Brings the window to the front unless it is already active, then pauses. Answers
  // whether it can take the text now: true when there was no window to bring; false when
  // it is gone or the window manager did not bring it forward in time. `requested`: the
  // user asked for this text (Paste Previous Dictation, Quit): a window on another desktop
  // is brought back with its desktop.
  void reactivate(std::optional<WindowID> window, Completion<bool> done, bool requested = false);
  // The insertion target of a window: its WM_CLASS, and whether it can take input.
  InsertionTarget insertionTarget(std::optional<WindowID> window, bool reachable);
  // Where the focus is now, seen from `window` (none: the take knew no window), and whether
  // the window shows `place` (none: any place will do).
  FocusPlace focusPlace(std::optional<WindowID> window, const std::optional<TakePlace>& place = std::nullopt);

  // ---- Delivery ----

  // The user's choice among diverging transcripts of one take (of `sourceWindow`, else the
  // take's source); none when there was nothing to choose, a chooser is already open, or
  // the user cancelled.
  void chooseTranscript(const std::vector<TranscriptGroup>& groups, const std::vector<Backend>& missing,
                        const SpeechToTextConfiguration& configuration, std::optional<WindowID> sourceWindow,
                        Completion<std::optional<TranscriptSelectionOutcome>> completion);
  // The rewrite review of a transcript; none when one is open already or it was
  // declined (then `restoreWindow`, else the take's source, is brought back).
  void reviewTranscriptProcessing(const std::string& transcript, const TranscriptProcessingConfiguration& rewrite,
                                  std::optional<WindowID> restoreWindow,
                                  Completion<std::optional<TranscriptProcessingReviewOutcome>> completion);
  // Holds `text` for pasting again and answers the window that should receive it:
  // `sourceWindow`, else the take's source, which is then used up, else the window in front.
  std::optional<WindowID> recordTranscriptInsertAttempt(const std::string& text,
                                                     const SpeechToTextConfiguration& configuration,
                                                     std::optional<WindowID> sourceWindow);
  // The live road's insert attempt for the take of `sourceWindow`: holds the text, then
  // brings its window forward; `done` runs with the target once it is in front, or marked
  // unreachable when it is gone or could not be brought there (logged).
  // The text goes in only where the window shows the place of `spokenAt` (0: the window's
  // last take's), which the answer names again.
  void transcriptInsertAttempt(const std::string& text, const SpeechToTextConfiguration& configuration,
                               std::optional<WindowID> sourceWindow, Completion<InsertionTarget> done,
                               TakePlaces::Id spokenAt = 0);
  // The same step looked at again after a short pause, after `step`.
  void stepAgainSoon(std::optional<WindowID> window, bool requested, std::optional<std::uint64_t> waitingId, Step step,
                     Completion<InsertionTarget> done, TakePlaces::Id spokenAt);
  // The live road's record of a delivered take, kept with the held text.
  void attachDelivery(const TranscriptDelivery& delivery);
  // The insertion of a text handed on by transcriptInsertAttempt() ended otherwise than
  // waiting (textWaiting() settles that one): it is no longer on its way, and Paste Previous
  // Dictation may paste it again.
  void textSettled();
  // A take's text for `window` was not pasted, because the user works elsewhere (or its
  // window is gone): it waits, after every text that waited before it, until it goes in
  // (the user back in its window, Paste Previous Dictation, Quit); the notice names its
  // window, and what a bound of the waiting texts dropped. `pastedAgain`: the held text
  // pasted again, which does not wait a second time. `spokenAt`: where its take was spoken
  // (0: the window's last take's place), which it waits for.
  void textWaiting(const std::string& text, std::optional<WindowID> window, bool pastedAgain = false,
                   TakePlaces::Id spokenAt = 0);
  // The user drops the texts that wait for one window (none: the texts whose take knew no
  // window), as dropWaitingTexts() drops them all. A text whose paste runs right now is on
  // its way and stays. The indicator's line and the menu follow, a notice says what went,
  // and the log says how many, never the words. Answers how many went.
  std::size_t dropWaitingTexts(std::optional<WindowID> window);
  // Delivers a text produced after the fact: a spoken command runs; else the rewrite
  // review (when enabled), the hold, the source brought forward and the insertion.
  // Answers false only when the insertion failed.
  void insertDictationText(const std::string& text, const SpeechToTextConfiguration& configuration,
                           std::optional<WindowID> sourceWindow, Completion<bool> completion);

  // Take `take` (the number its recording came with; 0: none) of window `sourceWindow`
  // ended without text because its transcription failed: a notice naming the take's window
  // and the reason and, when a retry could help, whether "Reprocess Previous Audio" can
  // retry it (its recording is held; the command then takes it before any newer one) or
  // why not. Told whatever take the indicator shows.
  void transcriptionFailed(const TranscriptionFailure& failure, std::uint64_t take = 0,
                           std::optional<WindowID> sourceWindow = std::nullopt);
  // A take's transcription ran out of time and the take ended with the words decoded by
  // then (`kept`, as its engine gave them): a notice naming the take's window, that it was
  // cut short, why, and whether "Reprocess Previous Audio" can retry it; a retry puts in
  // only the words after those.
  void transcriptionCutShort(const std::string& reason, std::uint64_t take = 0,
                             std::optional<WindowID> sourceWindow = std::nullopt, const std::string& kept = {});

  // ---- Recovery ----

  // A take's recording, held while its transcription runs and then for its configured
  // window from the moment that ended; the recording of a take whose transcription failed
  // stays held beside newer ones until a retry puts its text in or its window ends.
  // `take` names the take. `sourceWindow` is the take's window, where its reprocessed text
  // goes (none: the take's source, else the window in front). A recording longer than the
  // hold (5 minutes) is not held, and what is told of that take says so.
  void recordRecoverableDictationAudio(const CapturedAudio& audio, const SpeechToTextConfiguration& configuration,
                                       std::uint64_t take = 0, std::optional<WindowID> sourceWindow = std::nullopt);
  // Its transcription ended; `failed`: without text, and a retry could help.
  void dictationTranscriptionEnded(std::uint64_t take = 0, bool failed = false);
  // The newest recording is not needed (its text ran as a command); failed takes' stay.
  void clearRecoverableDictationAudio();
  // The status-menu commands "Paste Previous Dictation" and "Reprocess Previous Audio".
  // Reprocess takes the recording of the oldest told failed take that is still held; when
  // failed takes are told and none of theirs is held, it says why and sends nothing. With
  // none told it takes the newest recording, unless its text waits. It is transcribed and
  // its text goes in in its turn among the takes (Dependencies::deliveryTurn), into that
  // take's window; of a take cut short only the words after those already in.
  void pastePreviousDictation();
  // What a text meets at once in its window may have changed (an application was found to
  // paste a clipboard of its own): the Paste Previous Dictation row follows.
  void insertionRefusalsChanged();
  void reprocessPreviousDictationAudio();
  // The status-menu commands "Drop Waiting Texts" (every text that waits and is not going
  // in now is dropped: it never goes in, and Paste Previous Dictation no longer has it) and
  // "Dismiss Failed Takes" (no failed take is told any more, and Reprocess Previous Audio
  // no longer takes their recordings first).
  void dropWaitingTexts();
  void dismissFailedTakes();

  // ---- Comparison ----

  // Shows the chooser for a comparison and answers the chosen text with its rewrite
  // settings (stored as the settings in force); none when cancelled or one is open.
  void presentTranscriptComparison(const TranscriptComparisonSnapshot& snapshot,
                                   Completion<std::optional<TranscriptSelectionOutcome>> completion);
  // The status-menu command "Review Previous Transcript Choices…".
  void reviewPreviousTranscriptComparison();
  // Makes a rewrite configuration edited in a panel the one in force, unless it already is.
  void persistTranscriptProcessingConfiguration(const TranscriptProcessingConfiguration& rewrite);

  // ---- Spacing ----

  // What any window shows after the program's last text there is not known (as after a
  // key or click of the user's there): the next text goes in as spoken.
  void lastTextUnknown();

  // ---- Quit ----

  // Quit waits: from now on every text is asked for (its window brought back from wherever
  // the user is, another desktop too), and the texts that wait go in, each in turn, oldest
  // first. A text whose window is closed or did not come back is passed over: the others
  // go on, and it waits for the user (back in its window, or Paste Previous Dictation).
  // The takes that failed and are held for Reprocess Previous Audio, and those that fail
  // from now on, are owed too, until a retry puts their text in; their recordings are held
  // while Quit waits.
  void deliverWaitingForQuit();
  // Quit ends at once (a second Quit, a signal): nothing more goes in, and what waits is
  // dropped (the shell has told it).
  void endDeliveries();
  // What Quit still waits for here.
  using QuitOwed = QuitLedger::Owed;
  QuitOwed quitOwed() const;
  // The texts that wait, as Quit tells them: "2 waiting texts for “notes.txt”"; empty when
  // none wait. `passedOver`: all of them (none), only those that go in in turn (false), or
  // only those Quit passed over (true).
  std::string describeWaiting(std::optional<bool> passedOver = std::nullopt) const;
  // The texts Quit passed over, each with why: "1 waiting text for “TAB-A” (its window shows
  // another tab)"; empty when none.
  std::string describePassedOver() const;
  // The failed takes Quit waits for: "1 failed take for “notes.txt”"; empty when none. A
  // failed take that a retry runs for is that retry ("the reprocessed take"), not told here.
  std::string describeFailedTakes() const;

  // Termination: cancels the expiry timers and a running re-transcription, empties both
  // holds; the log says how many waiting texts are dropped, never their words.
  void shutdown();

  // A window as the user knows it: its title (its first 40 characters), else its
  // application; remembered, so that a window closed since is still named.
  std::optional<std::string> windowName(std::optional<WindowID> window);

  // ---- State, for the shell and tests ----
  std::optional<WindowID> currentDictationSourceWindow() const { return currentSource_; }
  std::optional<WindowID> lastExternalFrontmostWindow() const { return lastExternalFrontmostWindow_; }
  bool transcriptChooserActive() const;
  bool transcriptProcessingReviewActive() const;
  bool reprocessing() const;
  TranscriptRecoveryBuffer& transcriptRecovery();
  const WaitingTexts& waitingTexts() const { return waiting_; }
  // The takes whose failure is told until the user acts on it.
  const FailedTakes& failedTakes() const;
  DictationAudioRecoveryBuffer& audioRecovery();
  const TranscriptComparisonHistory& transcriptComparisonHistory() const;

 private:
  explicit DictationDelivery(Dependencies dependencies);
  // Makes the collaborators, which hold this object weakly.
  void makeCollaborators();
  // The window in front now, watched from now on; the last external one when unknown.
  std::optional<WindowID> chooseSource();
  // The press numbered `press` reads its source and place, once the window system's events
  // are read up to its stamp or its wait is over (PressRead).
  void readPress(std::uint64_t press, std::optional<std::uint32_t> serverTime);
  // The place in the press's source (0: none), numbered.
  TakePlaces::Id readPlace(std::optional<std::uint32_t> serverTime);
  Frontmost frontmost() const;
  std::optional<WindowID> resolveSource(std::optional<WindowID> explicit_);
  void notice(const std::string& text);
  void setMenu(MenuRow row, bool available);

  // Puts waiting text `id` in: its window is brought back when `requested` (Paste Previous
  // Dictation, Quit), else it goes in only where the focus is on it. In: it waits no more
  // and is held for its recovery window from now; held back again: it keeps its place.
  // `done` answers whether it went in.
  void insertWaiting(std::uint64_t id, bool requested, Completion<bool> done);
  // Every text that waits for `window` goes in, oldest first, before a newer text for it;
  // `done` answers false when one of them was held back (the newer one then waits too).
  void insertWaitingBefore(WindowID window, Completion<bool> done);
  // Right before a waiting text goes in by itself: its window still shows its place, and
  // the user has pressed no key there since the return to it.
  bool stillWhereSpoken(const WaitingTexts::Text& text);
  // The window as its follower published it; none when it is not followed.
  std::optional<WindowPresence> presenceOf(std::optional<WindowID> window) const;
  // The place of take `spokenAt` (0, or a place no longer held: the last take's in `window`),
  // followed up to now; none when not known.
  std::optional<TakePlace> takePlace(std::optional<WindowID> window, TakePlaces::Id spokenAt);
  // Waiting text `id` as it is now, its place followed up to now.
  std::optional<WaitingTexts::Text> waitingText(std::uint64_t id);
  // The user's input in the window so far; none when not followed.
  std::optional<UserInputCount> inputOf(std::optional<WindowID> window) const;
  // A paste of a waiting text ended: a press of Paste Previous Dictation that came
  // meanwhile runs now.
  void afterWaitingPaste();
  // One look at where the user is, while texts wait; a next look is scheduled only where a
  // window event would not come (Quit, the hotkey or menu held, a retry's pause).
  void watchWaiting();
  // Quit's turn: the next text goes in, its window brought back, or is passed over.
  void quitTurn();
  void lookAgainAfter(std::chrono::milliseconds delay);
  // Where keys go now for `window`: its own focus events, else the active window.
  Keyboard keyboardOf(WindowID window);
  // The indicator's line and the menu, after the waiting texts changed.
  void waitingChanged();
  // Tells that a text for `window` waits, and takes that back once none waits for it.
  void noticeWaiting(std::optional<WindowID> window, const std::string& text);
  void withdrawWaitingNotice();
  // Tells and logs what the user dropped.
  std::size_t dropped(const std::vector<WaitingTexts::Text>& texts);
  // Names a window for the lines of what waits (windowName()).
  WaitingLines::NameOf nameOf();
  // One look at the situation; `previous`: the step of the last look, while waiting.
  // `waitingId`: the waiting text it is for, whose place counts (none: the window's last
  // take's place, for a text not asked for).
  // `spokenAt`: the take's place, for a text not waiting (0: the window's last take's).
  void stepTowardInsertion(std::optional<WindowID> window, bool requested, std::optional<std::uint64_t> waitingId,
                           std::optional<Step> previous, Completion<InsertionTarget> done,
                           TakePlaces::Id spokenAt = 0);
  // Brings a panel's window back when it closes, unless the user went on to another window.
  void restoreAfterPanel(std::optional<WindowID> window, Completion<bool> done);
  // Keys reach the window (its own events; one not followed: it is the active window).
  bool inFront(WindowID window) const;
  // The X server said the window is gone since it was chosen (a new window may have its id
  // since).
  bool closed(WindowID window) const;
  // Inserts into the source, or, when the text cannot be placed there, leaves it on the
  // clipboard with a notice; answers false only when neither worked. `again`: the held
  // text pasted again, whose notice never sends the user back to that command.
  // `looksLeft`: how many more times a text held back right before its keystroke is
  // looked at again before it waits.
  void insertInto(std::optional<WindowID> source, const std::string& text, InjectStrategy strategy,
                  Completion<bool> completion, bool again = false, int looksLeft = 3);
  void deliverReviewed(const std::string& text, const SpeechToTextConfiguration& configuration,
                       std::optional<WindowID> sourceWindow, Completion<bool> completion);
  // textWaiting() for a text not handed on by transcriptInsertAttempt() (asked for, or a
  // reprocessed or chosen text): nothing of the live road's is settled by it.
  void keepWaiting(const std::string& text, std::optional<WindowID> window, bool pastedAgain,
                   TakePlaces::Id spokenAt = 0);
  // A text went into `window` (none: where the focus was).
  void wentIn(std::optional<WindowID> window, const std::string& text);
  // The user typed in `window` less than typingPause ago (its keys reach it): a text for it
  // waits. Told once when it waits longer than typingTold.
  bool typingIn(WindowID window);
  // What sets `text`, about to go into the target, apart from the program's own last text
  // in the place its window shows.
  std::string separatorBefore(const InsertionTarget& target, const std::string& text);

  Dependencies deps_;
  std::optional<WindowID> currentSource_;
  // The press owed, read once the window system's events are read up to it; its recording
  // may have started meanwhile, and the take may have asked for its target.
  PressRead press_;
  // No window was in front at the press (an empty desktop, a locked screen without one) and
  // none of this program's: the take is spoken in no window. The numbers of such takes'
  // places, whose texts wait for Paste Previous Dictation, never going in by themselves.
  bool pressNowhere_ = false;
  std::vector<TakePlaces::Id> spokenNowhere_;
  TakePlaces::Id placeNowhere();
  bool spokenNowhere(TakePlaces::Id place) const;
  std::vector<Completion<PressTarget>> targetAsks_;
  std::optional<WindowID> lastExternalFrontmostWindow_;
  // When each text handed on to go in whose insertion has not ended was handed on, oldest
  // first. One whose end is never told (its take let go before its insertion began) counts
  // no longer than a paste can take behind another.
  std::deque<TimePoint> onItsWay_;
  static constexpr std::chrono::seconds onItsWayAtMost{20};
  bool onItsWay();
  // The windows the follower told destroyed, newest last, until one of their ids is chosen
  // again (a new window's).
  std::vector<WindowID> closed_;
  static constexpr std::size_t kClosedKept = 256;
  // Brings a window back, waiting for the window system's events to tell it is in front.
  std::shared_ptr<WindowActivation> activation_;
  // The user's typing in each window, which a text for it waits to pause.
  TypingPause typing_;
  // The texts that have not gone in, each with its window.
  WaitingTexts waiting_;
  // The user's returns to the windows texts wait for.
  ReturnWatch returns_;
  // The last text the program put in each place, while the user did nothing there since.
  LastTextMemory lastText_;
  // The windows as the user knows them.
  KnownWindows known_;
  // Where each take on its way was spoken.
  TakePlaces places_;
  // The last notice that a text waits, and its window: stale once no text waits there.
  std::optional<std::pair<std::optional<WindowID>, std::string>> waitingNotice_;
  // What Quit waits for.
  QuitLedger quit_;
  // The text Quit's turn handed on that its last look held back (its window showed another
  // tab right before the keys, or which one was not known yet): it waits its short while and
  // is Quit's turn again, which passes it over only for what it finds then (0: none).
  std::uint64_t quitHeldAtLastLook_ = 0;
  // A look at where the user is is scheduled.
  bool watching_ = false;
  // Termination: waits end, and nothing more goes in.
  bool ended_ = false;
  std::shared_ptr<TranscriptPanels> panels_;
  std::shared_ptr<PastePrevious> pastePrevious_;
  std::shared_ptr<ReprocessPreviousAudio> reprocess_;
};

}  // namespace kestrova::app
