#include "kit/stt/text_inserting.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "kit/support/log.h"
#include "kit/transcript/take_spacing.h"

namespace kestrova {

namespace {

// How long, and how often, the field of a paste told as dropped at its check is still read,
// in case its page put the text in itself and showed it once its listener returned: as long
// as pages were seen working, with room for a loaded machine.
constexpr std::chrono::seconds kFieldWatched{20};
constexpr std::chrono::milliseconds kFieldReadEvery{250};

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

bool pasteKeyUnsure(const InsertionTarget& target) {
  return pasteHabitFor(target.applicationClass, target.instance).unknown &&
         pasteKeystrokeFor(target.applicationClass, target.instance) == PasteKeystroke::controlV &&
         !isTerminalEmulator(target.applicationClass, target.instance);
}

PasteHabit pasteHabitOf(const InsertionTarget& target) {
  PasteHabit habit = pasteHabitFor(target.applicationClass, target.instance);
  if (pasteKeyUnsure(target)) habit.givenUpUnfetchedAfter = kUnsurePasteKeyFetch;
  return habit;
}

std::string noticeText(InsertionOutcome outcome, bool again) {
  using Because = InsertionOutcome::TypedBecause;
  const bool remoteDesktop = outcome.typedBecause() == Because::remoteDesktop;
  const bool keyUnknown = outcome.typedBecause() == Because::pasteKeyUnknown;
  // Typed where the far end is unknown: its own clipboard, a remote side, a window that did
  // not paste on Ctrl+V.
  const bool ownClipboard = remoteDesktop || keyUnknown || outcome.typedBecause() == Because::ownClipboard;
  // Pasted again, the text met the same clipboard: it can be pasted once its owner answers,
  // which a new copy makes it do at once.
  const bool unreadableAgain = again && !ownClipboard;
  if (unreadableAgain && outcome == InsertionOutcome::keptFromTerminal) {
    return "The clipboard still didn't answer and the terminal would run each line \u2014 copy any text, then choose "
           "Paste Previous Dictation again";
  }
  if (unreadableAgain && outcome == InsertionOutcome::clipboardUnreadable) {
    return "The clipboard still didn't answer \u2014 copy any text, then choose Paste Previous Dictation again";
  }
  switch (outcome) {
    case InsertionOutcome::leftOnClipboard: return "Couldn't reach the window \u2014 the text is on the clipboard";
    case InsertionOutcome::unfetched:
      if (outcome.typesNext()) {
        return "The window pasted a clipboard of its own \u2014 its next texts are typed; Paste Previous Dictation "
               "has this one";
      }
      [[fallthrough]];
    case InsertionOutcome::unconfirmed: return "The text may not have arrived \u2014 Paste Previous Dictation has it";
    case InsertionOutcome::clipboardUnreadable:
      return "The clipboard didn't answer \u2014 Paste Previous Dictation has the text";
    case InsertionOutcome::notTyped: {
      // Why it was to be typed, then why it was not.
      std::string told = remoteDesktop ? "Texts are typed into a remote desktop"
                         : keyUnknown    ? "The window did not paste on Ctrl+V"
                         : ownClipboard  ? "The window pastes a clipboard of its own"
                         : again      ? "The clipboard still didn't answer"
                                      : "The clipboard didn't answer";
      if (outcome.tooManyCharacters() > 0) {
        told += " and the text is too long to type (" + std::to_string(outcome.tooManyCharacters()) +
                " characters, at most " + std::to_string(ClipboardInsertionCoordinator::maxTypedCharacters) + ")";
        // Pasted again into that window it would be too long again: what can work is said.
        if (ownClipboard) return told + " \u2014 dictate it there in shorter parts";
      } else {
        told += " and the text could not be typed";
      }
      return told + (unreadableAgain ? " \u2014 copy any text, then choose Paste Previous Dictation again"
                                     : " \u2014 Paste Previous Dictation has the text");
    }
    case InsertionOutcome::typedInPart:
      return "Only " + std::to_string(outcome.typedCharacters()) + " of " + std::to_string(outcome.totalCharacters()) +
             " characters were typed \u2014 " +
             (outcome.stoppedElsewhere() ? "the rest goes in when you are back there"
                                         : "Paste Previous Dictation has the whole text");
    case InsertionOutcome::keptFromTerminal:
      // Through a viewer the application at the far end is unknown: pasted again, the lines
      // would be refused again.
      if (keyUnknown) {
        return "Not typed into the window, which did not paste on Ctrl+V and could run each line \u2014 Paste "
               "Previous Dictation types it there as it is";
      }
      if (ownClipboard) {
        return "Not typed into the remote desktop, which would run each line in a remote terminal \u2014 dictate it "
               "one line at a time";
      }
      if (outcome.keptFromPaste()) {
        return "Not pasted into the terminal, which could run the first line by itself \u2014 Paste Previous "
               "Dictation pastes it as it is";
      }
      return "Not typed into the terminal, which would run each line \u2014 Paste Previous Dictation has the text";
    case InsertionOutcome::waiting: return "Not pasted while you work elsewhere \u2014 Paste Previous Dictation has it";
    case InsertionOutcome::inserted:
    case InsertionOutcome::notInserted: break;
  }
  return "Couldn't paste the previous dictation";
}

std::string refusalNote(InsertionOutcome outcome) {
  if (!outcome.typedNothing()) return {};
  if (outcome == InsertionOutcome::keptFromTerminal) return "refused: it has line breaks";
  if (outcome.tooManyCharacters() > 0) {
    return "refused: " + std::to_string(outcome.tooManyCharacters()) + " characters, too many to type";
  }
  if (outcome == InsertionOutcome::clipboardUnreadable) return "refused: the clipboard didn't answer";
  return "refused: it could not be typed";
}

bool keptFromTerminalPaste(std::string_view text, const TextInsertion& how) {
  if (how.again || how.strategy == SpeechToTextConfiguration::InjectStrategy::clipboardOnly) return false;
  if (!isTerminalEmulator(how.target.applicationClass, how.target.instance)) return false;
  return removingControlCharacters(text).find_first_of("\r\n") != std::string::npos;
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
                                                             ScheduleRestore scheduleRestore, double restoreDeadline)
    : ClipboardInsertionCoordinator(clipboard, nullptr, std::move(postPaste), std::move(scheduleRestore),
                                    restoreDeadline) {}

ClipboardInsertionCoordinator::ClipboardInsertionCoordinator(InsertionClipboard& clipboard, InsertionClipboard* primary,
                                                             PostPaste postPaste, ScheduleRestore scheduleRestore,
                                                             double restoreDeadline)
    : ClipboardInsertionCoordinator(clipboard, primary,
                                    Seams{std::move(postPaste), std::move(scheduleRestore), {}, {}, {}, {}, {}},
                                    restoreDeadline) {}

ClipboardInsertionCoordinator::ClipboardInsertionCoordinator(InsertionClipboard& clipboard, InsertionClipboard* primary,
                                                             Seams seams, double restoreDeadline)
    : clipboard_(clipboard), primary_(primary), seams_(std::move(seams)), restoreDeadline_(restoreDeadline) {
  // Each selection numbers its stagings apart.
  clipboard_.setOnTextServed(
      [this](const ClientIdentity& requestor, std::uint64_t staging) { textServed(requestor, staging, false); });
  clipboard_.setOnStagedUnfetched(
      [this](std::uint64_t staging, bool givenUp) { stagedUnfetched(staging, false, givenUp); });
  clipboard_.setOnStagedReleased([this](std::uint64_t staging) { stagedReleased(staging, false); });
  clipboard_.setOnReadUnchecked([this](std::uint64_t staging) { readUnchecked(staging, false); });
  if (primary_) {
    primary_->setOnReadUnchecked([this](std::uint64_t staging) { readUnchecked(staging, true); });
    primary_->setOnTextServed(
        [this](const ClientIdentity& requestor, std::uint64_t staging) { textServed(requestor, staging, true); });
    primary_->setOnStagedUnfetched(
        [this](std::uint64_t staging, bool givenUp) { stagedUnfetched(staging, true, givenUp); });
    primary_->setOnStagedReleased([this](std::uint64_t staging) { stagedReleased(staging, true); });
  }
}

ClipboardInsertionCoordinator::~ClipboardInsertionCoordinator() {
  clipboard_.setOnTextServed({});
  clipboard_.setOnStagedUnfetched({});
  clipboard_.setOnStagedReleased({});
  clipboard_.setOnReadUnchecked({});
  if (primary_) {
    primary_->setOnReadUnchecked({});
    primary_->setOnTextServed({});
    primary_->setOnStagedUnfetched({});
    primary_->setOnStagedReleased({});
  }
  for (auto& paste : earlier_) settle(paste, true);
  if (pending_) settle(*pending_, true);
}

namespace {

// Whether the contents are the staged text, as a clipboard manager that took it over
// offers it.
bool offersText(const InsertionClipboard::Contents& contents, const std::string& text) {
  if (contents.empty()) return false;
  for (const auto& [type, bytes] : contents.front()) {
    if (type == "UTF8_STRING" || type == "text/plain;charset=utf-8") {
      return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == text;
    }
  }
  return false;
}

}  // namespace

// A read of the clipboard begun as a take started; `read` once it is done.
struct ClipboardInsertionCoordinator::Ahead {
  std::int64_t changeCount = 0;
  std::shared_future<std::optional<InsertionClipboard::Contents>> read;
};

void ClipboardInsertionCoordinator::readAhead() {
  auto ahead = std::make_shared<Ahead>();
  std::promise<std::optional<InsertionClipboard::Contents>> done;
  ahead->read = done.get_future().share();
  ahead->changeCount = clipboard_.changeCount();
  {
    std::lock_guard lock(aheadMutex_);
    ahead_ = ahead;
  }
  done.set_value(clipboard_.snapshot());
}

ClipboardInsertionCoordinator::Snapshot ClipboardInsertionCoordinator::snapshot(bool withPrimary) const {
  Snapshot read;
  std::shared_ptr<Ahead> ahead;
  {
    std::lock_guard lock(aheadMutex_);
    ahead = ahead_;
  }
  // Waited for while it runs: a second read of a slow owner would only take as long again.
  if (ahead) ahead->read.wait();
  read.changeCount = clipboard_.changeCount();
  std::optional<InsertionClipboard::Contents> contents;
  if (ahead && ahead->changeCount == read.changeCount) {
    contents = ahead->read.get();
  } else {
    contents = clipboard_.snapshot();
  }
  read.whole = contents.has_value();
  if (contents) read.contents = std::move(*contents);
  if (withPrimary && primary_) {
    read.primaryChangeCount = primary_->changeCount();
    auto primary = primary_->snapshot();
    read.whole = read.whole && primary.has_value();
    read.primary = primary.value_or(InsertionClipboard::Contents{});
  }
  return read;
}

InsertionOutcome ClipboardInsertionCoordinator::typeInstead(std::string_view text, std::uint32_t target,
                                                            bool intoTerminal, std::stop_token stop,
                                                            InsertionOutcome::TypedBecause because, bool asked) const {
  using Because = InsertionOutcome::TypedBecause;
  const std::string filtered = removingControlCharacters(text);
  if (filtered.empty()) return InsertionOutcome::notInserted;
  const Logger& log = Log::category("stt.inject");
  const std::string_view why = because == Because::ownClipboard      ? "the window's application pastes a clipboard of its own"
                               : because == Because::remoteDesktop   ? "the window is a remote desktop's viewer"
                               : because == Because::pasteKeyUnknown ? "the window did not paste on its Ctrl+V before"
                                                                     : "the clipboard could not be read whole";
  const auto refused = typingRefused(filtered, intoTerminal, because, asked);
  if (refused == InsertionOutcome::keptFromTerminal) {
    log.error("{} and the text has line breaks, which a terminal there would run as commands; nothing was typed, the "
              "clipboard left alone",
              why);
    return *refused;
  }
  // Nothing went out for a reason other than the text's length.
  const InsertionOutcome untyped = because != Because::clipboardUnreadable ? InsertionOutcome::untyped(because)
                                                                           : InsertionOutcome::clipboardUnreadable;
  if (refused) {
    log.error("{} and the text's {} characters are too many to type (at most {}); nothing was inserted", why,
              refused->tooManyCharacters(), maxTypedCharacters);
    return *refused;
  }
  if (!seams_.typeText) {
    log.error("{} and no keyboard can type the text; nothing was inserted", why);
    return untyped;
  }
  const Typed typed = seams_.typeText(filtered, target, stop);
  if (typed.total > 0 && typed.typed == typed.total) {
    log.info("{}: the text was typed, the clipboard left alone", why);
    return InsertionOutcome::inserted;
  }
  if (typed.typed == 0) return typed.elsewhere ? InsertionOutcome::waiting : untyped;
  return InsertionOutcome::typedPart(typed.typed, typed.total, typed.elsewhere).typedFor(because);
}

std::optional<InsertionOutcome> ClipboardInsertionCoordinator::typingRefused(std::string_view text,
                                                                             bool intoTerminal,
                                                                             InsertionOutcome::TypedBecause because,
                                                                             bool asked) {
  const std::string filtered = removingControlCharacters(text);
  // Where the far end is unknown, a Return may run the line on another machine: only the
  // user's own request types it there.
  const bool farEndUnknown = because != InsertionOutcome::TypedBecause::clipboardUnreadable && !asked;
  intoTerminal = intoTerminal && (because == InsertionOutcome::TypedBecause::clipboardUnreadable || !asked);
  if ((intoTerminal || farEndUnknown) && filtered.find_first_of("\r\n") != std::string::npos) {
    return InsertionOutcome::keptFromTerminal.typedFor(because);
  }
  std::size_t characters = 0;
  for (const char c : filtered) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (characters > maxTypedCharacters) return InsertionOutcome::untyped(because, characters);
  return std::nullopt;
}

bool TypedApplications::learn(const std::string& applicationClass) {
  std::lock_guard lock(mutex_);
  if (applicationClass.empty() || std::find(classes_.begin(), classes_.end(), applicationClass) != classes_.end())
    return false;
  classes_.push_back(applicationClass);
  return true;
}

void TypedApplications::pasteKeyFailed(const InsertionTarget& target) {
  std::lock_guard lock(mutex_);
  const std::pair<std::uint32_t, std::string> failed{target.window, target.applicationClass};
  if (target.window != 0 && std::find(pasteKeyFailed_.begin(), pasteKeyFailed_.end(), failed) == pasteKeyFailed_.end())
    pasteKeyFailed_.push_back(failed);
}

void TypedApplications::pasted(std::uint32_t window) {
  std::lock_guard lock(mutex_);
  std::erase_if(pasteKeyFailed_, [&](const auto& failed) { return failed.first == window; });
}

std::optional<InsertionOutcome::TypedBecause> TypedApplications::typedBecause(const InsertionTarget& target) const {
  if (pasteHabitFor(target.applicationClass, target.instance).viewer) return InsertionOutcome::TypedBecause::remoteDesktop;
  std::lock_guard lock(mutex_);
  if (!target.applicationClass.empty() &&
      std::find(classes_.begin(), classes_.end(), target.applicationClass) != classes_.end())
    return InsertionOutcome::TypedBecause::ownClipboard;
  // The same window (an id the server gives a new window again is another class's, or
  // known by a table).
  const std::pair<std::uint32_t, std::string> window{target.window, target.applicationClass};
  if (target.window != 0 && std::find(pasteKeyFailed_.begin(), pasteKeyFailed_.end(), window) != pasteKeyFailed_.end() &&
      pasteKeyUnsure(target))
    return InsertionOutcome::TypedBecause::pasteKeyUnknown;
  return std::nullopt;
}

std::optional<InsertionOutcome> TypedApplications::refusedAhead(std::string_view text, const TextInsertion& how) const {
  // Only a paste is typed instead, or sent a keystroke; a direct write may still take the text.
  if (how.strategy != SpeechToTextConfiguration::InjectStrategy::pasteAndRestore) return std::nullopt;
  const auto because = typedBecause(how.target);
  if (!because) return std::nullopt;
  return ClipboardInsertionCoordinator::typingRefused(
      how.target.separator + std::string(text), isTerminalEmulator(how.target.applicationClass, how.target.instance),
      *because, how.again);
}

bool ClipboardInsertionCoordinator::typeKeys(std::string_view keys, std::uint32_t target, std::stop_token stop) const {
  if (!seams_.typeText || keys.empty()) return false;
  const Typed typed = seams_.typeText(keys, target, std::move(stop));
  return typed.total > 0 && typed.typed == typed.total;
}

InsertionOutcome ClipboardInsertionCoordinator::insert(std::string_view text, bool copyingOnly, PasteKeystroke keystroke,
                                                       std::uint32_t target) {
  const Snapshot before = snapshot(!copyingOnly && pastesPrimary(keystroke));
  return *insert(text, copyingOnly, keystroke, target, before, true);
}

std::optional<InsertionOutcome> ClipboardInsertionCoordinator::insert(std::string_view text, bool copyingOnly,
                                                                      PasteKeystroke keystroke, std::uint32_t target,
                                                                      const Snapshot& before, bool lastTry, bool again,
                                                                      DuePaste* due, const PasteHabit& habit) {
  const std::string filtered = removingControlCharacters(text);
  if (filtered.empty()) return InsertionOutcome::notInserted;
  const bool stagePrimary = !copyingOnly && pastesPrimary(keystroke);
  const std::int64_t count = clipboard_.changeCount();
  const std::int64_t primaryBefore = stagePrimary && primary_ ? primary_->changeCount() : 0;
  const bool stale = count != before.changeCount ||
                     (stagePrimary && primary_ && (!before.primary || primaryBefore != before.primaryChangeCount));
  if (stale && !lastTry) return std::nullopt;
  // Replacing a clipboard that could not be read whole would lose what was not read.
  if (!copyingOnly && !before.whole) return InsertionOutcome::clipboardUnreadable;
  std::optional<InsertionClipboard::Contents> primaryRead = before.primary;
  if (stagePrimary && primary_ && !primaryRead) {
    primaryRead = primary_->snapshot();
    if (!primaryRead) return InsertionOutcome::clipboardUnreadable;
  }
  const InsertionClipboard::Contents& snapshot = before.contents;
  // The target's application, told apart from every other requestor from the staging on.
  const ClientIdentity targetClient = !copyingOnly && target != 0 ? clipboard_.identify(target) : ClientIdentity{};
  const bool byRequestor = targetClient.known();
  if (again && byRequestor) {
    // Pasted again: the same text owed to that application from before goes, so that a
    // later paste of the user's never gets it a second time.
    std::vector<std::uint64_t> superseded;
    for (const auto& paste : earlier_) {
      if (paste.staged() && paste.text == filtered && paste.target.sameApplication(targetClient))
        superseded.push_back(paste.generation);
    }
    if (pending_ && pending_->staged() && pending_->text == filtered && pending_->target.sameApplication(targetClient))
      superseded.push_back(pending_->generation);
    for (std::uint64_t generation : superseded) {
      if (PendingRestore* paste = find(generation)) endStaged(*paste, true);
    }
  }
  // A quick second insertion finds the first one's staged text still there (or a
  // clipboard manager's copy of it): the user's clipboard is the one saved then.
  // (A staged text is offered to its target alone: everyone else reads the user's
  // clipboard in the snapshot.)
  InsertionClipboard::Contents saved;
  std::optional<InsertionClipboard::Contents> primarySaved;
  if (pending_ && !pending_->staged() && (pending_->changeCount == count || offersText(snapshot, pending_->text))) {
    saved = pending_->original;
    if (!stagePrimary) {
      restorePrimary(*pending_);
    } else if (pending_->primaryOriginal && pending_->primaryChangeCount == primaryBefore) {
      primarySaved = pending_->primaryOriginal;
    }
    pending_->primaryOriginal.reset();
  } else {
    // An older PRIMARY written for everyone that nobody replaced goes back before this one
    // is saved.
    if (pending_ && !pending_->staged()) restorePrimary(*pending_);
    dropPending();
    saved = snapshot;
  }
  const std::uint64_t staging = byRequestor ? clipboard_.stageFor(filtered, targetClient, saved, habit) : 0;
  const bool written = byRequestor ? staging != 0 : clipboard_.writeString(filtered);
  // Another client took the clipboard after it was read (the user copied as the text was
  // staged): it keeps it, and the text is staged again over what it offers.
  if (!written && !lastTry && clipboard_.changeCount() != count) return std::nullopt;
  if (!written) {
    if (before.whole) clipboard_.replaceContents(snapshot);
    if (pending_) pending_->changeCount = clipboard_.changeCount();
    return InsertionOutcome::notInserted;
  }
  const std::int64_t after = clipboard_.changeCount();
  if (copyingOnly) {
    if (pending_) restorePrimary(*pending_);
    dropPending();
    return InsertionOutcome::inserted;
  }
  std::int64_t primaryAfter = 0;
  std::uint64_t primaryStaging = 0;
  if (stagePrimary) {
    if (!primarySaved) {
      if (pending_ && !pending_->staged()) restorePrimary(*pending_);
      if (primary_) primarySaved = primaryRead;
    }
    if (primary_ && byRequestor) primaryStaging = primary_->stageFor(filtered, targetClient, *primarySaved, habit);
    const bool primaryTaken = primary_ && (byRequestor ? primaryStaging != 0 : primary_->writeString(filtered));
    if (!primaryTaken) {
      // The keystroke would paste whatever PRIMARY held before: the user's last selection.
      if (primary_) primary_->replaceContents(*primarySaved);
      Log::category("stt.inject").error("the PRIMARY selection could not be taken; no {} posted", describe(keystroke));
      return leaveOnClipboard(filtered, staging, 0, std::nullopt, 0);
    }
    primaryAfter = primary_->changeCount();
  }
  DuePaste paste{true,    filtered,       keystroke,        target,   targetClient,           staging,
                 primaryStaging, std::move(saved), snapshot, std::move(primarySaved), after, primaryAfter, habit};
  if (!due) return postStaged(std::move(paste));
  *due = std::move(paste);
  return InsertionOutcome::inserted;
}

void ClipboardInsertionCoordinator::letSettle(const DuePaste& paste) const {
  // Both selections staged for one keystroke (a terminal's Shift+Insert) settle at once: the
  // window takes in both changes of hands together, and one wait is not added to the other.
  std::future<void> primary;
  if (paste.primaryStaging && primary_) {
    primary = std::async(std::launch::async, [&] { primary_->letSettle(paste.primaryStaging, paste.target); });
  }
  if (paste.staging) clipboard_.letSettle(paste.staging, paste.target);
  if (primary.valid()) primary.wait();
}

bool ClipboardInsertionCoordinator::targetReadAhead(const DuePaste& paste) const {
  return (paste.staging && clipboard_.fetchedOnlyAhead(paste.staging)) ||
         (paste.primaryStaging && primary_ && primary_->fetchedOnlyAhead(paste.primaryStaging));
}

void ClipboardInsertionCoordinator::withdraw(const DuePaste& paste) {
  if (paste.primaryStaging && primary_) primary_->withdrawStaged(paste.primaryStaging);
  if (paste.staging) clipboard_.withdrawStaged(paste.staging);
}

InsertionOutcome ClipboardInsertionCoordinator::postStaged(DuePaste paste) {
  leaving_.push_back(Leaving{paste.staging, paste.primaryStaging, {}});
  // Asked once the window has settled, here, as the keystroke goes out.
  const SentKeystroke sent = sendKeystroke(paste, [this] { return pasteHeld_ && pasteHeld_(); });
  return keystrokeSent(std::move(paste), sent);
}

bool ClipboardInsertionCoordinator::keystrokeLeaving(const DuePaste& paste) {
  leaving_.push_back(Leaving{paste.staging, paste.primaryStaging, {}});
  return pasteHeld_ && pasteHeld_();
}

ClipboardInsertionCoordinator::SentKeystroke ClipboardInsertionCoordinator::sendKeystroke(
    const DuePaste& paste, const std::function<bool()>& held) const {
  const std::uint32_t target = paste.target;
  // The keystroke is marked with the server's time on each selection it pastes, so that
  // the requests of its paste are told from the user's own later ones (the window may be
  // let settle first).
  if (paste.staging) clipboard_.keystrokePosting(paste.staging, target);
  if (paste.primaryStaging) primary_->keystrokePosting(paste.primaryStaging, target);
  // Asked right before the keystroke: the user may have moved on meanwhile, or pressed the
  // hotkey again.
  SentKeystroke sent;
  sent.held = held();
  sent.focused = !sent.held && (target == 0 || !seams_.hasInputFocus || seams_.hasInputFocus(target));
  if (sent.focused && seams_.postPasteInto) {
    // Asked again as the keystroke goes out.
    const Delivery delivery = seams_.postPasteInto(paste.keystroke, target);
    sent.grabbed = delivery == Delivery::keyboardGrabbed;
    sent.userTyping = delivery == Delivery::userTyping;
    sent.focused = delivery != Delivery::notFocused && !sent.grabbed && !sent.userTyping;
    sent.posted = delivery == Delivery::posted;
  } else {
    sent.posted = sent.focused && seams_.postPaste && seams_.postPaste(paste.keystroke);
  }
  if (paste.staging) clipboard_.keystrokePosted(paste.staging, sent.posted);
  if (paste.primaryStaging) primary_->keystrokePosted(paste.primaryStaging, sent.posted);
  return sent;
}

bool ClipboardInsertionCoordinator::heldUntilSent(std::uint64_t staging, bool fromPrimary, std::function<void()> tell) {
  if (staging == 0) return false;
  for (Leaving& leaving : leaving_) {
    if ((fromPrimary ? leaving.primaryStaging : leaving.staging) != staging) continue;
    leaving.told.push_back(std::move(tell));
    return true;
  }
  return false;
}

InsertionOutcome ClipboardInsertionCoordinator::keystrokeSent(DuePaste paste, const SentKeystroke& sent,
                                                              const std::function<void(InsertionOutcome)>& first) {
  std::vector<std::function<void()>> told;
  const auto leaving = std::find_if(leaving_.begin(), leaving_.end(), [&](const Leaving& l) {
    return l.staging == paste.staging && l.primaryStaging == paste.primaryStaging;
  });
  if (leaving != leaving_.end()) {
    told = std::move(leaving->told);
    leaving_.erase(leaving);
  }
  const InsertionOutcome outcome = keystrokeOutcome(std::move(paste), sent);
  if (first) first(outcome);
  for (auto& tell : told) tell();
  return outcome;
}

InsertionOutcome ClipboardInsertionCoordinator::keystrokeOutcome(DuePaste paste, const SentKeystroke& sent) {
  const std::string& filtered = paste.text;
  const PasteKeystroke keystroke = paste.keystroke;
  const std::uint32_t target = paste.target;
  const std::uint64_t staging = paste.staging, primaryStaging = paste.primaryStaging;
  const std::int64_t after = paste.after, primaryAfter = paste.primaryAfter;
  const InsertionClipboard::Contents& snapshot = paste.before;
  auto& saved = paste.saved;
  auto& primarySaved = paste.primarySaved;
  const ClientIdentity& targetClient = paste.targetClient;
  const bool byRequestor = targetClient.known();
  const bool held = sent.held, focused = sent.focused, grabbed = sent.grabbed, posted = sent.posted;
  if (!focused) {
    if (held) {
      Log::category("stt.inject").notice("the dictation hotkey went down; no {} posted into window {}, nothing pasted",
                                         describe(keystroke), target);
    } else if (sent.userTyping) {
      Log::category("stt.inject").notice("the user types in window {}; no {} posted, nothing pasted: the text goes in "
                                         "once the typing pauses",
                                         target, describe(keystroke));
    } else if (grabbed) {
      Log::category("stt.inject").notice("another program holds the keyboard (a launcher, a menu, a screen locker); no "
                                         "{} posted into window {}, nothing pasted",
                                         describe(keystroke), target);
    } else {
      Log::category("stt.inject").notice("window {} no longer has the input focus; no {} posted, nothing pasted",
                                         target, describe(keystroke));
    }
  }
  if (posted) {
    const std::uint64_t generation = ++generation_;
    // An earlier paste whose target has not fetched yet keeps its own text.
    dropPending();
    pending_ = PendingRestore{generation,
                              staging,
                              primaryStaging,
                              std::move(saved),
                              after,
                              false,
                              std::move(primarySaved),
                              primaryAfter,
                              target,
                              targetClient,
                              filtered,
                              false,
                              false,
                              false,
                              std::nullopt,
                              false};
    seams_.scheduleRestore(restoreDeadline_, [this, generation] { restore(generation); });
    if (byRequestor) seams_.scheduleRestore(targetRightSeconds, [this, generation] { endRight(generation); });
    return InsertionOutcome::inserted;
  }
  // No keystroke: nothing of this text is owed to anyone, and the user's clipboard stays.
  if (primaryStaging) primary_->withdrawStaged(primaryStaging);
  restorePrimary(primarySaved, primaryAfter);
  if (staging) clipboard_.withdrawStaged(staging);
  if (clipboard_.changeCount() == after) {
    clipboard_.replaceContents(snapshot);
    if (pending_) pending_->changeCount = clipboard_.changeCount();
  } else {
    dropPending();
  }
  return focused ? InsertionOutcome::notInserted : InsertionOutcome::waiting;
}

InsertionOutcome ClipboardInsertionCoordinator::leaveOnClipboard(
    const std::string& text, std::uint64_t staging, std::uint64_t primaryStaging,
    const std::optional<InsertionClipboard::Contents>& primarySaved, std::int64_t primaryAfter) {
  if (primaryStaging && primary_) primary_->withdrawStaged(primaryStaging);
  restorePrimary(primarySaved, primaryAfter);
  // The clipboard from before is not given back: the text waits there for the user, for
  // whoever pastes it.
  if (staging) {
    clipboard_.withdrawStaged(staging);
    if (!clipboard_.writeString(text)) {
      Log::category("stt.inject").error("the text could not be put on the clipboard either");
    }
  }
  dropPending();
  return InsertionOutcome::leftOnClipboard;
}

std::vector<ClipboardInsertionCoordinator::AwaitedFetch> ClipboardInsertionCoordinator::awaitedFetches() const {
  std::vector<AwaitedFetch> awaited;
  auto add = [&](const PendingRestore& paste) {
    if (!paste.staged() || paste.settled) return;
    // A keystroke that pastes PRIMARY is answered from there.
    if (paste.primaryStaging) {
      awaited.push_back({paste.window, true, paste.primaryStaging});
    } else {
      awaited.push_back({paste.window, false, paste.staging});
    }
  };
  for (const auto& paste : earlier_) add(paste);
  if (pending_) add(*pending_);
  return awaited;
}

void ClipboardInsertionCoordinator::whenSettled(std::function<void(bool arrived)> settled) {
  if (!pending_ || pending_->settled) return settled(true);
  settledCallbacks_[pending_->generation].push_back(std::move(settled));
}

ClipboardInsertionCoordinator::PendingRestore* ClipboardInsertionCoordinator::find(std::uint64_t generation) {
  if (pending_ && pending_->generation == generation) return &*pending_;
  for (auto& paste : earlier_) {
    if (paste.generation == generation) return &paste;
  }
  return nullptr;
}

void ClipboardInsertionCoordinator::forget(std::uint64_t generation, bool landed) {
  settledCallbacks_.erase(generation);
  if (pending_ && pending_->generation == generation) {
    pending_.reset();
  } else {
    std::erase_if(earlier_, [&](const PendingRestore& paste) { return paste.generation == generation; });
  }
  const auto over = overCallbacks_.find(generation);
  if (over == overCallbacks_.end()) return;
  auto callbacks = std::move(over->second);
  overCallbacks_.erase(over);
  for (auto& callback : callbacks) callback(landed);
}

void ClipboardInsertionCoordinator::whenOver(std::uint64_t generation, std::function<void(bool landed)> over) {
  if (!find(generation)) return over(true);
  overCallbacks_[generation].push_back(std::move(over));
}

bool ClipboardInsertionCoordinator::outstanding(std::uint64_t generation) const {
  const auto owed = [&](const PendingRestore& p) { return p.generation == generation && p.staged() && !p.givenUp; };
  return (pending_ && owed(*pending_)) || std::any_of(earlier_.begin(), earlier_.end(), owed);
}

bool ClipboardInsertionCoordinator::readAheadOnly(std::uint64_t generation) const {
  const auto ahead = [&](const PendingRestore& p) { return p.generation == generation && p.readAheadOnly; };
  return (pending_ && ahead(*pending_)) || std::any_of(earlier_.begin(), earlier_.end(), ahead);
}

std::optional<std::uint64_t> ClipboardInsertionCoordinator::join(std::uint32_t window, std::string_view more) {
  const std::string filtered = removingControlCharacters(more);
  const auto joinable = [&](const PendingRestore& p) { return p.staged() && !p.givenUp && p.window == window; };
  PendingRestore* paste = pending_ && joinable(*pending_) ? &*pending_ : nullptr;
  for (auto& p : earlier_) {
    if (!paste && joinable(p)) paste = &p;
  }
  if (!paste || window == 0 || filtered.empty()) return std::nullopt;
  // Set apart from the text it joins as a take from the one before.
  const std::string joined = TakeSpacing::separator(paste->text, filtered) + filtered;
  // The selection the keystroke pastes first: the other one follows it.
  InsertionClipboard* pasted = paste->primaryStaging && primary_ ? primary_ : &clipboard_;
  const std::uint64_t pastedStaging = paste->primaryStaging && primary_ ? paste->primaryStaging : paste->staging;
  if (!pasted->joinStaged(pastedStaging, joined)) return std::nullopt;
  if (paste->primaryStaging && primary_ && paste->staging) clipboard_.joinStaged(paste->staging, joined);
  paste->text += joined;
  Log::category("stt.inject").info("a text joins the one staged for window {}, whose paste has not landed yet",
                                   window);
  return paste->generation;
}

void ClipboardInsertionCoordinator::settle(PendingRestore& paste, bool arrived) {
  if (paste.settled) return;
  paste.settled = true;
  const auto found = settledCallbacks_.find(paste.generation);
  if (found == settledCallbacks_.end()) return;
  auto callbacks = std::move(found->second);
  settledCallbacks_.erase(found);
  for (auto& callback : callbacks) callback(arrived);
}

void ClipboardInsertionCoordinator::dropPending() {
  if (!pending_) return;
  if (pending_->staged()) {
    // Its target still gets its text, on its own right.
    earlier_.push_back(std::move(*pending_));
    pending_.reset();
    return;
  }
  // Offered to everyone, for no known target: whether it arrived cannot be told.
  settle(*pending_, true);
  forget(pending_->generation);
}

// Someone fetched a text: when it was the target of a staged text, its paste arrived. A
// text offered to everyone has no known target whose fetch could count.
void ClipboardInsertionCoordinator::textServed(const ClientIdentity& requestor, std::uint64_t staging,
                                               bool fromPrimary) {
  if (heldUntilSent(staging, fromPrimary, [this, requestor, staging, fromPrimary] {
        textServed(requestor, staging, fromPrimary);
      }))
    return;
  // A staged text is served to its target alone.
  PendingRestore* paste = findStaged(staging, fromPrimary);
  if (!paste) {
    const auto again = std::find_if(landed_.begin(), landed_.end(), [&](const Landed& l) {
      return l.staging == staging && l.primary == fromPrimary && l.target.sameApplication(requestor);
    });
    if (again != landed_.end() && fetchedAgain_) fetchedAgain_(again->window);
    return;
  }
  if (!paste->target.sameApplication(requestor)) return;
  // Read by its page's listener, which was still at work as the clipboard was given back:
  // in only where the field shows a change (the page put it in itself); where it shows none,
  // its application dropped it as the listener returned.
  if (paste->readUnchecked && paste->fieldBefore && seams_.readField && seams_.inBackground) {
    paste->readUnchecked = false;
    seams_.inBackground([this, read = seams_.readField, window = paste->window, before = *paste->fieldBefore,
                         text = paste->text, requestor, staging, fromPrimary] {
      const bool unchanged = read(window) == before;
      seams_.scheduleRestore(0, [this, requestor, staging, fromPrimary, unchanged] {
        PendingRestore* paste = findStaged(staging, fromPrimary);
        if (!paste) return;
        if (!unchanged) return textServed(requestor, staging, fromPrimary);
        Log::category("stt.inject")
            .error("window {}'s page read the dictated text in its paste listener, which still worked as the "
                   "clipboard was given back, and its field did not change: the text did not go in; Paste Previous "
                   "Dictation has it",
                   paste->window);
        endStaged(*paste, false);
      });
      if (!unchanged) return;
      // A page that put the text in itself and works on shows it only once its listener
      // returned: the line that told it lost is withdrawn once the field shows the text,
      // read while the field is known.
      const auto until = std::chrono::steady_clock::now() + kFieldWatched;
      while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kFieldReadEvery);
        const std::optional<std::string> now = read(window);
        if (!now) return;
        if (*now == before || now->find(text) == std::string::npos) continue;
        seams_.scheduleRestore(0, [this, window] {
          Log::category("stt.inject").info("window {}'s field changed after all: its page put the text in", window);
          if (lateArrival_) lateArrival_(window);
        });
        return;
      }
    });
    return;
  }
  const bool late = paste->settled;
  if (late) Log::category("stt.inject").info("window {} fetched the dictated text after all", paste->window);
  // Everyone else gets the user's clipboard already, and nothing is given back. The
  // selection fetched goes on answering the rest of that paste's requests until its
  // window is quiet; what the other selection still owes the target ends.
  settle(*paste, true);
  const PendingRestore fetched = std::move(*paste);
  constexpr std::size_t kLandedKept = 8;
  if (landed_.size() >= kLandedKept) landed_.erase(landed_.begin());
  landed_.push_back(Landed{staging, fromPrimary, fetched.target, fetched.window});
  forget(fetched.generation, true);
  withdrawOther(fetched, fromPrimary);
  if (late && lateArrival_) lateArrival_(fetched.window);
}

