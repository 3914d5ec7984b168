#include "platform/atspi/focused_text_writer.h"

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kit/support/log.h"
#include "platform/atspi/bus_calls.h"
#include "platform/atspi/focus_search.h"

namespace kestrova::atspi {
namespace {

using std::chrono::milliseconds;

// The write's own time for its answer: the search ends this long before the deadline.
constexpr milliseconds kWriteReserve{200};
// How long a write that has gone out, and then each read of the field after it, is given
// for its answer at least, however little of the deadline the search left: as long as a
// paste's keystroke is given for its fetch. An application on a busy machine answers
// seconds late (Firefox's reads at a load of 20 on eight processors), and a write that was
// not given that time is neither known to be in nor safe to paste, so its take would only
// be told that it may not have arrived.
constexpr milliseconds kAnswerLimit{5000};
// How long a field that answered a write is given to show the text, and how often it is
// read back meanwhile. An application may answer before its text changes (Firefox keeps its
// pages' accessible text in a cache of its own process, which follows the page), or answer
// and never change it.
constexpr milliseconds kShowLimit{1000};
constexpr milliseconds kReadBackInterval{25};

const Logger& log() { return Log::category("stt.inject"); }

// The deadline of one write. The search's calls are given until `searchEnds()`; the write
// goes out before `at`, and is then given kAnswerLimit for its answer.
struct Deadline {
  SteadyClock::time_point at;

  SteadyClock::time_point searchEnds() const { return at - kWriteReserve; }
  bool searchOver() const { return SteadyClock::now() >= searchEnds(); }
};

// The length of `text` in the unit the element counts offsets in: UTF-16 code units for Qt,
// characters for the others.
std::int32_t offsetLength(bool qt, const std::string& text) {
  std::int32_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Every lead byte starts a code point; one of four bytes lies beyond the BMP, a pair.
    if ((byte & 0xC0) != 0x80) units += qt && byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The length InsertText is given for `text`: UTF-16 code units for Qt (which cuts or pads
// the text to that many), bytes for the others.
std::int32_t insertLength(bool qt, const std::string& text) {
  return qt ? offsetLength(true, text) : static_cast<std::int32_t>(text.size());
}

// Whether `object` shows `text` written at `start` (written): read back there, or, for a
// field that shows other characters than it holds (a password's), its character count come
// to `count`. Asked again every kReadBackInterval until `until`, each read given until
// `answerUntil` for its answer (Firefox answers a write at once and its reads seconds later
// on a busy machine). By then notSent when the field answered and does not show it;
// unanswered when its last answer told nothing (it stopped answering, the bus went away):
// the text may be in.
WriteOutcome showsText(sd_bus* bus, const BusObject& object, const std::string& text, std::int32_t start,
                       std::int32_t length, std::optional<std::int32_t> count, SteadyClock::time_point until,
                       SteadyClock::time_point answerUntil) {
  for (;;) {
    BusCalls read(bus, std::max(until, answerUntil));
    read.sendWith(object, kText, "GetText",
                  [&](sd_bus_message* call) { return sd_bus_message_append(call, "ii", start, start + length); });
    read.sendWith(object, kProperties, "Get",
                  [](sd_bus_message* call) { return sd_bus_message_append(call, "ss", kText, "CharacterCount"); });
    read.wait();
    const std::optional<std::string> shown = replyString(read.reply(0));
    const std::optional<std::int32_t> shownCount = replyInt(read.reply(1));
    if (shown == text || (count && shownCount == count)) return WriteOutcome::written;
    const bool told = shown || shownCount;
    const auto next = SteadyClock::now() + kReadBackInterval;
    if (next >= until) return told ? WriteOutcome::notSent : WriteOutcome::unanswered;
    if (!serveUntil(bus, next, [] { return false; })) return WriteOutcome::unanswered;
  }
}

// ---- One write ----

// A write handed to the AT-SPI thread, and what the caller waits on. Once it has gone out
// the caller may no longer give up on it.
class Write {
 public:
  Write(std::string text, std::uint32_t process, Deadline deadline)
      : text_(std::move(text)), process_(process), deadline_(deadline) {}

  // On the AT-SPI thread.
  void run(Connection& connection) {
    {
      std::lock_guard lock(mutex_);
      if (stage_ == Stage::abandoned) return;
      stage_ = Stage::searching;
    }
    WriteOutcome outcome = WriteOutcome::notSent;
    if (sd_bus* bus = readyBus(connection, deadline_.searchEnds())) outcome = writeFocusedSelection(bus);
    {
      std::lock_guard lock(mutex_);
      outcome_ = outcome;
      stage_ = Stage::done;
    }
    changed_.notify_all();
  }

  // On the caller's thread: the outcome by the deadline, or, when the write has gone out,
  // once it is answered or its time is up.
  WriteOutcome outcome() {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline_.at, [&] { return stage_ == Stage::done; });
    if (stage_ != Stage::done && stage_ != Stage::sent) {
      stage_ = Stage::abandoned;
      return WriteOutcome::notSent;
    }
    changed_.wait(lock, [&] { return stage_ == Stage::done; });
    return outcome_;
  }

 private:
  enum class Stage { queued, searching, sent, done, abandoned };

  // Whether the write may go out: false once the caller has given up.
  bool send() {
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::abandoned) return false;
    stage_ = Stage::sent;
    return true;
  }

  // One call of EditableText, sent before the deadline and given kAnswerLimit for its
  // answer at least: written, refused (an answer in time, error or false), or unanswered.
  template <class Append>
  WriteOutcome call(sd_bus* bus, const BusObject& object, const char* member, Append&& append) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (now >= deadline_.at || !send()) return WriteOutcome::notSent;
    BusCalls write(bus, std::max(deadline_.at, now + kAnswerLimit));
    write.sendWith(object, kEditableText, member, std::forward<Append>(append));
    write.wait();
    if (!write.answered(0)) return WriteOutcome::unanswered;
    const std::optional<bool> done = replyBool(write.reply(0));
    return done && *done ? WriteOutcome::written : WriteOutcome::notSent;
  }

