// Who is owed what on a selection the program serves: which paste a request belongs to,
// when a claim ends, and when the selection is let go.
#include <gtest/gtest.h>

#include "kit/stt/selection_offer.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Instant = SelectionOffer::Instant;
using Why = SelectionOffer::Unfetched::Why;

constexpr ClientIdentity kTarget{0x1a00000, 4242};
constexpr ClientIdentity kTargetsSecondConnection{0x2e00000, 4242};
constexpr ClientIdentity kOtherApplication{0x3400000, 5151};
constexpr ClientIdentity kManager{0x0c00000, 777};
// A program that got the target's client id after the target closed.
constexpr ClientIdentity kReusedClientId{0x1a00000, 9999};
constexpr std::uint32_t kWindow = 0x1a00007;
constexpr std::uint32_t kOtherWindow = 0x3400009;

const Instant t0 = Instant{} + 1h;

SelectionOffer::Claim claim(std::uint64_t staging, ClientIdentity target) {
  return {.staging = staging, .text = textEntries("dictated " + std::to_string(staging)), .target = target};
}

// An offer of the user's clipboard with the claims given, each keystroke posted at the
// server time given (0: not posted).
SelectionOffer offerWith(std::vector<std::tuple<std::uint64_t, ClientIdentity, std::uint32_t, std::uint32_t>> claims) {
  SelectionOffer offer;
  offer.entries = textEntries("user's clipboard");
  for (const auto& [staging, target, window, keystroke] : claims) {
    offer.claims.push_back(claim(staging, target));
    if (keystroke == 0) continue;
    offer.keystrokePosting(staging, window, keystroke);
    offer.keystrokePosted(staging);
  }
  return offer;
}

std::uint64_t answer(const SelectionOffer& offer, std::optional<ClientIdentity> requestor, std::uint32_t time,
                     Instant now = t0) {
  const auto claim = offer.claimFor({requestor, time, now});
  return claim ? claim->staging : 0;
}

