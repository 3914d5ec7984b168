#pragma once
// Putting dictated text into the application the user works in: the interface the
// dictation runtime and the shell call, the clipboard seam the insertion works on, and
// the clipboard choreography (snapshot, stage, paste keystroke, restore).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/keys/key_code.h"
#include "kit/stt/clipboard_bytes.h"
#include "kit/stt/paste_keystroke.h"
#include "kit/stt/text_place.h"
#include "kit/stt/selection_offer.h"

namespace kestrova {

// The window a take's text goes to, as the insertion needs it: held by window id from the
// start of the take, its application the window's own WM_CLASS.
struct InsertionTarget {
  std::uint32_t window = 0;  // 0: none known; whatever has the focus takes the text
  std::string applicationClass;
  std::string instance;
  // False: the text is not to go in now (the user works in another window, or the window
  // is gone): nothing is pasted anywhere and the clipboard is left alone; the text waits
  // for Paste Previous Dictation (InsertionOutcome::waiting).
  bool reachable = true;
  // The key of the dictation hotkey in force (none: a chord of modifiers), whose presses
  // never count as the user's own paste into the window.
  std::optional<KeyCode> hotkeyKey{};
  // Put before the text as it goes in: the space that sets it apart from the program's own
  // previous text right before it in the same field (TakeSpacing); empty otherwise.
  std::string separator{};
  // The number of the place in the window where the take was spoken (0: none), named again
  // when the text is looked at again or waits.
  std::uint64_t place = 0;
  // What must still hold of the window right before the text's keys go out, carried with
  // this text alone (TextPlace); none: the user asked for it, and it goes where the user is.
  std::optional<TextPlace> where{};

  bool operator==(const InsertionTarget&) const = default;
};

// How one text is inserted: the strategy in force for the take (a profile may override
// the configured one) and the target.
struct TextInsertion {
  SpeechToTextConfiguration::InjectStrategy strategy = SpeechToTextConfiguration::InjectStrategy::pasteAndRestore;
  InsertionTarget target;
  // The held text pasted again (Paste Previous Dictation): its earlier pastes into the
  // same application that were not fetched are withdrawn, so that it is owed once.
  bool again = false;
  // Called once, on the inserting thread, when the text waits behind an earlier paste into
  // the same application whose window has not fetched its text yet (a busy page): it goes
  // in once that paste is settled. None: not told.
  std::function<void()> waitsBehindPaste{};

  // The keystroke that pastes into the target.
  PasteKeystroke keystroke() const { return pasteKeystrokeFor(target.applicationClass, target.instance); }
};

// Whether the target's window is of a class no table knows (no browser, viewer, editor or
// terminal of the program's): Ctrl+V is its paste key only by default, and may paste
// something else there (a remote desktop's viewer not known by its class pastes its far
// end's own clipboard on it).
bool pasteKeyUnsure(const InsertionTarget& target);
// How long after its keystroke a paste into such a window that fetched nothing is given
// up: told as maybe not arrived, its application refused a late read, and the window's next
// texts typed.
inline constexpr std::chrono::milliseconds kUnsurePasteKeyFetch{2000};
// How the target's application fetches a paste (pasteHabitFor()), a paste into a window whose
// paste key is unsure given up unfetched after kUnsurePasteKeyFetch.
PasteHabit pasteHabitOf(const InsertionTarget& target);

// What became of a text handed to the insertion: one of the outcomes below, and for a text
// typed in part how much of it arrived. It converts to its kind, so it compares (by kind)
// and switches like an enumeration.
class InsertionOutcome {
 public:
  enum class Kind : std::uint8_t {
    inserted,
    leftOnClipboard,
    unconfirmed,
    notInserted,
    clipboardUnreadable,
    unfetched,
    typedInPart,
    keptFromTerminal,
    waiting,
    notTyped,
  };
  // Why a text was to be typed rather than pasted.
  enum class TypedBecause : std::uint8_t {
    clipboardUnreadable,  // the clipboard could not be read whole, so it is left alone
    ownClipboard,         // the window's application pastes a clipboard of its own
    remoteDesktop,        // the window is a remote desktop's viewer, whose far end is unknown
    pasteKeyUnknown,      // the window, of a class no table knows, did not paste on its Ctrl+V
  };

