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

// Two pastes into the target's application at server times 1000 and 3000, one into
// another application at 2000; the user pressed a key in the target's application at 2500.
TEST(SelectionOffer, ARequestThatNamesATimeBelongsToTheLatestPasteBeforeItUntilTheUsersOwnPress) {
  SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}, {2, kTarget, kWindow, 3000},
                                    {3, kOtherApplication, kOtherWindow, 2000}});
  offer.userPressed(2500, kOtherApplication);  // another application's press counts for it alone
  offer.userPressed(2500, kTargetsSecondConnection);
  struct Case {
    std::optional<ClientIdentity> requestor;
    std::uint32_t time;
    std::uint64_t staging;  // 0: what everyone gets
  } cases[] = {
      {kTarget, 999, 0},  // an event before the keystroke: an earlier paste
      {kTarget, 1000, 1},
      {kTargetsSecondConnection, 2499, 1},
      {kTarget, 2500, 0},  // the user's own paste
      {kTarget, 2999, 0},
      {kTarget, 3000, 2},
      {kTarget, 9000, 2},
      {kOtherApplication, 1999, 0},
      {kOtherApplication, 2499, 3},
      {kOtherApplication, 2500, 0},
      {kManager, 3000, 0},
      {kReusedClientId, 3000, 0},
      {std::nullopt, 3000, 0},  // not identified
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(offer, c.requestor, c.time), c.staging) << "at " << c.time;
  }
  // Server times wrap around.
  const SelectionOffer wrapped = offerWith({{1, kTarget, kWindow, 0xfffffff0u}});
  EXPECT_EQ(answer(wrapped, kTarget, 0x10), 1u);
  EXPECT_EQ(answer(wrapped, kTarget, 0xffffff00u), 0u);
}

TEST(SelectionOffer, PressesWhileTheKeystrokeIsPostedOrBeforeItAreNotTheUsers) {
  SelectionOffer offer;
  offer.claims = {claim(1, kTarget)};
  offer.keystrokePosting(1, kWindow, 1000);
  offer.userPressed(1001, kTarget);  // the keystroke's own keys
  offer.keystrokePosted(1);
  EXPECT_TRUE(offer.awaitsUserPress());
  offer.userPressed(999, kTarget);
  EXPECT_EQ(answer(offer, kTarget, 1500), 1u);
  offer.userPressed(1600, kTarget);
  EXPECT_FALSE(offer.awaitsUserPress());
  EXPECT_EQ(answer(offer, kTarget, 1500), 1u);
  EXPECT_EQ(answer(offer, kTarget, 1600), 0u);
}

// Chromium asks with CurrentTime: TARGETS, UTF8_STRING, ten TARGETS, UTF8_STRING again,
// milliseconds apart, and pastes its last answer.
TEST(SelectionOffer, RequestsWithoutATimeBelongToTheOpenSessionOfTheOldestUnfetchedPaste) {
  SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}, {2, kTarget, kWindow, 2000}, {3, kTarget, 0, 0}});
  Instant now = t0;
  for (int request = 0; request < 13; ++request) {
    EXPECT_EQ(answer(offer, kTarget, 0, now), 1u) << "request " << request;
    offer.answered(1, request == 1 || request == 12, now);
    now += request == 6 ? SelectionOffer::quietTime - 1ms : 3ms;
  }
  EXPECT_FALSE(offer.owes(1));
  EXPECT_EQ(answer(offer, kManager, 0, now), 0u);
  // Quiet long enough: that paste is over, and the next one's session opens.
  now += SelectionOffer::quietTime;
  EXPECT_EQ(answer(offer, kTargetsSecondConnection, 0, now), 2u);
  const auto quiet = offer.expire(now);
  EXPECT_TRUE(quiet.unfetched.empty());  // fetched: nothing to tell
  EXPECT_TRUE(quiet.answered) << "the selection is taken anew";
  ASSERT_EQ(offer.claims.size(), 2u);
  EXPECT_EQ(offer.claims.front().staging, 2u);
  // Its TARGETS alone does not fetch it: once quiet, it still waits for its paste.
  offer.answered(2, false, now);
  now += SelectionOffer::quietTime;
  EXPECT_EQ(answer(offer, kTarget, 0, now), 2u);
  // A claim whose keystroke never went out is nobody's paste.
  offer.answered(2, true, now);
  now += SelectionOffer::quietTime;
  offer.expire(now);
  EXPECT_EQ(answer(offer, kTarget, 0, now), 0u);
}

TEST(SelectionOffer, AKeystrokeWhoseWindowAnswersThePingWithoutAskingEndsItsClaimAfterTheGrace) {
  SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}, {2, kTarget, kWindow, 2000},
                                    {3, kOtherApplication, kOtherWindow, 3000}, {4, kTarget, 0x1a00011, 4000}});
  // Window 1's first keystroke did not paste; its second did, asking before the answer;
  // the other window asks within the grace after answering; a ping of another keystroke
  // time is not this one's.
  offer.pingAnswered(kWindow, 1000, t0);
  offer.answered(2, true, t0);
  offer.pingAnswered(kWindow, 2000, t0 + 1ms);
  offer.pingAnswered(kOtherWindow, 3000, t0);
  offer.pingAnswered(0x1a00011, 3999, t0);
  // The fetched paste ends quietly first.
  EXPECT_EQ(offer.nextExpiry(), t0 + SelectionOffer::quietTime);
  const Instant graceEnds = t0 + SelectionOffer::pingGrace;
  EXPECT_TRUE(offer.expire(graceEnds - 1ms).unfetched.empty());
  EXPECT_FALSE(offer.owes(2));
  EXPECT_EQ(offer.nextExpiry(), graceEnds);
  offer.answered(3, true, graceEnds - 1ms);
  // Until the grace ends, a late request of the first keystroke is still its paste's.
  EXPECT_EQ(answer(offer, kTarget, 1500, graceEnds - 1ms), 1u);

  const auto ended = offer.expire(graceEnds);
  ASSERT_EQ(ended.unfetched.size(), 1u);
  EXPECT_EQ(ended.unfetched[0].staging, 1u);
  EXPECT_EQ(ended.unfetched[0].why, Why::notPasted);
  EXPECT_FALSE(ended.answered) << "nobody was given its text: nothing to take anew";
  EXPECT_EQ(answer(offer, kTarget, 1500, graceEnds), 0u);
  ASSERT_EQ(offer.claims.size(), 2u);  // the other window's paste, and the one the ping was not for
  EXPECT_EQ(offer.claims[0].staging, 3u);
  EXPECT_TRUE(offer.owes(4));
}

TEST(SelectionOffer, AClaimEndsWithItsWindowAndIsToldWhenItWasNotFetched) {
  SelectionOffer offer = offerWith({{1, kTarget, kWindow, 1000}, {2, kTarget, kWindow, 2000},
                                    {3, kOtherApplication, kOtherWindow, 3000}});
  offer.answered(1, true, t0);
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
