/*
 * Hands the offered CLIPBOARD and PRIMARY contents to a second process that goes on serving them.
 * startClipboardKeeper writes the selections as one binary record into a sealed memory file,
 * spawns the keeper with that file and the write end of a pipe, and waits for one byte.
 * runClipboardKeeper reads the record back, takes each selection on its own X connection, sends
 * the byte and serves until nothing is owned. The write and read functions are mirror images that
 * must agree field by field in order and width, and both sides number the buffers alike.
 */
#include "platform/x11/clipboard_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kit/support/log.h"
#include "kit/support/number_format.h"
#include "platform/x11/connection.h"
#include "platform/x11/selection_server.h"

// The keeper is spawned with this program's environment unchanged, DISPLAY included.
extern char** environ;

namespace kestrova::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The descriptors a keeper is started with.
constexpr int kKeptFd = 3;
// Both sides rely on these numbers: the spawn places the descriptors here and runClipboardKeeper
// uses them without being told. This has to stay the higher of the two, since the child closes
// everything from kReadyFd + 1 up.
constexpr int kReadyFd = 4;

// The record's first bytes: what it is and the layout's version.
constexpr char kMagic[8] = {'K', 'S', 'T', 'K', 'E', 'E', 'P', '3'};
// Beyond the bytes kept, a record holds names, counts and numbers: far less than this.
constexpr std::size_t kMaxRecordOverhead = 16u << 20;
// Counts no offer comes near; a record beyond them is refused.
constexpr std::uint32_t kMaxBuffers = 1u << 16;
constexpr std::uint32_t kMaxEntries = 1u << 16;
constexpr std::uint32_t kMaxClaims = 1u << 12;
// The reader checks a length against this before it resizes the string, so a damaged length costs
// no large allocation.
constexpr std::uint32_t kMaxNameBytes = 4096;

const Logger& keeperLog() { return Log::category("stt.inject"); }

// Counts in units of 1024 × 1024 bytes: 1,572,864 bytes give "1.5 MB".
std::string megabytes(std::size_t bytes) {
  return formatFixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MB";
}

// Every entry of both selections, their claims' texts included.
template <class Visit>
void forEachEntry(const KeptSelections& kept, Visit visit) {
  for (const auto* offer : {&kept.clipboard, &kept.primary}) {
    if (!*offer) continue;
    for (const auto& entry : (*offer)->entries) visit(entry);
    for (const auto& claim : (*offer)->claims) {
      for (const auto& entry : claim.text) visit(entry);
    }
  }
}

// The distinct buffers of the kept selections, in the order first met.
std::vector<const ClipboardBytes*> distinctBuffers(const KeptSelections& kept) {
  // The position in this list is the number an entry is written under, so writer and entries must
  // use the same list. The pointers lead into `kept` and hold only while its entries are neither
  // erased nor moved.
  std::vector<const ClipboardBytes*> buffers;
  forEachEntry(kept, [&](const auto& entry) {
    const ClipboardBytes& bytes = entry.second;
    // Several types often offer the same bytes. Listing a shared buffer once keeps it from being
    // written, and counted in bytes(), once per type.
    const bool known = std::any_of(buffers.begin(), buffers.end(),
                                   [&](const ClipboardBytes* b) { return b->shares(bytes); });
    if (!known) buffers.push_back(&bytes);
  });
  return buffers;
}

// An offer with neither entries nor claims still counts when stagedText is set.
bool holdsAnything(const std::optional<SelectionOffer>& offer) {
  return offer && (!offer->entries.empty() || !offer->claims.empty() || offer->stagedText);
}

// MARK: the record

// Writes the record to a descriptor, the small parts gathered and the buffers straight
// from where they are.
class RecordWriter {
 public:
  explicit RecordWriter(int fd) : fd_(fd) {}

