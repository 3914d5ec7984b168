// The window records that window search, inference and the agent share.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "kit/window_search/captured_image.h"
#include "kit/window_search/search_hit.h"
#include "kit/window_search/window_description.h"
#include "kit/window_search/window_info.h"
#include "window_fixtures.h"

namespace kestrova {
namespace {

using nlohmann::json;

// The negative width is deliberate test data: x from 10 with width -5 covers 5 to 10, the same
// area as Rect(5, 10, 5, 20).
WindowInfo editor() {
  WindowInfo w;
  w.windowID = 7;
  w.pid = 42;
  w.appName = "Editor";
  w.frame = Rect(10, 10, -5, 20);
  w.isOnScreen = true;
  return w;
}

TEST(WindowInfoTest, EqualityHashAndJSON) {
  WindowInfo standardized = editor();
  standardized.frame = Rect(5, 10, 5, 20);
  EXPECT_EQ(editor(), standardized);
  // Equality ignores how the rectangle is written, so the hash must too; otherwise equal windows
  // would land in different buckets of an unordered container.
  EXPECT_EQ(std::hash<WindowInfo>{}(editor()), std::hash<WindowInfo>{}(standardized));
  WindowInfo zero = editor(), negativeZero = editor();
  zero.frame = Rect(0, 0, 1, 1);
  // The two zeros compare equal, so the same rule binds the hash to treat them alike.
  negativeZero.frame = Rect(-0.0, 0, 1, 1);
  EXPECT_EQ(std::hash<WindowInfo>{}(zero), std::hash<WindowInfo>{}(negativeZero));

  // Absent bundle id and title are left out and read back as absent.
  const json encoded = editor();
  EXPECT_FALSE(encoded.contains("bundleID"));
  EXPECT_FALSE(encoded.contains("title"));
  // Encoding writes the frame as held, as [[x, y], [width, height]], with the negative width kept.
  // Standardizing applies to comparing and hashing, not to storage.
  EXPECT_EQ(encoded["frame"], json::parse("[[10.0,10.0],[-5.0,20.0]]"));
  EXPECT_EQ(encoded.get<WindowInfo>(), editor());
  json withoutAppName = encoded;
  withoutAppName.erase("appName");
  EXPECT_THROW(withoutAppName.get<WindowInfo>(), JSONDecodingError);

  // Returns a copy with another title; the remaining fields carry over.
  const WindowInfo titled = editor().redactingTitle("x");
  EXPECT_EQ(titled.title, "x");
  EXPECT_EQ(titled.redactingTitle("y").appName, "Editor");
  EXPECT_TRUE(editor().isCapturable());
  WindowInfo minimized = editor();
  // The on-screen flag is still true here, so being minimized alone rules out a capture.
  minimized.isMinimized = true;
  EXPECT_FALSE(minimized.isCapturable());

  EXPECT_EQ(json(WindowDescription{"a", 0.8}), json::parse(R"({"text":"a","confidence":0.8})"));
}

TEST(TabInfoTest, IdIsWindowNumberHashIndex) {
  EXPECT_EQ((TabInfo{7, 0, "Inbox", true}.id()), "7#0");
  // The largest 32-bit number must print as unsigned, not as -1.
  EXPECT_EQ((TabInfo{4294967295u, 12, "", false}.id()), "4294967295#12");
  EXPECT_NE((TabInfo{1, 3, "a", false}.id()), (TabInfo{13, 3, "a", false}.id()));
  const TabInfo tab{42, 3, "Docs", true};
  EXPECT_EQ(json(tab), json::parse(R"({"windowID":42,"index":3,"title":"Docs","isSelected":true})"));
  EXPECT_EQ(json(tab).get<TabInfo>(), tab);
}

// Has a value in every optional part of the entry, but leaves some members of metrics and
// provenance absent, so one round trip covers both cases. Embeddings, metrics and provenance are
// set after the fixture computed contentHash, which doesn't take them as input. 0.5 and -0.25 are
// exact in binary, so they return from JSON unchanged.
WindowIndexEntry fullEntry() {
  WindowIndexEntry e = fixtures::entry(fixtures::window(9, "Mail", "Inbox"), "Unread: 3", "A mail client",
                                       {TabInfo{9, 0, "Inbox", true}, TabInfo{9, 1, "Drafts", false}});
  e.embeddings = WindowEmbeddings({EmbeddingView{EmbeddingView::Kind::title, {0.5f, -0.25f}}});
  e.metrics = StageMetrics{1.5, std::nullopt, 250, std::nullopt};
  e.provenance = AnalysisProvenance{"OCR only", std::nullopt, "Tesseract", std::nullopt, std::nullopt};
  return e;
}

TEST(WindowIndexEntryTest, JSONRoundTripsAndLeavesOutAbsentFields) {
  const WindowIndexEntry e = fullEntry();
  const json encoded = e;
  EXPECT_EQ(encoded.get<WindowIndexEntry>(), e);
  // lastSeen counts seconds from 2001-01-01T00:00:00Z, not from the Unix epoch.
  EXPECT_EQ(encoded["lastSeen"], 1'700'000'000.0 - 978'307'200.0);
  // The two absent timings leave no key behind, not even a null.
  EXPECT_EQ(encoded["metrics"], json::parse(R"({"captureMs":1.5,"describeMs":250.0})"));

  WindowIndexEntry bare = fixtures::entry(fixtures::window(9));
  const json bareJSON = bare;
  // Absent optionals are left out, whereas empty tabs and embeddings are still written, as the
  // next two checks show.
  for (const char* key : {"description", "metrics", "provenance"}) EXPECT_FALSE(bareJSON.contains(key)) << key;
  EXPECT_EQ(bareJSON["tabs"], json::array());
  EXPECT_EQ(bareJSON["embeddings"], json::parse(R"({"views":[]})"));

  // Missing embeddings and tabs read as none; lastSeen and contentHash are required.
  json minimal = bareJSON;
  minimal.erase("embeddings");
  minimal.erase("tabs");
  // Erasing the empty collections loses nothing: the result equals the entry that wrote them.
  EXPECT_EQ(minimal.get<WindowIndexEntry>(), bare);
  for (const char* key : {"lastSeen", "contentHash", "ref", "ocrText"}) {
    json missing = bareJSON;
    missing.erase(key);
    EXPECT_THROW(missing.get<WindowIndexEntry>(), JSONDecodingError) << key;
  }
}

TEST(WindowRecordsTest, AValueOfTheWrongTypeFailsTheWholeRecord) {
  // Each case breaks one value of a window (the "ref" of an entry) or of a whole entry.
  const json entry = fullEntry();
  // The pointer names the single value to replace. 4294967296 is 2^32, one more than the largest
  // window number, and must not wrap to 0. The fractions 1.5 must not be truncated to an integer.
  // The app name is set to null rather than erased, and null counts as missing for a required
  // field. 1e300 is a finite double but far outside the range of a time point, so converting it
  // unchecked would be undefined.
  const struct {
    const char* what;
    const char* pointer;
    json value;
  } cases[] = {
      {"negative window number", "/ref/windowID", -1},
      {"window number beyond 32 bits", "/ref/windowID", 4294967296},
      {"fractional pid", "/ref/pid", 1.5},
      {"text flag", "/ref/isOnScreen", "true"},
      {"numeric title", "/ref/title", 3},
      {"frame of three numbers", "/ref/frame", json::parse("[1, 2, 3]")},
      {"frame with text", "/ref/frame", json::parse(R"([[0, "0"], [1, 1]])")},
      {"missing app name", "/ref/appName", nullptr},
      {"tabs as an object", "/tabs", json::object()},
      {"tab index as text", "/tabs/0/index", "0"},
      {"unknown view kind", "/embeddings/views/0/kind", "heading"},
      {"vector of text", "/embeddings/views/0/vector", json::parse(R"(["0.5"])")},
      {"metric as text", "/metrics/captureMs", "1.5"},
      {"provenance dims as text", "/provenance/embedderDims", "512"},
      {"fractional content hash", "/contentHash", 1.5},
      {"lastSeen as text", "/lastSeen", "2024-01-01"},
      {"lastSeen beyond any date", "/lastSeen", 1e300},
  };
  for (const auto& c : cases) {
    json broken = entry;
    // Edits a fresh copy of the valid entry, so the replaced value is the sole reason the decoding
    // can fail.
    broken[json::json_pointer(c.pointer)] = c.value;
    EXPECT_THROW(broken.get<WindowIndexEntry>(), JSONDecodingError) << c.what;
    // Window values are also decoded on their own, which shows that the window's decoder refuses
    // them without help from the entry's.
    if (std::string_view(c.pointer).starts_with("/ref/")) {
      EXPECT_THROW(broken["ref"].get<WindowInfo>(), JSONDecodingError) << c.what;
    }
  }
  EXPECT_THROW(json::parse(R"({"text":"a"})").get<WindowDescription>(), JSONDecodingError);
}

// The PNG bytes are the UUID's own 16 bytes, so nothing but the kind of handle tells the two
// apart. For the hashes to differ, the kind has to be mixed into the hash.
TEST(CapturedImageTest, HandlesOfDifferentCasesNeverMatch) {
  const UUID id = *UUID::parse("00010203-0405-0607-0809-0A0B0C0D0E0F");
  const std::vector<std::uint8_t> sameBytes(id.bytes.begin(), id.bytes.end());
  using Handle = CapturedImage::ImageHandle;
  const std::hash<Handle> hash;
  EXPECT_NE(Handle::png(sameBytes), Handle::deferred(id));
  EXPECT_NE(hash(Handle::png(sameBytes)), hash(Handle::deferred(id)));
  EXPECT_EQ(hash(Handle::png({1, 2, 3})), hash(Handle::png({1, 2, 3})));
  // One byte sequence is a prefix of the other, so the length must count in the comparison.
  EXPECT_NE(Handle::png({1, 2, 3}), Handle::png({1, 2}));
}

// The id is the window number 9 from the entry and ignores the score. Two hits with the same id
// can therefore differ, and the id can't stand in for equality.
TEST(SearchHitTest, IdFollowsTheEntry) {
  const WindowIndexEntry e = fullEntry();
  const SearchHit a{e, 0.5}, b{e, 0.75};
  EXPECT_EQ(a.id(), 9u);
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a, b);
  EXPECT_EQ(std::hash<SearchHit>{}(a), std::hash<SearchHit>{}(SearchHit{e, 0.5}));
}

}  // namespace
}  // namespace kestrova
