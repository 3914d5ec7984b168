#pragma once
// Putting dictated text into the application the user works in: the interface the
// dictation runtime and the shell call, the clipboard seam the insertion works on, and
// the clipboard choreography (snapshot, stage, paste keystroke, restore).
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

// Inserts text into the focused application; true when it was delivered by the configured
// strategy. Called from any thread but the main thread (it hops there and waits); `stop`
// cancelled before the work begins answers false and touches nothing.
class TextInserting {
 public:
  virtual ~TextInserting() = default;
  virtual bool insert(const std::string& text, std::stop_token stop = {}) = 0;
};

// Outside text made safe to paste: every C0 control but tab, line feed and carriage
// return (U+0000–U+001F) and every C1 control with DEL (U+007F–U+009F) removed by code
// point. Invalid UTF-8 sequences are dropped too.
std::string removingControlCharacters(std::string_view text);

// The system clipboard as the insertion sees it. One item per entry of a snapshot, each a
// list of (type, bytes) in the order the owner offered them. Main thread only.
class InsertionClipboard {
 public:
  using Item = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
  using Contents = std::vector<Item>;

  virtual ~InsertionClipboard() = default;
  // Grows whenever the clipboard gets a new owner or new contents.
  virtual std::int64_t changeCount() = 0;
  // A deep copy of every type of every item; empty when the clipboard is empty.
  virtual Contents snapshot() = 0;
  // Clears the clipboard, then offers `contents` (nothing for an empty list).
  virtual void replaceContents(const Contents& contents) = 0;
  // Clears the clipboard and offers `text` as plain text; false when that failed.
  virtual bool writeString(const std::string& text) = 0;
  // Calls `served` on the main thread each time another application fetched the text that
  // writeString() offered (and that the clipboard still offers); an empty callback stops.
  virtual void setOnTextServed(std::function<void()> served) = 0;
};

// The clipboard choreography of a paste. Every operation runs on the main thread, which
// serializes `pending` and `generation`; no lock is needed.
//
// The user's clipboard is put back only once the paste target has fetched the staged text
// (then after `restoreDelay`), or `restoreDeadline` after the keystroke at the latest, and
// only while the clipboard still holds the staged text.
class ClipboardInsertionCoordinator {
 public:
  // Runs `action` on the main thread `seconds` from now.
  using ScheduleRestore = std::function<void(double seconds, std::function<void()> action)>;
  // Posts the paste keystroke; true when it was posted.
  using PostPaste = std::function<bool()>;

  struct PendingRestore {
    std::uint64_t generation = 0;
    InsertionClipboard::Contents original;
    std::int64_t changeCount = 0;
    // The target fetched the staged text after the keystroke.
    bool served = false;

    bool operator==(const PendingRestore&) const = default;
  };

  static constexpr double defaultRestoreDelay = 0.12;
  static constexpr double defaultRestoreDeadline = 1.0;

  // The clipboard must outlive the coordinator; the coordinator must outlive the restores
  // it schedules (hold it in a shared_ptr and let the scheduler hold it weakly, or keep it
  // for the life of the program).
  ClipboardInsertionCoordinator(InsertionClipboard& clipboard, PostPaste postPaste, ScheduleRestore scheduleRestore,
                                double restoreDelay = defaultRestoreDelay,
                                double restoreDeadline = defaultRestoreDeadline);
  ~ClipboardInsertionCoordinator();
  ClipboardInsertionCoordinator(const ClipboardInsertionCoordinator&) = delete;
  ClipboardInsertionCoordinator& operator=(const ClipboardInsertionCoordinator&) = delete;

  // Stages `text` (its control characters removed) and, unless `copyingOnly`, pastes it;
  // true once the text is on the clipboard and, when pasting, the keystroke was posted.
  // Text that is empty after filtering answers false and touches nothing.
  bool insert(std::string_view text, bool copyingOnly);

  const std::optional<PendingRestore>& pending() const { return pending_; }
  std::uint64_t generation() const { return generation_; }

 private:
  void textServed();
  void restore(std::uint64_t generation);

  InsertionClipboard& clipboard_;
  PostPaste postPaste_;
  ScheduleRestore scheduleRestore_;
  double restoreDelay_;
  double restoreDeadline_;
  std::uint64_t generation_ = 0;
  std::optional<PendingRestore> pending_;
};

}  // namespace kestrova
