#pragma once
// The on-device speech engine of the system backend: CMU PocketSphinx with its US English
// acoustic model, language model and dictionary. prepare() loads a decoder (about 94 MB)
// from the model folder and unload() frees the engine's decoders; a transcription without
// a loaded decoder loads one first. Recordings are 16 kHz 16-bit samples (other rates are
// converted first, samples are clamped to -1...1).
//
// A take is decoded on a thread of its own (take_decode.h), with a decoder of the engine's
// pool (decoder_pool.h), and its words depend only on its recording: a take heard while it
// is recorded (listen()) gives the words of the same recording given whole (transcribe()
// of a take not heard, as Reprocess Previous Audio gives it), on every run however the
// decoding keeps up, and on a fresh decoder as on one that decoded other takes before.
// A take heard is decoded as it comes, about a second behind the audio; transcribe() of a
// recording that begins with the samples heard takes that decode over, gives it the rest,
// and waits only for what is left: the audio not yet searched and the end pass of the last
// utterance. A take of six seconds or less is decoded at its end as one utterance.
// A stop returns at once; what the take's thread still does after it runs at the lowest
// priority, and the next take never waits for that.
//
// Its live preview (makeLivePartialSession()) shows the words of the take being heard so
// far, as its decoding has them: the preview decodes nothing itself.
//
// A shared object (shared_ptr). Every call may come from any thread; a decoder is not
// thread-safe, so each take has a decoder of its own and transcriptions run one at a time
// under the engine's own lock (a call waits for the one before it). The library's own
// logging is off.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kit/stt/transcribing.h"
#include "platform/pocketsphinx/decoder_pool.h"
#include "platform/pocketsphinx/take_decode.h"

namespace kestrova::pocketsphinx {

struct ModelFiles;

class PocketSphinxTranscriber final : public LivePartialTranscribing {
 public:
  // The model folder of the installed model package.
  static std::filesystem::path defaultModelFolder();
  // Whether PocketSphinx has a model for `language` (absent: automatic): US English only,
  // so any English tag ("en", "en-US", "en_GB") is taken, every other language is not.
  static bool supportsLanguage(const std::optional<std::string>& language);

  // An engine reading the folder's "en-us" acoustic model, "en-us.lm.bin" and
  // "cmudict-en-us.dict"; nothing is read before prepare().
  explicit PocketSphinxTranscriber(std::optional<std::string> language = std::nullopt,
                                   std::filesystem::path modelFolder = defaultModelFolder());
  ~PocketSphinxTranscriber() override;
  PocketSphinxTranscriber(const PocketSphinxTranscriber&) = delete;
  PocketSphinxTranscriber& operator=(const PocketSphinxTranscriber&) = delete;

  using Transcribing::prepare;
  SpeechToTextConfiguration::Backend backend() const override {
    return SpeechToTextConfiguration::Backend::appleSpeechAnalyzer;
  }
  // Loads a decoder unless one is loaded; false (with a log line) when the model files are
  // missing or do not load, or when the language has no model, and false at once on a stop
  // request (the load then completes in the background).
  bool prepare(std::stop_token stop) override;
  // Frees the decoders that are not in use; one in use, or finishing late work, is freed
  // when done.
  void unload(std::stop_token stop) override;
  // Whether the language is supported, whether the model files are there and whether the
  // decoder is loaded, with a readable detail.
  SpeechEngineReadiness readiness(std::stop_token stop) override;
  // The decoder's best hypothesis, "" for silence. Throws Cancelled on a stop request, at
  // once; an Error when the model cannot be loaded or the language has none.
  std::string transcribe(const CapturedAudio& audio, std::stop_token stop) override;
  // A take heard while it is recorded (see the top). Only the newest one listened to can be
  // taken over; listening again lets an earlier one go.
  std::shared_ptr<TakeListener> listen() override;
  // A preview of the take being heard (the newest one listened to): each chunk appended
  // hands `onPartial` the take's words so far when they changed (the chunk itself is not
  // read: the take hears the audio through its listener). Null when no take is heard.
  std::shared_ptr<LivePartialTranscriptionSession> makeLivePartialSession(PartialHandler onPartial,
                                                                          std::stop_token stop) override;
  // TranscriptionTimeout::pocketSphinxSeconds of what is left of the recording now.
  std::optional<double> transcriptionSeconds(const CapturedAudio& audio) const override;
  // The steps of every take the engine decodes and has not been told to stop (a second
  // read, a search step of 0.1 s of audio, an utterance ended), with
  // TranscriptionTimeout::pocketSphinxQuietSeconds of the end pass that runs now.
  std::optional<TranscriptionProgress> transcriptionProgress() const override;

  bool isLoaded() const;
  // The decoders the engine holds: loading, idle, serving a take, finishing late work or
  // being freed (0: the memory of every decoder is given back).
  std::size_t decodersHeld() const;
  // Decoders loaded so far (a decoder that grew with a long utterance is replaced after its
  // take), for checks and benchmarks.
  std::size_t decodersLoaded() const;

  // The words of the library's own decode of a whole 16 kHz recording with this engine's
  // model and configuration: one utterance given at once, on a decoder of its own. For
  // checks and benchmarks that hold the engine to it. Throws an Error when the model does
  // not load.
  static std::string wholeRecordingWords(const std::vector<std::int16_t>& samples,
                                         const std::filesystem::path& modelFolder = defaultModelFolder());

  // The steps of a take's decoding (take_decode.h), for benchmarks and checks that watch
  // it. Takes that begin afterwards report to the observer.
  using DecodeStep = pocketsphinx::DecodeStep;
  using DecodeObserver = pocketsphinx::DecodeObserver;
  void setDecodeObserver(DecodeObserver observer);

 private:
  class Listener;
  class Preview;
  // The model files, or none when one of them is missing.
  std::optional<ModelFiles> modelFiles() const;
  // The model files a decoder loads; throws an Error saying why there are none (the
  // language, the files).
  ModelFiles filesToLoad() const;
  // The take being heard, when `pcm` begins with what it heard and no transcription took it
  // over yet; none otherwise. With `claim`, `pcm` is its whole recording from now on.
  std::shared_ptr<TakeDecode> heardTake(const std::vector<std::int16_t>& pcm, bool claim) const;
  DecodeObserver observer() const;

  const std::optional<std::string> language_;
  const std::filesystem::path modelFolder_;
  // Held by a transcription for its whole run.
  std::mutex takeMutex_;
  const std::shared_ptr<DecoderPool> decoders_;
  const std::shared_ptr<DecodeProgress> progress_ = std::make_shared<DecodeProgress>();
  // Guards the observer and the take being heard.
  mutable std::mutex stateMutex_;
  DecodeObserver observer_;
  std::weak_ptr<TakeDecode> heard_;
};

}  // namespace kestrova::pocketsphinx
