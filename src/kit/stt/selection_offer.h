#pragma once
// Who is owed what on a selection the program serves (CLIPBOARD or PRIMARY): what every
// requestor gets (the user's clipboard, or a text written for everyone) and the dictated
// texts staged for single applications, oldest first, with the rules that decide which of
// them answers a request. A plain value, no X11: the program's clipboard and a process
// that serves the clipboard after the program ended decide by the same rules. Not
// thread-safe; its owner serializes every use.
//
// Which paste a request belongs to. X11 asks a requestor to name the time of the event
// that made it ask, but toolkits differ: a VTE terminal names the keystroke's time, firefox
// the time it handles the paste (after a busy page, later than keys the user typed
// meanwhile), chromium none at all (CurrentTime), and chromium's window process fetches
// once at the keystroke while its page fetches again when it pastes, seconds later when it
// is busy. One rule (see claimFor()):
//   - a paste the program's keystroke caused gets the dictation however late the
//     application makes it: every request of the claim's application after the keystroke
//     belongs to it until its paste is over (see over()) or the user presses, in that
//     application, a key or button that can paste (see userPressed());
//   - a paste is over once it fetched its text (a fetch that names a time, or a second
//     fetch without one) and its application went quiet (quietTime): its application's
//     next paste, whatever key or menu made it (emacs' C-y), gets the user's clipboard;
//   - the user's clipboard goes to a paste the user made after a press that can paste,
//     once the claim's paste was seen whole before it (over, or one fetch without a time
//     followed by settleTime of quiet);
//   - where X11 cannot tell the two apart (the user pressed before the paste was seen
//     whole, or a lone fetch without a time may be a window process's look ahead of its
//     busy page), the dictation goes in again rather than the user's clipboard in its
//     place, within loneFetchQuiet of quiet.
// Claims are served first in, first out: a request goes to the paste under way, else to
// the oldest claim of its application whose paste has not fetched yet, so two takes into a
// busy window arrive in order. With a time, a paste that fetched its text gives way to the
// next claim when a request begins a new paste; without one, a burst of requests is one
// paste, the newest claim's first fetch is its own (a window process's look at the
// keystroke), and any other fetch goes to the oldest claim whose paste has not fetched
// yet. A claim ends once it is over; when its window is destroyed; when it is withdrawn
// (the program bounds its right in time); and, once fetched, when a later claim into the
// same window ends: a claim never serves a text older than the newest take into its
// window. Server times wrap every 49.7 days: they are only compared through atOrAfter().
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/stt/clipboard_bytes.h"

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

