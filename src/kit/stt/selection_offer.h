#pragma once
// Who is owed what on a selection the program serves (CLIPBOARD or PRIMARY): what every
// requestor gets (the user's clipboard, or a text written for everyone) and the dictated
// texts staged for single applications, with the rules that decide which of them answers a
// request. A plain value, no X11: the program's clipboard and a process that serves the
// clipboard after the program ended decide by the same rules. Not thread-safe; its owner
// serializes every use.
//
// The application is the X client, or another connection of the same process (a remote
// desktop's viewer reads the clipboard through a window of its own, LibreOffice through a
// connection of its own). From the staging on, every request of a claim's application gets
// the claim's text, whatever time it names (a viewer names the time the selection changed
// hands); no other process ever does. Each claim is one paste keystroke, and an application
// has one claim at a time (see staged()): its paste is
//   - read ahead when its application fetched the text before the keystroke went out (a
//     viewer handing the clipboard on to its remote side as the owner changes): refused
//     for an application whose habit is not known (see PasteHabit::unknown), answered
//     for one whose habit is;
//   - landed once its application fetched it for insertion after the keystroke (see
//     PasteHabit: chromium's window process looks at each paste keystroke, and only its
//     page's fetch that follows is the paste; read in its page's `paste` listener, it lands
//     with chromium's check of the owner after the listener);
//   - over once landed and its application went quiet for its habit's margin, or once the
//     user pressed, in that application, a key or button that can paste after it landed:
//     its application's next paste, by any key or menu, gets what everyone gets;
//   - given up where its application drops a paste its page makes long after the last key
//     event it saw (chromium), once no key tapped for it could keep it alive (the user
//     pressed a key there, or its window lost the focus): from then on its application's
//     requests are refused (answered with no property), never answered with the user's
//     clipboard or a newer text, until that application fetched for the paste it would
//     have made or refusalTime after the keystroke. Kept alive while the user stays, it
//     ends unfetched after keepAliveFor, not refused.
// A claim ends once it is over; when its window is destroyed; when it is withdrawn (the
// program bounds its right in time); and when a later claim into the same application is
// staged. Server times wrap every 49.7 days: they are only compared through atOrAfter().
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/stt/clipboard_bytes.h"
#include "kit/stt/server_time.h"

namespace kestrova {

// One entry of a selection: each offered type with its bytes, in the order offered.
using SelectionItem = std::vector<std::pair<std::string, ClipboardBytes>>;

// Who an X client is, to tell the paste target's fetch from anyone else's: its
// resource-id base and, where the server knows it (a client on this machine speaking for
// itself), its process. An application may fetch through a second connection of its own.
struct ClientIdentity {
  std::uint32_t client = 0;   // 0: none
  std::uint32_t process = 0;  // 0: not known

  bool known() const { return client != 0 || process != 0; }
  // The same client (and, where both are known, still the same process: X hands a closed
  // client's id to a new one), or another client of the same process.
  bool sameApplication(const ClientIdentity& other) const {
    if (client != 0 && client == other.client) return process == 0 || other.process == 0 || process == other.process;
    return process != 0 && process == other.process;
  }
  bool operator==(const ClientIdentity&) const = default;
};

// The text types a dictated text is offered under, in the order they are listed: UTF-8
// under its three names, Latin-1 (ICCCM's STRING, which Tk's paste asks for), TEXT (as
// STRING where Latin-1 holds the text, else as COMPOUND_TEXT) and COMPOUND_TEXT (see
// compoundText()), which old X toolkits ask for.
inline constexpr std::string_view kUtf8TextTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};
inline constexpr std::string_view kLatin1TextType = "STRING";
inline constexpr std::string_view kTextType = "TEXT";
inline constexpr std::string_view kCompoundTextType = "COMPOUND_TEXT";
// The link type a browser's own panel asks for on a paste (see PasteHabit::panelAsksLink).
inline constexpr std::string_view kLinkType = "text/x-moz-url";

