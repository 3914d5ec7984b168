// What the program hands the clipboard's keeper: the record it travels in, read back as
// written or refused whole, and the bound on what is kept.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/x11/clipboard_keeper.h"

namespace kestrova::x11 {
namespace {

ClipboardBytes bytesOf(std::string_view text) { return ClipboardBytes(text.begin(), text.end()); }

// A memory file holding `bytes`, read from its start.
int memoryFile(const std::string& bytes) {
  const int fd = ::memfd_create("keeper-test", MFD_CLOEXEC);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string recordOf(const KeptSelections& kept) {
  const int fd = ::memfd_create("keeper-test", MFD_CLOEXEC);
  EXPECT_TRUE(writeKeptSelections(fd, kept));
  // Writing the record left the position wherever it ended, so the size comes from a seek to the
  // end and the bytes are read by offset.
  std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return bytes;
}

std::optional<KeptSelections> readBack(const std::string& record) {
  const int fd = memoryFile(record);
  auto kept = readKeptSelections(fd);
  ::close(fd);
  return kept;
}

// The user's clipboard with a picture under two names sharing one buffer, a window owed
// a dictated text, and PRIMARY with the user's selection.
KeptSelections sample() {
  // The length is spelled out because of the zero byte, at which the string would otherwise end
  // after "BM". With 0x01 and 0xff it makes a buffer that is not text.
  const ClipboardBytes picture = bytesOf(std::string("BM\0\x01\xff picture", 13));
  KeptSelections kept;
  kept.clipboard = SelectionOffer{};
  // The last entry is empty, so a buffer of no bytes has to survive the trip too.
  kept.clipboard->entries = {{"UTF8_STRING", bytesOf("the user's words")}, {"image/bmp", picture},
                             {"image/x-bmp", picture}, {"text/uri-list", bytesOf("")}};
  kept.clipboard->carried = 2;
  kept.clipboard->claims.push_back({7, textEntries("Grüße an Anna"), ClientIdentity{0x1a00000, 4242}});
  // Landed in a browser whose page may still be inserting it.
  SelectionOffer::Claim& owed = kept.clipboard->claims.back();
  owed.habit = pasteHabitFor("firefox-esr", "Navigator");
  owed.landed = true;
  // Not a round number: a record that kept only microseconds would lose the last 321 ns and read
  // back unequal.
  owed.landedAt = SelectionOffer::Instant(std::chrono::nanoseconds(987654321));
  kept.primary = SelectionOffer{};
  kept.primary->entries = textEntries("selected");
  kept.primary->stagedText = true;
  kept.rightsEnd = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(123456789012345));
  return kept;
}

TEST(ClipboardKeeperRecord, WhatTheProgramOffersReadsBackWithItsBuffersShared) {
  const KeptSelections kept = sample();
  const auto back = readBack(recordOf(kept));
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->clipboard && back->primary);
  EXPECT_EQ(back->clipboard->entries, kept.clipboard->entries);
  // Equal entries alone would not show this: two separate copies of the picture compare equal as
  // well.
  EXPECT_TRUE(back->clipboard->entries[1].second.shares(back->clipboard->entries[2].second))
      << "one picture under two names is kept once";
  EXPECT_EQ(back->clipboard->carried, 2);
  // The flag belongs to each selection: unset here, set on PRIMARY below.
  EXPECT_FALSE(back->clipboard->stagedText);
  ASSERT_EQ(back->clipboard->claims.size(), 1u);
  EXPECT_EQ(back->clipboard->claims[0].staging, 7u);
  EXPECT_EQ(back->clipboard->claims[0].target, (ClientIdentity{0x1a00000, 4242}));
  EXPECT_EQ(back->clipboard->claims[0].text, textEntries("Grüße an Anna"));
  EXPECT_EQ(back->clipboard->claims[0].habit, kept.clipboard->claims[0].habit);
  EXPECT_EQ(back->clipboard->claims[0].landedAt, kept.clipboard->claims[0].landedAt);
  EXPECT_TRUE(back->clipboard->claims[0].mayStillInsert(*kept.clipboard->claims[0].landedAt));
  EXPECT_EQ(back->primary->entries, kept.primary->entries);
  EXPECT_TRUE(back->primary->stagedText);
  EXPECT_EQ(back->rightsEnd, kept.rightsEnd);
  EXPECT_EQ(back->bytes(), kept.bytes());

