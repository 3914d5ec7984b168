#pragma once
// The one record through which the optional features (dictation, window search, agent)
// reach the program's shared services and the delegate's entry points. The delegate
// builds it once during launch and hands it to the edition's feature provider, whose
// runtimes take from it what they need; a feature sees callables and shared services,
// never the delegate itself.
//
// A plain value fixed at construction. Every callable may be called from any thread;
// those that need the delegate hold it weakly and do nothing, or answer a neutral value,
// once it is gone. An entry that answers on the main thread blocks its caller until the
// main thread has answered, and runs inline when called there.
//
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/edition_factories.h"
#include "kit/comparison/transcript_arbiter.h"
#include "kit/dictation_settings/dictation_app_profile.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/dictation_settings/transcript_processing_result.h"
#include "kit/inference/inference_transport.h"
#include "kit/input/event_kinds.h"
#include "kit/input/event_tapping.h"
#include "kit/input/hotkey_clash_watching.h"
#include "kit/input/keyboard_holding.h"
#include "kit/menu/model_status_sink.h"
#include "kit/stt/audio_capturing.h"
#include "kit/stt/captured_audio.h"
#include "kit/stt/dictation_target.h"
#include "kit/stt/mic_activation_policy.h"
#include "kit/stt/mic_start_delay_policy.h"
#include "kit/stt/microphone_availability.h"
#include "kit/stt/stt_indicating.h"
#include "kit/stt/speech_transcript_result.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt/transcription_failure.h"
#include "kit/stt/waiting_texts.h"
#include "kit/support/main_executor.h"
#include "kit/support/maintenance_tick_hub.h"
#include "kit/voice_commands/voice_command.h"
#include "kit/window_search/window_search_input.h"
#include "kit/window_search/window_search_panel_seams.h"

namespace kestrova::x11 {
class XInputEventTap;  // platform/x11/xinput_event_tap.h
}  // namespace kestrova::x11