// Text of any kind: the text types offered for a dictated text, and every "text/" type.
bool isTextType(std::string_view name);
// UTF-8 text as Latin-1, each character beyond it as "?".
ClipboardBytes latin1(std::string_view text);
// `text` under each text type.
SelectionItem textEntries(std::string_view text);
// The types an entry (the user's clipboard) offers besides its own: TEXT and
// COMPOUND_TEXT made from its UTF-8 text, where it has UTF-8 text and not them.
std::vector<std::string> convertibleTextTypes(const SelectionItem& item);
// One of those, as the property type it is written with and its bytes; none for a type
// the entry cannot be converted to.
std::optional<std::pair<std::string, ClipboardBytes>> convertedText(const SelectionItem& item, std::string_view name);
// The property type an entry's bytes of type `name` are written with: TEXT as what its
// bytes are (STRING, COMPOUND_TEXT, or UTF8_STRING as some owners answer it), any other
// type as itself.
std::string propertyType(const SelectionItem& item, std::string_view name, const ClipboardBytes& bytes);

// How an application fetches a paste, as its WM_CLASS tells (pasteHabitFor()).
struct PasteHabit {
  // Its window process looks at the selection right after each paste chord it gets, and
  // its page fetches it again to insert it (chromium): a fetch that no chord's look
  // explains is the paste. A page's renderer asks for the type list three times more once
  // it handled the keystroke, whether or not it pastes (see SelectionOffer::handledLists).
  // Its browser's own fields (the address bar, the find bar) paste with their read alone,
  // which comes after three or four type lists where a page's look comes after one or two,
  // and is followed by one list and nothing more (see SelectionOffer::fieldLists).
  bool looksFirst = false;
  // It drops a paste its page makes more than keyQuietDrop after the last key event it
  // saw (chromium): a key tapped within each keepAliveEvery keeps the paste alive, for
  // keepAliveFor at most.
  bool dropsAfterKeyQuiet = false;
  // How long after its insertion fetch its paste may go on asking (the type list again,
  // several times): the paste is over once it was quiet that long.
  std::chrono::milliseconds margin{500};
  // How long after the fetch that landed its paste the application may still be inserting
  // it, quiet while its page's `paste` listener runs: firefox reads the text for the page's
  // listener and reads it again to insert it once the listener returned (see readsAgain),
  // chromium checks the owner before it inserts (see checksAfterListener). Until then every
  // request of the application is still the paste's, and the selection is not taken anew.
  // 0: its paste is over once quiet.
  std::chrono::milliseconds pageWait{0};
  // Its paste is whole once it read the text a second time (firefox's read to insert it,
  // after the page's listener read it): a paste reads it twice at most.
  bool readsAgain = false;
  // A remote desktop's viewer: what it pastes, and where, is on a machine the program
  // cannot see (the remote side's own clipboard, a remote terminal that runs each line).
  bool viewer = false;
  // Its page's `paste` listener may read the text, and the application then inserts what
  // was read only after the listener returned and it asked for the type list again to check
  // that the owner is still the one read: an owner change meanwhile drops the paste
  // (chromium). A page's fetch that comes after that check inserts at once (see
  // SelectionOffer::insertingReadLists); one read in the listener lands with the check, or
  // after pageWait at most.
  bool checksAfterListener = false;
  // Not known by its class: it may read the selection as it changes hands, before any
  // paste keystroke, to hand it on elsewhere (a remote desktop's viewer the program does
  // not know, carrying the clipboard to its remote side, where the keystroke then pastes
  // whatever that side holds). Such a read is refused: the text goes in by typing.
  bool unknown = true;
  // It shows web pages, and pastes into the page it shows also while the next one loads:
  // that page, the text in it, is gone once the next one comes (see PastedPage).
  bool pages = false;
  // How long after its keystroke a paste its application fetched nothing for is given up
  // (0: never; it is owed until its right ends): a window of a class no table knows, whose
  // paste key may be no Ctrl+V at all (a remote desktop's viewer not known by its class
  // pastes its far end's own clipboard on it).
  std::chrono::milliseconds givenUpUnfetchedAfter{0};
  // Its own panels paste by asking for a link (kLinkType) before the text, where a field of
  // its pages or its address bar asks for the text alone (firefox's downloads panel, open
  // over the page, gets the keystroke): a paste that asks for a link went to the browser's
  // panel, not the page, and nothing of the text goes in.
  bool panelAsksLink = false;

  bool operator==(const PasteHabit&) const = default;
};
// The habit of the application of a window of that class and instance (any case).
PasteHabit pasteHabitFor(std::string_view applicationClass, std::string_view instance);