ClipboardInsertionCoordinator::PendingRestore* ClipboardInsertionCoordinator::findStaged(std::uint64_t staging,
                                                                                       bool fromPrimary) {
  if (staging == 0) return nullptr;
  const auto stagedAs = [&](const PendingRestore& p) { return (fromPrimary ? p.primaryStaging : p.staging) == staging; };
  if (pending_ && stagedAs(*pending_)) return &*pending_;
  for (auto& earlier : earlier_) {
    if (stagedAs(earlier)) return &earlier;
  }
  return nullptr;
}

void ClipboardInsertionCoordinator::withdrawOther(const PendingRestore& paste, bool fromPrimary) {
  if (fromPrimary) {
    if (paste.staging) clipboard_.withdrawStaged(paste.staging);
  } else if (paste.primaryStaging && primary_) {
    primary_->withdrawStaged(paste.primaryStaging);
  }
}

void ClipboardInsertionCoordinator::stagedUnfetched(std::uint64_t staging, bool fromPrimary, bool givenUp) {
  if (heldUntilSent(staging, fromPrimary,
                    [this, staging, fromPrimary, givenUp] { stagedUnfetched(staging, fromPrimary, givenUp); }))
    return;
  PendingRestore* paste = findStaged(staging, fromPrimary);
  if (!paste) {
    // Landed already: its application's read to insert it was refused, given up.
    const auto lost = std::find_if(landed_.begin(), landed_.end(),
                                   [&](const Landed& l) { return l.staging == staging && l.primary == fromPrimary; });
    if (lost == landed_.end() || !givenUp) return;
    const std::uint32_t window = lost->window;
    landed_.erase(lost);
    Log::category("stt.inject")
        .error("window {}'s application read the dictated text again to insert it after its paste was given up: "
               "refused, nothing of it went in; Paste Previous Dictation has it",
               window);
    if (lostAfterAll_) lostAfterAll_(window);
    return;
  }
  // A keystroke that pastes PRIMARY is answered from there: the clipboard's own end of
  // the same paste says nothing about it.
  if (!fromPrimary && paste->primaryStaging) return;
  if (givenUp) {
    // Its application is refused until the clipboard releases it.
    if (!paste->settled) {
      Log::category("stt.inject")
          .error("window {} did not fetch the dictated text and its paste is given up; Paste Previous "
                 "Dictation has it",
                 paste->window);
      // Given up before its deadline: whether its application read it only before the
      // keystroke is known now.
      InsertionClipboard* pasted = paste->primaryStaging && primary_ ? primary_ : &clipboard_;
      paste->readAheadOnly = pasted->fetchedOnlyAhead(paste->primaryStaging && primary_ ? paste->primaryStaging : paste->staging);
    }
    paste->givenUp = true;
    settle(*paste, false);
    if (givenUp_) givenUp_(paste->generation);
    return;
  }
  if (!paste->settled) {
    Log::category("stt.inject")
        .error("window {} will not fetch the dictated text (its keystroke did not paste, it is gone, or another "
               "client answered its paste); Paste Previous Dictation has it",
               paste->window);
  }
  endStaged(*paste, false);
}