TEST(ClientIdentity, AnApplicationIsItsClientWhileItsProcessStaysOrAnotherConnectionOfItsProcess) {
  struct Case {
    ClientIdentity requestor;
    bool same;
  } cases[] = {
      {kTarget, true},
      {kTargetsSecondConnection, true},
      {{0x1a00000, 0}, true},  // the server does not know the requestor's process
      {kReusedClientId, false},
      {kOtherApplication, false},
      {{0x2e00000, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kTarget.sameApplication(c.requestor), c.same) << std::hex << c.requestor.client << " " << c.requestor.process;
  }
  // A target behind a proxy is told by its client alone.
  EXPECT_FALSE((ClientIdentity{0x1a00000, 0}).sameApplication({0x2e00000, 4242}));
}

// One request as a toolkit asks it: who, the time it names (0: CurrentTime), how long
// after t0, and whether it asks for text (else the type list).
struct Asked {
  std::optional<ClientIdentity> requestor;
  std::uint32_t time;
  std::chrono::milliseconds at;
  bool text = true;
};

// What each request in turn is answered with (0: what everyone gets), each answer taken as
// served; presses of the user, in the target's application, come in between by their
// place in `presses` (server time, when after t0).
std::vector<std::uint64_t> served(SelectionOffer& offer, const std::vector<Asked>& requests,
                                  const std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>>& presses = {}) {
  std::vector<std::uint64_t> stagings;
  std::size_t pressed = 0;
  for (const Asked& r : requests) {
    for (; pressed < presses.size() && presses[pressed].second <= r.at; ++pressed)
      offer.userPressed(presses[pressed].first, kTarget, t0 + presses[pressed].second);
    offer.expire(t0 + r.at);
    const auto c = offer.claimFor({r.requestor, r.time, t0 + r.at, r.text});
    stagings.push_back(c ? c->staging : 0);
    if (c) offer.answered(c->staging, r.text, t0 + r.at, r.time);
  }
  return stagings;
}

using Stagings = std::vector<std::uint64_t>;

// A keystroke at server time 1000 into the target's application, as each toolkit asks.
TEST(SelectionOffer, APasteTheKeystrokeCausedGetsTheTextHoweverLateAndTheUsersClipboardOnlyAPasteTheUserMade) {
  const struct {
    const char* name;
    std::vector<Asked> requests;
    std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>> presses;
    Stagings expected;
  } cases[] = {
      {"a VTE terminal names the keystroke's time twice; the user's paste right after names the user's",
       {{kTarget, 1000, 5ms}, {kTarget, 1000, 8ms}, {kTarget, 1400, 400ms}, {kTarget, 1400, 403ms}},
       {{1400, 400ms}},
       {1, 1, 0, 0}},
      {"a request that names a time before the keystroke is an earlier paste's", {{kTarget, 999, 5ms}}, {}, {0}},
      {"a busy page in firefox names the time it pastes, after a key the user typed meanwhile; the user's own "
       "paste after it gets the user's clipboard",
       {{kTarget, 1810, 810ms, false}, {kTarget, 1830, 830ms}, {kTarget, 1832, 832ms}, {kTarget, 3005, 2005ms, false},
        {kTarget, 3007, 2007ms}},
       {{1400, 400ms}, {3000, 2000ms}},
       {1, 1, 1, 0, 0}},
      {"chromium names no time: its window process fetches at the keystroke, its busy page pastes 3 s later",
       {{kTarget, 0, 5ms, false}, {kTarget, 0, 6ms}, {kTarget, 0, 7ms, false}, {kTarget, 0, 3000ms, false},
        {kTarget, 0, 3001ms}, {kTarget, 0, 3002ms, false}},
       {},
       {1, 1, 1, 1, 1, 1}},
      {"chromium whose page is not busy: its window process's fetch and its page's come 20 ms apart, the paste is "
       "seen whole, and the user's own paste right after gets the user's clipboard",
       {{kTarget, 0, 5ms, false}, {kTarget, 0, 6ms}, {kTarget, 0, 25ms}, {kTarget, 0, 26ms, false},
        {kTarget, 0, 600ms, false}, {kTarget, 0, 601ms}},
       {{1600, 600ms}},
       {1, 1, 1, 1, 0, 0}},
      {"chromium: a press before its paste was seen whole cannot be told from one into a busy page: the "
       "dictation again",
       {{kTarget, 0, 5ms}, {kTarget, 0, 1500ms}, {kTarget, 0, 1501ms}},
       {{1500, 1500ms}},
       {1, 1, 1}},
      {"chromium: once its paste was quiet long enough, a paste after the user's press is the user's",
       {{kTarget, 0, 5ms}, {kTarget, 0, 6000ms}, {kTarget, 0, 6001ms}},
       {{6000, 6000ms}},
       {1, 0, 0}},
      {"a keystroke that did not paste (a Tk field ignored it), then the user's own paste 7 s later: X11 tells "
       "it from a window busy that long by nothing, and the dictation goes in",
       {{kTarget, 8000, 7000ms}, {kTarget, 9500, 8500ms}},
       {{8000, 7000ms}, {9500, 8500ms}},
       {1, 0}},
      {"clipboard managers and other applications get what everyone gets",
       {{kManager, 0, 5ms}, {kOtherApplication, 1000, 6ms}, {std::nullopt, 1000, 7ms}, {kReusedClientId, 1000, 8ms},
        {kTargetsSecondConnection, 1000, 9ms}},
       {},
       {0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}});
    EXPECT_EQ(served(offer, c.requests, c.presses), c.expected) << c.name;
  }
}