  // Pasted, written or typed into its window; for the clipboard-only strategy, put on the
  // clipboard as asked.
  static const InsertionOutcome inserted;
  // It could not be placed in its window (the window is gone, lost the input focus, or the
  // selection its keystroke pastes could not be taken): the text waits on the clipboard,
  // and the clipboard from before is not given back.
  static const InsertionOutcome leftOnClipboard;
  // Written into its window without an answer in time: it may still appear there, so it is
  // not pasted as well. Nor is it put on the clipboard, which stays the user's: the text is
  // left only to the transcript recovery.
  static const InsertionOutcome unconfirmed;
  // Nothing was pasted or written, and the text is not on the clipboard either.
  static const InsertionOutcome notInserted;
  // The clipboard could not be read whole, so it was left alone, and no character of the
  // text could be typed instead: it is left only to the transcript recovery.
  static const InsertionOutcome clipboardUnreadable;
  // The paste keystroke went out but its window never fetched the text before the deadline:
  // it may not have arrived. The user's clipboard stays everyone's, so the text is left only to the
  // transcript recovery.
  static const InsertionOutcome unfetched;
  // Not fetched as unfetched, while its window's application read the text before the
  // keystroke: it pastes a clipboard of its own (a remote desktop's viewer), and the texts
  // for it are typed from now on.
  static const InsertionOutcome unfetchedTypingNext;
  // The text was typed, but the typing stopped part way (the window lost the focus, the
  // take was let go): typedCharacters() of its totalCharacters() arrived (typedPart()). The
  // clipboard is left alone; the whole text is left to the transcript recovery. Stopped
  // because the user went elsewhere (stoppedElsewhere()), the rest is owed to the window
  // from where it stopped.
  static const InsertionOutcome typedInPart;
  // The clipboard could not be read whole, and the text holds a line break while its
  // window is a terminal, whose shell would run each line: nothing is typed, the clipboard
  // is left alone, and the text is left to the transcript recovery.
  static const InsertionOutcome keptFromTerminal;
  // Not pasted, because the user works elsewhere: its window was not the one with the
  // focus (or is gone) when it was to go in, or the focus left it, another program held the
  // keyboard (a launcher, a menu, a screen locker), or the hotkey was pressed again, right
  // before the keystroke. Nothing went anywhere, the clipboard is the user's;
  // Paste Previous Dictation has the text.
  static const InsertionOutcome waiting;
  // The text could only be typed (typedBecause() says why) and none of it was: it has more
  // characters than are typed (tooManyCharacters(): that count), or, for a window that
  // pastes a clipboard of its own, no character went out. The clipboard is left alone; the
  // text is left to the transcript recovery. (With the clipboard unreadable, a text that
  // is not too long and still not typed is clipboardUnreadable.)
  static const InsertionOutcome notTyped;  // of either cause, to compare and switch by kind
  static constexpr InsertionOutcome untyped(TypedBecause because, std::size_t tooManyCharacters = 0) {
    InsertionOutcome outcome(Kind::notTyped);
    outcome.because_ = because;
    outcome.total_ = tooManyCharacters;
    return outcome;
  }

  constexpr InsertionOutcome() = default;
  constexpr explicit InsertionOutcome(Kind kind) : kind_(kind) {}
  // Typing that stopped after `typed` of the text's `total` characters; `elsewhere`: because
  // the keys no longer reached the window (the focus or the keyboard went elsewhere).
  static constexpr InsertionOutcome typedPart(std::size_t typed, std::size_t total, bool elsewhere = false) {
    InsertionOutcome outcome(Kind::typedInPart);
    outcome.typed_ = typed;
    outcome.total_ = total;
    outcome.elsewhere_ = elsewhere;
    return outcome;
  }
  constexpr bool stoppedElsewhere() const { return kind_ == Kind::typedInPart && elsewhere_; }
  static constexpr InsertionOutcome typingNext() {
    InsertionOutcome outcome(Kind::unfetched);
    outcome.typesNext_ = true;
    return outcome;
  }
  // keptFromTerminal for a text that was to be pasted by itself: nothing was pasted, and
  // Paste Previous Dictation, chosen by the user, pastes it as it is.
  static constexpr InsertionOutcome keptFromTerminalPaste() {
    InsertionOutcome outcome(Kind::keptFromTerminal);
    outcome.notPasted_ = true;
    return outcome;
  }
  constexpr operator Kind() const { return kind_; }
  constexpr bool typesNext() const { return typesNext_; }
  constexpr bool keptFromPaste() const { return notPasted_; }
  constexpr std::size_t typedCharacters() const { return typed_; }
  constexpr std::size_t totalCharacters() const { return total_; }
  constexpr TypedBecause typedBecause() const { return because_; }
  // Refused before any key of it went out (lines kept from a terminal or a remote desktop,
  // too long to type, a clipboard unread and nothing typed): its field shows what it did.
  constexpr bool typedNothing() const {
    return kind_ == Kind::keptFromTerminal || kind_ == Kind::notTyped || kind_ == Kind::clipboardUnreadable;
  }
  // notTyped for a text longer than is typed: how many characters it has; 0 otherwise.
  constexpr std::size_t tooManyCharacters() const { return kind_ == Kind::notTyped ? total_ : 0; }
  // The same outcome, the text having been typed for `because`.
  constexpr InsertionOutcome typedFor(TypedBecause because) const {
    InsertionOutcome outcome = *this;
    outcome.because_ = because;
    return outcome;
  }