  template <class T>
  void number(T value) {
    // The value goes out as its bytes in memory, so its type fixes the width in the record. That
    // is why callers cast to a fixed-width type, and the reader has to pass a variable of the same
    // width.
    static_assert(std::is_trivially_copyable_v<T>);
    pending_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void text(std::string_view s) {
    number(static_cast<std::uint32_t>(s.size()));
    pending_.append(s);
  }
  void bytes(const ClipboardBytes& b) {
    number(static_cast<std::uint64_t>(b.size()));
    // The gathered parts, this buffer's length among them, must leave before the buffer itself, or
    // the record would be out of order. Writing the buffer directly spares a second copy of what
    // may be a large image.
    flush();
    put(b.data(), b.size());
  }
  bool finish() {
    flush();
    return ok_;
  }

 private:
  void flush() {
    put(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size());
    pending_.clear();
  }
  // Carries on after a short write or an interrupting signal. The first real failure clears ok_,
  // which turns every later put into a no-op, so callers can write the whole record and ask
  // finish() once.
  void put(const std::uint8_t* data, std::size_t size) {
    while (ok_ && size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok_ = false;
        return;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  int fd_;
  std::string pending_;
  bool ok_ = true;
};

// Reads a record from a descriptor, never past the record's size.
class RecordReader {
 public:
  RecordReader(int fd, std::size_t size) : fd_(fd), left_(size) {}

  template <class T>
  bool number(T& value) {
    return take(reinterpret_cast<std::uint8_t*>(&value), sizeof value);
  }
  bool text(std::string& s) {
    std::uint32_t size = 0;
    if (!number(size) || size > kMaxNameBytes) return false;
    s.resize(size);
    return take(reinterpret_cast<std::uint8_t*>(s.data()), size);
  }
  std::optional<ClipboardBytes> bytes() {
    std::uint64_t size = 0;
    // The length is held against what is left of the record before the vector is allocated: a
    // claimed 4 GB in a 1 MB record is refused here without reserving anything.
    if (!number(size) || size > left_) return std::nullopt;
    std::vector<std::uint8_t> b(static_cast<std::size_t>(size));
    if (!take(b.data(), b.size())) return std::nullopt;
    return ClipboardBytes(std::move(b));
  }
  bool atEnd() const { return left_ == 0; }

 private:
  // The bound is checked before the first read, so a refused request consumes nothing. An end of
  // file before `size` bytes is a failure too, and left_ falls only by what was really read.
  bool take(std::uint8_t* into, std::size_t size) {
    if (size > left_) return false;
    while (size > 0) {
      const ssize_t n = ::read(fd_, into, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      into += n;
      size -= static_cast<std::size_t>(n);
      left_ -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
  std::size_t left_;
};

void writeItem(RecordWriter& out, const SelectionItem& item, const std::vector<const ClipboardBytes*>& buffers) {
  out.number(static_cast<std::uint32_t>(item.size()));
  for (const auto& [name, bytes] : item) {
    out.text(name);
    // The search finds a match because `buffers` was built from the same selections this item
    // belongs to. With buffers A and B, an entry sharing B is written as its name and the number
    // 1.
    const auto at = std::find_if(buffers.begin(), buffers.end(), [&](const ClipboardBytes* b) { return b->shares(bytes); });
    out.number(static_cast<std::uint32_t>(at - buffers.begin()));
  }
}

bool readItem(RecordReader& in, SelectionItem& item, const std::vector<ClipboardBytes>& buffers) {
  std::uint32_t count = 0;
  if (!in.number(count) || count > kMaxEntries) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name;
    std::uint32_t buffer = 0;
    // With three buffers only 0, 1 and 2 pass. On failure the item may be partly filled, and the
    // callers throw the whole offer away.
    if (!in.text(name) || !in.number(buffer) || buffer >= buffers.size()) return false;
    item.emplace_back(std::move(name), buffers[buffer]);
  }
  return true;
}

// An instant of the monotonic clock, which every process of the machine shares, or none.
void writeInstant(RecordWriter& out, const std::optional<SelectionOffer::Instant>& at) {
  // Both numbers are written even for none, so an instant takes nine bytes either way. The
  // separate flag is needed because a count of 0 is itself a valid instant.
  out.number(static_cast<std::uint8_t>(at.has_value()));
  out.number(static_cast<std::int64_t>(at ? at->time_since_epoch().count() : 0));
}

bool readInstant(RecordReader& in, std::optional<SelectionOffer::Instant>& at) {
  std::uint8_t known = 0;
  std::int64_t count = 0;
  if (!in.number(known) || !in.number(count)) return false;
  if (known) at = SelectionOffer::Instant(SelectionOffer::Instant::duration(count));
  return true;
}

// The order of the calls below is the layout: a field added, moved or widened here needs the same
// change in readOffer, and a new version in kMagic so that a record of the other layout is
// refused.
void writeOffer(RecordWriter& out, const SelectionOffer& offer, const std::vector<const ClipboardBytes*>& buffers) {
  out.number(static_cast<std::uint8_t>(offer.stagedText));
  out.number(static_cast<std::int32_t>(offer.carried));
  writeItem(out, offer.entries, buffers);
  out.number(static_cast<std::uint32_t>(offer.claims.size()));
  for (const SelectionOffer::Claim& claim : offer.claims) {
    out.number(claim.staging);
    out.number(claim.target.client);
    out.number(claim.target.process);
    writeItem(out, claim.text, buffers);
    // Where its paste stands, so that the keeper tells its requests apart as the program did.
    out.number(static_cast<std::uint8_t>((claim.habit.looksFirst ? 1 : 0) | (claim.habit.dropsAfterKeyQuiet ? 2 : 0) |
                                         (claim.habit.readsAgain ? 4 : 0) | (claim.habit.viewer ? 8 : 0) |
                                         (claim.habit.checksAfterListener ? 16 : 0) | (claim.habit.unknown ? 32 : 0) |
                                         (claim.habit.pages ? 64 : 0) | (claim.habit.panelAsksLink ? 128 : 0)));
    out.number(static_cast<std::int64_t>(claim.habit.margin.count()));
    out.number(static_cast<std::int64_t>(claim.habit.pageWait.count()));
    out.number(static_cast<std::int64_t>(claim.habit.givenUpUnfetchedAfter.count()));
    out.number(claim.window);
    out.number(claim.keystroke);
    out.number(claim.wholePress);
    out.number(static_cast<std::int32_t>(claim.fetches));
    out.number(static_cast<std::int32_t>(claim.listsSinceRead));
    out.number(static_cast<std::int32_t>(claim.listsSinceKeystroke));
    // One bit per fact: a claim posted, landed and with its page fetched gives 1 + 4 + 128 = 133.
    // All eight bits are taken, so the remaining facts go in a second byte after this one.
    const std::uint8_t flags = (claim.posted ? 1 : 0) | (claim.readAhead ? 2 : 0) | (claim.landed ? 4 : 0) |
                               (claim.pressedAfterLanding ? 8 : 0) | (claim.givenUp ? 16 : 0) |
                               (claim.userPressed ? 32 : 0) | (claim.tapsStopped ? 64 : 0) |
                               (claim.pageFetched ? 128 : 0);
    out.number(flags);
    out.number(static_cast<std::uint8_t>((claim.chordAfterLanding ? 1 : 0) | (claim.readAgain ? 2 : 0) |
                                         (claim.chordAfterGivingUp ? 4 : 0) | (claim.panelAsked ? 8 : 0)));
    writeInstant(out, claim.landedAt);
    writeInstant(out, claim.postedAt);
    writeInstant(out, claim.lastKey);
    writeInstant(out, claim.lastAsked);
    writeInstant(out, claim.pingAnswered);
    writeInstant(out, claim.listenerRead);
    writeInstant(out, claim.fieldRead);
  }
}

std::optional<SelectionOffer> readOffer(RecordReader& in, const std::vector<ClipboardBytes>& buffers) {
  SelectionOffer offer;
  std::uint8_t stagedText = 0;
  std::int32_t carried = 0;
  std::uint32_t claims = 0;
  // The || chain reads strictly left to right and stops at the first failure, so its order is the
  // record's order. The claim count is bounded before the loop trusts it.
  if (!in.number(stagedText) || !in.number(carried) || !readItem(in, offer.entries, buffers) || !in.number(claims) ||
      claims > kMaxClaims) {
    return std::nullopt;
  }
  offer.stagedText = stagedText != 0;
  offer.carried = carried;
  for (std::uint32_t i = 0; i < claims; ++i) {
    SelectionOffer::Claim claim;
    std::uint8_t habit = 0, flags = 0, more = 0;
    std::int64_t margin = 0, pageWait = 0, givenUpUnfetchedAfter = 0;
    std::int32_t fetches = 0, lists = 0, listsSinceKeystroke = 0;
    if (!in.number(claim.staging) || !in.number(claim.target.client) || !in.number(claim.target.process) ||
        !readItem(in, claim.text, buffers) || !in.number(habit) || !in.number(margin) || !in.number(pageWait) ||
        !in.number(givenUpUnfetchedAfter) ||
        !in.number(claim.window) || !in.number(claim.keystroke) || !in.number(claim.wholePress) ||
        !in.number(fetches) || !in.number(lists) || !in.number(listsSinceKeystroke) || !in.number(flags) || !in.number(more) || !readInstant(in, claim.landedAt) ||
        !readInstant(in, claim.postedAt) ||
        !readInstant(in, claim.lastKey) || !readInstant(in, claim.lastAsked) || !readInstant(in, claim.pingAnswered) ||
        !readInstant(in, claim.listenerRead) || !readInstant(in, claim.fieldRead)) {
      return std::nullopt;
    }
    // The initializer goes by position, in the order of the habit's members and not of the bits,
    // which is why bit 4 follows the two durations. It replaces the whole habit, so the three
    // members set by name must come after it.
    claim.habit = {(habit & 1) != 0, (habit & 2) != 0, std::chrono::milliseconds(margin),
                   std::chrono::milliseconds(pageWait), (habit & 4) != 0, (habit & 8) != 0, (habit & 16) != 0, (habit & 32) != 0};
    claim.habit.pages = (habit & 64) != 0;
    claim.habit.panelAsksLink = (habit & 128) != 0;
    claim.habit.givenUpUnfetchedAfter = std::chrono::milliseconds(givenUpUnfetchedAfter);
    claim.listsSinceRead = lists;
    claim.listsSinceKeystroke = listsSinceKeystroke;
    claim.chordAfterLanding = more & 1;
    claim.readAgain = more & 2;
    claim.chordAfterGivingUp = more & 4;
    claim.panelAsked = more & 8;
    claim.fetches = fetches;
    claim.posted = flags & 1;
    claim.readAhead = flags & 2;
    claim.landed = flags & 4;
    claim.pressedAfterLanding = flags & 8;
    claim.givenUp = flags & 16;
    claim.userPressed = flags & 32;
    claim.tapsStopped = flags & 64;
    claim.pageFetched = flags & 128;
    offer.claims.push_back(std::move(claim));
  }
  return offer;
}

// MARK: the keeper's process

// One selection the keeper serves, on a connection of its own.
struct Served {
  const char* name;
  // Declared before the server, so the server is destroyed first, while its connection still
  // exists. Holding it by pointer keeps the Connection at one address when a Served is moved into
  // the vector.
  std::unique_ptr<Connection> connection;
  std::unique_ptr<SelectionServer> server;

  // False once the server holds no offer, and the main loop ends when this is false for every
  // selection served.
  bool owned() const { return server && server->offer().has_value(); }
};

// Owns `offer` as the selection `name` on a new connection; none (logged) when it cannot.
std::optional<Served> serve(const char* name, SelectionOffer offer) {
  Served served{name, Connection::open(), nullptr};
  if (!served.connection) {
    keeperLog().error("the clipboard's keeper found no X server to keep {} on", name);
    return std::nullopt;
  }
  Connection& c = *served.connection;
  // PRIMARY has a predefined atom, while other names are looked up on this connection. The
  // string_view makes this a comparison of text and not of pointers.
  const xcb_atom_t selection = std::string_view(name) == "PRIMARY" ? xcb_atom_t{XCB_ATOM_PRIMARY} : c.atom(name);
  served.server = SelectionServer::open(
      c, selection,
      {[name](ClientIdentity who, std::uint64_t staging) {
         // Staging 0 is the text written for everyone, which anyone may fetch any time.
         if (staging != 0) {
           keeperLog().info("the clipboard's keeper handed client {} its dictated text from {}", who.client, name);
         }
       },
       // The keeper taps no key: a paste its page would drop is given up.
       [name] { keeperLog().info("another client took {} from the clipboard's keeper", name); }, {}, {}, {}, {}, {}});
  if (!served.server || !served.server->own(std::move(offer))) {
    keeperLog().error("the clipboard's keeper could not take {}", name);
    return std::nullopt;
  }
  return served;
}

// What the keeper serves, for its log: types and sizes, never the text.
std::string described(const KeptSelections& kept) {
  // Two selections read like "CLIPBOARD: 3 types, 1 dictated texts owed; PRIMARY: 1 types (2.0
  // MB)". The size covers both together, with a shared buffer counted once.
  std::string text;
  for (const auto& [name, offer] : {std::pair{"CLIPBOARD", &kept.clipboard}, std::pair{"PRIMARY", &kept.primary}}) {
    if (!holdsAnything(*offer)) continue;
    if (!text.empty()) text += "; ";
    text += std::string(name) + ": " + std::to_string((*offer)->entries.size()) + " types";
    if (!(*offer)->claims.empty()) text += ", " + std::to_string((*offer)->claims.size()) + " dictated texts owed";
  }
  return text + " (" + megabytes(kept.bytes()) + ")";
}

}  // namespace

bool owesAText(const SelectionOffer& offer) {
  // One reading of the clock serves all claims, so they are judged at the same instant. A text
  // that has landed still counts as owed while its claim is asking.
  const auto now = Clock::now();
  return std::any_of(offer.claims.begin(), offer.claims.end(),
                     [&](const SelectionOffer::Claim& c) { return c.owed() || (c.landed && c.asking(now)); });
}

bool KeptSelections::empty() const { return !holdsAnything(clipboard) && !holdsAnything(primary); }

std::size_t KeptSelections::bytes() const {
  std::size_t total = 0;
  for (const ClipboardBytes* b : distinctBuffers(*this)) total += b->size();
  return total;
}

std::vector<std::string> boundKept(KeptSelections& kept, std::size_t limit) {
  std::vector<std::string> left;
  for (auto* offer : {&kept.clipboard, &kept.primary}) {
    if (!*offer) continue;
    auto& entries = (*offer)->entries;
    // Walks from the last entry to the first, so an erase does not shift the ones still to be
    // visited. The size is taken anew each time because dropping one type frees nothing while
    // another shares its buffer: with an 80 MB image under two types, only the second erase brings
    // the total down. CLIPBOARD is trimmed before PRIMARY.
    for (std::size_t i = entries.size(); i-- > 0 && kept.bytes() > limit;) {
      if (isTextType(entries[i].first)) continue;
      left.push_back(entries[i].first + " (" + megabytes(entries[i].second.size()) + ")");
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Text types and claims' texts are not dropped singly. If they alone exceed the limit,
  // everything goes, rightsEnd included, and the returned list names each entry lost.
  if (kept.bytes() > limit) {
    forEachEntry(kept, [&](const auto& entry) { left.push_back(entry.first + " (" + megabytes(entry.second.size()) + ")"); });
    kept = KeptSelections{};
  }
  return left;
}

bool writeKeptSelections(int fd, const KeptSelections& kept) {
  const auto buffers = distinctBuffers(kept);
  RecordWriter out(fd);
  for (char c : kMagic) out.number(c);
  out.number(static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(kept.rightsEnd.time_since_epoch()).count()));
  out.number(static_cast<std::uint32_t>(buffers.size()));
  // The buffers come before the offers, so the reader already has them all when an entry names one
  // by number.
  for (const ClipboardBytes* b : buffers) out.bytes(*b);
  // CLIPBOARD alone gives 1, PRIMARY alone 2, both 3, and the offers follow in that order.
  const std::uint8_t present = (kept.clipboard ? 1 : 0) | (kept.primary ? 2 : 0);
  out.number(present);
  if (kept.clipboard) writeOffer(out, *kept.clipboard, buffers);
  if (kept.primary) writeOffer(out, *kept.primary, buffers);
  return out.finish();
}

std::optional<KeptSelections> readKeptSelections(int fd) {
  struct stat status {};
  // A missing descriptor fails here. The size is bounded by the kept bytes plus the overhead
  // before anything is read, and it then becomes the reader's budget.
  if (::fstat(fd, &status) != 0 || status.st_size < 0 ||
      static_cast<std::size_t>(status.st_size) > kMaxKeptBytes + kMaxRecordOverhead) {
    return std::nullopt;
  }
  RecordReader in(fd, static_cast<std::size_t>(status.st_size));
  char magic[sizeof kMagic] = {};
  for (char& c : magic) {
    if (!in.number(c)) return std::nullopt;
  }
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) return std::nullopt;
  KeptSelections kept;
  std::int64_t rightsEnd = 0;
  std::uint32_t count = 0;
  if (!in.number(rightsEnd) || !in.number(count) || count > kMaxBuffers) return std::nullopt;
  kept.rightsEnd = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(rightsEnd)));
  std::vector<ClipboardBytes> buffers;
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto bytes = in.bytes();
    if (!bytes) return std::nullopt;
    // Checked apart from the file's size, whose limit also includes the overhead: buffers alone
    // may not use up that allowance.
    total += bytes->size();
    if (total > kMaxKeptBytes) return std::nullopt;
    buffers.push_back(std::move(*bytes));
  }
  std::uint8_t present = 0;
  if (!in.number(present) || present > 3) return std::nullopt;
  if (present & 1) {
    kept.clipboard = readOffer(in, buffers);
    if (!kept.clipboard) return std::nullopt;
  }
  if (present & 2) {
    kept.primary = readOffer(in, buffers);
    if (!kept.primary) return std::nullopt;
  }
  // Bytes left over mean the two sides disagree on the layout, so the record is refused even
  // though every field was readable.
  if (!in.atEnd()) return std::nullopt;
  return kept;
}

// MARK: starting a keeper

std::optional<pid_t> startClipboardKeeper(const KeptSelections& kept, std::chrono::milliseconds within,
                                          const char* executable) {
  const Logger& log = keeperLog();
  // Held above the descriptors the keeper gets them under, so that placing one cannot
  // close the other.
  const auto above = [](int fd) {
    // Without the move, the record could sit on 4 and the pipe's end on 3; placing the record on 3
    // would then close the pipe's end before it was placed. From 10 up, neither target number can
    // be a source.
    if (fd < 0) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
  };
  const int record = above(::memfd_create("kestrova-clipboard", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  int ready[2] = {-1, -1};
  if (::pipe2(ready, O_CLOEXEC) == 0) {
    ready[0] = above(ready[0]);
    ready[1] = above(ready[1]);
  }
  const auto closeAll = [&] {
    for (int fd : {record, ready[0], ready[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  // The order matters. The record is rewound because the keeper's descriptor shares this one's
  // file offset and would otherwise start reading at the end. Sealing comes last, since it forbids
  // further writes, and it fixes the size and content the keeper will see.
  if (record < 0 || ready[0] < 0 || ready[1] < 0 || !writeKeptSelections(record, kept) ||
      ::lseek(record, 0, SEEK_SET) != 0 ||
      ::fcntl(record, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    log.error("the clipboard's keeper could not be given the clipboard: {}", std::strerror(errno));
    closeAll();
    return std::nullopt;
  }

  // The child carries these actions out in the order they are added.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Its log goes where the program's went; but a pipe's reader would wait for the keeper's
  // end to see the program's.
  struct stat error {};
  // A closed standard error is replaced as well, so that descriptor 2 is open in the keeper.
  if (::fstat(2, &error) != 0 || S_ISFIFO(error.st_mode)) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The copies made here lose the close-on-exec mark, so 3 and 4 survive into the keeper while the
  // originals do not. Both must be placed before the closing step below, which also closes the
  // originals.
  posix_spawn_file_actions_adddup2(&actions, record, kKeptFd);
  posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
  // Nothing else of the program's: not its instance lock or socket, not its connections.
  posix_spawn_file_actions_addclosefrom_np(&actions, kReadyFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the terminal the program was started from may close.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals stay ignored across an exec, and so does the blocked mask, so both are reset;
  // otherwise the keeper could inherit a SIGTERM that does nothing.
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Each attribute set above takes effect only with its flag here.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = "kestrova", argument(kClipboardKeeperArgument);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, executable, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(record);
  ::close(ready[1]);
  // posix_spawn returns its error number instead of setting errno. The parent's copy of the pipe's
  // write end is closed by now; while it was open, the keeper's death could not show as an end of
  // file.
  if (spawned != 0) {
    log.error("the clipboard's keeper could not start: {}", std::strerror(spawned));
    ::close(ready[0]);
    return std::nullopt;
  }

  // One byte once it owns what it keeps; the pipe closes without one when it cannot.
  pollfd waiting{ready[0], POLLIN, 0};
  const auto until = Clock::now() + within;
  char byte = 0;
  ssize_t got = -1;
  for (;;) {
    // Worked out again after an interrupting signal, so signals do not lengthen the wait. Rounding
    // up keeps it from ending early: 2.3 ms left becomes 3.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const int polled = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled > 0) got = ::read(ready[0], &byte, 1);
    break;
  }
  ::close(ready[0]);
  // The caller gets a running child that has not been waited for. In the other two cases, 0 for a
  // pipe closed without a byte and -1 for no answer in time, the child is killed and reaped before
  // returning.
  if (got == 1) return pid;
  if (got == 0) {
    log.error("the clipboard's keeper could not keep the clipboard");
  } else {
    log.error("the clipboard's keeper did not take the clipboard within {} ms", within.count());
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

// MARK: the keeper

int runClipboardKeeper() {
  // A requestor or the program going away must not end it through a write.
  ::signal(SIGPIPE, SIG_IGN);
  std::optional<KeptSelections> kept = readKeptSelections(kKeptFd);
  ::close(kKeptFd);
  // Reached when someone starts the program with the keeper's argument by hand, as descriptor 3
  // then holds no valid record.
  if (!kept) {
    std::fprintf(stderr, "kestrova: %s is started by the program itself, at its end\n",
                 std::string(kClipboardKeeperArgument).c_str());
    ::close(kReadyFd);
    return 2;
  }
  const Logger& log = keeperLog();
  // The description and the deadline are taken now, because the offers are moved out below and
  // `kept` is then reset.
  const std::string keeping = described(*kept);
  const auto rightsEnd = kept->rightsEnd;
  std::vector<Served> served;
  for (auto [name, offer] : {std::pair{"CLIPBOARD", &kept->clipboard}, std::pair{"PRIMARY", &kept->primary}}) {
    if (!holdsAnything(*offer)) continue;
    if (auto one = serve(name, std::move(**offer))) served.push_back(std::move(*one));
  }
  kept.reset();
  // One selection taken is enough to go on. With none, closing the pipe without a byte tells the
  // waiting program of the failure.
  if (served.empty()) {
    ::close(kReadyFd);
    return 1;
  }
  // The result does not matter: if the program has already gone, the write fails and the keeper
  // serves all the same.
  [[maybe_unused]] const ssize_t told = ::write(kReadyFd, "k", 1);
  ::close(kReadyFd);
  log.info("the clipboard's keeper (process {}) serves what the program offered at its end: {}", ::getpid(), keeping);

  bool rightsOver = false;
  for (;;) {
    // Queued events are drained before the sleep below, because xcb may already have read them
    // from the socket, and poll would then not wake for them. Selections no longer owned are
    // drained too, as their descriptors are still polled.
    for (Served& s : served) {
      while (auto e = s.connection->pollEvent()) s.server->handle(e.get());
      s.server->expire();
    }
    if (!rightsOver && Clock::now() >= rightsEnd) {
      rightsOver = true;
      for (Served& s : served) {
        if (!s.owned()) continue;
        // The stagings are copied first, so that no loop walks the claims while dropClaim is
        // changing them. The entries stay on offer; only the claims end.
        std::vector<std::uint64_t> stagings;
        for (const auto& claim : s.server->offer()->claims) stagings.push_back(claim.staging);
        if (!stagings.empty()) log.info("the windows' right to their dictated texts on {} has ended", s.name);
        for (std::uint64_t staging : stagings) s.server->dropClaim(staging);
      }
    }
    // PRIMARY goes once no window is owed a text from it and it holds nothing of the
    // user's: the user's own selection is handed on until the user selects anew.
    for (Served& s : served) {
      // CLIPBOARD is not let go here and stays until another client takes it. Dropping the claims
      // above comes first, so a PRIMARY that held nothing else can go in the same pass.
      if (std::string_view(s.name) != "PRIMARY" || !s.owned() || owesAText(*s.server->offer()) ||
          !s.server->offer()->entries.empty())
        continue;
      log.info("the clipboard's keeper lets PRIMARY go: no window is owed a text from it, and it holds no selection "
               "of the user's");
      s.server->own(std::nullopt);
    }
    // Tested before ownership, so that a lost server is logged as such. One broken connection ends
    // the keeper for both selections.
    if (std::any_of(served.begin(), served.end(), [](const Served& s) { return s.connection->broken(); })) {
      log.info("the X server's connection ended; the clipboard's keeper ends");
      return 0;
    }
    if (std::none_of(served.begin(), served.end(), [](const Served& s) { return s.owned(); })) {
      log.info("the clipboard's keeper has nothing left to serve; it ends");
      return 0;
    }
    std::vector<pollfd> fds;
    // -1 lets poll sleep until an X event arrives. Each server that needs a wake-up, and the
    // rights' end while it is still ahead, can only shorten that.
    int timeout = -1;
    for (const Served& s : served) {
      fds.push_back({s.connection->fileDescriptor(), POLLIN, 0});
      const int transfers = s.server->pollTimeout();
      if (transfers >= 0) timeout = timeout < 0 ? transfers : std::min(timeout, transfers);
    }
    if (!rightsOver) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(rightsEnd - Clock::now()).count();
      // With 90 s of rights left and no transfer the sleep is 60,000 ms and the next pass computes
      // the rest; a transfer due in 400 ms makes it 400. A deadline that has just passed gives 0,
      // so the next pass ends the rights at once.
      const int rights = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
      timeout = timeout < 0 ? rights : std::min(timeout, rights);
    }
    ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
  }
}

}  // namespace kestrova::x11