struct SelectionOffer {
  using Instant = std::chrono::steady_clock::time_point;
  // How long before it drops a paste its page has not made yet an application that does
  // (see PasteHabit::dropsAfterKeyQuiet) must have seen no key event, and how often a key
  // is tapped to keep such a paste alive (well within it, for a loaded machine).
  static constexpr std::chrono::milliseconds keyQuietDrop{5000};
  static constexpr std::chrono::milliseconds keepAliveEvery{2500};
  // How long after its keystroke such a paste is kept alive at most while the user stays:
  // longer than the pages measured busy (5 to 10 s), with room for a loaded machine. A paste that has not landed by then is
  // given up: a page busier than that gets nothing, neither the dictation nor the user's
  // clipboard.
  static constexpr std::chrono::milliseconds keepAliveFor{12000};
  // How long after its keystroke a claim given up is refused at most, and its right to
  // its text lasts: long enough for a virtual machine or an editor busy for many seconds,
  // short enough that a keystroke lost by a window never hands the dictation to the user's
  // own paste minutes later.
  static constexpr std::chrono::seconds refusalTime{30};
  // How long after its first read a paste whose application reads the text again to insert
  // it (see PasteHabit::readsAgain) may still get that read: firefox reads once for the
  // page's `paste` listener and inserts with a read once the listener returned, whether the
  // listener works for a moment or for many seconds (pages were seen working 3 to 15 s), and
  // inserts with its one read where the page has no listener. Until that read, the user's
  // paste chord or a press in another application, every read of it gets the dictation.
  static constexpr std::chrono::seconds insertingReadFor{25};
  // How long after a paste chord its look may come (chromium's window process looks at
  // once; a loaded machine delays it by a fraction of this). A chord that reached a menu
  // gets no look: it is forgotten after as long.
  static constexpr std::chrono::milliseconds lookWindow{2000};
  // For an application that checks the owner after its page's `paste` listener (see
  // PasteHabit::checksAfterListener), measured on chromium: it asks for the type list 4 times
  // after each text read, 3 times as it hands the paste to its page, and 3 times for the
  // check. A page fetch after at least insertingReadLists lists since its window process's
  // look came after the check, and inserts (10 measured in a <textarea>, 12 in a rich
  // editor); after fewer (6 or 7) the page's listener read the text. Such a read is checked
  // once checkedLists lists came since it, or once a list comes after checkPause with none
  // (the listener ran meanwhile).
  static constexpr int insertingReadLists = 9;
  static constexpr int checkedLists = 7;
  static constexpr std::chrono::milliseconds checkPause{250};
  // For an application whose window process looks first (see PasteHabit::looksFirst), as
  // traced on chromium at load 10 to 34 (over a hundred keystrokes): a field of the browser's
  // own (the address bar, the find bar) reads the text after fieldLists type lists or more
  // since the keystroke and asks one list after it, where the look at a keystroke that went to
  // a page reads it after one or two and is followed by three or four (the page's renderer
  // handled the keystroke), or by one while the page is busy and three more once it is done.
  // A read after fieldLists lists lands once fieldQuiet passed with no more than that one
  // list after it; more lists after it make it a page's look. The window process asks
  // lookLists lists around its look at a keystroke that went to a page, and the page's
  // renderer handledLists more once it handled the keystroke (an open list box asks those
  // alone, with no look): a paste that nothing fetched within the habit's pageWait after
  // them went nowhere (a button, the page itself, a list box), or to a `paste` listener
  // working longer than pages do before it reads.
  static constexpr int fieldLists = 3;
  static constexpr int lookLists = 2;
  static constexpr int handledLists = 3;
  static constexpr std::chrono::milliseconds fieldQuiet{250};