// Two keystrokes into one busy window: its pastes come one after the other.
TEST(SelectionOffer, TwoPastesIntoABusyWindowGetTheirTextsInTheOrderTheyWereStaged) {
  const struct {
    const char* name;
    std::vector<Asked> requests;
    Stagings expected;
  } cases[] = {
      {"firefox names the time it handles each, asking its type list first",
       {{kTarget, 7000, 6000ms, false}, {kTarget, 7010, 6010ms}, {kTarget, 7020, 6020ms, false},
        {kTarget, 7030, 6030ms}},
       {1, 1, 2, 2}},
      {"firefox keeps the type list it read under one ownership: its page pastes the second a few ms after the "
       "first, before the selection could be taken anew, asking the text alone",
       {{kTarget, 7000, 6000ms, false}, {kTarget, 7001, 6001ms}, {kTarget, 7005, 6005ms}},
       {1, 1, 2}},
      {"a VTE terminal names each keystroke's",
       {{kTarget, 1000, 6000ms}, {kTarget, 1000, 6001ms}, {kTarget, 2000, 6010ms}, {kTarget, 2000, 6011ms}},
       {1, 1, 2, 2}},
      {"chromium names none: a burst is one paste",
       {{kTarget, 0, 6000ms, false}, {kTarget, 0, 6001ms}, {kTarget, 0, 6002ms, false}, {kTarget, 0, 7100ms, false},
        {kTarget, 0, 7101ms}},
       {1, 1, 1, 2, 2}},
      {"chromium's window process fetches at each keystroke, its busy page pastes both some 10 ms apart: the "
       "first keystroke's paste, then the second's",
       {{kTarget, 0, 5ms, false}, {kTarget, 0, 6ms}, {kTarget, 0, 7ms, false}, {kTarget, 0, 3005ms, false},
        {kTarget, 0, 3006ms}, {kTarget, 0, 3007ms, false}, {kTarget, 0, 6000ms, false}, {kTarget, 0, 6001ms},
        {kTarget, 0, 6002ms, false}, {kTarget, 0, 6012ms, false}, {kTarget, 0, 6013ms}, {kTarget, 0, 6014ms, false}},
       {1, 1, 1, 2, 2, 2, 1, 1, 2, 2, 2, 2}},
  };
  for (const auto& c : cases) {
    SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}, {2, kTarget, kWindow, 2000}});
    EXPECT_EQ(served(offer, c.requests), c.expected) << c.name;
  }
}

// Chromium and firefox paste what they fetched first under one ownership again, and
// chromium drops a paste during which the owner changes: when a page pasted one keystroke
// while the next still waits, the selection is taken anew once the page's paste is over
// (chromium asks for the type list a few times right after the text) and before the next
// paste begins, some 10 ms later (firefox's 7 ms after its text).
TEST(SelectionOffer, APageThatPastedWhileItsNextKeystrokeWaitsIsGivenANewOwnershipForIt) {
  SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}, {2, kTarget, kWindow, 2000}});
  EXPECT_EQ(served(offer, {{kTarget, 0, 5ms}, {kTarget, 0, 3005ms}}), (Stagings{1, 2}));  // the window process's
  EXPECT_FALSE(offer.handingOn) << "no page has pasted yet";
  EXPECT_FALSE(offer.retakeQuietPastes(t0 + 5000ms)) << "the busy page may begin its paste at any moment";
  EXPECT_TRUE(offer.tellSeenWhole(t0 + 5000ms).empty());
  EXPECT_EQ(served(offer, {{kTarget, 0, 6000ms}}), Stagings{1});  // the page's first paste
  EXPECT_TRUE(offer.claims[0].seenWhole(t0 + 6000ms));
  EXPECT_TRUE(offer.tellSeenWhole(t0 + 6000ms).empty()) << "told once the selection was taken anew after it";
  EXPECT_FALSE(offer.retakeQuietPastes(t0 + 6000ms)) << "its paste still asks for the type list";
  EXPECT_EQ(served(offer, {{kTarget, 0, 6001ms, false}}), Stagings{2});
  EXPECT_EQ(offer.nextExpiry(), t0 + 6001ms + SelectionOffer::handOnQuiet);
  EXPECT_FALSE(offer.retakeQuietPastes(t0 + 6001ms + SelectionOffer::handOnQuiet - 1ms));
  EXPECT_LT(6001ms + SelectionOffer::handOnQuiet, 6006ms) << "the next paste may begin 5 ms after";
  EXPECT_TRUE(offer.retakeQuietPastes(t0 + 6001ms + SelectionOffer::handOnQuiet));
  EXPECT_EQ(served(offer, {{kTarget, 0, 6011ms, false}, {kTarget, 0, 6012ms}}), (Stagings{2, 2}));
  EXPECT_FALSE(offer.handingOn) << "nothing waits after the second";
  // Each paste is followed by a new ownership once quiet, then told as seen whole.
  EXPECT_TRUE(offer.retakeQuietPastes(t0 + 6012ms + SelectionOffer::quietTime));
  EXPECT_EQ(offer.tellSeenWhole(t0 + 6012ms + SelectionOffer::quietTime), (std::vector<std::uint32_t>{kWindow, kWindow}));

  // Firefox names the time it pastes, and keeps what it read as well.
  SelectionOffer timed = offerWith({{1, kTarget, kWindow, 1000}, {2, kTarget, kWindow, 2000}});
  EXPECT_EQ(served(timed, {{kTarget, 7000, 6000ms}}), Stagings{1});
  EXPECT_TRUE(timed.handingOn);
  EXPECT_TRUE(timed.retakeQuietPastes(t0 + 6000ms + SelectionOffer::handOnQuiet));
  EXPECT_EQ(served(timed, {{kTarget, 7007, 6007ms, false}, {kTarget, 7008, 6008ms}}), (Stagings{2, 2}));
  EXPECT_FALSE(timed.handingOn);
}