void ClipboardInsertionCoordinator::readUnchecked(std::uint64_t staging, bool fromPrimary) {
  if (heldUntilSent(staging, fromPrimary, [this, staging, fromPrimary] { readUnchecked(staging, fromPrimary); }))
    return;
  if (PendingRestore* paste = findStaged(staging, fromPrimary)) paste->readUnchecked = true;
}

void ClipboardInsertionCoordinator::fieldBefore(std::uint64_t generation, std::optional<std::string> text) {
  if (PendingRestore* paste = find(generation)) paste->fieldBefore = std::move(text);
}

void ClipboardInsertionCoordinator::stagedReleased(std::uint64_t staging, bool fromPrimary) {
  if (heldUntilSent(staging, fromPrimary, [this, staging, fromPrimary] { stagedReleased(staging, fromPrimary); }))
    return;
  PendingRestore* paste = findStaged(staging, fromPrimary);
  if (!paste || (!fromPrimary && paste->primaryStaging)) return;
  endStaged(*paste, false);
}

void ClipboardInsertionCoordinator::endStaged(PendingRestore& paste, bool arrived) {
  settle(paste, arrived);
  const PendingRestore ending = std::move(paste);
  forget(ending.generation);
  clipboard_.withdrawStaged(ending.staging);
  if (ending.primaryStaging && primary_) primary_->withdrawStaged(ending.primaryStaging);
}

