/*
 * Turns recordings into words by joining the decoder pool with one decode for each take. listen()
 * starts a decode while the take records and remembers it in heard_; transcribe() converts the
 * recording to 16-bit samples, claims that decode if it heard the same beginning, or else starts a
 * new one, and waits for the words. heard_ is a weak pointer, so a take that is gone reads as
 * none. stateMutex_ is held only to read or swap heard_ and the observer, while takeMutex_ is held
 * for a whole transcription.
 */
#include "platform/pocketsphinx/pocketsphinx_transcriber.h"

#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/stt/audio_canonicalizer.h"
#include "kit/stt/speech_language_gap.h"
#include "kit/stt/transcription_timeout.h"
#include "kit/support/error.h"
#include "kit/support/log.h"
#include "kit/support/task.h"
#include "platform/pocketsphinx/sphinx_decoder.h"

namespace kestrova::pocketsphinx {

namespace fs = std::filesystem;

namespace {

const Logger& log() { return Log::category("stt.pocketsphinx"); }

// Decoders an engine holds at most: one serving a take, one left behind by a stop, and one
// loaded for a take that cannot wait for it.
constexpr std::size_t kMostDecoders = 3;

// A recording at another rate as 16 kHz samples.
std::vector<float> resampled(const CapturedAudio& audio) {
  // The converter can still hold samples after convert(), so what finish() returns is appended.
  // Either step may yield nothing; if both do, the result is empty.
  FilteredAudioCanonicalizer canonicalizer;
  std::vector<float> out;
  if (auto converted = canonicalizer.convert({audio.samples, audio.sampleRate})) out = std::move(converted->samples);
  if (auto rest = canonicalizer.finish()) out.insert(out.end(), rest->samples.begin(), rest->samples.end());
  return out;
}

// The recording as 16-bit 16 kHz samples; one at that rate (every take) is read in place.
std::vector<std::int16_t> pcmOf(const CapturedAudio& audio) {
  const bool canonical = audio.sampleRate == CapturedAudio::canonicalSampleRate;
  // Kept in a local of its own because `samples` refers to it until the loop below is done.
  const std::vector<float> converted = canonical ? std::vector<float>() : resampled(audio);
  const std::vector<float>& samples = canonical ? audio.samples : converted;
  std::vector<std::int16_t> pcm;
  pcm.reserve(samples.size());
  for (float s : samples) pcm.push_back(pcm16(s));
  return pcm;
}

// The languages of the models in the folder: US English when its files are all there.
std::vector<std::string> modelLanguages(const fs::path& folder) {
  if (!ModelFiles::in(folder)) return {};
  return {"en-US"};
}

// What the engine says of a language it has no model for, naming those it has.
std::optional<SpeechLanguageGap> languageGap(const std::optional<std::string>& language, const fs::path& folder) {
  // Fills in just the language fields and leaves the decision to SpeechLanguageGap::of. When model
  // files are missing, the list of languages is empty.
  SpeechEngineReadiness readiness;
  readiness.languageSupported = PocketSphinxTranscriber::supportsLanguage(language);
  readiness.languages = modelLanguages(folder);
  return SpeechLanguageGap::of(SpeechToTextConfiguration::Backend::appleSpeechAnalyzer, language, readiness);
}

// The model files a decoder for `language` loads; throws an Error saying why there are none.
ModelFiles filesFor(const std::optional<std::string>& language, const fs::path& folder) {
  // A language gap is reported ahead of missing files, so when both apply the error speaks of the
  // language.
  if (const auto gap = languageGap(language, folder)) throw Error(gap->clause());
  auto files = ModelFiles::in(folder);
  if (!files) throw Error("PocketSphinx model not found in " + folder.string());
  return *files;
}

}  // namespace

// What the runtime holds while a take records; letting it go stops the take's decoding.
class PocketSphinxTranscriber::Listener final : public TakeListener {
 public:
  explicit Listener(std::shared_ptr<TakeDecode> take) : take_(std::move(take)) {}
  ~Listener() override { take_->halt(); }
  void hear(std::span<const float> samples) override { take_->hear(samples); }
  std::string wordsSoFar() const override { return take_->wordsSoFar(); }

 private:
  std::shared_ptr<TakeDecode> take_;
};

// The words of a take being heard, shown while it records.
class PocketSphinxTranscriber::Preview final : public LivePartialTranscriptionSession {
 public:
  Preview(std::weak_ptr<TakeDecode> take, PartialHandler onPartial)
      : take_(std::move(take)), onPartial_(std::move(onPartial)) {}
  void append(const CapturedAudioChunk&, std::stop_token) override { tell(); }
  // Looks once more, so words found since the last chunk are still shown.
  void finish(std::stop_token) override { tell(); }
  void cancel(std::stop_token) override {}