 private:
  Kind kind_ = Kind::notInserted;
  std::size_t typed_ = 0;
  std::size_t total_ = 0;
  bool typesNext_ = false;
  bool notPasted_ = false;
  bool elsewhere_ = false;
  TypedBecause because_ = TypedBecause::clipboardUnreadable;
};
inline constexpr InsertionOutcome InsertionOutcome::inserted{Kind::inserted};
inline constexpr InsertionOutcome InsertionOutcome::leftOnClipboard{Kind::leftOnClipboard};
inline constexpr InsertionOutcome InsertionOutcome::unconfirmed{Kind::unconfirmed};
inline constexpr InsertionOutcome InsertionOutcome::notInserted{Kind::notInserted};
inline constexpr InsertionOutcome InsertionOutcome::clipboardUnreadable{Kind::clipboardUnreadable};
inline constexpr InsertionOutcome InsertionOutcome::unfetched{Kind::unfetched};
inline constexpr InsertionOutcome InsertionOutcome::unfetchedTypingNext = InsertionOutcome::typingNext();
inline constexpr InsertionOutcome InsertionOutcome::typedInPart{Kind::typedInPart};
inline constexpr InsertionOutcome InsertionOutcome::keptFromTerminal{Kind::keptFromTerminal};
inline constexpr InsertionOutcome InsertionOutcome::waiting{Kind::waiting};
inline constexpr InsertionOutcome InsertionOutcome::notTyped{Kind::notTyped};
// The notice that tells the user of a text that did not arrive, or arrived in part (the
// failures). For a text pasted again from the transcript recovery (`again`), a clipboard
// that still could not be read is told with what the user can do about it, rather than
// pointing at the command just used.
std::string noticeText(InsertionOutcome outcome, bool again = false);
// Why a text was refused before any key of it went out (typedNothing()), in the few words
// the Paste Previous Dictation row carries ("refused: it has line breaks"); empty for any
// other outcome.
std::string refusalNote(InsertionOutcome outcome);

// Inserts text into the target by the insertion's strategy. A target that is not
// reachable gets nothing, and the clipboard is left alone: waiting. Called from any thread but
// the main thread (it hops there and waits); `stop` cancelled before the work begins
// answers notInserted and touches nothing.
class TextInserting {
 public:
  virtual ~TextInserting() = default;
  virtual InsertionOutcome insert(const std::string& text, const TextInsertion& how, std::stop_token stop = {}) = 0;
};

// Whether `text` is kept from the paste `how` makes by itself: a text with a line break into
// a terminal emulator, whose program runs its first line at once unless it asked for
// bracketed paste, which X11 does not show. Nothing is pasted, the clipboard is left alone,
// and the text waits for Paste Previous Dictation (`how.again`), which pastes it as it is.
// A text only put on the clipboard is not pasted, and not kept.
bool keptFromTerminalPaste(std::string_view text, const TextInsertion& how);

// Outside text made safe to paste: every C0 control but tab, line feed and carriage
// return (U+0000–U+001F) and every C1 control with DEL (U+007F–U+009F) removed by code
// point. Invalid UTF-8 sequences are dropped too.
std::string removingControlCharacters(std::string_view text);

// The system clipboard as the insertion sees it. One item per entry of a snapshot, each a
// list of (type, bytes) in the order the owner offered them. snapshot() and text() ask
// another owner and may take a while: they may be called from any thread; every other
// call from the main thread.
class InsertionClipboard {
 public:
  using Item = SelectionItem;
  using Contents = std::vector<Item>;