void ClipboardInsertionCoordinator::endRight(std::uint64_t generation) {
  PendingRestore* paste = find(generation);
  if (!paste || !paste->staged()) return;
  // Told once its claim is withdrawn: a paste there right after the line gets the user's
  // clipboard.
  const auto window = paste->window;
  endStaged(*paste, false);
  Log::category("stt.inject")
      .info("window {} did not fetch the dictated text within {} s; its paste gets the user's clipboard from now on",
            window, targetRightSeconds);
}

void ClipboardInsertionCoordinator::restore(std::uint64_t generation) {
  PendingRestore* paste = find(generation);
  if (!paste || paste->checking) return;
  if (paste->staged()) {
    // The text stays the target's until its right ends; only the outcome is told now.
    if (!paste->settled) {
      InsertionClipboard* pasted = paste->primaryStaging && primary_ ? primary_ : &clipboard_;
      paste->readAheadOnly = pasted->fetchedOnlyAhead(paste->primaryStaging && primary_ ? paste->primaryStaging : paste->staging);
      Log::category("stt.inject")
          .error("window {} did not fetch the dictated text within {} s; it may not have arrived", paste->window,
                 restoreDeadline_);
      pasted->toldUnfetched(paste->primaryStaging && primary_ ? paste->primaryStaging : paste->staging);
      settle(*paste, false);
    }
    return;
  }
  const std::int64_t count = clipboard_.changeCount();
  if (count == pending_->changeCount) return finishRestore(generation, count, true);
  // Changed since: a user's new copy stays, a clipboard manager's copy of the staged text
  // does not. Its owner is asked off the main thread.
  pending_->checking = true;
  auto read = [this, generation, count, text = pending_->text] {
    const bool holds = clipboard_.text() == text;
    seams_.scheduleRestore(0, [this, generation, count, holds] { finishRestore(generation, count, holds); });
  };
  if (seams_.inBackground) {
    seams_.inBackground(std::move(read));
  } else {
    read();
  }
}