TEST(SelectionOffer, PressesWhileTheKeystrokeIsPostedOrBeforeItAreNotTheUsers) {
  SelectionOffer offer;
  offer.claims = {claim(1, kTarget)};
  offer.keystrokePosting(1, kWindow, 1000);
  offer.answered(1, true, t0, 1000);
  offer.userPressed(1001, kTarget, t0);  // the keystroke's own keys
  offer.keystrokePosted(1);
  EXPECT_TRUE(offer.awaitsUserPress());
  offer.userPressed(999, kTarget, t0);
  EXPECT_EQ(answer(offer, kTarget, 1500), 1u);
  offer.userPressed(1600, kTarget, t0);
  EXPECT_FALSE(offer.awaitsUserPress());
  EXPECT_EQ(answer(offer, kTarget, 1500), 1u);
  EXPECT_EQ(answer(offer, kTarget, 1600), 0u);
}

// Server times wrap around every 49.7 days; a keystroke whose time could not be read takes
// its own press's.
TEST(SelectionOffer, ServerTimesAreComparedAcrossTheirWrapAndAKeystrokeWithoutATimeTakesItsPresss) {
  const SelectionOffer wrapped = offerWith({{1, kTarget, kWindow, 0xfffffff0u}});
  EXPECT_EQ(answer(wrapped, kTarget, 0x10), 1u);
  EXPECT_EQ(answer(wrapped, kTarget, 0xffffff00u), 0u);

  // A server up 30 days: its times are past 2^31.
  SelectionOffer untimed;
  untimed.claims = {claim(1, kTarget)};
  untimed.keystrokePosting(1, kWindow, std::nullopt);
  EXPECT_EQ(answer(untimed, kTarget, 0x9a000000u), 1u) << "not known: no request is weighed against it";
  untimed.keystrokeTimed(1, 0x9a000010u);
  untimed.keystrokeTimed(1, 0x9a000020u);  // the keystroke's release: the first press counts
  untimed.keystrokePosted(1);
  untimed.keystrokeTimed(1, 0x9a000030u);  // after it: nothing changes
  EXPECT_EQ(answer(untimed, kTarget, 0x9a000010u), 1u);
  EXPECT_EQ(answer(untimed, kTarget, 0x9a000100u), 1u);
  EXPECT_EQ(answer(untimed, kTarget, 0x9a00000fu), 0u);
}

