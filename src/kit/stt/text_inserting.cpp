#include "kit/stt/text_inserting.h"

namespace kestrova {
namespace {

// The length of the well-formed UTF-8 sequence at `i` and its code point; 0 when it is not
// well formed (a stray continuation byte, a truncated or overlong sequence, a surrogate or
// a value above U+10FFFF).
std::size_t decode(std::string_view text, std::size_t i, char32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

bool isRemovedControl(char32_t c) {
  if (c <= 0x1F) return c != U'\t' && c != U'\n' && c != U'\r';
  return c >= 0x7F && c <= 0x9F;
}

}  // namespace

std::string_view noticeText(InsertionOutcome outcome) {
  switch (outcome) {
    case InsertionOutcome::leftOnClipboard: return "Couldn't reach the window \u2014 the text is on the clipboard";
    case InsertionOutcome::inserted:
    case InsertionOutcome::notInserted: break;
  }
  return "Couldn't paste the previous dictation";
}

std::string removingControlCharacters(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = decode(text, i, c);
    if (length == 0) {
      ++i;
      continue;
    }
    if (!isRemovedControl(c)) kept.append(text.substr(i, length));
    i += length;
  }
  return kept;
}

ClipboardInsertionCoordinator::ClipboardInsertionCoordinator(InsertionClipboard& clipboard, PostPaste postPaste,
                                                             ScheduleRestore scheduleRestore, double restoreDelay,
                                                             double restoreDeadline)
    : ClipboardInsertionCoordinator(clipboard, nullptr, std::move(postPaste), std::move(scheduleRestore), restoreDelay,
                                    restoreDeadline) {}

ClipboardInsertionCoordinator::ClipboardInsertionCoordinator(InsertionClipboard& clipboard, InsertionClipboard* primary,
                                                             PostPaste postPaste, ScheduleRestore scheduleRestore,
                                                             double restoreDelay, double restoreDeadline)
    : clipboard_(clipboard),
      primary_(primary),
      postPaste_(std::move(postPaste)),
      scheduleRestore_(std::move(scheduleRestore)),
      restoreDelay_(restoreDelay),
      restoreDeadline_(restoreDeadline) {
  clipboard_.setOnTextServed([this] { textServed(); });
  if (primary_) primary_->setOnTextServed([this] { textServed(); });
}

ClipboardInsertionCoordinator::~ClipboardInsertionCoordinator() {
  clipboard_.setOnTextServed({});
  if (primary_) primary_->setOnTextServed({});
}

bool ClipboardInsertionCoordinator::insert(std::string_view text, bool copyingOnly, PasteKeystroke keystroke) {
  const std::string filtered = removingControlCharacters(text);
  if (filtered.empty()) return false;
  const std::int64_t before = clipboard_.changeCount();
  const InsertionClipboard::Contents snapshot = clipboard_.snapshot();
  // A quick second insertion finds the first one's staged text still there: the user's
  // clipboard is the one saved then.
  InsertionClipboard::Contents saved;
  std::optional<InsertionClipboard::Contents> primarySaved;
  std::int64_t primaryBefore = 0;
  const bool stagePrimary = !copyingOnly && primary_ && pastesPrimary(keystroke);
  if (stagePrimary) primaryBefore = primary_->changeCount();
  if (pending_ && pending_->changeCount == before) {
    saved = pending_->original;
    if (!stagePrimary) {
      restorePrimary(*pending_);
    } else if (pending_->primaryOriginal && pending_->primaryChangeCount == primaryBefore) {
      primarySaved = pending_->primaryOriginal;
    }
    pending_->primaryOriginal.reset();
  } else {
    // An older staging of PRIMARY that nobody replaced goes back before this one is saved.
    if (pending_) restorePrimary(*pending_);
    pending_.reset();
    saved = snapshot;
  }
  if (!clipboard_.writeString(filtered)) {
    clipboard_.replaceContents(snapshot);
    if (pending_) pending_->changeCount = clipboard_.changeCount();
    return false;
  }
  const std::int64_t after = clipboard_.changeCount();
  if (copyingOnly) {
    if (pending_) restorePrimary(*pending_);
    pending_.reset();
    return true;
  }
  std::int64_t primaryAfter = 0;
  if (stagePrimary) {
    if (!primarySaved) {
      if (pending_) restorePrimary(*pending_);
      primarySaved = primary_->snapshot();
    }
    // A PRIMARY that cannot be taken leaves the paste to the clipboard's text.
    if (primary_->writeString(filtered)) {
      primaryAfter = primary_->changeCount();
    } else {
      primary_->replaceContents(*primarySaved);
      primarySaved.reset();
    }
  }
  if (postPaste_ && postPaste_(keystroke)) {
    const std::uint64_t generation = ++generation_;
    pending_ = PendingRestore{generation, std::move(saved), after, false, std::move(primarySaved), primaryAfter};
    scheduleRestore_(restoreDeadline_, [this, generation] { restore(generation); });
    return true;
  }
  if (primarySaved) restorePrimary(PendingRestore{0, {}, 0, false, std::move(primarySaved), primaryAfter});
  if (clipboard_.changeCount() == after) {
    clipboard_.replaceContents(snapshot);
    if (pending_) pending_->changeCount = clipboard_.changeCount();
  } else {
    pending_.reset();
  }
  return false;
}

// The target fetched the staged text: the selections go back a moment later.
void ClipboardInsertionCoordinator::textServed() {
  if (!pending_ || pending_->served) return;
  const bool clipboardHolds = clipboard_.changeCount() == pending_->changeCount;
  const bool primaryHolds =
      pending_->primaryOriginal && primary_ && primary_->changeCount() == pending_->primaryChangeCount;
  if (!clipboardHolds && !primaryHolds) return;
  pending_->served = true;
  const std::uint64_t generation = pending_->generation;
  scheduleRestore_(restoreDelay_, [this, generation] { restore(generation); });
}

void ClipboardInsertionCoordinator::restore(std::uint64_t generation) {
  if (!pending_ || pending_->generation != generation) return;
  const PendingRestore restoring = std::move(*pending_);
  pending_.reset();
  if (clipboard_.changeCount() == restoring.changeCount) clipboard_.replaceContents(restoring.original);
  restorePrimary(restoring);
}

void ClipboardInsertionCoordinator::restorePrimary(const PendingRestore& restoring) {
  if (!primary_ || !restoring.primaryOriginal) return;
  if (primary_->changeCount() == restoring.primaryChangeCount) primary_->replaceContents(*restoring.primaryOriginal);
}

}  // namespace kestrova
