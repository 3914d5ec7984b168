// Who is owed what on a selection the program serves: which claim answers a request, and
// when the selection is let go.
#include <gtest/gtest.h>

#include "kit/stt/selection_offer.h"

namespace kestrova {
namespace {

constexpr ClientIdentity kTarget{0x1a00000, 4242};
constexpr ClientIdentity kTargetsSecondConnection{0x2e00000, 4242};
constexpr ClientIdentity kOtherWindowsTarget{0x3400000, 5151};
constexpr ClientIdentity kManager{0x0c00000, 777};

SelectionOffer::Claim claim(std::uint64_t staging, std::string_view text, ClientIdentity target) {
  return {staging, textEntries(text), target};
}

TEST(SelectionOffer, ARequestIsAnsweredWithTheOldestClaimOfTheRequestorsApplication) {
  SelectionOffer offer;
  offer.entries = textEntries("user's clipboard");
  offer.claims = {claim(1, "first", kTarget), claim(2, "other window's", kOtherWindowsTarget),
                  claim(3, "second", kTarget)};
  struct Case {
    std::optional<ClientIdentity> requestor;
    std::uint64_t staging;  // 0: everyone's entries
  } cases[] = {
      {kTarget, 1},
      {kTargetsSecondConnection, 1},
      {kOtherWindowsTarget, 2},
      {kManager, 0},
      {std::nullopt, 0},  // not identified
  };
  for (const Case& c : cases) {
    const auto answer = offer.claimFor({c.requestor, 0});
    EXPECT_EQ(answer ? answer->staging : 0, c.staging);
  }
}

TEST(SelectionOffer, AnEmptyClipboardStagedOverIsLetGoOnceItsLastClaimGoes) {
  SelectionOffer empty;
  empty.claims = {claim(1, "a", kTarget), claim(2, "b", kOtherWindowsTarget)};
  EXPECT_FALSE(empty.drop(1));
  EXPECT_FALSE(empty.drop(1));  // gone already: nothing changes
  EXPECT_TRUE(empty.owes(2));
  EXPECT_TRUE(empty.drop(2));
  EXPECT_FALSE(empty.owes(2));

  SelectionOffer users = empty;
  users.entries = textEntries("user's clipboard");
  users.claims = {claim(3, "c", kTarget)};
  EXPECT_FALSE(users.drop(3));  // the user's clipboard is still everyone's

  SelectionOffer written;
  written.stagedText = true;
  written.claims = {claim(4, "d", kTarget)};
  EXPECT_FALSE(written.drop(4));
}

TEST(SelectionOffer, ClaimsCarriedIntoANewOfferStayAheadOfItsOwn) {
  SelectionOffer next;
  next.claims = {claim(3, "newer", kTarget)};
  const auto carried = carryingClaims(next, {claim(1, "older", kTarget)}, 2);
  ASSERT_TRUE(carried);
  ASSERT_EQ(carried->claims.size(), 2u);
  EXPECT_EQ(carried->claims[0].staging, 1u);
  EXPECT_EQ(carried->carried, 2);
  EXPECT_EQ(carried->claimFor({kTarget, 0})->staging, 1u);

  // Nothing offered: the claims are kept on an empty clipboard; nothing owed: nothing.
  EXPECT_TRUE(carryingClaims(std::nullopt, {claim(1, "older", kTarget)}, 0));
  EXPECT_FALSE(carryingClaims(std::nullopt, {}, 0));
}

TEST(SelectionOffer, ATextIsOfferedAsUtf8UnderEachNameAndAsLatin1WithQuestionMarksBeyondIt) {
  const SelectionItem item = textEntries("Grüße € 1");
  ASSERT_EQ(item.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(item[i].first, kUtf8TextTypes[i]);
    EXPECT_EQ(item[i].second.text(), "Grüße € 1");
  }
  EXPECT_EQ(item[3].first, "STRING");
  EXPECT_EQ(item[3].second.text(), "Gr\xfc\xdf" "e ? 1");
}

}  // namespace
}  // namespace kestrova