// Once a paste went quiet and was seen whole the selection is taken anew once (a toolkit
// that keeps what it read reads again), and then told as seen whole: a second after a
// fetch that is the paste's own, only once seen whole after a lone fetch without a time
// (chromium's window process looking at the keystroke, its page busy: chromium drops a
// paste that begins as the owner changes, so the page's paste about a second later kept
// none of the take). A claim whose paste fetched ends as it goes quiet; one with a lone
// fetch without a time after a long quiet, or once the user pressed after it was seen whole.
TEST(SelectionOffer, AQuietPasteIsTakenAnewOnceAndItsClaimEndsOnceItIsOver) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> fetches;  // the times each fetch named, all at t0
    std::chrono::milliseconds retaken;
    std::chrono::milliseconds over;
  } cases[] = {
      {"a fetch that names a time", {1000}, SelectionOffer::quietTime, SelectionOffer::quietTime},
      {"chromium's window process and page, not busy", {0, 0}, SelectionOffer::quietTime, SelectionOffer::quietTime},
      {"chromium's window process alone", {0}, SelectionOffer::settleTime, SelectionOffer::loneFetchQuiet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}});
    for (const std::uint32_t time : c.fetches) offer.answered(1, true, t0, time);
    EXPECT_EQ(offer.nextExpiry(), t0 + c.retaken);
    EXPECT_FALSE(offer.retakeQuietPastes(t0 + c.retaken - 1ms));
    EXPECT_TRUE(offer.tellSeenWhole(t0 + c.retaken - 1ms).empty()) << "told once taken anew";
    EXPECT_TRUE(offer.retakeQuietPastes(t0 + c.retaken));
    EXPECT_FALSE(offer.retakeQuietPastes(t0 + c.retaken));
    ASSERT_TRUE(offer.nextExpiry());
    EXPECT_LE(*offer.nextExpiry(), t0 + c.retaken) << "to be told now";
    EXPECT_EQ(offer.tellSeenWhole(t0 + c.retaken), std::vector<std::uint32_t>{kWindow});
    EXPECT_EQ(offer.nextExpiry(), t0 + c.over);
    EXPECT_FALSE(offer.claims[0].over(t0 + c.over - 1ms));
    const auto ended = offer.expire(t0 + c.over);
    EXPECT_TRUE(offer.claims.empty());
    EXPECT_TRUE(ended.unfetched.empty());
    EXPECT_TRUE(ended.pasted.empty()) << "told already";
    EXPECT_FALSE(offer.nextExpiry());
  }
  SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}});
  offer.answered(1, true, t0, 0);
  offer.retakeQuietPastes(t0 + SelectionOffer::settleTime);
  offer.tellSeenWhole(t0 + SelectionOffer::settleTime);
  // The user's own paste begins: its requests are the user's, and the claim ends.
  const Instant pressed = t0 + 10s;
  EXPECT_EQ(answer(offer, kTarget, 0, pressed), 1u);
  offer.userPressed(9000, kTarget, pressed);
  EXPECT_FALSE(offer.awaitsUserPress());
  EXPECT_EQ(answer(offer, kTarget, 0, pressed), 0u);
  const auto ended = offer.expire(pressed);
  EXPECT_TRUE(ended.unfetched.empty());
  EXPECT_FALSE(ended.answered) << "taken anew after its fetch already: not again, under the user's own paste";
  EXPECT_TRUE(offer.claims.empty());
}

// Once a paste fetched its text and its application went quiet, whatever that application
// asks next is another paste, made by a key the program does not watch (emacs' C-y, a Tk
// field's F9) or by a menu: it gets the user's clipboard. A lone fetch without a time may
// be chromium's window process looking ahead of its busy page: the dictation again for
// loneFetchQuiet.
TEST(SelectionOffer, APasteOverOnceItsApplicationIsQuietLeavesItsNextPasteTheUsersClipboard) {
  const struct {
    const char* name;
    std::vector<Asked> requests;
    Stagings expected;
  } cases[] = {
      {"emacs yanks with Shift+Insert naming its time; the user's C-y 3 s later",
       {{kTarget, 1010, 10ms, false}, {kTarget, 1010, 11ms}, {kTarget, 4000, 3000ms, false}, {kTarget, 4000, 3001ms}},
       {1, 1, 0, 0}},
      {"the user's C-y while the yank's requests still come is the same paste",
       {{kTarget, 1010, 10ms}, {kTarget, 1500, 500ms}},
       {1, 1}},
      {"chromium's window process and page, then a paste from the page's menu",
       {{kTarget, 0, 5ms}, {kTarget, 0, 25ms}, {kTarget, 0, 2000ms, false}, {kTarget, 0, 2001ms}},
       {1, 1, 0, 0}},
      {"a page busy 9 s after its window process fetched",
       {{kTarget, 0, 5ms}, {kTarget, 0, 9000ms, false}, {kTarget, 0, 9001ms}, {kTarget, 0, 11000ms}},
       {1, 1, 1, 0}},
      {"a Tk field that fetches once per paste, then quiet for long",
       {{kTarget, 0, 5ms}, {kTarget, 0, 29000ms}, {kTarget, 0, 29000ms + SelectionOffer::loneFetchQuiet}},
       {1, 1, 0}},
  };
  for (const auto& c : cases) {
    SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}});
    EXPECT_EQ(served(offer, c.requests), c.expected) << c.name;
  }
}