void ClipboardInsertionCoordinator::restoreNow() {
  // Whether a target still fetches its text cannot be known any more.
  auto earlier = std::move(earlier_);
  earlier_.clear();
  for (auto& paste : earlier) endStaged(paste, true);
  if (!pending_) return;
  if (pending_->staged()) return endStaged(*pending_, true);
  settle(*pending_, true);
  const std::int64_t count = clipboard_.changeCount();
  const bool holds = count == pending_->changeCount || clipboard_.text() == pending_->text;
  finishRestore(pending_->generation, count, holds);
}

void ClipboardInsertionCoordinator::finishRestore(std::uint64_t generation, std::int64_t changeCount,
                                                  bool holdsStagedText) {
  if (!pending_ || pending_->generation != generation) return;
  // Only a text offered to everyone is given back here: with no known target, whether it
  // arrived cannot be told.
  settle(*pending_, true);
  const PendingRestore restoring = std::move(*pending_);
  forget(restoring.generation);
  if (holdsStagedText && clipboard_.changeCount() == changeCount) clipboard_.replaceContents(restoring.original);
  restorePrimary(restoring);
}

void ClipboardInsertionCoordinator::restorePrimary(const PendingRestore& restoring) {
  restorePrimary(restoring.primaryOriginal, restoring.primaryChangeCount);
}

void ClipboardInsertionCoordinator::restorePrimary(const std::optional<InsertionClipboard::Contents>& original,
                                                   std::int64_t stagedChangeCount) {
  if (!primary_ || !original) return;
  if (primary_->changeCount() == stagedChangeCount) primary_->replaceContents(*original);
}

}  // namespace kestrova