  // A dictated text staged for one application: a request that belongs to its paste sees
  // only the text types, and gets its text for them.
  struct Claim {
    std::uint64_t staging = 0;
    SelectionItem text;  // the text under each text type
    ClientIdentity target;
    PasteHabit habit{};
    std::uint32_t window = 0;  // the target window, once its keystroke goes out
    // The keystroke went out (posted), from server time `keystroke` on (0: not known) and
    // at `postedAt`.
    bool posted = false;
    std::uint32_t keystroke = 0;
    std::optional<Instant> postedAt{};
    // The keystroke is being posted: presses now are the program's own until its
  // application fetched the text.
    bool posting = false;
    bool readAhead = false;  // its application asked for the text before the keystroke went out
    int fetches = 0;         // text fetches of its application since the keystroke
    // Type lists its application asked since its last text fetch after the keystroke, and
    // since the keystroke.
    int listsSinceRead = 0;
    int listsSinceKeystroke = 0;
    // When its page's `paste` listener read it (PasteHabit::checksAfterListener): it lands
    // once its application checked the owner after the listener, and is owed till then.
    std::optional<Instant> listenerRead{};
    // When a field of its browser's own read it (see fieldLists): it lands once quiet.
    std::optional<Instant> fieldRead{};
    // The paste chords into its application (its keystroke's, the user's) whose look has
    // not come yet, when (PasteHabit::looksFirst).
    std::vector<Instant> chords{};
    bool landed = false;  // its application fetched it for insertion
    // Given up, its application fetched for the paste it would have made: it is refused
    // no more once that paste went quiet.
    bool pageFetched = false;
    // The user pressed in its application, after it landed, a key or button that can
    // paste; the server time of that press; whether it was a paste chord (its application
    // then pastes the user's clipboard: the claim is over at once).
    bool pressedAfterLanding = false;
    std::uint32_t wholePress = 0;
    bool chordAfterLanding = false;
    // When it landed, and whether its application read the text again since (see
    // PasteHabit::readsAgain).
    std::optional<Instant> landedAt{};
    bool readAgain = false;
    // Reads to insert earlier pastes of its application that it took over before they came
    // (see staged()): the first reads after its landing are theirs, and its own comes after.
    int readsTakenOver = 0;
    // Given up, the user pressed a paste chord in its application: that paste is the user's
    // own, and the refusal ends.
    bool chordAfterGivingUp = false;
    // Not fetched, its application asked for a link since its keystroke: the keystroke went
    // to a panel of the browser's own (PasteHabit::panelAsksLink). Every request of its
    // application is refused from then on, and it is given up (toOwnPanel).
    bool panelAsked = false;
    // Not fetched, it was told as maybe not arrived (toldUnfetched()); and the user pressed
    // a paste chord in its application since, which ends it where the application shows
    // pages that do not drop a late paste (firefox: see toldUnfetched()).
    bool toldUnfetched = false;
    bool chordAfterTold = false;
    // The last key event its application saw (the keystroke, a key tapped, the user's own),
    // whether the user pressed a key or button in it since the keystroke, and whether a key
    // can still be tapped for it (not once its window lost the focus).
    std::optional<Instant> lastKey{};
    bool userPressed = false;
    bool tapsStopped = false;
    bool givenUp = false;
    // The last request it answered or refused.
    std::optional<Instant> lastAsked{};
    // The target answered the ping sent behind the keystroke (it handled the keystroke),
    // and has not asked since.
    std::optional<Instant> pingAnswered{};

    // Whether a text fetch at `now` is a look at a paste chord, not a paste.
    bool looksAt(Instant now) const {
      return std::any_of(chords.begin(), chords.end(), [&](Instant chord) { return now - chord < lookWindow; });
    }
    // Whether a text fetch at `now` would be its insertion fetch (not a read in its page's
    // listener, which lands only with the check after it).
    bool landsWith(bool text, Instant now) const {
      return text && posted && !landed && !givenUp && !listenerRead && !looksAt(now) &&
             !(habit.checksAfterListener && listsSinceRead < insertingReadLists);
    }
    // Whether its page, or a field of its browser's own, has the text, inserted or being
    // inserted.
    bool fetched() const { return landed || listenerRead.has_value() || fieldRead.has_value(); }
    // Whether its application may still fetch it for insertion: not landed, not given up.
    bool owed() const { return !landed && !givenUp; }
    // Whether its paste may still be asking at `now` (within its habit's margin).
    bool asking(Instant now) const { return lastAsked && now - *lastAsked < habit.margin; }
    // Whether, landed or read in its page's listener, its application may still be
    // inserting it at `now` (see PasteHabit::pageWait and insertingReadFor): not once it read
    // it again where that makes it whole, nor once the user pressed a paste chord there or a
    // key or button in another application (given up).
    bool mayStillInsert(Instant now) const {
      if (listenerRead && !landed) return !chordAfterLanding;
      return awaitsInsertingRead() && now - *landedAt < insertingReadFor;
    }
    // Landed with a read that may have been its page's listener's, it has not had the read
    // that inserts it yet, nor was it ended by the user (see mayStillInsert()).
    bool awaitsInsertingRead() const {
      return landed && landedAt && habit.readsAgain && habit.pageWait.count() > 0 && !readAgain &&
             !chordAfterLanding && !givenUp;
    }
    // Whether it has ended by `now` (see the rules above).
    bool over(Instant now) const;
  };
  // One request as the rules weigh it: who asks (none when it was not asked, see
  // answersByRequestor()), the time the requestor gave (0: CurrentTime), when it came,
  // and whether it asks for a text type (else the type list or another type).
  struct Request {
    std::optional<ClientIdentity> requestor;
    std::uint32_t time = 0;
    Instant now{};
    bool text = true;
  };
  // How a request is answered: with a claim, refused for a claim given up, or with what
  // everyone gets (no claim).
  struct Ruling {
    std::optional<Claim> claim;
    bool refused = false;
  };
  // A claim that ended, or was given up, before it landed, and why.
  struct Unfetched {
    // givenUp, keptAliveTooLong, notTaken, notFetched and toOwnPanel are given up: its
    // application is refused until the claim ends. notTaken: its application handled the
    // keystroke and nothing fetched the text within its habit's pageWait (see handledLists).
    // notFetched: nothing fetched it within its habit's givenUpUnfetchedAfter. toOwnPanel: a
    // panel of the browser's own had the keystroke (see PasteHabit::panelAsksLink).
    enum class Why {
      windowGone,
      servedElsewhere,
      givenUp,
      superseded,
      keptAliveTooLong,
      notTaken,
      notFetched,
      toOwnPanel
    };
    bool givesUp() const {
      return why == Why::givenUp || why == Why::keptAliveTooLong || why == Why::notTaken || why == Why::notFetched ||
             why == Why::toOwnPanel;
    }
    std::uint64_t staging = 0;
    Why why = Why::windowGone;
  };
  // A key press or button press of the user's, as the rules weigh it.
  enum class Press {
    modifier,    // a modifier, or the dictation hotkey's key: a key event, no input of the user's
    key,         // cannot paste (a letter, Return, a chord such as Control+S)
    pasteChord,  // Control+V, Control+Shift+V, Shift+Insert: the keystrokes of the paste table
    opensPaste,  // a key that opens a context menu (Menu, Shift+F10), or a pointer button
  };