// A claim never serves a text older than the newest take into its window: once a later
// claim into the window ends (its paste over, or its right ended unfetched), the claims
// fetched before it end too; not for a keystroke that never went out.
TEST(SelectionOffer, AnOlderTakesClaimEndsWithTheNewerOneIntoItsWindow) {
  const struct {
    const char* name;
    bool secondPosted;
    std::vector<Asked> requests;
    std::optional<std::chrono::milliseconds> droppedAt;  // the second's right ends
    Stagings expected;
  } cases[] = {
      {"a Tk field pasting with F9: the first take fetched by the user's F9, the second never; the user's F9 "
       "after the second's right ended",
       true, {{kTarget, 0, 5ms}, {kTarget, 0, 12000ms}}, 10000ms, {1, 0}},
      {"chromium's window process looked at the first, the second was pasted whole; a paste after",
       true, {{kTarget, 0, 5ms}, {kTarget, 3000, 3000ms}, {kTarget, 0, 6000ms}}, std::nullopt, {1, 2, 0}},
      {"the second's keystroke never went out: the first's busy page still pastes",
       false, {{kTarget, 0, 5ms}, {kTarget, 0, 9000ms}}, 3000ms, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}});
    offer.claims.push_back(claim(2, kTarget));
    offer.keystrokePosting(2, kWindow, 2000);
    offer.keystrokePosted(2, c.secondPosted);
    Stagings got;
    for (const Asked& r : c.requests) {
      if (c.droppedAt && r.at >= *c.droppedAt) offer.drop(2);
      const auto more = served(offer, {r});
      got.push_back(more.front());
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The user copies: every claim whose text was fetched ends, and the selection is not
// taken back for it; a claim still owed stays.
TEST(SelectionOffer, AnOwnerChangeEndsTheClaimsFetchedAndKeepsThoseStillOwed) {
  SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}, {2, kOtherApplication, kOtherWindow, 2000}});
  offer.answered(1, true, t0, 1010);
  const auto ended = offer.ownerChanged();
  EXPECT_TRUE(ended.unfetched.empty());
  EXPECT_EQ(ended.pasted, std::vector<std::uint32_t>{kWindow});
  ASSERT_EQ(offer.claims.size(), 1u);
  EXPECT_EQ(offer.claims[0].staging, 2u);
}

TEST(SelectionOffer, AClaimEndsWithItsWindowAndIsToldWhenItWasNotFetched) {
  SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}, {2, kTarget, kWindow, 2000},
                                    {3, kOtherApplication, kOtherWindow, 3000}});
  offer.answered(1, true, t0, 1000);
  const auto ended = offer.windowDestroyed(kWindow);
  ASSERT_EQ(ended.unfetched.size(), 1u);
  EXPECT_EQ(ended.unfetched[0].staging, 2u);
  EXPECT_EQ(ended.unfetched[0].why, Why::windowGone);
  EXPECT_TRUE(ended.answered);
  ASSERT_EQ(offer.claims.size(), 1u);
  EXPECT_EQ(offer.claims[0].staging, 3u);
  EXPECT_TRUE(offer.windowDestroyed(0).unfetched.empty());
}

TEST(SelectionOffer, AnEmptyClipboardStagedOverIsLetGoOnceItsLastClaimGoes) {
  SelectionOffer empty;
  empty.claims = {claim(1, kTarget), claim(2, kOtherApplication)};
  EXPECT_FALSE(empty.drop(1));
  EXPECT_FALSE(empty.drop(1));  // gone already: nothing changes
  EXPECT_TRUE(empty.owes(2));
  EXPECT_TRUE(empty.drop(2));
  EXPECT_FALSE(empty.owes(2));

  SelectionOffer users = empty;
  users.entries = textEntries("user's clipboard");
  users.claims = {claim(3, kTarget)};
  EXPECT_FALSE(users.drop(3));  // the user's clipboard is still everyone's

  SelectionOffer written;
  written.stagedText = true;
  written.claims = {claim(4, kTarget)};
  EXPECT_FALSE(written.drop(4));
}