 private:
  void tell() {
    // The preview does not keep the take alive between calls; this pointer holds it for the length
    // of one call, and a take that is gone is passed over quietly.
    const std::shared_ptr<TakeDecode> take = take_.lock();
    if (!take) return;
    std::string words = take->wordsSoFar();
    // Skipping empty words means the handler is never given a blank text, even if the take has no
    // words at the moment.
    if (words.empty() || words == told_) return;
    told_ = words;
    if (onPartial_) onPartial_(words);
  }

  const std::weak_ptr<TakeDecode> take_;
  const PartialHandler onPartial_;
  std::string told_;
};

fs::path PocketSphinxTranscriber::defaultModelFolder() { return KESTROVA_POCKETSPHINX_MODEL_DIR; }

// The first two letters must be "en" in either case, followed by the end, a hyphen or an
// underscore: "EN_gb" passes, "eng" and "e" do not. An empty tag counts as automatic, like an
// absent one.
bool PocketSphinxTranscriber::supportsLanguage(const std::optional<std::string>& language) {
  if (!language || language->empty()) return true;
  const std::string& tag = *language;
  if (tag.size() < 2) return false;
  // tolower() is undefined for negative values other than EOF, which a plain char may hold, hence
  // the casts.
  const bool english = std::tolower(static_cast<unsigned char>(tag[0])) == 'e' &&
                       std::tolower(static_cast<unsigned char>(tag[1])) == 'n';
  return english && (tag.size() == 2 || tag[2] == '-' || tag[2] == '_');
}

// The loader owns copies of the language and folder, because a detached load can outlive the
// engine. Both members are declared before decoders_ in the class, so they are set by the time the
// lambda copies them. The files are looked up anew at each load.
PocketSphinxTranscriber::PocketSphinxTranscriber(std::optional<std::string> language, fs::path modelFolder)
    : language_(std::move(language)),
      modelFolder_(std::move(modelFolder)),
      decoders_(DecoderPool::make(
          [language = language_, folder = modelFolder_]() -> std::unique_ptr<PooledDecoder> {
            return SphinxDecoder::load(filesFor(language, folder), true);
          },
          kMostDecoders)) {}

PocketSphinxTranscriber::~PocketSphinxTranscriber() {
  // Holds the take until halt() has returned, which is called after the lock is released.
  std::shared_ptr<TakeDecode> heard;
  {
    std::lock_guard lock(stateMutex_);
    heard = heard_.lock();
  }
  if (heard) heard->halt();
  // A running load can keep the pool alive beyond the engine, so the idle decoders are freed here
  // and not left to the pool's destructor. The new generation makes that load's decoder be freed
  // too.
  decoders_->unload();
}

std::optional<ModelFiles> PocketSphinxTranscriber::modelFiles() const { return ModelFiles::in(modelFolder_); }

ModelFiles PocketSphinxTranscriber::filesToLoad() const { return filesFor(language_, modelFolder_); }

std::string PocketSphinxTranscriber::wholeRecordingWords(const std::vector<std::int16_t>& samples,
                                                        const fs::path& modelFolder) {
  // An absent language passes supportsLanguage(), so the check does not depend on the language of
  // some engine.
  const std::unique_ptr<SphinxDecoder> loaded = SphinxDecoder::load(filesFor(std::nullopt, modelFolder), false);
  ps_decoder_t* ps = loaded->decoder();
  // FALSE lets the search run along with the samples, and TRUE says they are one full utterance.
  // The first call that fails ends the chain.
  if (ps_start_utt(ps) < 0 || ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE) < 0 ||
      ps_end_utt(ps) < 0) {
    throw Error("PocketSphinx could not decode the recording");
  }
  return hypothesisOf(ps);
}

bool PocketSphinxTranscriber::prepare(std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::optional<ModelFiles> files;
  try {
    // Refuses before any load thread is started; the loader looks the files up again for itself.
    files = filesToLoad();
  } catch (const Error& refusal) {
    log().error("pocketsphinx prepare failed: {}", refusal.what());
    return false;
  }
  try {
    // A stop gives false without a log line, while a failed load throws and is logged below.
    return decoders_->prepare(stop);
  } catch (const Error& failure) {
    log().error("pocketsphinx prepare failed: {}", failure.what());
    return false;
  }
}

void PocketSphinxTranscriber::unload(std::stop_token) { decoders_->unload(); }

bool PocketSphinxTranscriber::isLoaded() const { return decoders_->isLoaded(); }

std::size_t PocketSphinxTranscriber::decodersHeld() const { return decoders_->held(); }

std::size_t PocketSphinxTranscriber::decodersLoaded() const { return decoders_->loads(); }

void PocketSphinxTranscriber::setDecodeObserver(DecodeObserver observer) {
  std::lock_guard lock(stateMutex_);
  observer_ = std::move(observer);
}

// Returns a copy made under the lock, so a take is started without holding it.
DecodeObserver PocketSphinxTranscriber::observer() const {
  std::lock_guard lock(stateMutex_);
  return observer_;
}