  virtual ~InsertionClipboard() = default;
  // Grows whenever the clipboard gets a new owner or new contents.
  virtual std::int64_t changeCount() = 0;
  // A deep copy of every type of every item; empty when the clipboard is empty. None when
  // the owner did not give every type it offers in time: such a clipboard must not be
  // replaced, since it could not be given back whole.
  virtual std::optional<Contents> snapshot() = 0;
  // The owner's plain text (UTF-8); none when it offers none or does not answer in time.
  virtual std::optional<std::string> text() = 0;
  // Clears the clipboard, then offers `contents` (nothing for an empty list).
  virtual void replaceContents(const Contents& contents) = 0;
  // Clears the clipboard and offers `text` as plain text; false when that failed.
  virtual bool writeString(const std::string& text) = 0;
  // Takes the clipboard offering `contents` (the user's clipboard) to every requestor but
  // the applications texts are staged for, and stages `text` for the application
  // `target`, after the texts staged for it earlier that it has not fetched yet; texts
  // staged for other applications stay theirs, and so does what is staged when the
  // clipboard is replaced or written. An application a text is staged for sees the text
  // types only, and each of its fetches of one (each request counts once) gets the oldest
  // of its texts; once it has fetched them all it gets what everyone gets. An empty
  // `contents` is an empty clipboard to the others. `habit` is how the application
  // fetches a paste. The staging's number (from 1), or 0 when the clipboard could not be
  // taken.
  virtual std::uint64_t stageFor(const std::string& text, const ClientIdentity& target, const Contents& contents,
                                 const PasteHabit& habit) = 0;
  // The staged text goes to nobody any more, and an empty clipboard nobody is owed
  // anything from any more is let go. Nothing when it was fetched or withdrawn already.
  virtual void withdrawStaged(std::uint64_t staging) = 0;
  // The client a window belongs to (on X, its id with the server's resource-id mask
  // cleared) and its process, to tell who fetched the text; nothing known for none.
  virtual ClientIdentity identify(std::uint32_t window) = 0;
  // Calls `served` on the main thread, with the requestor's client and process, each time
  // another application fetched the text that writeString() offered (and that the
  // clipboard still offers; staging 0), or a target a text staged for it (that staging);
  // an empty callback stops.
  virtual void setOnTextServed(std::function<void(ClientIdentity requestor, std::uint64_t staging)> served) = 0;
  // Any thread: lets `window` take in that the clipboard changed hands for `staging`
  // before its keystroke, which then goes out at once (a clipboard that needs no such wait
  // does nothing).
  virtual void letSettle(std::uint64_t /*staging*/, std::uint32_t /*window*/) {}
  // The paste keystroke for `staging` goes out to `window` now, and went out (`posted`)
  // or not: a clipboard that tells a keystroke's paste from the user's by time marks it
  // (see SelectionOffer); a clipboard that cannot leaves it alone.
  virtual void keystrokePosting(std::uint64_t /*staging*/, std::uint32_t /*window*/) {}
  virtual void keystrokePosted(std::uint64_t /*staging*/, bool /*posted*/) {}
  // Any thread: the paste of `staging`, not fetched yet, was told as maybe not arrived (see
  // SelectionOffer::toldUnfetched()); a clipboard that cannot tell the user's paste leaves
  // it alone.
  virtual void toldUnfetched(std::uint64_t /*staging*/) {}
  // Calls `unfetched` on the main thread when a staged text will not be fetched although
  // it was not withdrawn: its keystroke did not paste, its window is gone, another owner
  // of the selection may have answered its paste, or its paste was given up (`givenUp`:
  // its application is refused until setOnStagedReleased() tells). An empty callback
  // stops.
  virtual void setOnStagedUnfetched(std::function<void(std::uint64_t staging, bool givenUp)> /*unfetched*/) {}
  // Calls `released` on the main thread when a paste given up has ended: its application
  // is no longer refused. An empty callback stops.
  virtual void setOnStagedReleased(std::function<void(std::uint64_t staging)> /*released*/) {}
  // The staged text takes `more` on at its end, for the same keystroke; false (nothing
  // changes) when its application fetched it for insertion already or its paste was given
  // up, or for a clipboard that cannot.
  virtual bool joinStaged(std::uint64_t /*staging*/, const std::string& /*more*/) { return false; }
  // Whether the application a text is staged for fetched it before its keystroke went out
  // and nothing since (for a clipboard that cannot tell: false).
  virtual bool fetchedOnlyAhead(std::uint64_t /*staging*/) { return false; }
  // Calls `unchecked` on the main thread, right before the text of `staging` is told as
  // served, when its page's `paste` listener read it and was still at work as the wait for
  // its application's check ran out (see SelectionOffer::Ended::unchecked): the page may
  // have put the text in itself, or its application drops it once the listener returns. An
  // empty callback stops.
  virtual void setOnReadUnchecked(std::function<void(std::uint64_t staging)> /*unchecked*/) {}
};

// The clipboard choreography of a paste. Every operation runs on the main thread, which
// serializes `pending` and `generation`, except snapshot() and readAhead(), which read
// only the clipboards; no lock is needed for the rest.
//
// A paste into a known target is answered by requestor from the moment the text is
// staged: every request of the target's application (its window's own client, or another
// connection of its process) gets the text until its paste is over (see SelectionOffer),
// and every other requestor (a clipboard manager too, and the user's own later paste) the
// user's clipboard, an empty one staying empty. The clipboard marks the keystroke with the
// server's time as it goes out. The paste is settled as arrived once its application
// fetched the text for insertion (it landed; for chromium its page's fetch, not its window
// process's look at the keystroke), and as not arrived once the clipboard knows its
// keystroke did not paste, or `restoreDeadline` after the keystroke without it: it may
// still land until its right ends, targetRightSeconds after the keystroke, and a landing
// after all is told (setOnLateArrival()). Its application takes no other paste until it
// landed or its claim ended (whenOver()): a paste given up by the clipboard (a page that
// would drop it) is refused until it ends. A later text for the same window may join its
// text while it has not landed (join()). A paste with no known target offers the text to
// everyone and gives the user's clipboard back at `restoreDeadline`, while the clipboard
// still holds the staged text or a new owner offers exactly that text (a clipboard manager
// that took it over). A keystroke that pastes PRIMARY stages the text there too, by the
// same rules.
//
// Where the text cannot be placed, no keystroke is posted and the text stays on the
// clipboard for everyone, the earlier clipboard not given back, when the keystroke pastes
// a selection that could not be taken. When the target no longer has the input focus right
// before the keystroke, another program holds the keyboard then, or the paste is held back
// (the dictation hotkey went down), nothing is posted, the user's clipboard stays, and the
// text waits (waiting).
//
// A clipboard (or PRIMARY, for a keystroke that pastes it) whose owner could not be read
// whole is never replaced by a paste: the text is typed into the target instead.
class ClipboardInsertionCoordinator {
 public:
  // Runs `action` on the main thread `seconds` from now.
  using ScheduleRestore = std::function<void(double seconds, std::function<void()> action)>;
  // Posts the paste keystroke; true when it was posted.
  using PostPaste = std::function<bool(PasteKeystroke)>;
  // Whether the window has the input focus (and is still the window it was when chosen).
  using HasInputFocus = std::function<bool(std::uint32_t window)>;
  // Posts the paste keystroke into the window while it has the input focus (0: whatever
  // has it), the focus checked and the keystroke sent at once, so that a window focused in
  // between never gets it; nor is it sent while another program holds the keyboard (a
  // launcher, a menu, a screen locker), which would get it whatever the focus names.
  // userTyping: the user types in the window right then (its text would land inside a word).
  enum class Delivery { posted, notFocused, keyboardGrabbed, userTyping, failed };
  using PostPasteInto = std::function<Delivery(PasteKeystroke, std::uint32_t window)>;
  // Runs blocking work off the main thread.
  using RunInBackground = std::function<void(std::function<void()>)>;
  // The whole text of the focused field of the window's application, as its accessibility
  // tells it; none: not known. Bounded; any thread but the main one.
  using ReadField = std::function<std::optional<std::string>(std::uint32_t window)>;
  // What typing a text came to: how many of its characters went out, of how many.
  struct Typed {
    std::size_t typed = 0;
    std::size_t total = 0;
    // It stopped because the user works elsewhere (the window lost the input focus, another
    // program holds the keyboard).
    bool elsewhere = false;
  };
  // Types the text into the window (0: whatever has the focus) as key presses, while it
  // keeps the input focus and until `stop` is requested; logs why not every character
  // went out. Any thread but the main one.
  using TypeText = std::function<Typed(std::string_view text, std::uint32_t window, std::stop_token stop)>;