TEST(SelectionOffer, ClaimsCarriedIntoANewOfferStayAheadOfItsOwn) {
  SelectionOffer next = offerWith({{3, kTarget, kWindow, 2000}});
  SelectionOffer older = offerWith({{1, kTarget, kWindow, 1000}});
  const auto carried = carryingClaims(next, older.claims, 2);
  ASSERT_TRUE(carried);
  ASSERT_EQ(carried->claims.size(), 2u);
  EXPECT_EQ(carried->claims[0].staging, 1u);
  EXPECT_EQ(carried->carried, 2);
  EXPECT_EQ(answer(*carried, kTarget, 0), 1u);

  // Nothing offered: the claims are kept on an empty clipboard; nothing owed: nothing.
  EXPECT_TRUE(carryingClaims(std::nullopt, older.claims, 0));
  EXPECT_FALSE(carryingClaims(std::nullopt, {}, 0));
}

// Each type's name, its property type and its bytes.
std::vector<std::tuple<std::string, std::string, std::string>> written(const SelectionItem& item) {
  std::vector<std::tuple<std::string, std::string, std::string>> all;
  for (const auto& [name, bytes] : item) all.emplace_back(name, propertyType(item, name, bytes), bytes.text());
  return all;
}

TEST(SelectionOffer, ATextIsOfferedUnderEachTextTypeWithTextAsWhatItsBytesAre) {
  using Written = std::vector<std::tuple<std::string, std::string, std::string>>;
  EXPECT_EQ(written(textEntries("Grüße 1")),
            (Written{{"UTF8_STRING", "UTF8_STRING", "Grüße 1"},
                     {"text/plain;charset=utf-8", "text/plain;charset=utf-8", "Grüße 1"},
                     {"text/plain", "text/plain", "Grüße 1"},
                     {"STRING", "STRING", "Gr\xfc\xdf" "e 1"},
                     {"TEXT", "STRING", "Gr\xfc\xdf" "e 1"},  // Latin-1 holds it
                     {"COMPOUND_TEXT", "COMPOUND_TEXT", "Gr\xfc\xdf" "e 1"}}));
  const SelectionItem beyond = textEntries("€ Привет");
  EXPECT_EQ(std::get<2>(written(beyond)[3]), "? ??????");
  EXPECT_EQ(std::get<1>(written(beyond)[4]), "COMPOUND_TEXT");
  EXPECT_EQ(std::get<2>(written(beyond)[4]), std::get<2>(written(beyond)[5]));
}

TEST(SelectionOffer, TheUsersUtf8TextIsOfferedAsTextAndCompoundTextTooAndAnOwnersTextAsWhatItIs) {
  SelectionItem users{{"UTF8_STRING", ClipboardBytes({'d', 0xc3, 0xa9, 'j', 0xc3, 0xa0})},
                      {"image/png", ClipboardBytes({0x89, 'P', 'N', 'G'})}};
  EXPECT_EQ(convertibleTextTypes(users), (std::vector<std::string>{"TEXT", "COMPOUND_TEXT"}));
  EXPECT_EQ(convertedText(users, "TEXT"), (std::pair{std::string("STRING"), ClipboardBytes({'d', 0xe9, 'j', 0xe0})}));
  EXPECT_EQ(convertedText(users, "COMPOUND_TEXT"),
            (std::pair{std::string("COMPOUND_TEXT"), ClipboardBytes({'d', 0xe9, 'j', 0xe0})}));
  EXPECT_FALSE(convertedText(users, "image/png"));
  // An owner's own TEXT and COMPOUND_TEXT stay as they are, TEXT written as what it holds.
  users.emplace_back("COMPOUND_TEXT", ClipboardBytes({0x1b, '-', 'L', 0xbf}));
  EXPECT_EQ(convertibleTextTypes(users), std::vector<std::string>{"TEXT"});
  EXPECT_FALSE(convertedText(users, "COMPOUND_TEXT"));
  struct Case {
    std::string bytes;
    std::string type;
  } owners[] = {{"plain", "STRING"}, {"caf\xe9", "STRING"}, {"caf\xc3\xa9", "UTF8_STRING"}, {"\x1b-L\xbf", "COMPOUND_TEXT"}};
  for (const auto& c : owners) {
    const ClipboardBytes bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(propertyType({{"TEXT", bytes}}, "TEXT", bytes), c.type) << c.bytes;
  }
  // Without UTF-8 text nothing is made up.
  EXPECT_TRUE(convertibleTextTypes({{"image/png", ClipboardBytes({0x89})}}).empty());
}

}  // namespace
}  // namespace kestrova
