#pragma once
// The delegate's entry to window search: one search at a time, started from the menu, the
// text hotkey, the voice-search hotkey or a spoken command; its query taken from the text
// panel or recorded as a spoken query on the shared microphone; handed to the
// coordinator; cancelled from the trace overlay; and the runtime's progress events drawn
// as the trace overlay.
//
// The voice-search hotkey's triggers go to the running spoken query's activation policy;
// with none running, a key down arms a start, delayed when Bluetooth playback needs
// protecting or the hotkey must be held. Only the latest armed start may open a session:
// every cancellation moves a generation on, and a start armed under an older one is
// dropped.
//
// Main thread only, every member. Blocking work (the microphone permission request, the
// recording and its transcription) runs on the background runner and hops back; the
// recorder's handlers only post to the main thread and hold the entry weakly. The entry
// owns its lease of the microphone (made once, on first use) and holds the coordinator
// only through the getter, which answers none until launch has made it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/accessibility/permission.h"
#include "kit/config/configuration_store.h"
#include "kit/input/keyboard_holding.h"
#include "kit/menu/coordinator_alerts.h"
#include "kit/stt/audio_capturing.h"
#include "kit/stt/mic_activation_policy.h"
#include "kit/stt/mic_start_delay_policy.h"
#include "kit/stt/stt_indicating.h"
#include "kit/stt/transcribing.h"
#include "kit/stt/vad_dictation.h"
#include "kit/support/clock.h"
#include "kit/support/main_executor.h"
#include "kit/window_search/window_search_events.h"
#include "kit/window_search/window_search_input.h"
#include "kit/window_search/window_search_panel_seams.h"
#include "kit/window_search/window_search_trace.h"

namespace kestrova::app {

class AppCoordinator;

// Runs blocking work away from the main thread.
using BackgroundRunner = std::function<void(std::function<void()>)>;
// The answer of a query: the text, or none when there is no query.
using QueryCompletion = std::function<void(std::optional<std::string>)>;

class WindowSearchEntry : public std::enable_shared_from_this<WindowSearchEntry> {
 public:
  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    // Times the delayed start, the query's level readings and its detector.
    std::shared_ptr<Clock> clock;
    // The coordinator once launch has made it; none before.
    std::function<std::shared_ptr<AppCoordinator>()> coordinator;
    // The configuration when there is no coordinator.
    std::shared_ptr<ConfigurationStoring> store;
    std::shared_ptr<PermissionChecking> permissions;
    // Why a voice query would find no microphone now, in a press's words ("no microphone is
    // connected"), for the chosen microphone (none: the default input); empty when it would
    // find one. Empty function: not asked.
    std::function<std::string(const std::optional<std::string>& chosen)> microphoneMissing;
    TranscriberFactory transcriberFactory;
    // The voice query's lease of the shared microphone; called once.
    std::function<std::shared_ptr<AudioCapturing>()> makeVoiceCapture;
    // The default audio route with the system-audio meter's answer; empty: no protection.
    std::function<MicStartDelayPolicy::AudioState()> audioState;
    std::shared_ptr<SttIndicating> indicator;
    std::shared_ptr<WindowSearchQueryAsking> queryPanel;
    // The results picker the runtime presents through the feature context; brought back
    // to the front by a second start. None: nothing to bring.
    std::shared_ptr<WindowPickerPresenting> picker;
    std::shared_ptr<WindowSearchTraceShowing> traceOverlay;
    std::shared_ptr<AlertPresenting> alerts;
    // Let go when a search the hotkey asked for does not start; null: none.
    std::shared_ptr<KeyboardHolding> keyboardHold;
    // A detached background task of its own when empty.
    BackgroundRunner runBackground;
  };

  static std::shared_ptr<WindowSearchEntry> make(Dependencies dependencies);
  WindowSearchEntry(const WindowSearchEntry&) = delete;
  WindowSearchEntry& operator=(const WindowSearchEntry&) = delete;

  // ---- The voice-search hotkey ----

  // One trigger of the voice-search hotkey.
  void handleVoiceTrigger(MicActivationPolicy::Trigger trigger);
  // Abandons an armed start; moves the generation on.
  void cancelPendingVoiceStart();
  // Records one spoken query on the microphone lease and answers its text (none: no
  // query). `held` reuses the hotkey session's policy and stop signal when both are there;
  // otherwise the query runs tap-to-toggle with voice-activity stop. A refused microphone
  // permission shows how to grant it and answers none. Always answers, once.
  void acquireVoiceQuery(bool held, QueryCompletion completion);

  // ---- Window search ----