  struct Seams {
    PostPaste postPaste;
    ScheduleRestore scheduleRestore;
    // Asked right before the keystroke for a known target; none: not asked.
    HasInputFocus hasInputFocus;
    // For reading a new owner's text at a restore; none: read inline.
    RunInBackground inBackground;
    // For a paste whose clipboard could not be read whole; none: such text is not typed.
    TypeText typeText;
    // After hasInputFocus (a target not known too); none: postPaste.
    PostPasteInto postPasteInto;
    // Run through inBackground for a paste whose page read it unchecked; none: such a paste
    // counts as in, as nothing shows otherwise.
    ReadField readField;
  };
  // Whether pastes are held back right now (the dictation hotkey is down, the program's
  // own menu is open); asked right before each keystroke. Main thread.
  using PasteHeld = std::function<bool()>;
  void setPasteHeld(PasteHeld held) { pasteHeld_ = std::move(held); }

  // The clipboards as they were before an insertion, read off the main thread.
  struct Snapshot {
    std::int64_t changeCount = 0;
    InsertionClipboard::Contents contents;
    // PRIMARY, read when the keystroke pastes it.
    std::optional<InsertionClipboard::Contents> primary;
    std::int64_t primaryChangeCount = 0;
    // Every selection read was read whole; when not, the contents hold nothing.
    bool whole = true;
  };

  // Text longer than this is not typed: a key press per character would keep the keyboard
  // busy for too long (and the user's typing mixed in).
  static constexpr std::size_t maxTypedCharacters = 2000;

  struct PendingRestore {
    std::uint64_t generation = 0;
    // Answered by requestor (a known target): the target has the text staged for it alone,
    // on the clipboard (and on PRIMARY for a keystroke that pastes it) under these
    // stagings. 0: the text is offered to everyone.
    std::uint64_t staging = 0;
    std::uint64_t primaryStaging = 0;
    InsertionClipboard::Contents original;
    std::int64_t changeCount = 0;
    // Whether the text arrived is known (whenSettled callbacks have run).
    bool settled = false;
    // PRIMARY as it was, when the text was staged there too.
    std::optional<InsertionClipboard::Contents> primaryOriginal;
    std::int64_t primaryChangeCount = 0;
    // The target window (0: unknown), and its client and process (nothing known: no fetch
    // counts).
    std::uint32_t window = 0;
    ClientIdentity target;
    // The staged text, to recognise it offered by another owner.
    std::string text;
    // A restore is reading the new owner's text.
    bool checking = false;
    // Its claim was given up (its application refused until it ends).
    bool givenUp = false;
    // Its application fetched the text before its keystroke and not since (as the
    // restoreDeadline found it).
    bool readAheadOnly = false;
    // The text of the target's focused field right before the keystroke (none: not known),
    // and whether its page's listener read the text unchecked (setOnReadUnchecked()).
    std::optional<std::string> fieldBefore;
    bool readUnchecked = false;

    bool staged() const { return staging != 0; }
    bool operator==(const PendingRestore&) const = default;
  };

  // How long a paste waits for its target's fetch before it is told as not arrived (and a
  // paste with no known target gives the user's clipboard back). Most targets fetch within
  // milliseconds, an editor busy opening a large file or a virtual machine's clipboard
  // service within seconds.
  static constexpr double defaultRestoreDeadline = 5.0;
  // How long after the keystroke a known target's paste still gets the staged text when
  // it has fetched nothing yet. Long enough for a target that is busy for many seconds (a virtual machine
  // resuming, an editor loading a large file, a loaded machine), so that its paste never
  // brings the user's old clipboard; short enough that a keystroke the target lost does
  // not hand the dictation to the user's own paste in that window minutes later.
  static constexpr double targetRightSeconds = 30.0;

  // The clipboard must outlive the coordinator; the coordinator must outlive the restores
  // and background reads it starts (hold it in a shared_ptr and let the scheduler hold it
  // weakly, or keep it for the life of the program).
  ClipboardInsertionCoordinator(InsertionClipboard& clipboard, PostPaste postPaste, ScheduleRestore scheduleRestore,
                                double restoreDeadline = defaultRestoreDeadline);
  // With the PRIMARY selection too (none: a keystroke that pastes it cannot be used); it
  // must outlive the coordinator as well.
  ClipboardInsertionCoordinator(InsertionClipboard& clipboard, InsertionClipboard* primary, PostPaste postPaste,
                                ScheduleRestore scheduleRestore, double restoreDeadline = defaultRestoreDeadline);
  ClipboardInsertionCoordinator(InsertionClipboard& clipboard, InsertionClipboard* primary, Seams seams,
                                double restoreDeadline = defaultRestoreDeadline);
  ~ClipboardInsertionCoordinator();
  ClipboardInsertionCoordinator(const ClipboardInsertionCoordinator&) = delete;
  ClipboardInsertionCoordinator& operator=(const ClipboardInsertionCoordinator&) = delete;

  // Any thread: the clipboard, and PRIMARY too when `withPrimary`, as they are now. The
  // clipboard read ahead is used (waited for while it runs) when its change count has not
  // moved since that read began.
  Snapshot snapshot(bool withPrimary) const;
  // Any thread (it blocks while the owner answers, so not the main one): reads the
  // clipboard now for the next insertion, as a take starts, so that a slow owner (a large
  // picture) is read while the user speaks rather than after.
  void readAhead();