// Whether server time `a` is at or after `b` (X's milliseconds wrap every 49 days).
constexpr bool atOrAfter(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

struct SelectionOffer {
  using Instant = std::chrono::steady_clock::time_point;
  // How long a paste's application may pause between its requests and still be the same
  // paste (chromium asks a dozen times within 30 ms; a loaded machine stretches that).
  static constexpr std::chrono::milliseconds quietTime{1000};
  // How long an application that names no time must stay quiet after fetching before its
  // paste counts as seen whole: its page may paste well after its window process fetched.
  // The indicator says a text may not have arrived after as long.
  static constexpr std::chrono::milliseconds settleTime{5000};
  // How long an application whose only fetch named no time must stay quiet before its
  // claim ends without a press of the user's: chromium's page, busy, pastes seconds after
  // its window process fetched, and a Tk field fetches once per paste, whatever key made
  // it. As long as a keystroke that fetched nothing keeps its right.
  static constexpr std::chrono::milliseconds loneFetchQuiet{30000};
  // Requests without a time this close together are one burst, one paste's (chromium asks
  // a dozen times within 30 ms, its window process's fetch and its page's within 20 ms
  // when the page is not busy).
  static constexpr std::chrono::milliseconds burstGap{300};
  // How long a paste that hands on to the next claim of its application must be quiet
  // before the selection is taken anew for that next paste: chromium pastes what it
  // fetched first under one ownership again (firefox keeps only the type list and asks
  // for the text anew), and chromium drops a paste during which the owner changes. A page busy with two keystrokes pastes the second some 5 to
  // 15 ms after the first ends (firefox 7 ms after its text fetch), and chromium's paste
  // still asks for the type list a few times, within a millisecond or so, after fetching
  // its text: the new ownership must come after those and before the next paste.
  static constexpr std::chrono::milliseconds handOnQuiet{2};

  // A dictated text staged for one application: a request that belongs to its paste sees
  // only the text types, and gets its text for them.
  struct Claim {
    std::uint64_t staging = 0;
    SelectionItem text;  // the text under each text type
    ClientIdentity target;
    std::uint32_t window = 0;  // the target window, once its keystroke goes out
    // The keystroke went out (posted), from server time `keystroke` on (0 with posted:
    // its time is not known, and a request that names a time is not weighed against it).
    bool posted = false;
    std::uint32_t keystroke = 0;
    // The keystroke is being posted: presses now are the program's own.
    bool posting = false;
    bool fetched = false;       // a text type of it went out
    bool fetchedTimed = false;  // by a request that named a time
    int untimedFetches = 0;     // by how many requests that named none
    std::uint32_t fetchTime = 0;  // the time its first fetch named (0: none)
    // The user pressed in the target's application after its paste was seen whole; the
    // server time of that press.
    bool pressedAfterWhole = false;
    std::uint32_t wholePress = 0;
    // The selection was taken anew once its paste went quiet after its last fetch and was
    // seen whole, so that a toolkit that keeps what it read reads again.
    bool retaken = false;
    bool toldWhole = false;  // its paste being seen whole was told
    // The last request it answered; its paste's session is open for quietTime after.
    std::optional<Instant> lastAsked{};
    // The last request without a time it answered, while its burst may go on (none once
    // it handed on to the next claim).
    std::optional<Instant> lastBurst{};
    // The target answered the ping sent behind the keystroke (it handled the keystroke),
    // and has not asked since.
    std::optional<Instant> pingAnswered{};

    // Whether a fetch of it was its paste's own: one that named a time, or a second one
    // without (a first one may be a window process's look at the keystroke, its page
    // pasting later).
    bool pasteFetched() const { return fetchedTimed || untimedFetches >= 2; }
    // Whether its paste was seen whole by `now`.
    bool seenWhole(Instant now) const;
    // Whether its application may still fetch it as the paste the keystroke caused: its
    // paste was not seen whole or is under way.
    bool owed(Instant now) const { return !seenWhole(now) || asking(now); }
    // Whether it has ended by `now`: its application is quiet after its paste fetched it
    // (after its lone fetch without a time, for loneFetchQuiet), or after the user's own
    // paste may have begun.
    bool over(Instant now) const;
    // Whether its session is open at `now`.
    bool asking(Instant now) const { return lastAsked && now - *lastAsked < quietTime; }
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
  // A claim that ended before it was fetched, and why.
  struct Unfetched {
    enum class Why { windowGone, servedElsewhere };
    std::uint64_t staging = 0;
    Why why = Why::windowGone;
  };

  SelectionItem entries;      // what every requestor gets (but a claimant)
  bool stagedText = false;    // `entries` is text written for everyone
  std::vector<Claim> claims;  // in the order they were staged
  // How often the claims were carried over to another client's clipboard.
  int carried = 0;
  // A paste handed on to the next claim of its application: the selection is taken anew
  // once requests have been quiet for handOnQuiet after `lastAnswered`.
  bool handingOn = false;
  std::optional<Instant> lastAnswered{};

  // Whether a request is answered by who asks, so that its requestor must be identified:
  // while a text is staged for someone or written for everyone.
  bool answersByRequestor() const { return !claims.empty() || stagedText; }
  // The claim whose paste a request belongs to; none: the request gets what everyone gets.
  std::optional<Claim> claimFor(const Request& request) const;
  // A request was answered with the claim: its session goes on, and `text` (a text type
  // went out) makes it fetched, by a request of server time `time` (0: CurrentTime).
  void answered(std::uint64_t staging, bool text, Instant now, std::uint32_t time = 0);
  // What a request answered with `claim` is offered: a claimant only its text, anyone else
  // the entries.
  const SelectionItem& offeredTo(const Claim* claim) const { return claim ? claim->text : entries; }
  // Whether a fetch answered with `claim` hands over a dictated text (its own, or the text
  // written for everyone), to be told as served.
  bool handsOverText(const Claim* claim) const { return claim != nullptr || stagedText; }

  // The keystroke that pastes the staging into `window` is posted from server time
  // `time` on (none: not known, see keystrokeTimed()); presses until keystrokePosted()
  // are the program's own.
  void keystrokePosting(std::uint64_t staging, std::uint32_t window, std::optional<std::uint32_t> time);
  // A press the server saw while the keystroke was posted, at server time `time`: the
  // keystroke's own, which gives it its time when none was known.
  void keystrokeTimed(std::uint64_t staging, std::uint32_t time);
  // It went out, or did not (`posted` false: no paste of it will come).
  void keystrokePosted(std::uint64_t staging, bool posted = true);
  // The user pressed a key or button that can paste at server time `time`, with the input
  // in `focus`'s application; the press came at `now`. A press that can paste is a paste
  // chord (Control+V, Control+Shift+V, Shift+Insert: the keystrokes of the paste table),
  // a key that opens a context menu (Menu, Shift+F10) or a pointer button (a middle
  // click, a menu's Paste); a letter typed, say, cannot, and hands no paste to the user.
  void userPressed(std::uint32_t time, const ClientIdentity& focus, Instant now);
  // Whether a press now would count for some claim (one is posted and its paste may still
  // be the program's).
  bool awaitsUserPress() const;
  // The window answered the ping sent behind the keystroke of server time `keystroke`.
  void pingAnswered(std::uint32_t window, std::uint32_t keystroke, Instant now);
  // The claims answered whose paste went quiet and was seen whole, and whose selection was
  // not taken anew since: marked retaken; true when there was one, or when a paste handed
  // on to the next claim and requests have been quiet for handOnQuiet since (the selection
  // is to be taken anew). A lone fetch without a time (chromium's window process looking
  // at the keystroke) is taken anew only once seen whole (settleTime of quiet): its page,
  // busy, may begin its paste any moment until then, and chromium drops a paste during
  // which the owner changes.
  bool retakeQuietPastes(Instant now);
  // The windows of the claims whose paste is seen whole by `now`, and taken anew after it,
  // and was not told so yet, now marked told.
  std::vector<std::uint32_t> tellSeenWhole(Instant now);
  // What ending claims came to: those not fetched yet, and whether one ended that some
  // request was answered with since the selection was last taken anew. An application may
  // keep what it was given as the selection's contents until the owner takes the selection
  // anew (chromium does), so the owner then takes it anew; not otherwise, since chromium
  // drops a paste during which the owner changes (the user's own, which may be beginning).
  struct Ended {
    std::vector<Unfetched> unfetched;
    bool answered = false;
    // The windows whose paste fetched its text and was not told as seen whole yet.
    std::vector<std::uint32_t> pasted;
  };
  // Ends the claims of a destroyed window.
  Ended windowDestroyed(std::uint32_t window);
  // Ends the claims that are over by `now`.
  Ended expire(Instant now);
  // The owner of the selection changed to another client (the user copied): the claims
  // whose text was fetched end; those still owed stay. Their windows are told as pasted.
  Ended ownerChanged();
  // When the next claim may be over or its paste go quiet (none: nothing changes by time
  // alone).
  std::optional<Instant> nextExpiry() const;

  // Whether the staging is still owed to its application: staged and not fetched yet.
  bool owes(std::uint64_t staging) const;
  // Nothing offered to anyone and nothing owed: the selection is let go.
  bool empty() const { return claims.empty() && entries.empty() && !stagedText; }
  // The staging is owed no more (and the claims fetched before it into its window, once
  // its keystroke went out). True when the offer then holds nothing anyone is owed or
  // offered (an empty clipboard staged over, whose last claim went): the selection is let
  // go.
  bool drop(std::uint64_t staging);
};

// `next` (none: the clipboard empties) carrying `claims` ahead of its own, with their
// count of carries; an empty offer is made for claims that would otherwise be lost.
std::optional<SelectionOffer> carryingClaims(std::optional<SelectionOffer> next,
                                             std::vector<SelectionOffer::Claim> claims, int carried);

}  // namespace kestrova
