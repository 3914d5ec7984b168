#pragma once
// The on-device speech engine of the system backend: CMU PocketSphinx with its US English
// acoustic model, language model and dictionary. prepare() loads a decoder (about 94 MB)
// from the model folder and unload() frees the engine's decoders; a transcription without
// a loaded decoder loads one first. Recordings are 16 kHz 16-bit samples (other rates are
// converted first, samples are clamped to -1...1), read whole and normalised by their own
// cepstral mean, as the library normalises a recording it is given at once, so a take gives
// the same words on a fresh decoder as on one that decoded other takes before, and a take
// decoded as one utterance gives the words of the library's own decode of the whole file.
//
// A take is one utterance, or, when longer than six seconds, utterances cut in its pauses
// (speech_pauses.h); speech that runs on without a pause stays one utterance however long.
// Ending an utterance runs the library's second search pass over all of it, which cannot
// be interrupted, so it runs on a thread of its own while the call waits for it or for a
// stop. A stop returns at once, within a search step of 0.1 s of audio. A decoder stopped
// at most six seconds into an utterance ends it on that thread (a few tenths of a second)
// and serves again; one stopped further in is freed, not ended, so no search goes on after
// the stop; one stopped while its end pass runs finishes that pass (up to about 3 s of
// one core for a minute of speech) and serves again, its words dropped. An end pass left
// by a stop runs at the lowest priority. Since a stop may leave a decoder behind for a
// while, a second decoder is loaded beside a take that holds an utterance longer than six
// seconds (kept until unload(); never more than two), and the next take decodes on it at
// once.
//
// A shared object (shared_ptr). Every call may come from any thread; a decoder is not
// thread-safe, so transcriptions run one at a time under the engine's own lock, and a call
// waits for the one before it. The library's own logging is off.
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

namespace kestrova::pocketsphinx {

class PocketSphinxTranscriber final : public Transcribing {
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
  // The decoder's best hypothesis, "" for silence. Throws Cancelled on a stop request,
  // noticed between steps of at most a second of audio read or 0.1 s searched, and at once
  // while an utterance ends or a decoder loads; an Error when the model cannot be loaded or
  // the language has none.
  std::string transcribe(const CapturedAudio& audio, std::stop_token stop) override;

  bool isLoaded() const;
  // The decoders the engine holds: loading, idle, serving a take or finishing late work.
  std::size_t decodersHeld() const;

  // The words of the library's own decode of a whole 16 kHz recording with this engine's
  // model and configuration: one utterance given at once, on a decoder of its own. For
  // checks and benchmarks that hold the engine to it. Throws an Error when the model does
  // not load.
  static std::string wholeRecordingWords(const std::vector<std::int16_t>& samples,
                                         const std::filesystem::path& modelFolder = defaultModelFolder());

  // A step of a transcription, for benchmarks and checks that watch a decode.
  struct DecodeStep {
    enum class Kind {
      // A block was searched; `frames`: the frames (10 ms each) searched so far in the
      // transcription. On the calling thread.
      searched,
      // The end pass of an utterance is about to begin: `frames`, its length, or the
      // frames searched of it when a stop ends it. On the calling thread.
      endingUtterance,
      // That end pass is done, and its words are about to be taken, or dropped after a
      // stop. On the thread that ran it.
      endedUtterance,
    };
    Kind kind;
    std::size_t frames;
  };
  // Called with each step; it must not call back into the engine.
  using DecodeObserver = std::function<void(const DecodeStep&)>;
  void setDecodeObserver(DecodeObserver observer);

 private:
  struct Decoder;
  struct Decoders;
  // The three model paths, or none when one of them is missing.
  struct ModelFiles {
    std::filesystem::path acousticModel, languageModel, dictionary;
  };
  std::optional<ModelFiles> modelFiles() const;
  // The model files a decoder loads; throws an Error saying why there are none (the
  // language, the files).
  ModelFiles filesToLoad() const;
  // A decoder of the engine's own, loading one when the engine holds none, or waiting for
  // one to come back or load. Throws Cancelled on a stop request and an Error
  // when the decoder cannot be loaded.
  std::unique_ptr<Decoder> acquire(const ModelFiles& files, const std::stop_token& stop);
  struct LateEnd;
  // Ends the utterance in progress on a thread of its own; the pass gives its decoder back
  // when done if `left` (or once the call has left it).
  std::shared_ptr<LateEnd> endInBackground(std::unique_ptr<Decoder> decoder, std::size_t frames, bool left);
  // Ends the utterance in progress on a thread of its own and waits for its words; leaves
  // the pass its decoder on a stop request and throws Cancelled.
  std::string endUtterance(std::unique_ptr<Decoder>& decoder, std::size_t frames, const std::stop_token& stop);
  // The words of a take; may free the decoder or leave it with late work (then null).
  std::string decode(std::unique_ptr<Decoder>& decoder, const ModelFiles& files,
                     const std::vector<std::int16_t>& pcm, const std::stop_token& stop);

  const std::optional<std::string> language_;
  const std::filesystem::path modelFolder_;
  // Held by a transcription for its whole run.
  std::mutex takeMutex_;
  const std::shared_ptr<Decoders> decoders_;
  DecodeObserver observer_;
};

}  // namespace kestrova::pocketsphinx