  // Stages `text` (its control characters removed) and, unless `copyingOnly`, pastes it
  // into `target` (0: whatever has the focus) with `keystroke`, `before` being the
  // clipboards as read just before. Text that is empty after filtering answers
  // notInserted and touches nothing. None, touching nothing, when a clipboard changed
  // since `before` was read (another client took it as the text was staged, too), unless
  // `lastTry`: read it again and call again. A paste
  // whose `before` is not whole touches nothing and answers clipboardUnreadable: type
  // the text with typeInstead().
  // `again`: the same text pasted again (see TextInsertion::again).
  // With `due`, a paste staged for its keystroke stops there: `due` holds it (answered
  // inserted), for the caller to let the target settle (InsertionClipboard::letSettle(),
  // off the main thread, which the settling then does not hold up) and post it with
  // postStaged().
  struct DuePaste;
  // `habit`: how the target's application fetches a paste (pasteHabitFor()).
  std::optional<InsertionOutcome> insert(std::string_view text, bool copyingOnly, PasteKeystroke keystroke,
                                         std::uint32_t target, const Snapshot& before, bool lastTry,
                                         bool again = false, DuePaste* due = nullptr, const PasteHabit& habit = {});
  // A paste staged for its keystroke: what the rest of the paste needs.
  struct DuePaste {
    bool due = false;
    std::string text;
    PasteKeystroke keystroke = PasteKeystroke::controlV;
    std::uint32_t target = 0;
    ClientIdentity targetClient;
    std::uint64_t staging = 0;
    std::uint64_t primaryStaging = 0;
    // The user's clipboard to give back after the paste, and as it was read before it.
    InsertionClipboard::Contents saved;
    InsertionClipboard::Contents before;
    std::optional<InsertionClipboard::Contents> primarySaved;
    std::int64_t after = 0;
    std::int64_t primaryAfter = 0;
    PasteHabit habit{};
  };
  // Any thread: lets the paste's window settle before its keystroke, on each selection it
  // pastes (InsertionClipboard::letSettle()).
  void letSettle(const DuePaste& paste) const;
  // Any thread: whether the paste's target application asked for its text before its
  // keystroke went out (refused: it hands the selection on elsewhere, see
  // PasteHabit::unknown).
  bool targetReadAhead(const DuePaste& paste) const;
  // Main thread: the paste staged for its keystroke goes no further and nobody is owed its
  // text; the selections go on offering the user's own, as they did since the staging,
  // without changing hands again.
  void withdraw(const DuePaste& paste);
  // Posts the keystroke of a paste insert() staged, and answers as insert() does.
  InsertionOutcome postStaged(DuePaste paste);
  // The same in three steps, so that the keystroke goes out on a thread other than the
  // main one (its last check holds the X server, which the main thread never does; the
  // main thread goes on meanwhile): keystrokeLeaving() on the main thread once the window
  // has settled (letSettle()), which answers whether pastes are held back now
  // (setPasteHeld()); sendKeystroke() on that thread, `held` asked as it goes out;
  // keystrokeSent() on the main thread, which answers as insert() does. What
  // the main thread is told of the paste's stagings in between (its target fetched the
  // text, or will not) waits until keystrokeSent() has run `first` (a caller's
  // whenSettled()).
  struct SentKeystroke {
    bool held = false;
    bool focused = false;
    bool grabbed = false;
    bool posted = false;
    bool userTyping = false;  // held back because the user types there (not focused either)
  };
  bool keystrokeLeaving(const DuePaste& paste);
  SentKeystroke sendKeystroke(const DuePaste& paste, const std::function<bool()>& held) const;
  InsertionOutcome keystrokeSent(DuePaste paste, const SentKeystroke& sent,
                                 const std::function<void(InsertionOutcome)>& first = {});
  // The same with the snapshot read here, on the main thread.
  InsertionOutcome insert(std::string_view text, bool copyingOnly, PasteKeystroke keystroke = PasteKeystroke::controlV,
                          std::uint32_t target = 0);

  // The program's end: a pending restore runs now, and every target's right to its staged
  // text ends, whether or not it fetched the text yet, so the user's clipboard is what the
  // program offers as it ends.
  void restoreNow();
  // The staged pastes whose targets have not fetched their text yet and whose deadline has
  // not passed (as far as the main thread was told): for each, the selection its keystroke
  // pastes and the staging there.
  struct AwaitedFetch {
    std::uint32_t window = 0;
    bool primary = false;
    std::uint64_t staging = 0;
  };
  std::vector<AwaitedFetch> awaitedFetches() const;