  SelectionItem entries;      // what every requestor gets (but a claimant)
  bool stagedText = false;    // `entries` is text written for everyone
  std::vector<Claim> claims;  // in the order they were staged
  // How often the claims were carried over to another client's clipboard.
  int carried = 0;

  // Whether a request is answered by who asks, so that its requestor must be identified:
  // while a text is staged for someone or written for everyone.
  bool answersByRequestor() const { return !claims.empty() || stagedText; }
  // How a request is answered.
  Ruling claimFor(const Request& request) const;
  // A request was answered with the claim, or refused for it: its paste goes on, and
  // `text` (a text type was asked for) counts as a fetch; `link` (kLinkType was asked for,
  // answered or not) may tell a paste into a panel of the browser's own. True when that
  // request landed it (a fetch, or the type list that checks a read in its page's listener).
  bool answered(std::uint64_t staging, bool text, Instant now, bool link = false);
  // What a request answered with `claim` is offered: a claimant only its text, anyone else
  // the entries.
  const SelectionItem& offeredTo(const Claim* claim) const { return claim ? claim->text : entries; }
  // Whether a fetch answered with `claim` hands over a dictated text (its own, or the text
  // written for everyone), to be told as served.
  bool handsOverText(const Claim* claim) const { return claim != nullptr || stagedText; }

  // A claim for `claim.target`'s application, after the claims kept: the earlier claims
  // of that application end (told when not landed, as superseded). An earlier one that may
  // still get its inserting read hands that read on: the new claim answers it with its own
  // text, and it counts as its application's read for the earlier paste, not its own
  // (readsTakenOver), so that the new paste is still owed its own read to insert it.
  struct Ended;
  Ended staged(Claim claim);
  // The staged text `staging` takes `more` on at its end, for the same keystroke; false
  // (nothing changes) when it landed, was read by a field of its browser's own or was given
  // up already, when the user pressed a key or button in its application since its
  // keystroke (the place may have moved), or when it is not known.
  bool join(std::uint64_t staging, std::string_view more);

