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
// This object is the orchestrator: it asks the rules in the kit (InsertionStep,
// DeliveryRule) with the facts the window system's events told (FollowedWindows) and
// carries out their answers. Its collaborators hold the rest: reading a press for the
// take's window and place (PressReader), the texts that wait and how each goes in
// (WaitingInsertion), what sets a text apart from the one before it (TextSpacing), Paste
// Previous Dictation with the text it holds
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
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/followed_windows.h"
#include "app/shell/paste_previous.h"
#include "app/shell/press_reader.h"
#include "app/shell/reprocess_previous_audio.h"
#include "app/shell/text_spacing.h"
#include "app/shell/transcript_panels.h"
#include "app/shell/waiting_insertion.h"
#include "app/shell/window_activation.h"
#include "kit/accessibility/running_applications.h"
#include "kit/comparison/transcript_comparison_history.h"
#include "kit/config/configuration.h"
#include "kit/dictation_settings/transcript_processing_result.h"
#include "kit/review/transcript_chooser_panel_model.h"
#include "kit/stt/delivery_rule.h"
#include "kit/stt/dictation_audio_recovery_buffer.h"
#include "kit/stt/failed_takes.h"
#include "kit/stt/quit_ledger.h"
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
  static constexpr std::chrono::milliseconds waitingWatch = WaitingInsertion::watch;
  static constexpr std::chrono::milliseconds waitingRetry = WaitingInsertion::retry;
  // A text that waits a moment (the hotkey, the menu, a tab not known yet, a paste of a
  // waiting text that runs) is looked at again this often.
  static constexpr std::chrono::milliseconds activationPoll{50};
  // A press whose window system's events from before it are not all read yet (a loaded
  // machine) waits for them this long, looking this often, before the window in front at
  // the press counts as not known.
  static constexpr std::chrono::milliseconds pressReadWait = PressReader::wait;
  static constexpr std::chrono::milliseconds pressReadPoll = PressReader::poll;
  // While the user's keys reach a text's window, its text goes in once the user has typed
  // nothing there for this long; waiting longer than typingTold, it is told.
  static constexpr std::chrono::milliseconds typingPause = TypingPause::pause;
  static constexpr std::chrono::milliseconds typingTold = TypingPause::told;

  // The rule of the user's present (DeliveryRule), and its facts.
  using FocusPlace = DeliveryRule::FocusPlace;
  using Situation = DeliveryRule::Situation;
  using Step = DeliveryRule::Step;
  static Step nextStep(const Situation& situation) { return DeliveryRule::nextStep(situation); }
  // Who has the focus now, when it is not a known window; the frontmost window.
  using FocusOwner = FollowedWindows::FocusOwner;
  using Frontmost = FollowedWindows::Frontmost;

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
    // What the Paste Previous Dictation row says beside its name (PastePrevious::setNote).
    std::function<void(const std::string&)> setPastePreviousNote;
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
    // The takes the dictation has not delivered yet (SttRuntimeControlling::takesInFlight()):
    // while the last take's text is not in, Reprocess Previous Audio does not send its
    // recording again. May be empty.
    std::function<TakesInFlight()> takesInFlight;
  };

  static std::shared_ptr<DictationDelivery> make(Dependencies dependencies);
  DictationDelivery(const DictationDelivery&) = delete;
  DictationDelivery& operator=(const DictationDelivery&) = delete;

  // ---- The source window ----

  // The frontmost window when it is not one of this program (remembered as the last
  // external one), else the last external one.
  std::optional<WindowID> transcriptRecoverySourceWindow() { return press_->recoverySource(); }
  // Another program's window became the frontmost one: the last external one from now on.
  // Leaving a window and coming back keeps its last text: only the user's key or click
  // there forgets it.
  void noteExternalFrontmost(WindowID window) { press_->externalFrontmost(window); }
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
  void dictationPressed(std::optional<std::uint32_t> serverTime = std::nullopt) { press_->pressed(serverTime); }
  // A recording started: the user's clipboard is read while the user speaks. A start whose
  // press was not told (dictationPressed) takes the window in front now as its source.
  void dictationRecordingStarted();
  // The window that will receive the text of the take being started: its source, else the
  // window in front. The take keeps it and names it in every call below that concerns its
  // text (`sourceWindow`), so that takes that overlap each reach their own window.
  std::optional<WindowID> dictationTargetWindow() { return press_->source(std::nullopt); }
  // That window, and the number of the place in it where the take is spoken, as the press
  // read it (0: none). The take names the number back with its text (`spokenAt` below), so
  // that takes that overlap in one window each go in against their own place (tab A, then
  // tab B), and lets it go when it ends (takeEnded).
  using PressTarget = PressReader::Target;
  PressTarget dictationTarget() { return press_->target(); }
  // The same, answered once the press's source is known (at once, unless it is owed).
  void dictationTarget(Completion<PressTarget> answer) { press_->target(std::move(answer)); }
  // The take whose place is `place` ended, however it ended: its place is forgotten.
  void takeEnded(TakePlaces::Id place) { press_->ended(place); }
  // How many takes' places are held now.
  std::size_t placesHeld() const { return press_->placesHeld(); }
  // Follows the rule of the user's present for a text about to go into `window`: waits
  // while the hotkey is down or the menu is open, brings the window back where the rule
  // allows, and answers the insertion target: reachable when the text is to go in now (the
  // window has the focus, or none was known), unreachable when it waits. `requested`: the
  // user asked for it now. `spokenAt`: the place of the take the text is of (0: the
  // window's last take's).
  void prepareInsertion(std::optional<WindowID> window, bool requested, Completion<InsertionTarget> done,
                        TakePlaces::Id spokenAt = 0) {
    stepTowardInsertion(window, requested, std::nullopt, std::nullopt, std::move(done), spokenAt);
  }
  // Brings the window to the front unless it is already active, then pauses. Answers
  // whether it can take the text now: true when there was no window to bring; false when
  // it is gone or the window manager did not bring it forward in time. `requested`: the
  // user asked for this text (Paste Previous Dictation, Quit): a window on another desktop
  // is brought back with its desktop.
  void reactivate(std::optional<WindowID> window, Completion<bool> done, bool requested = false) {
    activation_->bringBack(window, requested, std::move(done));
  }
  // The insertion target of a window: its WM_CLASS, and whether it can take input.
  InsertionTarget insertionTarget(std::optional<WindowID> window, bool reachable);
  // Where the focus is now, seen from `window` (none: the take knew no window), and whether
  // the window shows `place` (none: any place will do).
  FocusPlace focusPlace(std::optional<WindowID> window, const std::optional<TakePlace>& place = std::nullopt) {
    return windows_->focusPlace(window, place);
  }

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
  void attachDelivery(const TranscriptDelivery& delivery) { pastePrevious_->attach(delivery); }
  // The insertion of a text handed on by transcriptInsertAttempt() ended otherwise than
  // waiting (textWaiting() settles that one): it is no longer on its way, and Paste Previous
  // Dictation may paste it again. Refused before any key of it went out (`typedNothing`),
  // its place in `window` (spoken at `spokenAt`) ends with the text before it again.
  void textSettled(std::optional<WindowID> window = {}, TakePlaces::Id spokenAt = 0, bool typedNothing = false);
  // A take's text for `window` was not pasted, because the user works elsewhere (or its
  // window is gone): it waits, after every text that waited before it, until it goes in
  // (the user back in its window, Paste Previous Dictation, Quit); the notice names its
  // window, and what a bound of the waiting texts dropped. `pastedAgain`: the held text
  // pasted again, which does not wait a second time. `spokenAt`: where its take was spoken
  // (0: the window's last take's place), which it waits for. `rest`: the typing of the text
  // stopped part way as the user went elsewhere, and what is left of it waits, to go on from
  // there with nothing set before it.
  void textWaiting(const std::string& text, std::optional<WindowID> window, bool pastedAgain = false,
                   TakePlaces::Id spokenAt = 0, std::optional<TypedRest> rest = std::nullopt);
  // The user drops the texts that wait for one window (none: the texts whose take knew no
  // window), as dropWaitingTexts() drops them all. A text whose paste runs right now is on
  // its way and stays. The indicator's line and the menu follow, a notice says what went,
  // and the log says how many, never the words. Answers how many went.
  std::size_t dropWaitingTexts(std::optional<WindowID> window) { return waiting_->dropFor(window); }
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
                             std::optional<WindowID> sourceWindow = std::nullopt, const std::string& kept = {}) {
    reprocess_->cutShort(reason, take, windowName(sourceWindow), kept);
  }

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
  void dictationTranscriptionEnded(std::uint64_t take = 0, bool failed = false) {
    reprocess_->transcriptionEnded(take, failed);
  }
  // The newest recording is not needed (its text ran as a command); failed takes' stay.
  void clearRecoverableDictationAudio() { reprocess_->clearNewest(); }
  // The status-menu commands "Paste Previous Dictation" and "Reprocess Previous Audio".
  // Reprocess takes the recording of the oldest told failed take that is still held; when
  // failed takes are told and none of theirs is held, it says why and sends nothing. With
  // none told it takes the newest recording once the last take's text is in (not while
  // that take is transcribed, its text on its way in or waiting: it says why and sends
  // nothing). It is transcribed and its text goes in in its turn among the takes
  // (Dependencies::deliveryTurn), into that take's window; of a take cut short only the
  // words after those already in.
  void pastePreviousDictation() { pastePrevious_->paste(); }
  // What a text meets at once in its window may have changed (an application was found to
  // paste a clipboard of its own): the Paste Previous Dictation row follows.
  void insertionRefusalsChanged() { pastePrevious_->refreshMenu(); }
  void reprocessPreviousDictationAudio() { reprocess_->reprocess(); }
  // The status-menu commands "Drop Waiting Texts" (every text that waits and is not going
  // in now is dropped: it never goes in, and Paste Previous Dictation no longer has it) and
  // "Dismiss Failed Takes" (no failed take is told any more, and Reprocess Previous Audio
  // no longer takes their recordings first).
  void dropWaitingTexts() { waiting_->dropAll(); }
  void dismissFailedTakes() { reprocess_->dismiss(); }

  // ---- Comparison ----

  // Shows the chooser for a comparison and answers the chosen text with its rewrite
  // settings (stored as the settings in force); none when cancelled or one is open.
  void presentTranscriptComparison(const TranscriptComparisonSnapshot& snapshot,
                                   Completion<std::optional<TranscriptSelectionOutcome>> completion) {
    panels_->presentTranscriptComparison(snapshot, std::move(completion));
  }
  // The status-menu command "Review Previous Transcript Choices…".
  void reviewPreviousTranscriptComparison() { panels_->reviewPreviousTranscriptComparison(); }
  // Makes a rewrite configuration edited in a panel the one in force, unless it already is.
  void persistTranscriptProcessingConfiguration(const TranscriptProcessingConfiguration& rewrite) {
    panels_->persistTranscriptProcessingConfiguration(rewrite);
  }

  // ---- Spacing ----

  // What any window shows after the program's last text there is not known (as after a
  // key or click of the user's there): the next text goes in as spoken.
  void lastTextUnknown() { spacing_->unknown(); }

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
  std::string describeFailedTakes() const {
    return waiting_->quit().describeFailedTakes(reprocess_->failedTakes(), reprocess_->retried());
  }

  // Termination: cancels the expiry timers and a running re-transcription, empties both
  // holds; the log says how many waiting texts are dropped, never their words.
  void shutdown();

  // A window as the user knows it: its title (its first 40 characters), else its
  // application; remembered, so that a window closed since is still named.
  std::optional<std::string> windowName(std::optional<WindowID> window) { return windows_->name(window); }

  // ---- State, for the shell and tests ----
  std::optional<WindowID> currentDictationSourceWindow() const { return press_->current(); }
  std::optional<WindowID> lastExternalFrontmostWindow() const { return press_->lastExternal(); }
  bool transcriptChooserActive() const { return panels_->chooserActive(); }
  bool transcriptProcessingReviewActive() const { return panels_->reviewActive(); }
  bool reprocessing() const { return reprocess_->reprocessing(); }
  TranscriptRecoveryBuffer& transcriptRecovery() { return pastePrevious_->held(); }
  const WaitingTexts& waitingTexts() const { return waiting_->texts(); }
  // The takes whose failure is told until the user acts on it.
  const FailedTakes& failedTakes() const { return reprocess_->failedTakes(); }
  DictationAudioRecoveryBuffer& audioRecovery() { return reprocess_->audioRecovery(); }
  const TranscriptComparisonHistory& transcriptComparisonHistory() const { return panels_->history(); }

 private:
  explicit DictationDelivery(Dependencies dependencies);
  // Makes the collaborators, which hold this object weakly.
  void makeCollaborators();
  void notice(const std::string& text);
  void setMenu(MenuRow row, bool available);

  // One look at the situation; `previous`: the step of the last look, while waiting.
  // `waitingId`: the waiting text it is for, whose place counts (none: the window's last
  // take's place, for a text not asked for).
  // `spokenAt`: the take's place, for a text not waiting (0: the window's last take's).
  void stepTowardInsertion(std::optional<WindowID> window, bool requested, std::optional<std::uint64_t> waitingId,
                           std::optional<Step> previous, Completion<InsertionTarget> done,
                           TakePlaces::Id spokenAt = 0);
  // Brings a panel's window back when it closes, unless the user went on to another window.
  void restoreAfterPanel(std::optional<WindowID> window, Completion<bool> done);
  // Inserts into the source, or, when the text cannot be placed there, leaves it on the
  // clipboard with a notice; answers false only when neither worked. `again`: the held
  // text pasted again, whose notice never sends the user back to that command.
  // `looksLeft`: how many more times a text held back right before its keystroke is
  // looked at again before it waits.
  void insertInto(std::optional<WindowID> source, const std::string& text, InjectStrategy strategy,
                  Completion<bool> completion, bool again = false, int looksLeft = 3);
  void deliverReviewed(const std::string& text, const SpeechToTextConfiguration& configuration,
                       std::optional<WindowID> sourceWindow, Completion<bool> completion);
  bool onItsWay();

  Dependencies deps_;
  // When each text handed on to go in whose insertion has not ended was handed on, oldest
  // first. One whose end is never told (its take let go before its insertion began) counts
  // no longer than a paste can take behind another.
  std::deque<TimePoint> onItsWay_;
  static constexpr std::chrono::seconds onItsWayAtMost{20};
  // Termination: waits end, and nothing more goes in.
  bool ended_ = false;
  // The collaborators, made in one place (makeCollaborators()).
  std::shared_ptr<FollowedWindows> windows_;
  std::shared_ptr<TextSpacing> spacing_;
  std::shared_ptr<PressReader> press_;
  std::shared_ptr<WindowActivation> activation_;
  std::shared_ptr<TranscriptPanels> panels_;
  std::shared_ptr<PastePrevious> pastePrevious_;
  std::shared_ptr<ReprocessPreviousAudio> reprocess_;
  std::shared_ptr<WaitingInsertion> waiting_;
};

}  // namespace kestrova::app