  WriteOutcome writeFocusedSelection(sd_bus* bus) {
    const Found found = findFocused(bus, deadline_.searchEnds(), process_);
    if (found.claimants.size() > 1) {
      log().info("{} objects of process {} claim the focus; text insertion falls back to paste",
                 found.claimants.size(), process_);
      return WriteOutcome::notSent;
    }
    if (found.claimants.empty()) {
      if (deadline_.searchOver()) {
        log().info("no focused text object found in time; text insertion falls back to paste");
      } else if (found.applications == 0) {
        log().info("no application of process {} is on the accessibility bus; text insertion falls back to paste",
                   process_);
      } else {
        log().info("no object of process {} holds the focus; text insertion falls back to paste", process_);
      }
      return WriteOutcome::notSent;
    }
    const Focused& focused = found.claimants.front();
    if (!has(focused.states, kEditable) || !focused.qt) return WriteOutcome::notSent;

    // Where the text goes: the first selection, else the caret; all asked at once.
    BusCalls where(bus, deadline_.searchEnds());
    where.send(focused.object, kText, "GetNSelections");
    where.sendWith(focused.object, kText, "GetSelection",
                   [](sd_bus_message* call) { return sd_bus_message_append(call, "i", std::int32_t{0}); });
    where.sendWith(focused.object, kProperties, "Get",
                   [](sd_bus_message* call) { return sd_bus_message_append(call, "ss", kText, "CaretOffset"); });
    where.sendWith(focused.object, kProperties, "Get",
                   [](sd_bus_message* call) { return sd_bus_message_append(call, "ss", kText, "CharacterCount"); });
    where.wait();
    const std::optional<std::int32_t> selections = replyInt(where.reply(0));
    if (!selections) return WriteOutcome::notSent;
    std::int32_t start = 0, end = 0;
    if (*selections > 0) {
      const auto range = replyIntPair(where.reply(1));
      if (!range) return WriteOutcome::notSent;
      start = std::min(range->first, range->second);
      end = std::max(range->first, range->second);
    } else {
      const std::optional<std::int32_t> caret = replyInt(where.reply(2));
      if (!caret || *caret < 0) return WriteOutcome::notSent;
      start = end = *caret;
    }

    // A selection that is deleted and then not replaced is what a paste replaces too; a
    // deletion without an answer may still land, so nothing is pasted after it.
    if (end > start) {
      const WriteOutcome deleted = call(bus, focused.object, "DeleteText", [&](sd_bus_message* message) {
        return sd_bus_message_append(message, "ii", start, end);
      });
      if (deleted != WriteOutcome::written) return deleted;
    }
    const std::int32_t length = insertLength(*focused.qt, text_);
    const WriteOutcome inserted = call(bus, focused.object, "InsertText", [&](sd_bus_message* message) {
      return sd_bus_message_append(message, "isi", start, text_.c_str(), length);
    });
    if (inserted != WriteOutcome::written) return inserted;

    // An answer is not the text in the field: it counts once the field shows it.
    const std::int32_t units = offsetLength(*focused.qt, text_);
    std::optional<std::int32_t> count = replyInt(where.reply(3));
    if (count) *count += units - (end - start);
    const SteadyClock::time_point answered = SteadyClock::now();
    const WriteOutcome shown =
        showsText(bus, focused.object, text_, start, units, count, answered + kShowLimit, answered + kAnswerLimit);
    if (shown != WriteOutcome::notSent) return shown;
    log().notice("the focused element answered the write but does not show the text within {} ms; text insertion "
                 "falls back to paste",
                 kShowLimit.count());
    return WriteOutcome::notSent;
  }

  const std::string text_;
  const std::uint32_t process_;
  const Deadline deadline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Stage stage_ = Stage::queued;
  WriteOutcome outcome_ = WriteOutcome::notSent;
};

}  // namespace

WriteOutcome replaceFocusedSelection(const std::string& text, std::uint32_t process,
                                     std::chrono::steady_clock::time_point deadline) {
  if (process == 0) {
    log().info("the process of the target window is not known; text insertion falls back to paste");
    return WriteOutcome::notSent;
  }
  auto write = std::make_shared<Write>(text, process, Deadline{deadline});
  if (!onAtspiThread([write](Connection& connection) { write->run(connection); })) return WriteOutcome::notSent;
  return write->outcome();
}

}  // namespace kestrova::atspi