  // The keystroke that pastes the staging into `window` is posted from server time
  // `time` on (none: not known, see keystrokeTimed()), at `now`; presses until
  // keystrokePosted() are the program's own.
  void keystrokePosting(std::uint64_t staging, std::uint32_t window, std::optional<std::uint32_t> time, Instant now);
  // A press the server saw while the keystroke was posted, at server time `time`: the
  // keystroke's own, which gives it its time when none was known.
  void keystrokeTimed(std::uint64_t staging, std::uint32_t time);
  // It went out, or did not (`posted` false: no paste of it will come).
  void keystrokePosted(std::uint64_t staging, bool posted = true);
  // The user pressed a key or button at server time `time`, with the input in `focus`'s
  // application; the press came at `now`. Only a press that can paste (see Press) may begin
  // the user's own paste; every press is a key event that application saw.
  void userPressed(std::uint32_t time, const ClientIdentity& focus, Press press, Instant now);
  // Whether presses count now for some claim (one is posted, and not being posted or
  // fetched already).
  bool awaitsUserPress() const;
  // The window answered the ping sent behind the keystroke of server time `keystroke`.
  void pingAnswered(std::uint32_t window, std::uint32_t keystroke, Instant now);

  // The claims whose paste is to be kept alive now by a key tapped into their window (see
  // PasteHabit::dropsAfterKeyQuiet); each is told tapped() or tapStopped().
  std::vector<std::uint64_t> keepAliveDue(Instant now) const;
  // A key was tapped into the claim's window at `now`: a key event its application saw.
  void tapped(std::uint64_t staging, Instant now);
  // No key can be tapped for the claim any more (its window lost the focus).
  void tapStopped(std::uint64_t staging);
  // The claim's paste, not fetched yet, was told as maybe not arrived (Paste Previous
  // Dictation has the text). In a browser that keeps a late paste (firefox: a button had the
  // focus, or its page is busy), the user's own paste chord there from then on is the
  // user's, as in a browser whose paste was given up: the claim ends as the chord comes, and
  // that paste gets the user's clipboard.
  void toldUnfetched(std::uint64_t staging);

  // What ending claims came to: those not landed, whether one ended or was given up that
  // some request was answered with (an application may keep what it was given as the
  // selection's contents until the owner takes the selection anew: chromium does; a claim
  // given up is taken anew then, not again as it ends), and the claims given up.
  struct Ended {
    std::vector<Unfetched> unfetched;
    bool answered = false;
    // The windows whose claim landed and ended.
    std::vector<std::uint32_t> pasted;
    // The claims that land as they end: their page's listener read the text, and no check
    // came within the habit's pageWait or the user pasted there since (its page may have
    // put the text in itself).
    std::vector<std::pair<ClientIdentity, std::uint64_t>> landedAtEnd;
    // The stagings of claims given up that ended (their refusal is over).
    std::vector<std::uint64_t> released;
    // The claims that landed with a read of a field of their browser's own, once it was
    // quiet after it (see fieldLists).
    std::vector<std::pair<ClientIdentity, std::uint64_t>> landedInField;
    // Of landedAtEnd, those whose page's listener was still at work as its wait ran out
    // (no check came, and the user did not paste there): the page may have put the text in
    // itself, or its application checks the owner once the listener returns and, finding
    // the selection taken anew, drops the paste without a further request. Only the field
    // can tell which.
    struct Unchecked {
      ClientIdentity target;
      std::uint64_t staging = 0;
      std::uint32_t window = 0;
    };
    std::vector<Unchecked> unchecked;
  };
  // Ends the claims of a destroyed window.
  Ended windowDestroyed(std::uint32_t window);
  // Lands the claims a field of their browser's own read, gives up the claims due (told as
  // unfetched, given up) and ends those over by `now`.
  Ended expire(Instant now);
  // The owner of the selection changed to another client (the user copied): the claims
  // that landed end; those still owed stay.
  Ended ownerChanged();
  // When the next claim may end, be given up or be kept alive (none: nothing changes by
  // time alone).
  std::optional<Instant> nextExpiry() const;

  // Whether the staging is still owed to its application: staged, not landed or given up.
  bool owes(std::uint64_t staging) const;
  // Nothing offered to anyone and nothing owed: the selection is let go.
  bool empty() const { return claims.empty() && entries.empty() && !stagedText; }
  // The staging is owed no more. True when the offer then holds nothing anyone is owed or
  // offered (an empty clipboard staged over, whose last claim went): the selection is let
  // go.
  bool drop(std::uint64_t staging);
};

// `next` (none: the clipboard empties) carrying `claims` ahead of its own, with their
// count of carries; an empty offer is made for claims that would otherwise be lost.
std::optional<SelectionOffer> carryingClaims(std::optional<SelectionOffer> next,
                                             std::vector<SelectionOffer::Claim> claims, int carried);

}  // namespace kestrova
