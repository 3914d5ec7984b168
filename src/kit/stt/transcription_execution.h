#pragma once
// The three engine calls the dictation runtime makes, each under its time limit
// (transcription_timeout.h). Blocking; call them from a background thread.
//
// The engine is shared with the race: after a time-out or a cancellation it may still
// be running on its own thread, holding its own reference to the engine and a copy of
// the recording.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kit/models/model_download_progress.h"
#include "kit/stt/captured_audio.h"
#include "kit/stt/speech_transcript_result.h"
#include "kit/stt/transcribing.h"
#include "kit/stt/transcription_failure.h"
#include "kit/stt/transcription_timeout.h"
#include "kit/support/clock.h"
#include "kit/support/one_shot_promise.h"

namespace kestrova {

struct TranscriptionExecution {
  // Prepares the engine within its preparation limit; false on a time-out, a
  // cancellation or any failure. Never throws.
  static bool prepare(const std::shared_ptr<Transcribing>& using_, TranscriptionTimeoutProfile profile,
                      const ModelDownloadProgressReporter& onProgress, std::stop_token stop = {},
                      std::shared_ptr<Clock> clock = nullptr);

  // Why the engine could not be prepared, as a failed take tells it: for a language the
  // engine has no model for, the engine's name, the languages of its models and what to
  // change (SpeechLanguageGap::clause()), which no retry mends; for model files that are
  // missing, the engine's own words on where it looked; else kPreparationFailure.
  // Asks the engine's readiness within SpeechLanguageGap::kReadinessSeconds; never throws.
  static constexpr std::string_view kPreparationFailure = "the engine could not be prepared";
  static TranscriptionFailure preparationFailure(const std::shared_ptr<Transcribing>& using_,
                                        const std::optional<std::string>& language, std::stop_token stop = {},
                                        std::shared_ptr<Clock> clock = nullptr);
  // Why no engine of a race gave a transcript, as the failed take tells it: the first
  // raced engine's account of a language it has no model for, else kNoTranscript. Asks
  // each engine's readiness as preparationFailure() does, one after another.
  static constexpr std::string_view kNoTranscript = "no engine gave a transcript";
  static TranscriptionFailure raceFailure(const std::vector<std::shared_ptr<Transcribing>>& engines,
                                 const std::optional<std::string>& language, std::stop_token stop = {},
                                 std::shared_ptr<Clock> clock = nullptr);

  // The engine's text within the recording's limit (TranscriptionTimeout::watch(): an engine
  // that tells its progress is cut short only when it stops making any). Throws Cancelled at once when `stop`
  // is already stopped; answers "" without calling the engine for digital silence (a
  // recording without samples still goes to the engine). Engine errors,
  // TranscriptionTimedOutError and Cancelled reach the caller.
  static std::string complete(const CapturedAudio& audio, const std::shared_ptr<Transcribing>& using_,
                              TranscriptionTimeoutProfile profile, std::stop_token stop = {},
                              std::shared_ptr<Clock> clock = nullptr);

  // The same through transcribeResult(); digital silence answers an empty text with the
  // engine's backend and the recording's duration. `ended`, when given, is resolved once
  // the engine's call has returned, also after a time-out let it run on alone (at once for
  // digital silence and a stop requested beforehand).
  static SpeechTranscriptResult completeResult(const CapturedAudio& audio, const std::shared_ptr<Transcribing>& using_,
                                               TranscriptionTimeoutProfile profile, std::stop_token stop = {},
                                               std::shared_ptr<Clock> clock = nullptr,
                                               std::optional<OneShotPromise<void>> ended = std::nullopt);
};

}  // namespace kestrova
