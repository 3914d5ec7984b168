/*
 * Defaults an engine inherits, two of them wrapping its own prepare(stop) and transcribe().
 */
#include "kit/stt/transcribing.h"

#include <utility>

namespace kestrova {

bool Transcribing::prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
  // Reported before the blocking call, so loading is seen even when preparation then fails.
  onProgress.report(ModelDownloadProgress(ModelDownloadProgress::Phase::loading));
  return prepare(std::move(stop));
}

SpeechEngineReadiness Transcribing::readiness(std::stop_token) {
  return SpeechEngineReadiness{std::nullopt, SpeechEngineReadiness::Assets::unknown, false,
                               "Preparation has not been checked."};
}

SpeechTranscriptResult Transcribing::transcribeResult(const CapturedAudio& audio, std::stop_token stop) {
  // An error thrown here leaves before a result is built.
  std::string text = transcribe(audio, std::move(stop));
  return SpeechTranscriptResult{std::move(text), backend(), audio.duration, std::nullopt, std::nullopt};
}

}  // namespace kestrova
