#pragma once
// The on-device speech engine of the system backend: CMU PocketSphinx with its US English
// acoustic model, language model and dictionary. prepare() loads one decoder (about
// 95 MB) from the model folder and unload() frees it; a transcription without a loaded
// decoder loads it first. Recordings are 16 kHz 16-bit samples (other rates are converted
// first, samples are clamped to -1...1), read whole, and normalised from their own
// cepstral mean on, so a take gives the same words on a fresh decoder as on one that
// decoded other takes before. A take is one utterance, or utterances of at most six
// seconds cut at its quietest moments when longer.
//
// A shared object (shared_ptr). Every call may come from any thread; the decoder is not
// thread-safe, so calls that reach it run one at a time under the engine's own lock, and
// a call waits for the one before it. The library's own logging is off.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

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
  // Loads the decoder; false (with a log line) when the model files are missing or do not
  // load, or when the language has no model.
  bool prepare(std::stop_token stop) override;
  void unload(std::stop_token stop) override;
  // Whether the language is supported, whether the model files are there and whether the
  // decoder is loaded, with a readable detail.
  SpeechEngineReadiness readiness(std::stop_token stop) override;
  // The decoder's best hypothesis, "" for silence. Throws Cancelled on a stop request,
  // checked between steps of at most a second of audio read or 0.3 s searched, and
  // before and after the end of each utterance; an Error when the model cannot be loaded
  // or the language has none.
  std::string transcribe(const CapturedAudio& audio, std::stop_token stop) override;

  bool isLoaded() const;

  // Called on the decoding thread, under the engine's lock, after each block of the
  // search with the frames (10 ms each) searched so far in that transcription. For
  // benchmarks and checks that watch a decode; it must not call back into the engine.
  using BlockObserver = std::function<void(std::size_t searchedFrames)>;
  void setBlockObserver(BlockObserver observer);

 private:
  struct Decoder;
  // The three model paths, or none when one of them is missing.
  struct ModelFiles {
    std::filesystem::path acousticModel, languageModel, dictionary;
  };
  std::optional<ModelFiles> modelFiles() const;
  // Loads the decoder under the lock; the reason when it could not.
  std::optional<std::string> loadLocked();

  const std::optional<std::string> language_;
  const std::filesystem::path modelFolder_;
  mutable std::mutex mutex_;
  std::unique_ptr<Decoder> decoder_;
  BlockObserver blockObserver_;
};

}  // namespace kestrova::pocketsphinx