  // Any thread but the main one: types `text` (its control characters removed) into
  // `target` through the typing seam, for a paste whose clipboard could not be read whole.
  // inserted once every character went out; typedInPart when typing stopped part way;
  // untyped() for a text longer than maxTypedCharacters, none of it typed; when nothing
  // went out otherwise (no seam, a character without a key), clipboardUnreadable for a
  // clipboard that could not be read and untyped() for a window that pastes a clipboard of
  // its own; waiting when nothing went out because
  // the user works elsewhere (the target lost the focus, another program holds the
  // keyboard); keptFromTerminal, typing nothing, for a text with a line break into a terminal
  // (`intoTerminal`), whose shell would run each line; notInserted for text that is empty
  // after filtering.
  // `because`: why the text is typed rather than pasted, which the outcome carries
  // (typedBecause()) and the log says.
  // `asked`: the user asked for the text there (Paste Previous Dictation), and a window whose
  // far end is unknown gets its line breaks as Return, as the user would type them.
  InsertionOutcome typeInstead(
      std::string_view text, std::uint32_t target, bool intoTerminal = false, std::stop_token stop = {},
      InsertionOutcome::TypedBecause because = InsertionOutcome::TypedBecause::clipboardUnreadable,
      bool asked = false) const;
  // What typing `text` meets before any key goes out, as typeInstead() answers it: untyped()
  // for a text too long to type, keptFromTerminal for lines into a terminal (`intoTerminal`)
  // or into an application whose far end is unknown (typed for ownClipboard or
  // remoteDesktop: a Return there may run a line on another machine, unless the user
  // `asked` for the text there), each for `because`; none when it may be typed.
  static std::optional<InsertionOutcome> typingRefused(std::string_view text, bool intoTerminal,
                                                       InsertionOutcome::TypedBecause because, bool asked = false);
  // Any thread but the main one: types `keys` (spaces, say) into `target` through the
  // typing seam; true when every one went out.
  bool typeKeys(std::string_view keys, std::uint32_t target, std::stop_token stop = {}) const;

  // Calls `settled` on the main thread once it is known whether the paste now pending
  // arrived: true when its target fetched the text, or when that cannot be told (an
  // unknown target, whose text is offered to everyone); false when its deadline passed
  // without the target's fetch (a later text never takes a staged text's place). At once
  // (true) when no paste is pending or it is settled.
  void whenSettled(std::function<void(bool arrived)> settled);
  // Calls `over` on the main thread once the paste of `generation` is over for its
  // application, which may take another paste then: it landed (true), or its claim ended
  // without landing (false: its right ended, its window is gone, it was withdrawn, or its
  // refusal after it was given up ended). At once (true) for a paste no longer known.
  void whenOver(std::uint64_t generation, std::function<void(bool landed)> over);
  // The staged paste into `window` that has not landed and was not given up, with its
  // keystroke posted: `more` joins its text at the end, for its one keystroke. Its
  // generation; none (nothing changes) when there is no such paste or the clipboard could
  // not add to it (it landed meanwhile).
  std::optional<std::uint64_t> join(std::uint32_t window, std::string_view more);
  // Whether the paste of `generation` is still owed to its application, neither landed nor
  // given up nor ended.
  bool outstanding(std::uint64_t generation) const;
  // Whether the application of the paste of `generation` fetched its text before the
  // keystroke and nothing since: it hands the clipboard on elsewhere (a remote desktop's
  // viewer whose remote side keeps a clipboard of its own), and pastes from there.
  bool readAheadOnly(std::uint64_t generation) const;
  // The text the target's focused field held right before the keystroke of `generation`:
  // a paste its page read unchecked and after which the field still holds just that did not
  // go in (see Seams::readField). Main thread.
  void fieldBefore(std::uint64_t generation, std::optional<std::string> text);
  // Calls `late` on the main thread when a paste settled as not arrived lands after all
  // (its window); empty: not told.
  void setOnLateArrival(std::function<void(std::uint32_t window)> late) { lateArrival_ = std::move(late); }
  // Calls `givenUp` on the main thread with the generation of a paste whose claim the
  // clipboard gave up (its application is refused until it ends): it went nowhere the user
  // still is, and holds up no later paste. Empty: not told.
  void setOnGivenUp(std::function<void(std::uint64_t generation)> givenUp) { givenUp_ = std::move(givenUp); }
  // Calls `again` on the main thread with the window of a paste that landed when its
  // application fetched the text once more for it (a browser reads it again to insert it,
  // once its page's `paste` listener returned). Empty: not told.
  void setOnFetchedAgain(std::function<void(std::uint32_t window)> again) { fetchedAgain_ = std::move(again); }
  // Calls `lost` on the main thread with the window of a paste that landed with a read that
  // was not its insertion after all: its application's read to insert it came once the
  // clipboard had given it up (the user went to another application while the page's
  // listener worked), was refused, and nothing of it went in. Empty: not told.
  void setOnLostAfterAll(std::function<void(std::uint32_t window)> lost) { lostAfterAll_ = std::move(lost); }

  // The latest paste, while its restore or its target's fetch is awaited.
  const std::optional<PendingRestore>& pending() const { return pending_; }
  // Staged pastes a later paste came after, whose targets have not fetched their text yet.
  const std::vector<PendingRestore>& earlier() const { return earlier_; }
  double restoreDeadline() const { return restoreDeadline_; }
  std::uint64_t generation() const { return generation_; }

