// The window index: one entry per window number, the content hash and the diff against
// a fresh window list.
#include "kit/window_search/window_index.h"

#include <gtest/gtest.h>

#include "window_fixtures.h"

namespace kestrova {
namespace {

using fixtures::entry;
using fixtures::window;
using IDs = std::vector<std::uint32_t>;

// Keeps the order and any repeats, so the tests can check sorting as well as membership.
IDs idsOf(const std::vector<WindowInfo>& windows) {
  IDs ids;
  for (const auto& w : windows) ids.push_back(w.windowID);
  return ids;
}

IDs idsOf(const std::vector<WindowIndexEntry>& entries) {
  IDs ids;
  for (const auto& e : entries) ids.push_back(e.id());
  return ids;
}

// 4294967295 has the same bits as -1 in 32 signed bits, so a signed comparison would put it first
// rather than last. Of the two entries for window 5, the later one in the list replaces the
// earlier.
TEST(WindowIndexTest, KeepsOneEntryPerWindowInUnsignedOrder) {
  const WindowIndex index({entry(window(5), "first"), entry(window(4294967295u)), entry(window(7)),
                           entry(window(5), "second"), entry(window(12))});
  EXPECT_EQ(index.entry(5)->ocrText, "second");
  EXPECT_EQ(idsOf(index.entries()), (IDs{5, 7, 12, 4294967295u}));
  EXPECT_EQ(index.entry(6), std::nullopt);

  WindowIndex changed = index;
  // 99 has no entry; evicting it is harmless, and below, an eviction of 99 alone leaves the index
  // equal to what it was.
  changed.evict({7, 99});
  EXPECT_EQ(idsOf(changed.entries()), (IDs{5, 12, 4294967295u}));
  WindowIndex unchanged = index;
  unchanged.evict({99});
  EXPECT_EQ(unchanged, index);
  changed.upsert(entry(window(12), "new text"));
  // A batch follows the same rule as the constructor: for a repeated number the last entry stays.
  changed.upsert(std::vector{entry(window(1)), entry(window(1), "later")});
  EXPECT_EQ(changed.entry(12)->ocrText, "new text");
  EXPECT_EQ(changed.entry(1)->ocrText, "later");
  // The index holds 1, 5, 12 and 4294967295 at this point. Retaining intersects with the given
  // numbers, so 8 creates nothing, and an empty list clears the index.
  changed.retain({1, 5, 8});
  EXPECT_EQ(idsOf(changed.entries()), (IDs{1, 5}));
  changed.retain({});
  EXPECT_TRUE(changed.entries().empty());
}

// Each of the four groups comes out in ascending unsigned order whatever the order of the window
// list. An empty list puts the number of every stored entry into removed.
TEST(WindowIndexTest, DiffSortsNewChangedUnchangedAndRemoved) {
  EXPECT_EQ(WindowIndex().diff({window(30), window(4294967290u), window(2)}),
            (WindowIndex::Diff{{window(2), window(30), window(4294967290u)}, {}, {}, {}}));
  const WindowIndex three({entry(window(9)), entry(window(3)), entry(window(4000000000u))});
  EXPECT_EQ(three.diff({}), (WindowIndex::Diff{{}, {}, {}, {3, 9, 4000000000u}}));
  EXPECT_EQ(three.staleIDs({}), (IDs{3, 9, 4000000000u}));

  // The diff carries the new list's records, not the stored ones.
  WindowInfo hidden = window(9);
  // Visibility is not part of the content hash, so this window must count as unchanged although
  // its record differs from the stored one.
  hidden.isOnScreen = false;
  WindowInfo moved = window(3);
  // The frame is part of the hash, so a shift of one point is enough to make window 3 changed.
  moved.frame.origin.x += 1;
  const auto diff = three.diff({window(50), hidden, moved});
  EXPECT_EQ(diff.new_, std::vector{window(50)});
  EXPECT_EQ(diff.changed, std::vector{moved});
  ASSERT_EQ(diff.unchanged.size(), 1u);
  // The stored record was on screen, so false here proves that the fresh record was passed on.
  EXPECT_FALSE(diff.unchanged[0].isOnScreen);
  EXPECT_EQ(diff.removed, IDs{4000000000u});
  // staleIDs has to agree with the diff's removed group for the same list.
  EXPECT_EQ(three.staleIDs({window(50), hidden, moved}), diff.removed);

  // Equal numbers keep their list order.
  const auto twins = WindowIndex().diff({window(8, "A"), window(1), window(8, "B")});
  EXPECT_EQ(twins.new_, (std::vector{window(1), window(8, "A"), window(8, "B")}));
}

// A reference hash is taken from one window with text, a description and two tabs. Each row then
// alters one aspect and says whether the hash must stay. Tab titles and indices count, while the
// selected flag and the tab's window number don't.
TEST(WindowIndexTest, ContentHashSeesContentNotIdentityOrVisibility) {
  const WindowInfo base = window(1, "Editor", "Notes");
  const std::vector<TabInfo> tabs{{1, 0, "One", true}, {1, 1, "Two", false}};
  const auto hashOf = [](const WindowInfo& w, std::string_view text, std::optional<std::string> description,
                         const std::vector<TabInfo>& t) { return WindowIndex::contentHash(w, text, description, t); };
  const std::int64_t reference = hashOf(base, "body", "desc", tabs);

  // Works on a copy of base, so no row sees the edits of another.
  const auto edited = [&](auto change) {
    WindowInfo w = base;
    change(w);
    return w;
  };
  // Rect(310, 220, -300, -200) covers the same area as the fixture's Rect(10, 20, 300, 200), since
  // 310 - 300 = 10 and 220 - 200 = 20, so frames must be standardized before hashing. The last two
  // rows move a character across a field border: "bod" + "ydesc" joins to the same string as
  // "body" + "desc", so the hash has to mark where each field ends.
  const struct {
    const char* what;
    std::int64_t hash;
    bool same;
  } cases[] = {
      {"other window number, pid, bundle", hashOf(edited([](WindowInfo& w) {
                                                     w.windowID = 2, w.pid = 7, w.bundleID = "org.editor";
                                                   }),
                                                   "body", "desc", tabs),
       true},
      {"hidden and minimized", hashOf(edited([](WindowInfo& w) { w.isOnScreen = false, w.isMinimized = true; }), "body",
                                      "desc", tabs),
       true},
      {"other tab selected, other tab window",
       hashOf(base, "body", "desc", {{9, 0, "One", false}, {9, 1, "Two", true}}), true},
      {"frame written unstandardized",
       hashOf(edited([](WindowInfo& w) { w.frame = Rect(310, 220, -300, -200); }), "body", "desc", tabs), true},
      {"moved one point", hashOf(edited([](WindowInfo& w) { w.frame.origin.y += 1; }), "body", "desc", tabs), false},
      {"resized", hashOf(edited([](WindowInfo& w) { w.frame.size.width += 1; }), "body", "desc", tabs), false},
      {"retitled", hashOf(edited([](WindowInfo& w) { w.title = "Notes 2"; }), "body", "desc", tabs), false},
      {"app renamed", hashOf(edited([](WindowInfo& w) { w.appName = "Editor2"; }), "body", "desc", tabs), false},
      {"text", hashOf(base, "body!", "desc", tabs), false},
      {"description", hashOf(base, "body", "desc!", tabs), false},
      {"tab retitled", hashOf(base, "body", "desc", {{1, 0, "One", true}, {1, 1, "Three", false}}), false},
      {"tab reindexed", hashOf(base, "body", "desc", {{1, 0, "One", true}, {1, 2, "Two", false}}), false},
      {"tab dropped", hashOf(base, "body", "desc", {tabs[0]}), false},
      {"characters moved between text and description", hashOf(base, "bod", "ydesc", tabs), false},
      {"characters moved between title and text",
       hashOf(edited([](WindowInfo& w) { w.title = "Notesb"; }), "ody", "desc", tabs), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hash == reference, c.same) << c.what;

  // -0.0 and 0.0 compare equal but differ in their sign bit, so hashing the raw bits would report
  // a move that never happened.
  const auto atX = [&](double x) { return edited([x](WindowInfo& w) { w.frame.origin.x = x; }); };
  EXPECT_EQ(hashOf(atX(-0.0), "", "", {}), hashOf(atX(0.0), "", "", {}));
  // Absent and empty title, absent and empty description hash alike.
  const WindowInfo untitled = window(1), emptyTitle = window(1, "Editor", "");
  EXPECT_EQ(hashOf(untitled, "", std::nullopt, {}), hashOf(emptyTitle, "", "", {}));
  // The identity hash equals the content hash of the window alone, with no text, description or
  // tabs, which is why it differs from the reference.
  EXPECT_EQ(WindowIndex::identityHash(base), hashOf(base, "", "", {}));
  EXPECT_NE(WindowIndex::identityHash(base), reference);
}

TEST(WindowIndexTest, AnEntryMatchesWhatItWasHashedFrom) {
  // Stored with an absent title, the window now reporting an empty one: unchanged.
  const WindowIndex index({entry(window(1), "text", "desc", {{1, 0, "Tab", true}})});
  // The fresh list carries no text, description or tabs, though the stored hash covers them. The
  // diff therefore can't compare a hash of the bare window with the stored one, or this entry
  // would come out as changed.
  const auto diff = index.diff({window(1, "Editor", "")});
  EXPECT_EQ(idsOf(diff.unchanged), IDs{1});
  EXPECT_EQ(idsOf(index.diff({window(1, "Editor", "Other")}).changed), IDs{1});

  // A result is accepted only if a current hash exists and equals the given one; an absent hash is
  // a refusal, not a wildcard.
  const std::int64_t hash = index.entry(1)->contentHash;
  const struct {
    std::optional<std::int64_t> current;
    bool accepted;
  } rules[] = {{std::nullopt, false}, {hash + 1, false}, {hash, true}};
  for (const auto& r : rules) EXPECT_EQ(IndexEnrichRule::accept(r.current, hash), r.accepted);
}

}  // namespace
}  // namespace kestrova
