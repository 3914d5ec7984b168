/*
 * Keeps one entry per window number and sorts a fresh window list into new, changed, unchanged and
 * removed windows. The comparison hashes each listed window together with the text, description
 * and tabs already stored in its entry, then compares the result with the entry's stored hash. The
 * keyed hasher at the top turns those fields into one number. Results come out in ascending window
 * order because the map is ordered and the incoming list is sorted first.
 */
#include "kit/window_search/window_index.h"

#include <algorithm>
#include <bit>
#include <random>
#include <unordered_set>

namespace kestrova {

namespace {

// SipHash-2-4 over a stream of bytes, under a key drawn once per process.
class KeyedHasher {
 public:
  KeyedHasher() {
    // A function-local static, so every hasher in the process shares one key; hashes made by
    // different hashers could not be compared otherwise.
    static const auto key = [] {
      std::random_device device;
      // random_device yields 32 bits per call, so two calls fill one 64-bit word.
      const auto word = [&] { return (std::uint64_t{device()} << 32) | device(); };
      return std::pair{word(), word()};
    }();
    v0_ = key.first ^ 0x736f6d6570736575ULL;
    v1_ = key.second ^ 0x646f72616e646f6dULL;
    v2_ = key.first ^ 0x6c7967656e657261ULL;
    v3_ = key.second ^ 0x7465646279746573ULL;
  }

  // Tops up a partly filled tail, compresses whole 8-byte blocks, then keeps the rest for the next
  // call. The hash thus depends on the bytes and not on how calls split them: with 3 bytes
  // pending, a write of 10 uses 5 to complete the block and leaves 5 pending.
  void write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    length_ += size;
    while (size > 0 && pending_ > 0) {
      // The byte is widened to 64 bits first, since the shift can reach 56.
      tail_ |= std::uint64_t{*bytes++} << (8 * pending_);
      --size;
      if (++pending_ == 8) compressTail();
    }
    for (; size >= 8; size -= 8, bytes += 8) {
      std::uint64_t block = 0;
      for (int i = 0; i < 8; ++i) block |= std::uint64_t{bytes[i]} << (8 * i);  // little-endian
      compress(block);
    }
    while (size-- > 0) tail_ |= std::uint64_t{*bytes++} << (8 * pending_++);
  }

  void writeWord(std::uint64_t word) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    write(bytes, 8);
  }

  // The bytes, then an end marker (0xFF, which UTF-8 never holds, and the byte count), so
  // that moving characters from one text to its neighbour changes the hash.
  void writeText(std::string_view text) {
    write(text.data(), text.size());
    const unsigned char marker = 0xFF;
    write(&marker, 1);
    writeWord(text.size());
  }

  // Negative zero equals zero but has other bits, so both are written as zero.
  void writeDouble(double value) { writeWord(std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value)); }

  // The tail holds at most 7 bytes here, which leaves the top byte free for the low 8 bits of the
  // length. This changes the state, so it must be the last call on a hasher.
  std::uint64_t finish() {
    std::uint64_t last = (static_cast<std::uint64_t>(length_) << 56) | tail_;
    v3_ ^= last;
    round();
    round();
    v0_ ^= last;
    v2_ ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  void compress(std::uint64_t block) {
    v3_ ^= block;
    round();
    round();
    v0_ ^= block;
  }

  void compressTail() {
    compress(tail_);
    tail_ = 0;
    pending_ = 0;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  // Pending bytes, the first in the lowest position; pending_ counts them and is 0 to 7 between
  // calls.
  std::uint64_t tail_ = 0;
  unsigned pending_ = 0;
  std::size_t length_ = 0;
};

// The entry supplies its own text, description and tabs, so only a different application name,
// title or frame in the listed window can break a match. New text inside the window goes unnoticed
// here.
bool matches(const WindowIndexEntry& entry, const WindowInfo& window) {
  return WindowIndex::contentHash(window, entry.ocrText, entry.description, entry.tabs) == entry.contentHash;
}

}  // namespace

WindowIndex::WindowIndex(std::vector<WindowIndexEntry> entries) { upsert(std::move(entries)); }

