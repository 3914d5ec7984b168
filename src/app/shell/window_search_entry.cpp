/*
 * Runs a window search from trigger to result as a chain of main-thread steps. A hotkey press may
 * wait out a delay, then startWindowSearch() marks the entry busy and posts the request for a
 * query, which comes from the panel or from a recording made in the background. The answer goes to
 * the coordinator's runtime, whose completion ends the search, while its events feed the trace and
 * may ask the user again. Two counters keep late callbacks harmless: one for armed hotkey starts,
 * one for searches. A callback whose number is no longer current changes nothing.
 */
#include "app/shell/window_search_entry.h"

#include <algorithm>
#include <cmath>

#include "app/shell/answer_once.h"
#include "app/shell/app_coordinator.h"
#include "kit/support/log.h"
#include "kit/support/task.h"
#include "kit/support/text.h"

namespace kestrova::app {

namespace {

using Trigger = MicActivationPolicy::Trigger;
using Command = MicActivationPolicy::Command;

// The indicator's snapshot of the spoken query at one moment; every other field empty.
SttLiveInfo voiceQuerySnapshot(const SpeechToTextConfiguration& settings, SttActivity activity,
                               std::optional<CaptureAudioFormat> format, std::optional<TimePoint> startedAt,
                               bool micLive) {
  SttLiveInfo info(activity, settings.backend, 0);
  info.format = format;
  info.startedAt = startedAt;
  info.engineCount = 1;
  info.micLive = micLive;
  return info;
}

}  // namespace

std::shared_ptr<WindowSearchEntry> WindowSearchEntry::make(Dependencies dependencies) {
  return std::shared_ptr<WindowSearchEntry>(new WindowSearchEntry(std::move(dependencies)));
}

WindowSearchEntry::WindowSearchEntry(Dependencies dependencies) : deps_(std::move(dependencies)) {
  // The query's timestamps call the clock without a check, so a missing one is replaced here.
  if (!deps_.clock) deps_.clock = systemClock();
}

Configuration WindowSearchEntry::currentConfiguration() const {
  // Asked anew on each call: the coordinator's configuration wins as soon as there is a
  // coordinator, then the stored one, then the defaults.
  if (auto coordinator = deps_.coordinator ? deps_.coordinator() : nullptr) return coordinator->currentConfiguration();
  return deps_.store ? deps_.store->load() : Configuration::default_();
}

void WindowSearchEntry::background(std::function<void()> work) {
  if (deps_.runBackground) {
    deps_.runBackground(std::move(work));
    return;
  }
  // The detached task is not joined and may outlive the entry, so work passed here must not
  // capture a bare `this`.
  BackgroundTask task("ws-voice-query", [work = std::move(work)](std::stop_token) { work(); });
  task.detach();
}

// ---- The voice-search hotkey ----

void WindowSearchEntry::handleVoiceTrigger(Trigger trigger) {
  // A policy is present from the opening of a voice session until its recording ends. During that
  // time triggers steer the session and cannot arm another start, which is why start and none do
  // nothing here.
  if (voicePolicy_) {
    switch (voicePolicy_->handle(trigger)) {
      case Command::stop:
        fireVoiceStop(VoiceStopSignal::Outcome::stop);
        break;
      case Command::cancel:
        fireVoiceStop(VoiceStopSignal::Outcome::cancel);
        break;
      case Command::start:
      case Command::none:
        break;
    }
    return;
  }
  if (trigger == Trigger::keyDown) {
    scheduleVoiceSearchStart();
    return;
  }
  // This policy is built only to read the configured mode, which decides whether the trigger (a
  // key up, say) drops a start that is still waiting.
  const MicActivationPolicy configured(currentConfiguration().speechToText);
  if (MicActivationPolicy::cancelsPendingStart(trigger, configured.mode)) cancelPendingVoiceStart();
}

double WindowSearchEntry::voiceStartDelay(const SpeechToTextConfiguration& settings, bool protectBluetooth) {
  const double base = settings.hotkeyStartDelay;
  // With a base of 0.2 s, protection gives 0.6 s in either mode; without it tap-to-toggle gives 0
  // and the other modes 0.2 s. A negative base counts as 0.
  if (protectBluetooth) return 3 * std::max(0.0, base);
  if (settings.activationMode == SpeechToTextConfiguration::ActivationMode::tapToToggle) return 0;
  return base > 0 ? base : 0;
}

void WindowSearchEntry::scheduleVoiceSearchStart() {
  if (busy_) return;
  // A second key down replaces the first armed start and begins its delay again, so two quick
  // presses open one session.
  cancelPendingVoiceStart();
  const SpeechToTextConfiguration settings = currentConfiguration().speechToText;
  const bool protect =
      deps_.audioState && deps_.audioState().needsBluetoothAudioProtection(settings.bluetoothAudioDelay);
  const double delay = voiceStartDelay(settings, protect);
  if (protect && settings.hotkeyStartDelay < delay) {
    Log::app().info("bluetooth mic + bluetooth output audio active; delaying voice-search mic start {}s",
                    Fixed{delay, 3});
  }
  if (!(delay > 0)) {
    // Nothing can cancel a start made within the same call, so it carries no generation to
    // compare.
    beginVoiceSearchHotkeySession(std::nullopt, settings);
    return;
  }
  // The configuration bounds the base delay, so the count is finite and fits.
  const auto milliseconds = std::max<std::int64_t>(0, std::llround(delay * 1000));
  auto cancelled = std::make_shared<bool>(false);
  pendingVoiceStartTask_ = cancelled;
  std::weak_ptr<WindowSearchEntry> weak = weak_from_this();
  deps_.main->postAfter(std::chrono::milliseconds(milliseconds),
                        [weak, cancelled, generation = pendingVoiceStartGeneration_, settings] {
                          if (*cancelled) return;
                          if (auto self = weak.lock()) self->beginVoiceSearchHotkeySession(generation, settings);
                        });
}

void WindowSearchEntry::beginVoiceSearchHotkeySession(std::optional<std::int64_t> generation,
                                                      const SpeechToTextConfiguration& settings) {
  // This check comes before the reset below: a stale start must not let go of the flag that
  // belongs to a newer one.
  if (generation && *generation != pendingVoiceStartGeneration_) return;
  // The task that arrives here is the one finishing: it is let go, not cancelled.
  pendingVoiceStartTask_.reset();
  // The menu or a spoken command may have begun a search during the delay.
  if (voicePolicy_ || busy_) return;
  MicActivationPolicy policy(settings);
  // The policy is fed the press that opened the session, so that the next trigger is judged as
  // following it.
  if (policy.handle(Trigger::keyDown) != Command::start) return;
  voicePolicy_ = policy;
  voiceStopSignal_ = std::make_shared<VoiceStopSignal>();
  // Policy, signal and this flag are set before the search starts, because the posted query reads
  // them to join the hotkey's session.
  pendingVoiceHeld_ = true;
  if (!startWindowSearch(WindowSearchInput::voice)) {
    // No query listens: later triggers must not reach a policy nobody runs.
    voicePolicy_.reset();
    voiceStopSignal_.reset();
  }
}

void WindowSearchEntry::fireVoiceStop(VoiceStopSignal::Outcome outcome) {
  auto signal = voiceStopSignal_;
  if (!signal) return;
  // The signal is captured by value: the outcome reaches the session that was running at the
  // trigger, even if the member is reset or replaced before the post runs.
  deps_.main->post([signal, outcome] { signal->fire(outcome); });
}

void WindowSearchEntry::cancelPendingVoiceStart() {
  // Moves on even with nothing armed. The flag stops the timer that holds it, and the number stops
  // any start that carries an older generation.
  ++pendingVoiceStartGeneration_;
  if (pendingVoiceStartTask_) {
    *pendingVoiceStartTask_ = true;
    pendingVoiceStartTask_.reset();
  }
}

void WindowSearchEntry::acquireVoiceQuery(bool held, QueryCompletion completion) {
  // Read once and handed through every later step, so the recording, its transcription and the
  // indicator agree on one configuration.
  const SpeechToTextConfiguration settings = currentConfiguration().speechToText;
  if (!voiceAudioCapture_ && deps_.makeVoiceCapture) voiceAudioCapture_ = deps_.makeVoiceCapture();
  const TimePoint startedAt = deps_.clock->now();
  std::weak_ptr<WindowSearchEntry> weak = weak_from_this();
  // Asking for the microphone may block while the sound server is probed again.
  background([weak, permissions = deps_.permissions, missing = deps_.microphoneMissing, main = deps_.main, held,
              settings, startedAt, completion = std::move(completion)] {
    // Without a permission checker the microphone counts as granted, and the recording is tried.
    bool granted = true;
    if (permissions && !permissions->current().isGranted(Permission::microphone)) {
      granted = permissions->request(Permission::microphone);
    }
    // The microphone comes and goes: without one the query explains as a refusal does.
    if (const std::string why = granted && missing ? missing(settings.inputDeviceUID) : std::string(); !why.empty()) {
      Log::audio().notice("voice query not recorded: {}", why);
      granted = false;
    }
    // Back to the main thread before anything of the entry is touched. If the entry is gone the
    // completion still gets its answer, as none.
    main->post([weak, granted, held, settings, startedAt, completion] {
      auto self = weak.lock();
      if (!self) {
        completion(std::nullopt);
        return;
      }
      self->recordVoiceQuery(granted, held, settings, startedAt, completion);
    });
  });
}

void WindowSearchEntry::recordVoiceQuery(bool granted, bool held, const SpeechToTextConfiguration& settings,
                                         TimePoint startedAt, QueryCompletion completion) {
  if (!granted) {
    if (deps_.alerts) CoordinatorAlerts::openPrivacySettings(Permission::microphone, *deps_.alerts);
    // Left in place, the policy would go on taking the hotkey's triggers with no recording to
    // stop, and no new start could be armed.
    voicePolicy_.reset();
    voiceStopSignal_.reset();
    completion(std::nullopt);
    return;
  }
  // A query without a hotkey session gets its own policy, fed a key down because no real press
  // opened it. Storing it in voicePolicy_ lets the voice hotkey act on this recording too.
  if (!(held && voicePolicy_ && voiceStopSignal_)) {
    MicActivationPolicy policy(MicActivationPolicy::Mode::tapToToggle, true);
    policy.handle(Trigger::keyDown);
    voicePolicy_ = policy;
    voiceStopSignal_ = std::make_shared<VoiceStopSignal>();
  }
  auto capture = voiceAudioCapture_;
  if (!capture) {
    // With no recorder the query still ends the usual way, so the session state is cleared and the
    // caller hears none.
    endVoiceQuery(settings, std::nullopt, completion);
    return;
  }
  std::shared_ptr<Transcribing> engine =
      deps_.transcriberFactory ? deps_.transcriberFactory(settings.backend, settings.api, settings.language) : nullptr;
  if (!engine) engine = std::make_shared<NoTranscriber>(settings.backend);

  // These run on the audio thread: they only post, holding the entry weakly.
  std::weak_ptr<WindowSearchEntry> weak = weak_from_this();
  auto main = deps_.main;
  auto clock = deps_.clock;
  capture->setMeterHandler([weak, main, clock, startedAt](float rms) {
    // Timed on the audio thread, before the hop, so a busy main thread does not make the level
    // reading look newer than it is.
    const TimePoint observedAt = clock->now();
    main->post([weak, rms, observedAt, startedAt] {
      auto self = weak.lock();
      if (self && self->deps_.indicator) self->deps_.indicator->updateMicrophoneLevel({rms, observedAt, startedAt});
    });
  });
  // The indicator turns to recording when the first audio arrives, not when recording is asked
  // for. Only then is the microphone shown as live and its format read.
  capture->setOnFirstBuffer([weak, main, settings, startedAt] {
    main->post([weak, settings, startedAt] {
      auto self = weak.lock();
      if (!self) return;
      if (self->deps_.indicator && self->voiceAudioCapture_) {
        self->deps_.indicator->update(voiceQuerySnapshot(settings, SttActivity::recording,
                                                         self->voiceAudioCapture_->lastFormat(), startedAt, true));
      }
      if (auto coordinator = self->deps_.coordinator ? self->deps_.coordinator() : nullptr) {
        coordinator->featureCommands().warmWindowSearch();
      }
    });
  });
  // Assembled on the main thread because it reads the policy and the stop signal; the background
  // task then works from its own copies. The policy can be dereferenced, since the block above
  // sets one when the session has none.
  VadDictation dictation{capture,
                         engine,
                         VoiceActivityDetector::Config::from(settings.vad, settings.vad.maxDuration),
                         clock,
                         voicePolicy_->armsVAD(),
                         voiceStopSignal_,
                         [weak, main, settings, startedAt] {
                           main->post([weak, settings, startedAt] {
                             auto self = weak.lock();
                             if (!self || !self->deps_.indicator || !self->voiceAudioCapture_) return;
                             // The activity stays at recording and only the live flag drops.
                             self->deps_.indicator->update(voiceQuerySnapshot(settings, SttActivity::recording,
                                                                              self->voiceAudioCapture_->lastFormat(),
                                                                              startedAt, false));
                           });
                         },
                         settings.inputDeviceUID};
  background([weak, main, dictation = std::move(dictation), settings, completion = std::move(completion)] {
    // Blocks the background task until there is a text or none, and touches no member of the
    // entry.
    std::optional<std::string> text = dictation.dictate();
    main->post([weak, settings, text = std::move(text), completion] {
      auto self = weak.lock();
      if (!self) {
        completion(std::nullopt);
        return;
      }
      self->endVoiceQuery(settings, text, completion);
    });
  });
}

void WindowSearchEntry::endVoiceQuery(const SpeechToTextConfiguration& settings, std::optional<std::string> text,
                                      const QueryCompletion& completion) {
  if (voiceAudioCapture_) {
    // The recorder is kept for the next query, so this query's handlers are taken off; they carry
    // its start time and settings.
    voiceAudioCapture_->setMeterHandler({});
    voiceAudioCapture_->setOnFirstBuffer({});
  }
  if (deps_.indicator) {
    deps_.indicator->update(voiceQuerySnapshot(settings, SttActivity::idle, std::nullopt, std::nullopt, false));
  }
  voicePolicy_.reset();
  voiceStopSignal_.reset();
  // Runs last: the completion may start the runtime's search, and by then the hotkey must be free
  // of the finished session.
  completion(std::move(text));
}

// ---- Window search ----

std::uint64_t WindowSearchEntry::beginSearch() {
  busy_ = true;
  // Taking a new number is what retires the previous search: its completions still carry the old
  // one and no longer match searchTask_.
  const std::uint64_t generation = ++searchGeneration_;
  searchTask_ = generation;
  std::weak_ptr<WindowSearchEntry> weak = weak_from_this();
  const auto cancel = [weak] {
    if (auto self = weak.lock()) self->cancelWindowSearch();
  };
  if (deps_.traceOverlay) deps_.traceOverlay->setOnCancel(cancel);
  if (deps_.queryPanel) deps_.queryPanel->setOnCancelSearch(cancel);
  return generation;
}

void WindowSearchEntry::finishSearch(std::uint64_t generation) {
  // If search 4 is cancelled and 5 begins, the late end of 4 finds 5 here and leaves the busy
  // state alone. Right after a cancellation there is no task, which matches no number either.
  if (searchTask_ != generation) return;
  busy_ = false;
  searchTask_.reset();
  // The panel that showed the search goes; one that asks again stays.
  if (deps_.queryPanel) deps_.queryPanel->endSearch();
}

void WindowSearchEntry::askAgain(const std::string& query, const std::string& note) {
  if (!deps_.queryPanel) return;
  std::weak_ptr<WindowSearchEntry> weak = weak_from_this();
  deps_.queryPanel->show("Search Windows", "e.g. github data processing", query, "Search", note,
                         [weak](std::optional<std::string> text) {
                           auto self = weak.lock();
                           // A dismissed panel answers none and nothing follows. A text goes
                           // straight to a new search, without the checks of startWindowSearch().
                           if (self && text) self->searchTypedQuery(*text);
                         });
}

std::string WindowSearchEntry::nothingFoundNote(const std::string& query) {
  return "No window shows \u201c" + query + "\u201d";
}

std::string WindowSearchEntry::notRaisedNote(const std::optional<std::string>& window) {
  return (window ? "\u201c" + *window + "\u201d" : std::string("The window chosen")) +
         " could not be brought to the front: the window manager left it where it is";
}

void WindowSearchEntry::searchTypedQuery(const std::string& query) {
  // Does not look at busy_: the panel may ask again before the earlier search has reported its
  // end, and the new generation takes over from it.
  const std::uint64_t generation = beginSearch();
  auto coordinator = deps_.coordinator ? deps_.coordinator() : nullptr;
  if (!coordinator) {
    finishSearch(generation);
    return;
  }
  coordinator->featureCommands().warmWindowSearch();
  std::weak_ptr<WindowSearchEntry> weak = weak_from_this();
  coordinator->featureCommands().runWindowSearch(query, WindowSearchInput::text, [weak, generation](bool) {
    if (auto self = weak.lock()) self->finishSearch(generation);
  });
}

bool WindowSearchEntry::startWindowSearch(WindowSearchInput input) {
  // A hotkey may have taken the keyboard for a panel that does not come: the keys typed
  // meanwhile go on to the window with the focus (an alert's, or the open panel's).
  const auto letKeyboardGo = [this] {
    if (deps_.keyboardHold) deps_.keyboardHold->release();
  };
  if (busy_) {
    // The panel of the running search may have fallen behind a window clicked or mapped
    // since: it comes back, and the keys typed after the hotkey wait for it.
    std::optional<std::uint64_t> panel = deps_.queryPanel ? deps_.queryPanel->bringToFront() : std::nullopt;
    // The picker is tried only when the query panel had nothing to bring back.
    if (!panel && deps_.picker) panel = deps_.picker->bringToFront();
    if (panel && deps_.keyboardHold) {
      deps_.keyboardHold->releaseWhenFocused(*panel);
    } else {
      letKeyboardGo();
    }
    return false;
  }
  auto coordinator = deps_.coordinator ? deps_.coordinator() : nullptr;
  if (coordinator) {
    // Checked before beginSearch(), so a search that cannot run leaves no busy state behind. With
    // no coordinator yet the query is asked all the same, and the coordinator is looked up again
    // when it is answered.
    if (auto reason = coordinator->featureCommands().windowSearchUnavailableReason()) {
      letKeyboardGo();
      presentWindowSearchUnavailable(*reason);
      return false;
    }
  }
  const std::uint64_t generation = beginSearch();
  if (coordinator) coordinator->featureCommands().warmWindowSearch();

  std::weak_ptr<WindowSearchEntry> weak = weak_from_this();
  QueryCompletion onQuery = [weak, generation, input](std::optional<std::string> query) {
    auto self = weak.lock();
    if (!self) return;
    auto current = self->deps_.coordinator ? self->deps_.coordinator() : nullptr;
    // A cancelled task skips the search once its query comes back.
    if (query && current && self->searchTask_ == generation) {
      current->featureCommands().runWindowSearch(*query, input, [weak, generation](bool) {
        if (auto live = weak.lock()) live->finishSearch(generation);
      });
      return;
    }
    // Reached without a query, without a coordinator or after a cancellation. In the last case the
    // generation no longer matches and the call does nothing.
    self->finishSearch(generation);
  };
  // Posted, so the caller gets its true before the panel opens or the recording begins. The held
  // flag is read when the post runs, so callers set it before they start the search.
  deps_.main->post([weak, input, onQuery] {
    auto self = weak.lock();
    if (!self) return;
    if (input == WindowSearchInput::voice) {
      self->acquireVoiceQuery(self->pendingVoiceHeld_, onQuery);
    } else {
      self->acquireTextQuery("", onQuery);
    }
  });
  return true;
}

void WindowSearchEntry::startVoiceSearchFromMenu() {
  cancelPendingVoiceStart();
  pendingVoiceHeld_ = false;
  startWindowSearch(WindowSearchInput::voice);
}

std::optional<std::string> WindowSearchEntry::startCommandWindowSearch(const std::string& query) {
  // A query of blanks alone counts as missing. Each reason is returned for the caller to report;
  // no alert is shown from here.
  const std::string trimmed(trimWhitespace(query));
  if (trimmed.empty()) return "Window search command did not include a query.";
  if (busy_) return "Window search is already running.";
  auto coordinator = deps_.coordinator ? deps_.coordinator() : nullptr;
  if (!coordinator) return "The app coordinator is not ready.";
  if (auto reason = coordinator->featureCommands().windowSearchUnavailableReason()) return reason;
  const std::uint64_t generation = beginSearch();
  coordinator->featureCommands().warmWindowSearch();
  std::weak_ptr<WindowSearchEntry> weak = weak_from_this();
  coordinator->featureCommands().runWindowSearch(trimmed, WindowSearchInput::voice, [weak, generation](bool) {
    if (auto self = weak.lock()) self->finishSearch(generation);
  });
  return std::nullopt;
}

void WindowSearchEntry::cancelWindowSearch() {
  cancelPendingVoiceStart();
  if (auto coordinator = deps_.coordinator ? deps_.coordinator() : nullptr) {
    coordinator->featureCommands().cancelWindowSearch();
  }
  // The counter is not moved here. With no task set, the query or completion still under way fails
  // its comparison, and the next search takes a higher number.
  searchTask_.reset();
  busy_ = false;
  if (deps_.traceOverlay) deps_.traceOverlay->hide();
  if (deps_.queryPanel) deps_.queryPanel->endSearch();
}

void WindowSearchEntry::presentWindowSearchUnavailable(const std::string& reason) {
  Log::voiceCommands().error("window search not started: {}", reason);
  if (!deps_.alerts) return;
  auto coordinator = deps_.coordinator ? deps_.coordinator() : nullptr;
  const bool offerScreenRecording =
      coordinator && coordinator->featureCommands().windowSearchMissingPermissions().count(Permission::screenRecording);
  AlertRequest alert{AlertRequest::Style::warning, "Window search unavailable", reason, {"OK"}};
  if (!offerScreenRecording) {
    deps_.alerts->present(alert);
    return;
  }
  alert.buttons = {"Check Screen Capture\u2026", "Cancel"};
  // Held weakly, so an alert left open does not keep the coordinator alive.
  std::weak_ptr<AppCoordinator> weak = coordinator;
  deps_.alerts->present(alert, [weak](std::optional<std::size_t> response) {
    auto live = weak.lock();
    // Index 0 is the first button, the check; Cancel (1) and an alert closed without an answer
    // (none) do nothing.
    if (live && response == std::optional<std::size_t>(0)) live->grantPermission(Permission::screenRecording);
  });
}

void WindowSearchEntry::updateOverlay() {
  if (deps_.traceOverlay) deps_.traceOverlay->update(trace_.viewState());
}

void WindowSearchEntry::applyWindowSearchEvent(const WindowSearchEvent& event) {
  // The trace takes in the event before the branches below, since updateOverlay() draws from it.
  trace_.apply(event);
  const auto hide = [this] {
    if (deps_.traceOverlay) deps_.traceOverlay->hide();
  };
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, WindowSearchEvent::Started>) {
          traceActive_ = true;
          raisedAWindow_ = false;
          // None means that no ranking came, while 0 means one came and matched nothing. Finished
          // tells the two apart, so the count must not survive from the search before.
          lastRankCount_.reset();
          lastHits_.clear();
          lastQuery_ = kind.query;
          updateOverlay();
        } else if constexpr (std::is_same_v<Kind, WindowSearchEvent::Ranked>) {
          lastRankCount_ = static_cast<std::int64_t>(kind.summaries.size());
          lastHits_ = kind.summaries;
          // Hits: the picker or the raised window follows, the panel goes.
          if (!kind.summaries.empty() && deps_.queryPanel) deps_.queryPanel->endSearch();
          if (traceActive_) updateOverlay();
        } else if constexpr (std::is_same_v<Kind, WindowSearchEvent::Acted>) {
          raisedAWindow_ = kind.windowID.has_value() && kind.raised;
          if (raisedAWindow_) {
            traceActive_ = false;
            hide();
          } else if (kind.windowID && searchTask_) {
            // Chosen, and not in front: the user is told, not left looking for it.
            const auto hit = std::find_if(lastHits_.begin(), lastHits_.end(),
                                          [&](const HitSummary& h) { return h.windowID == *kind.windowID; });
            std::optional<std::string> name;
            // The title names the window; with an empty title and the app name "Editor" the note
            // speaks of “Editor”. A window not among the last hits stays unnamed, and the note
            // says "The window chosen".
            if (hit != lastHits_.end()) name = hit->title && !hit->title->empty() ? *hit->title : hit->appName;
            Log::voiceCommands().notice("window search could not bring the chosen window to the front");
            askAgain(lastQuery_, notRaisedNote(name));
          }
        } else if constexpr (std::is_same_v<Kind, WindowSearchEvent::Finished>) {
          traceActive_ = false;
          // With hits or a raised window the result is elsewhere on screen and the trace goes.
          // Otherwise the final trace stays up to show how the search ended.
          if (raisedAWindow_ || (lastRankCount_ && *lastRankCount_ > 0)) {
            hide();
          } else {
            updateOverlay();
          }
          // A search that ran to its end and matched no window says so; one the user
          // cancelled (no search task any more, or no ranking) says nothing.
          if (searchTask_ && lastRankCount_ == std::optional<std::int64_t>(0)) {
            Log::voiceCommands().notice("window search found no window that shows the query");
            askAgain(lastQuery_, nothingFoundNote(lastQuery_));
          }
        } else {
          // Once a window was raised or the search finished, a late progress event does not bring
          // the overlay back.
          if (traceActive_) updateOverlay();
        }
      },
      event.kind);
}

void WindowSearchEntry::acquireTextQuery(const std::string& initial, QueryCompletion completion) {
  // The wrapper is given none as its fallback answer, so a panel that drops the callback
  // unanswered does not leave the search busy.
  auto once = answerOnce<std::optional<std::string>>(std::move(completion), std::nullopt);
  if (!deps_.queryPanel) {
    once(std::nullopt);
    return;
  }
  deps_.queryPanel->show("Search Windows", "e.g. github data processing", initial, "Search", once);
}

}  // namespace kestrova::app