SpeechEngineReadiness PocketSphinxTranscriber::readiness(std::stop_token) {
  SpeechEngineReadiness readiness;
  readiness.languageSupported = supportsLanguage(language_);
  const bool present = modelFiles().has_value();
  readiness.assets = present ? SpeechEngineReadiness::Assets::present : SpeechEngineReadiness::Assets::missing;
  readiness.prepared = isLoaded();
  readiness.languages = modelLanguages(modelFolder_);
  // The order ranks the details: a language gap hides missing files, and missing files hide
  // whether a decoder is loaded.
  if (const auto gap = languageGap(language_, modelFolder_)) {
    readiness.detail = gap->sentence();
  } else if (!present) {
    readiness.detail = "PocketSphinx model not found in " + modelFolder_.string() + ".";
  } else if (readiness.prepared) {
    readiness.detail = "PocketSphinx is loaded.";
  } else {
    readiness.detail = "PocketSphinx model installed; it loads on first use.";
  }
  return readiness;
}

std::shared_ptr<TakeListener> PocketSphinxTranscriber::listen() {
  try {
    // Called only for its check, so a take that could not be decoded is never started.
    filesToLoad();
  } catch (const Error&) {
    return nullptr;  // the transcription says why
  }
  auto take = TakeDecode::start(decoders_, observer(), progress_);
  std::shared_ptr<TakeDecode> earlier;
  {
    std::lock_guard lock(stateMutex_);
    // Reading the old take and storing the new one under one lock means that of two calls at once,
    // the later halts the take of the earlier, and none is lost between them.
    earlier = heard_.lock();
    heard_ = take;
  }
  if (earlier) earlier->halt();
  return std::make_shared<Listener>(take);
}

std::shared_ptr<LivePartialTranscriptionSession> PocketSphinxTranscriber::makeLivePartialSession(
    PartialHandler onPartial, std::stop_token) {
  std::weak_ptr<TakeDecode> take;
  {
    std::lock_guard lock(stateMutex_);
    take = heard_;
  }
  // A take that goes after this check is caught by the preview itself, which locks its weak
  // pointer each time.
  if (take.expired()) return nullptr;
  return std::make_shared<Preview>(std::move(take), std::move(onPartial));
}

std::shared_ptr<TakeDecode> PocketSphinxTranscriber::heardTake(const std::vector<std::int16_t>& pcm,
                                                              bool claim) const {
  std::shared_ptr<TakeDecode> take;
  {
    std::lock_guard lock(stateMutex_);
    take = heard_.lock();
  }
  if (!take) return nullptr;
  // The samples are compared outside stateMutex_, so a long recording does not hold up listen().
  // takeOver() claims the take, while beginsWithHeard() only asks.
  const bool heard = claim ? take->takeOver(pcm) : take->beginsWithHeard(pcm);
  return heard ? take : nullptr;
}

std::optional<double> PocketSphinxTranscriber::transcriptionSeconds(const CapturedAudio& audio) const {
  double left = audio.duration;
  const std::vector<std::int16_t> pcm = pcmOf(audio);
  // Asks without claiming, so a later transcribe() can still take the decode over. Without a
  // matching take the whole duration counts as left.
  if (const std::shared_ptr<TakeDecode> take = heardTake(pcm, false)) left = take->secondsLeft(pcm.size());
  return TranscriptionTimeout::pocketSphinxSeconds(left, audio.duration);
}

std::optional<TranscriptionProgress> PocketSphinxTranscriber::transcriptionProgress() const {
  // A count of 250 frames gives 2.5 seconds and makes the last field below true; 0 makes it false.
  const double ending = static_cast<double>(progress_->endingFrames.load()) / 100.0;  // 10-ms frames
  return TranscriptionProgress{progress_->steps.load(), TranscriptionTimeout::pocketSphinxQuietSeconds(ending),
                               ending > 0};
}

std::string PocketSphinxTranscriber::transcribe(const CapturedAudio& audio, std::stop_token stop) {
  throwIfCancelled(stop);
  // Converted before the lock is taken, so this work does not lengthen the wait of other
  // transcriptions.
  std::vector<std::int16_t> pcm = pcmOf(audio);
  std::lock_guard serial(takeMutex_);
  // Throws before a take is claimed, so a refusal leaves the heard one as it was.
  filesToLoad();
  std::shared_ptr<TakeDecode> take = heardTake(pcm, true);
  if (!take) {
    // A recording that was not heard gets a new take, handed all its samples at once by the same
    // takeOver(), so both ways end in the same wait. It is not stored in heard_, so previews do
    // not show it and listen() does not halt it.
    take = TakeDecode::start(decoders_, observer(), progress_);
    take->takeOver(pcm);
  }
  return take->words(stop);
}

}  // namespace kestrova::pocketsphinx