  // Starts a search whose query comes from the text panel or a spoken query. While a
  // search runs the start is ignored, and the open query panel or picker of that search
  // comes back to the front with the focus: the keyboard hold the hotkey took is let go
  // once it has the focus, so the keys typed after the hotkey reach it and no other
  // window. A search that cannot run shows "Window search unavailable". Whether a search
  // started.
  bool startWindowSearch(WindowSearchInput input);
  // The menu's voice search: drops an armed hotkey start, then starts a voice search
  // whose query builds its own policy.
  void startVoiceSearchFromMenu();
  // Searches for a query spoken inside a command, without listening again. None when it
  // started, else the reason it did not.
  std::optional<std::string> startCommandWindowSearch(const std::string& query);
  // Ends the current search: drops an armed start, cancels the runtime's search and the
  // search task, clears the busy state and hides the trace overlay. A spoken query that
  // is still recording is not interrupted; no search follows it.
  void cancelWindowSearch();
  // Folds a progress event of the runtime into the trace and the overlay.
  void applyWindowSearchEvent(const WindowSearchEvent& event);
  // Asks for a typed query in the text panel, pre-filled with `initial`. Always answers,
  // once, also when the panel is replaced or destroyed.
  void acquireTextQuery(const std::string& initial, QueryCompletion completion);

  // ---- State, for the shell and its tests ----
  bool windowSearchBusy() const { return busy_; }
  bool hasWindowSearchTask() const { return searchTask_.has_value(); }
  const std::optional<MicActivationPolicy>& voicePolicy() const { return voicePolicy_; }
  const std::shared_ptr<VoiceStopSignal>& voiceStopSignal() const { return voiceStopSignal_; }
  bool hasPendingVoiceStart() const { return pendingVoiceStartTask_ != nullptr; }
  std::int64_t pendingVoiceStartGeneration() const { return pendingVoiceStartGeneration_; }
  bool pendingVoiceHeld() const { return pendingVoiceHeld_; }
  const WindowSearchTrace& trace() const { return trace_; }
  bool traceActive() const { return traceActive_; }

  // What the query panel says after a search for `query` that no window matched.
  static std::string nothingFoundNote(const std::string& query);
  // What it says when the window chosen could not be brought to the front (a manager
  // that only marks it urgent, a window on a tag not shown).
  static std::string notRaisedNote(const std::optional<std::string>& window);

  // The start delay in seconds for the dictation settings and whether Bluetooth
  // playback needs protecting.
  static double voiceStartDelay(const SpeechToTextConfiguration& settings, bool protectBluetooth);

 private:
  explicit WindowSearchEntry(Dependencies dependencies);

  Configuration currentConfiguration() const;
  void background(std::function<void()> work);
  void scheduleVoiceSearchStart();
  void beginVoiceSearchHotkeySession(std::optional<std::int64_t> generation, const SpeechToTextConfiguration& settings);
  void fireVoiceStop(VoiceStopSignal::Outcome outcome);
  void recordVoiceQuery(bool granted, bool held, const SpeechToTextConfiguration& settings, TimePoint startedAt,
                        QueryCompletion completion);
  void endVoiceQuery(const SpeechToTextConfiguration& settings, std::optional<std::string> text,
                     const QueryCompletion& completion);
  void presentWindowSearchUnavailable(const std::string& reason);
  // Marks a new search busy with its own generation and wires the overlay's cancel.
  std::uint64_t beginSearch();
  // Ends the search of `generation` unless a newer one (or a cancellation) took over.
  void finishSearch(std::uint64_t generation);
  // The query panel says `note` and asks again, holding `query`; a text entered there is
  // searched.
  void askAgain(const std::string& query, const std::string& note);
  void searchTypedQuery(const std::string& query);
  void updateOverlay();

  Dependencies deps_;

  std::optional<MicActivationPolicy> voicePolicy_;
  std::shared_ptr<VoiceStopSignal> voiceStopSignal_;
  // The armed delayed start; setting the flag drops it.
  std::shared_ptr<bool> pendingVoiceStartTask_;
  std::int64_t pendingVoiceStartGeneration_ = 0;
  bool pendingVoiceHeld_ = false;
  std::shared_ptr<AudioCapturing> voiceAudioCapture_;

  bool busy_ = false;
  // The generation of the running search task; none when there is none.
  std::optional<std::uint64_t> searchTask_;
  std::uint64_t searchGeneration_ = 0;
  WindowSearchTrace trace_;
  bool traceActive_ = false;
  bool raisedAWindow_ = false;
  std::optional<std::int64_t> lastRankCount_;
  std::string lastQuery_;  // of the last search started
  std::vector<HitSummary> lastHits_;  // of the last search ranked
};

}  // namespace kestrova::app