std::vector<WindowIndexEntry> WindowIndex::entries() const {
  std::vector<WindowIndexEntry> all;
  all.reserve(entriesByID.size());
  for (const auto& [id, entry] : entriesByID) all.push_back(entry);
  return all;
}

std::optional<WindowIndexEntry> WindowIndex::entry(std::uint32_t windowID) const {
  const auto found = entriesByID.find(windowID);
  if (found == entriesByID.end()) return std::nullopt;
  return found->second;
}

void WindowIndex::upsert(WindowIndexEntry entry) {
  const auto id = entry.id();
  // Replaces the whole entry; nothing from the earlier one is merged in.
  entriesByID.insert_or_assign(id, std::move(entry));
}

void WindowIndex::upsert(std::vector<WindowIndexEntry> contentsOf) {
  for (auto& entry : contentsOf) upsert(std::move(entry));
}

void WindowIndex::evict(const std::vector<std::uint32_t>& missing) {
  for (const auto id : missing) entriesByID.erase(id);
}

void WindowIndex::retain(const std::set<std::uint32_t>& only) {
  std::erase_if(entriesByID, [&](const auto& item) { return !only.contains(item.first); });
}

WindowIndex::Diff WindowIndex::diff(const std::vector<WindowInfo>& against) const {
  // Sorts pointers into the caller's list to avoid copying records. The stable sort keeps records
  // that share a window number in list order, and each of them is reported.
  std::vector<const WindowInfo*> sorted;
  sorted.reserve(against.size());
  for (const auto& window : against) sorted.push_back(&window);
  std::stable_sort(sorted.begin(), sorted.end(), [](const WindowInfo* a, const WindowInfo* b) { return a->windowID < b->windowID; });

  Diff diff;
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(sorted.size());
  for (const WindowInfo* window : sorted) {
    seen.insert(window->windowID);
    const auto found = entriesByID.find(window->windowID);
    if (found == entriesByID.end()) diff.new_.push_back(*window);
    else if (matches(found->second, *window)) diff.unchanged.push_back(*window);
    else diff.changed.push_back(*window);
  }
  // With entries 1, 2 and 5 and a list of 5, 2 and 9, window 9 is new, 1 is removed, and 2 and 5
  // are compared by hash.
  for (const auto& [id, entry] : entriesByID)
    if (!seen.contains(id)) diff.removed.push_back(id);
  return diff;
}

// Gives the same numbers as the removed list of diff, without hashing any window.
std::vector<std::uint32_t> WindowIndex::staleIDs(const std::vector<WindowInfo>& against) const {
  std::unordered_set<std::uint32_t> current;
  current.reserve(against.size());
  for (const auto& window : against) current.insert(window.windowID);
  std::vector<std::uint32_t> stale;
  for (const auto& [id, entry] : entriesByID)
    if (!current.contains(id)) stale.push_back(id);
  return stale;
}

std::int64_t WindowIndex::contentHash(const WindowInfo& ref, std::string_view ocrText,
                                      const std::optional<std::string>& description, const std::vector<TabInfo>& tabs) {
  KeyedHasher hasher;
  hasher.writeText(ref.appName);
  hasher.writeText(ref.title ? std::string_view(*ref.title) : std::string_view());
  // Standardizing first gives two descriptions of the same rectangle, such as one with a negative
  // width, the same hash.
  const Rect frame = ref.frame.standardized();
  for (const double d : {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height}) hasher.writeDouble(d);
  hasher.writeText(ocrText);
  hasher.writeText(description ? std::string_view(*description) : std::string_view());
  // The count marks where the tab list begins and how long it is. The order of all these writes is
  // part of the hash, so changing it changes every value.
  hasher.writeWord(tabs.size());
  for (const auto& tab : tabs) {
    hasher.writeWord(static_cast<std::uint64_t>(tab.index));
    hasher.writeText(tab.title);
  }
  return static_cast<std::int64_t>(hasher.finish());
}

std::int64_t WindowIndex::identityHash(const WindowInfo& of) { return contentHash(of, "", std::nullopt, {}); }

}  // namespace kestrova