 private:
  // A fetch of a text: one staged on PRIMARY (`fromPrimary`) or the clipboard, or written
  // there for everyone (staging 0, which no known target waits for).
  void textServed(const ClientIdentity& requestor, std::uint64_t staging, bool fromPrimary);
  // A staged text that will not be fetched (its keystroke did not paste, its window is
  // gone, it was given up): its paste is settled as not arrived.
  void stagedUnfetched(std::uint64_t staging, bool fromPrimary, bool givenUp);
  // A paste given up has ended.
  void stagedReleased(std::uint64_t staging, bool fromPrimary);
  void readUnchecked(std::uint64_t staging, bool fromPrimary);
  // The paste whose text is staged under `staging` on that selection; none.
  PendingRestore* findStaged(std::uint64_t staging, bool fromPrimary);
  // Withdraws what the other selection still has staged for a paste whose text was
  // fetched from (or will never be fetched from) `fromPrimary`'s.
  void withdrawOther(const PendingRestore& paste, bool fromPrimary);
  // The paste of that generation, the latest or an earlier one; none when it is over.
  PendingRestore* find(std::uint64_t generation);
  // Forgets the paste of that generation, which `landed` or not; its whenOver callbacks run.
  void forget(std::uint64_t generation, bool landed = false);
  // Settles a paste, once; then its whenSettled callbacks run.
  void settle(PendingRestore& paste, bool arrived);
  // A later paste takes the latest one's place: a staged one waits among the earlier ones
  // for its target's fetch, any other is dropped, settled as not arrived unless nobody
  // can tell.
  void dropPending();
  void restore(std::uint64_t generation);
  // The end of a staged target's right: the text is withdrawn where it is still staged.
  void endRight(std::uint64_t generation);
  // Settles a staged paste and forgets it, withdrawing what is still staged for its target.
  void endStaged(PendingRestore& paste, bool arrived);
  void finishRestore(std::uint64_t generation, std::int64_t changeCount, bool holdsStagedText);
  // Ends a paste whose text could not be placed: no keystroke, what was staged for its
  // target is withdrawn, and the text stays on the clipboard.
  InsertionOutcome leaveOnClipboard(const std::string& text, std::uint64_t staging, std::uint64_t primaryStaging,
                                    const std::optional<InsertionClipboard::Contents>& primarySaved,
                                    std::int64_t primaryAfter);

  // PRIMARY goes back to `original` while it still holds what was staged at that count.
  void restorePrimary(const PendingRestore& restoring);
  void restorePrimary(const std::optional<InsertionClipboard::Contents>& original, std::int64_t stagedChangeCount);

  InsertionClipboard& clipboard_;
  InsertionClipboard* primary_;
  Seams seams_;
  PasteHeld pasteHeld_;
  double restoreDeadline_;
  // The clipboard read ahead, and the change count before it began; guarded by aheadMutex_.
  struct Ahead;
  std::shared_ptr<Ahead> ahead_;
  mutable std::mutex aheadMutex_;
  std::uint64_t generation_ = 0;
  std::optional<PendingRestore> pending_;
  std::vector<PendingRestore> earlier_;
  // Each paste's whenSettled and whenOver callbacks, by generation.
  std::map<std::uint64_t, std::vector<std::function<void(bool)>>> settledCallbacks_;
  std::map<std::uint64_t, std::vector<std::function<void(bool)>>> overCallbacks_;
  std::function<void(std::uint32_t)> lateArrival_;
  std::function<void(std::uint64_t)> givenUp_;
  std::function<void(std::uint32_t)> fetchedAgain_;
  std::function<void(std::uint32_t)> lostAfterAll_;
  // The latest pastes that landed, whose applications may fetch their text again.
  struct Landed {
    std::uint64_t staging = 0;
    bool primary = false;
    ClientIdentity target;
    std::uint32_t window = 0;
  };
  std::vector<Landed> landed_;
  // The stagings whose keystroke is on its way (keystrokeLeaving() to keystrokeSent()),
  // and what the main thread was told of them meanwhile, in order.
  struct Leaving {
    std::uint64_t staging = 0;
    std::uint64_t primaryStaging = 0;
    std::vector<std::function<void()>> told;
  };
  std::vector<Leaving> leaving_;
  // Keeps `tell` for keystrokeSent() when the staging's keystroke is on its way.
  bool heldUntilSent(std::uint64_t staging, bool fromPrimary, std::function<void()> tell);
  // What a keystroke that went out or did not leaves: the paste pending, or the user's
  // clipboard back.
  InsertionOutcome keystrokeOutcome(DuePaste paste, const SentKeystroke& sent);
};

// The applications whose texts are typed: the remote desktop viewers known by their
// windows' WM_CLASS (PasteHabit::viewer), from their first text, and those found to paste a
// clipboard of their own (a viewer not known, whose remote side keeps its own clipboard),
// until the program quits; and the windows of a class no table knows whose Ctrl+V did not
// paste, until one fetches a text late after all. Any thread.
class TypedApplications {
 public:
  // The class is typed into from now on; false when it already was (or is empty).
  bool learn(const std::string& applicationClass);
  // The window, of a class no table knows, did not paste on its Ctrl+V (its keystroke went
  // out and nothing fetched the text): its texts are typed, the user's Paste Previous
  // Dictation too, and no second keystroke goes there; none of that once it fetched a text
  // late after all (pasted()).
  void pasteKeyFailed(const InsertionTarget& target);
  void pasted(std::uint32_t window);
  bool typesInto(const InsertionTarget& target) const { return typedBecause(target).has_value(); }
  // Why the target's texts are typed; none when they are not.
  std::optional<InsertionOutcome::TypedBecause> typedBecause(const InsertionTarget& target) const;
  // What inserting `text` by `how` would meet at once, known before anything is tried: its
  // window or application gets its texts typed and this one cannot be typed (too long, or
  // lines not asked for by the user, `how.again`, into a terminal or a far end not known). None
  // when it may go in, which includes a text pasted by the clipboard alone, written
  // directly, or typed only because a clipboard did not answer: a later try finds the
  // clipboard as it is then.
  std::optional<InsertionOutcome> refusedAhead(std::string_view text, const TextInsertion& how) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> classes_;
  std::vector<std::pair<std::uint32_t, std::string>> pasteKeyFailed_;  // window, class
};

}  // namespace kestrova