  // A selection the program does not hold must come back absent, not as an empty offer.
  KeptSelections onlyPrimary;
  onlyPrimary.primary = kept.primary;
  const auto alone = readBack(recordOf(onlyPrimary));
  ASSERT_TRUE(alone.has_value());
  EXPECT_FALSE(alone->clipboard.has_value());
  EXPECT_EQ(alone->primary->entries, kept.primary->entries);
}

// Anything but a whole record as written is refused whole.
TEST(ClipboardKeeperRecord, ARecordThatIsNotWholeOrWellFormedIsRefused) {
  const std::string record = recordOf(sample());
  // Either byte order makes the changed index at least 127, far above the few buffers sample()
  // has.
  std::string badIndex = record;
  // The last entry's buffer index, at the end of PRIMARY's entries (no claims follow: 4
  // bytes of claim count after it).
  badIndex[badIndex.size() - 8] = '\x7f';
  // Apart from the empty one, each is the good record with one thing damaged. The last cut falls
  // inside the 4-byte claim count. The oversized buffer is made by replacing the 8 bytes at offset
  // 20 in place, so the record keeps its length and only the size it states is wrong.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"another kind of file", "KSTKEEP9" + record.substr(8)},
      {"cut in the header", record.substr(0, 12)},
      {"cut in a buffer", record.substr(0, 60)},
      {"cut before the last count", record.substr(0, record.size() - 2)},
      {"a byte too many", record + '\0'},
      {"a buffer that is not there", badIndex},
      {"a buffer larger than the record", record.substr(0, 20) + std::string("\xff\xff\xff\xff\xff\xff\x00\x00", 8) +
                                              record.substr(28)},
  };
  for (const auto& c : cases) EXPECT_FALSE(readBack(c.bytes).has_value()) << c.name;
  // The undamaged record still reads back, so the refusals come from the damage and not from the
  // sample.
  EXPECT_TRUE(readBack(record).has_value());
}

TEST(ClipboardKeeperBound, ALargeClipboardKeepsItsTextAndWhatFitsFirstOffered) {
  const auto sized = [](std::size_t size, char c) { return ClipboardBytes(std::vector<std::uint8_t>(size, c)); };
  const auto clipboardOf = [](SelectionItem entries, std::vector<SelectionOffer::Claim> claims = {}) {
    KeptSelections kept;
    kept.clipboard = SelectionOffer{};
    kept.clipboard->entries = std::move(entries);
    kept.clipboard->claims = std::move(claims);
    return kept;
  };
  // Made once and copied into the cases, so entries that use the same one share a buffer and it is
  // counted once.
  const ClipboardBytes text = sized(10, 't'), png = sized(40, 'p'), bmp = sized(60, 'b');
  // The bound is 100 bytes. 40 + 10 + 60 is 110, so entries go from the last one back until the
  // rest fits: dropping image/bmp leaves 50. With bmp under two names, removing image/x-bmp still
  // leaves 110 and image/bmp has to follow. In the last case the owed 60 bytes stay and the
  // picture goes, leaving 70.
  const struct {
    const char* name;
    KeptSelections kept;
    std::vector<std::string> names;  // kept, in order
    std::vector<std::string> left;
  } cases[] = {
      {"within the bound", clipboardOf({{"UTF8_STRING", text}, {"image/png", png}}), {"UTF8_STRING", "image/png"}, {}},
      {"the last picture goes",
       clipboardOf({{"image/png", png}, {"UTF8_STRING", text}, {"image/bmp", bmp}}),
       {"image/png", "UTF8_STRING"},
       {"image/bmp (0.0 MB)"}},
      {"a name that shares its buffer frees nothing alone",
       clipboardOf({{"UTF8_STRING", text}, {"image/png", png}, {"image/bmp", bmp}, {"image/x-bmp", bmp}}),
       {"UTF8_STRING", "image/png"},
       {"image/x-bmp (0.0 MB)", "image/bmp (0.0 MB)"}},
      {"text alone beyond the bound keeps nothing",
       clipboardOf({{"UTF8_STRING", sized(120, 't')}}), {}, {"UTF8_STRING (0.0 MB)"}},
      {"an owed text counts", clipboardOf({{"UTF8_STRING", text}, {"image/png", png}},
                                          {{1, {{"UTF8_STRING", sized(60, 'd')}}, ClientIdentity{1, 0}}}),
       {"UTF8_STRING"}, {"image/png (0.0 MB)"}},
  };
  // Taken by value because boundKept shrinks what it is given, and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boundKept(c.kept, 100), c.left);
    std::vector<std::string> names;
    // When nothing is kept the clipboard may be gone altogether, which counts as no names.
    if (c.kept.clipboard) {
      for (const auto& [name, bytes] : c.kept.clipboard->entries) names.push_back(name);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_LE(c.kept.bytes(), 100u);
  }
}

}  // namespace
}  // namespace kestrova::x11
