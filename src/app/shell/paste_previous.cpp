#include "app/shell/paste_previous.h"

namespace kestrova::app {

namespace {
constexpr const char* kNoRecoverableDictation = "No recoverable dictation";
constexpr const char* kPasteFailed = "Couldn't paste the previous dictation";
constexpr const char* kOnItsWay =
    "The previous dictation is still on its way \u2014 Paste Previous Dictation has it once it is in or waits";
}  // namespace

std::shared_ptr<PastePrevious> PastePrevious::make(Dependencies dependencies) {
  return std::shared_ptr<PastePrevious>(new PastePrevious(std::move(dependencies)));
}

void PastePrevious::attempted(const std::string& text, std::optional<WindowID> source,
                              const SpeechToTextConfiguration& configuration) {
  // The text held until now did not wait: it went in.
  if (!heldWaits_) {
    if (const auto entry = recovery_.entry(deps_.clock->now())) lastIn_ = entry;
  }
  heldWaits_.reset();
  holds_.attempted(configuration.transcriptRecoveryWindow, configuration.injectStrategy);
  // Every text is held from its attempt: one that does not go in waits besides, so a newer
  // text never takes an older one's place.
  hold(text, source, configuration.transcriptRecoveryWindow, configuration.injectStrategy, deps_.clock->now());
}

void PastePrevious::waitingWentIn(const WaitingTexts::Text& text) {
  const TimePoint now = deps_.clock->now();
  if (holds_.takesHold(text.id, recovery_.entry(now).has_value() && heldWaits_ != text.id)) {
    // Of the rest of a text typed in part, the whole text.
    hold(text.isRest() ? text.whole : text.text, text.window, holds_.recoveryWindow(), text.strategy, now);
    heldWaits_.reset();
    lastIn_ = recovery_.entry(now);
  }
}

void PastePrevious::waits(std::uint64_t id) {
  holds_.waits(id);
  heldWaits_ = id;
}

void PastePrevious::dropped(std::uint64_t id) {
  holds_.forget(id);
  if (heldWaits_ != id) return;
  heldWaits_.reset();
  recovery_.clear();
  const TimePoint now = deps_.clock->now();
  if (lastIn_ && lastIn_->expiresAt > now) recovery_.restore(*lastIn_);
  heldChanged(now);
}

void PastePrevious::attach(const TranscriptDelivery& delivery) { recovery_.attach(delivery, deps_.clock->now()); }

void PastePrevious::hold(const std::string& text, std::optional<WindowID> source, double recoveryWindow,
                         InjectStrategy strategy, TimePoint now) {
  recovery_.record(text, now, recoveryWindow, source, strategy);
  heldChanged(now);
}

void PastePrevious::heldChanged(TimePoint now) {
  refreshMenu();
  if (const auto entry = recovery_.entry(now)) {
    std::weak_ptr<PastePrevious> weak = weak_from_this();
    expiry_.schedule(*deps_.main, now, entry->expiresAt, [weak] {
      if (auto self = weak.lock()) self->expire();
    });
  } else {
    expiry_.cancel();
  }
}

void PastePrevious::expire() {
  recovery_.clearExpired(deps_.clock->now());
  refreshMenu();
}

std::optional<InsertionOutcome> PastePrevious::refused(const TranscriptRecoveryBuffer::Entry& entry) const {
  if (!deps_.refusedAhead) return std::nullopt;
  return deps_.refusedAhead(entry.sourceWindow, entry.text, entry.injectStrategy);
}

void PastePrevious::refreshMenu() {
  if (!deps_.setAvailable) return;
  // A held text its window cannot take is offered too: chosen in another window, it goes there.
  const auto entry = recovery_.entry(deps_.clock->now());
  deps_.setAvailable(!deps_.waiting().empty() || entry.has_value());
  if (!deps_.setNote) return;
  // Its row says why, while the held text is what it pastes.
  const auto refusal = deps_.waiting().empty() && entry ? refused(*entry) : std::nullopt;
  deps_.setNote(refusal ? refusalNote(*refusal) : std::string());
}

void PastePrevious::paste() {
  const WaitingTexts& waiting = deps_.waiting();
  if (!waiting.empty()) {
    // The oldest text that waits, into its window; a press while one goes in takes the
    // next one after it.
    if (waiting.anyGoingIn()) {
      ++queued_;
      return;
    }
    // Taken at once, so that the next press takes the next text.
    return deps_.insertWaiting(waiting.oldest()->id);
  }
  const auto entry = recovery_.entry(deps_.clock->now());
  refreshMenu();
  if (!entry) return deps_.notice(kNoRecoverableDictation);
  // Pasted again while its own paste is still to come, it would go in twice.
  if (!heldWaits_ && deps_.onItsWay && deps_.onItsWay()) return deps_.notice(kOnItsWay);
  // A text its window refuses as a take's (lines or too long for a remote desktop, a Ctrl+V
  // that did not paste there) goes where the user chose it: into another window that takes
  // it, or, chosen in its own window, as the user asks there (typed with its line breaks as
  // Return, or told why not). Chosen where nothing can take it, why is said at once,
  // nothing brought forward.
  std::optional<WindowID> into = entry->sourceWindow;
  if (const auto refusal = refused(*entry)) {
    const auto here = deps_.whereTheUserIs ? deps_.whereTheUserIs() : std::nullopt;
    if (here != entry->sourceWindow) {
      if (!here || deps_.refusedAhead(here, entry->text, entry->injectStrategy))
        return deps_.notice(noticeText(*refusal, true));
      into = here;
    }
  }
  std::weak_ptr<PastePrevious> weak = weak_from_this();
  deps_.main->post([weak, entry = *entry, into] {
    auto self = weak.lock();
    if (!self) return;
    self->deps_.insertAgain(into, entry.text, entry.injectStrategy, [weak](bool inserted) {
      if (auto self = weak.lock(); self && !inserted) self->deps_.notice(kPasteFailed);
    });
  });
}

void PastePrevious::afterWaitingPaste() {
  const WaitingTexts& waiting = deps_.waiting();
  // Once none waits, a press that came meanwhile asked for the text that just went in: it
  // is not pasted twice.
  if (waiting.empty()) queued_ = 0;
  if (queued_ > 0 && !waiting.anyGoingIn()) {
    --queued_;
    paste();
  }
}

void PastePrevious::shutdown() {
  holds_.clear();
  expiry_.cancel();
  recovery_.clear();
}

}  // namespace kestrova::app