namespace kestrova {

class TranscriptPostProcessor;  // kit/rewrite/transcript_post_processor.h

struct AppFeatureContext {
  // The delegate's relay of model statuses to the coordinator.
  std::shared_ptr<ModelStatusSink> statusSink;
  // A new subscription of the one shared event tap per call.
  std::function<std::shared_ptr<EventTapping>(EventKinds)> eventTapFactory;
  // The one X input tap behind those subscriptions, for an observer of its raw events
  // (the agent's input audit); it delivers only while some subscription runs. Null when
  // the program has none.
  std::shared_ptr<x11::XInputEventTap> inputTap;
  // Keeps the keyboard from a hotkey until the panel it opens has the focus; null when the
  // program has no display.
  std::shared_ptr<KeyboardHolding> keyboardHold;
  // Tells which hotkeys another program has taken too; null when the program has no
  // display.
  std::shared_ptr<HotkeyClashWatching> hotkeyClashes;
  // A new subscription of the one 60-second maintenance clock per call.
  std::function<std::shared_ptr<MaintenanceTicking>()> maintenanceTickerFactory;
  // The edition's factories, unchanged.
  InferenceTransportFactory transportFactory;
  TranscriberFactory transcriberFactory;
  // Dictation's lease of the one microphone recorder (the voice query and the microphone
  // test hold leases of their own).
  std::shared_ptr<AudioCapturing> capture;
  // Asks the user again for a search query of the given input: the text panel pre-filled
  // with the previous query, or a new spoken query. Blocks until the user answered: call
  // it off the main thread (on the main thread it answers none at once). None when there
  // is no query or the delegate is gone.
  std::function<std::optional<std::string>(WindowSearchInput, const std::string& previousQuery)> reacquire;
  // Lets the user choose among a search's hits in the results picker, which answers once:
  // pick, retry or cancel. Any thread; the picker runs on the main thread and resolves
  // the promise there, so only a caller off the main thread may wait on it. Answers
  // cancel at once, showing nothing, once the delegate is gone.
  std::function<OneShotPromise<WindowPickerOutcome>(WindowSearchPickerViewState, WindowSearchThumbnails,
                                                    WindowSearchInput)>
      chooseHit;
  // Starts a window search by typed query (a main-thread task).
  std::function<void()> onTextHotkey;
  // One trigger of the voice-search hotkey (a main-thread task).
  std::function<void(MicActivationPolicy::Trigger)> onVoiceTrigger;
  // A progress event of the running window search, drawn in the trace overlay (a
  // main-thread task).
  std::function<void(const WindowSearchEvent&)> onSearchEvent;
  // Runs a parsed voice command on the main thread: true once it was taken (also when it
  // could not run and said so), false only once the delegate is gone.
  std::function<bool(const VoiceCommand&)> onVoiceCommand;
  // A press that may start a dictation take: the take's window is read now (a main-thread
  // task, posted at the press).
  std::function<void(std::optional<std::uint32_t> serverTime)> onDictationPressed;
  // A dictation take started recording (a main-thread task).
  std::function<void()> onDictationRecordingStarted;
  // The held dictation audio was dropped (a main-thread task).
  std::function<void()> onDictationAudioRecoveryDiscarded;
  // Called just before a take's transcript is inserted, with the take's window (0: none
  // known); returns that target window once the text may go in (once the hotkey is up and
  // the menu closed, the window brought back where the user did not go on elsewhere), or
  // marked unreachable when the text is to wait (the user works in another window, or the
  // window is gone or would not come forward).
  // `place`: the number of the place in the window where the take was spoken (0: none).
  std::function<InsertionTarget(const std::string& text, const SpeechToTextConfiguration& configuration,
                                std::uint32_t window, std::uint64_t place)>
      onTranscriptInsertAttempt;
  // A take's text was not pasted into its window (0: none known), because the user works
  // elsewhere: it waits for Paste Previous Dictation, told naming the window (a main-thread
  // task).
  // A text typed in part as the user went elsewhere comes here too, with what is left of it:
  // that goes on from where the typing stopped.
  std::function<void(const std::string& text, std::uint32_t window, std::uint64_t place,
                     std::optional<TypedRest> rest)>
      onTextWaiting;
  // The insertion of a take's text ended otherwise than waiting (onTextWaiting): it is no
  // longer on its way in (a main-thread task). Given its window and place as onTextWaiting,
  // and whether it was refused before any key of it went out.
  std::function<void(std::uint32_t window, std::uint64_t place, bool typedNothing)> onTextSettled;
  // A take's text was not seen to go in (it may not have arrived, or went in only in part):
  // the next text there is not set apart from it (a main-thread task).
  std::function<void()> onTextNotSeenIn;
  // A text the insertion held back right before its keystroke (the hotkey went down, the
  // focus moved) is looked at again as at onTranscriptInsertAttempt, without being held
  // again: the target once it may go in, or unreachable when it is to wait. Blocks; not the
  // main thread.
  std::function<InsertionTarget(std::uint32_t window, std::uint64_t place)> reconsiderInsertion;
  // A take ended without text because its transcription failed, why, and whether a retry
  // could help; with the take's number and window (a main-thread task).
  std::function<void(const TranscriptionFailure&, std::uint64_t take, std::uint32_t window)> onTranscriptionFailed;
  // A take's transcription ran out of time and the take ended with the words decoded by
  // then, and why, and those words; with the take's number and window (a main-thread task).
  std::function<void(const std::string& reason, const std::string& kept, std::uint64_t take, std::uint32_t window)>
      onTranscriptionCutShort;
  // The default audio devices now, with the system-audio meter's answer; runs on the
  // caller's thread.
  std::function<MicStartDelayPolicy::AudioState()> audioStateSnapshot;
  // That snapshot with its input side replaced by the microphone with this id, as the
  // sound server's device list describes it; runs on the caller's thread.
  std::function<MicStartDelayPolicy::AudioState(const std::string& uid, const MicStartDelayPolicy::AudioState& state)>
      selectingInput;
  // The microphones as the sound server's follower last read them (muted ones too); any
  // thread.
  std::function<MicrophoneAvailability()> microphones;
  // The one floating dictation indicator; main thread only (see SttIndicating).
  std::shared_ptr<SttIndicating> indicator;
  // The main thread, for a feature's calls into main-thread services (the indicator, the
  // status sink): work posted from any thread runs there in posting order.
  std::shared_ptr<MainExecutor> main;
  // The delegate's one transcript post-processor (the language-model rewrite); null
  // while there is none.
  std::shared_ptr<TranscriptPostProcessor> transcriptPostProcessor;
  // Lets the user choose among disagreeing engines' transcripts of the take of that window
  // on the main thread; none when no choice was made or the delegate is gone.
  std::function<std::optional<TranscriptSelectionOutcome>(const std::vector<TranscriptGroup>&,
                                                          const std::vector<SpeechToTextConfiguration::Backend>&,
                                                          const SpeechToTextConfiguration&, std::uint32_t window)>
      chooseTranscript;
  // Shows a rewrite of the take of that window for review on the main thread (the window
  // comes back when it is declined); none when declined or the delegate is gone.
  std::function<std::optional<TranscriptProcessingReviewOutcome>(
      const std::string&, const TranscriptProcessingConfiguration&, std::uint32_t window)>
      reviewTranscriptProcessing;
  // The window that will receive the text of the take being started and its application,
  // read on the main thread; none known when the delegate is gone.
  std::function<DictationTarget()> resolveDictationTarget;
  // Runs `show` on the main thread once no other program's keyboard grab holds the user's
  // window, at once when none does: a line drawn over a screen locker would fight its raise
  // and show what it hides.
  std::function<void(std::function<void()> show)> onceKeyboardFree;
  // Keeps a finished take's audio for recovery, with the take's number and window, on the
  // main thread.
  std::function<void(const CapturedAudio&, const SpeechToTextConfiguration&, std::uint64_t take, std::uint32_t window)>
      onRecoverableDictationAudio;
  // The transcription of that take's audio ended, however; `failed`: without text, and a
  // retry could help (a main-thread task).
  std::function<void(std::uint64_t take, bool failed)> onDictationTranscriptionEnded;
  // Keeps the record of a delivered take for recovery, on the main thread.
  std::function<void(const TranscriptDelivery&)> onTranscriptDelivery;
};

}  // namespace kestrova
