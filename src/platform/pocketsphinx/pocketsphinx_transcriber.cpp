#include "platform/pocketsphinx/pocketsphinx_transcriber.h"

#include <pocketsphinx.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/stt/audio_canonicalizer.h"
#include "kit/support/error.h"
#include "kit/support/log.h"
#include "kit/support/task.h"
#include "platform/pocketsphinx/speech_pauses.h"

namespace kestrova::pocketsphinx {

namespace fs = std::filesystem;

namespace {

const Logger& log() { return Log::category("stt.pocketsphinx"); }

// Samples turned into cepstra per step: one second, a few milliseconds of work.
constexpr std::size_t kSamplesPerStep = 16000;
// Frames (10 ms each) searched per call: 0.1 s of audio. The first blocks of an utterance,
// where every word may begin, can take several times longer than the audio they hold.
constexpr std::size_t kFramesPerBlock = 10;
// The longest utterance a take is cut into where it has pauses: six seconds, whose end
// pass takes a few tenths of a second. A decoder stopped within such an utterance is worth
// ending; one stopped within a longer one is freed instead.
constexpr std::size_t kLongestUtterance = 600;
// Decoders an engine holds at most: one serving takes, one left behind by a stop.
constexpr std::size_t kMostDecoders = 2;

// The recording as 16 kHz samples.
std::vector<float> canonicalSamples(const CapturedAudio& audio) {
  if (audio.sampleRate == CapturedAudio::canonicalSampleRate) return audio.samples;
  FilteredAudioCanonicalizer canonicalizer;
  std::vector<float> out;
  if (auto converted = canonicalizer.convert({audio.samples, audio.sampleRate})) out = std::move(converted->samples);
  if (auto rest = canonicalizer.finish()) out.insert(out.end(), rest->samples.begin(), rest->samples.end());
  return out;
}

std::int16_t toPCM16(float sample) {
  if (!std::isfinite(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::lround(clamped * 32767.0f));
}

// Lets the thread `thread` of this process run only when no other work wants the core:
// the end pass of a take that was stopped cannot be interrupted, but it need not take a
// core from the next take or another program.
void yieldCore(pid_t thread) { setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 19); }

// The library writes its progress through one process-wide file handle. It is turned off
// once, for good: a log file named per decoder (-logfn) would be opened by every load,
// which closes the handle that other decoders may still be writing through and leaves a
// descriptor open behind each load.
void silenceLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

// The cepstra of one recording: `width` coefficients per 10-ms frame, frames in a row,
// with the row pointers the library's calls take.
class Cepstra {
 public:
  Cepstra(std::size_t width, std::size_t capacity)
      : width_(width), values_(width * capacity), rows_(capacity) {
    for (std::size_t i = 0; i < capacity; ++i) rows_[i] = values_.data() + i * width;
  }
  std::size_t width() const { return width_; }
  std::size_t frames() const { return frames_; }
  std::size_t capacity() const { return rows_.size(); }
  mfcc_t** rows(std::size_t from = 0) { return rows_.data() + from; }
  void grew(std::size_t frames) { frames_ += frames; }

  // The energy of each frame (its first coefficient).
  std::vector<float> levels() const {
    std::vector<float> levels(frames_);
    for (std::size_t i = 0; i < frames_; ++i) levels[i] = static_cast<float>(values_[i * width_]);
    return levels;
  }

  // Subtracts the frames' mean from every frame, by the library's batch normalisation:
  // what a decoder given the whole recording at once does before its search.
  void normalise() {
    cmn_t* normaliser = cmn_init(static_cast<int32>(width_));
    cmn(normaliser, rows_.data(), 0, static_cast<int32>(frames_));
    cmn_free(normaliser);
  }

 private:
  std::size_t width_;
  std::size_t frames_ = 0;
  std::vector<mfcc_t> values_;
  std::vector<mfcc_t*> rows_;
};

// The words of the utterance that just ended, "" for none.
std::string hypothesisOf(ps_decoder_t* ps) {
  std::int32_t score = 0;
  const char* hypothesis = ps_get_hyp(ps, &score);
  return hypothesis ? hypothesis : "";
}

struct FrontEndFree {
  void operator()(fe_t* fe) const { fe_free(fe); }
};

// The cepstra of a recording from a front end of this take's own: its noise and silence
// estimates start afresh, so a take is heard the same whatever was decoded before it.
// Throws Cancelled between steps.
Cepstra cepstraOf(cmd_ln_t* config, const std::vector<std::int16_t>& pcm, const std::stop_token& stop) {
  std::unique_ptr<fe_t, FrontEndFree> fe(fe_init_auto_r(config));
  if (!fe) throw Error("PocketSphinx could not set up its front end");
  int shift = 0, size = 0;
  fe_get_input_size(fe.get(), &shift, &size);
  // Every 10 ms gives at most one frame; the front end may hold a few back until the end.
  Cepstra cepstra(static_cast<std::size_t>(fe_get_output_size(fe.get())),
                  pcm.size() / static_cast<std::size_t>(std::max(shift, 1)) + 64);
  if (fe_start_utt(fe.get()) < 0) throw Error("PocketSphinx could not start its front end");
  const std::int16_t* next = pcm.data();
  std::size_t left = pcm.size();
  while (left > 0) {
    throwIfCancelled(stop);
    std::size_t step = std::min(left, kSamplesPerStep);
    const std::size_t offered = step;
    auto frames = static_cast<int32>(cepstra.capacity() - cepstra.frames() - 1);
    int32 first = 0;
    if (fe_process_frames(fe.get(), &next, &step, cepstra.rows(cepstra.frames()), &frames, &first) < 0) {
      throw Error("PocketSphinx could not read the recording");
    }
    cepstra.grew(static_cast<std::size_t>(frames));
    if (step == offered) break;  // no progress: nothing more will come
    left -= offered - step;
  }
  int32 last = 0;
  if (fe_end_utt(fe.get(), cepstra.rows(cepstra.frames())[0], &last) < 0) {
    throw Error("PocketSphinx could not read the recording");
  }
  cepstra.grew(static_cast<std::size_t>(std::max(last, 0)));
  return cepstra;
}

}  // namespace

struct PocketSphinxTranscriber::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  // The engine's load generation it belongs to (see Decoders).
  std::uint64_t generation = 0;
  ~Decoder() {
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
  }
};

// The engine's decoders, shared with the threads that load, free or finish them.
struct PocketSphinxTranscriber::Decoders : std::enable_shared_from_this<Decoders> {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::vector<std::unique_ptr<Decoder>> idle;
  // Decoders loading, idle, serving a take or finishing late work.
  std::size_t held = 0;
  bool loading = false;
  // Why the last load failed, until a caller reports it.
  std::optional<std::string> loadFailure;
  // Raised by unload() and the engine's end: decoders of an earlier generation are freed
  // as soon as they are given back.
  std::uint64_t generation = 0;

  // Starts loading a decoder on a thread of its own, unless one is loading or two are held.
  void startLoad(const ModelFiles& files) {
    if (loading || held >= kMostDecoders) return;
    loading = true;
    ++held;
    BackgroundTask("pocketsphinx-load", [self = shared_from_this(), files, generation = generation](std::stop_token) {
      std::string failure;
      std::unique_ptr<Decoder> loaded;
      try {
        loaded = load(files, failure);
      } catch (const std::exception& error) {
        failure = std::string("PocketSphinx could not load its model: ") + error.what();
      }
      if (loaded) {
        // Takes come normalised by their own mean (Cepstra::normalise), so the decoder's
        // own normalisation, which would follow a running mean instead, stays off.
        ps_get_feat(loaded->decoder)->cmn = CMN_NONE;
        loaded->generation = generation;
      }
      std::unique_lock lock(self->mutex);
      self->loading = false;
      if (!loaded) self->loadFailure = failure;
      if (!loaded || generation != self->generation) {
        --self->held;
      } else {
        self->idle.push_back(std::move(loaded));
      }
      self->changed.notify_all();
      lock.unlock();
    }).detach();
  }

  // A decoder back from a take or late work: idle again, or freed when it belongs to an
  // earlier generation.
  void giveBack(std::unique_ptr<Decoder> decoder) {
    std::unique_lock lock(mutex);
    if (decoder->generation == generation) {
      idle.push_back(std::move(decoder));
    } else {
      --held;
    }
    changed.notify_all();
    lock.unlock();
  }

  // Frees a decoder, on a thread of its own: freeing takes about a tenth of a second. When
  // that leaves the engine without a decoder, another one loads, as prepared engines have
  // one ready.
  void drop(std::unique_ptr<Decoder> decoder, const ModelFiles& files) {
    auto dropped = std::make_shared<std::unique_ptr<Decoder>>(std::move(decoder));
    BackgroundTask("pocketsphinx-free", [self = shared_from_this(), dropped, files](std::stop_token) {
      const std::uint64_t generation = (*dropped)->generation;
      dropped->reset();
      std::lock_guard lock(self->mutex);
      --self->held;
      if (self->held == 0 && generation == self->generation) self->startLoad(files);
      self->changed.notify_all();
    }).detach();
  }

  // Frees the idle decoders and marks those in use to be freed when given back.
  void unload() {
    std::vector<std::unique_ptr<Decoder>> freed;
    {
      std::lock_guard lock(mutex);
      ++generation;
      freed.swap(idle);
      held -= freed.size();
    }
  }

  // A decoder loaded with the engine's model and configuration, as the library sets it up,
  // or none with the reason.
  static std::unique_ptr<Decoder> load(const ModelFiles& files, std::string& failure) {
    silenceLibraryLog();
    auto loaded = std::make_unique<Decoder>();
    // The model files that the library can map (the acoustic model's mixture weights and
    // model definition) are mapped rather than read; the language model and the
    // dictionary have no mapped form and are read.
    loaded->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acousticModel.c_str(), "-lm",
                                 files.languageModel.c_str(), "-dict", files.dictionary.c_str(), "-mmap", "yes",
                                 static_cast<char*>(nullptr));
    if (!loaded->config) {
      failure = "PocketSphinx rejected its configuration";
      return nullptr;
    }
    loaded->decoder = ps_init(loaded->config);
    if (!loaded->decoder) {
      failure = "PocketSphinx could not load its model from " + files.acousticModel.parent_path().parent_path().string();
      return nullptr;
    }
    return loaded;
  }
};

fs::path PocketSphinxTranscriber::defaultModelFolder() { return KESTROVA_POCKETSPHINX_MODEL_DIR; }

bool PocketSphinxTranscriber::supportsLanguage(const std::optional<std::string>& language) {
  if (!language || language->empty()) return true;
  const std::string& tag = *language;
  if (tag.size() < 2) return false;
  const bool english = std::tolower(static_cast<unsigned char>(tag[0])) == 'e' &&
                       std::tolower(static_cast<unsigned char>(tag[1])) == 'n';
  return english && (tag.size() == 2 || tag[2] == '-' || tag[2] == '_');
}

PocketSphinxTranscriber::PocketSphinxTranscriber(std::optional<std::string> language, fs::path modelFolder)
    : language_(std::move(language)), modelFolder_(std::move(modelFolder)), decoders_(std::make_shared<Decoders>()) {}

PocketSphinxTranscriber::~PocketSphinxTranscriber() { decoders_->unload(); }

std::optional<PocketSphinxTranscriber::ModelFiles> PocketSphinxTranscriber::modelFiles() const {
  const fs::path base = modelFolder_ / "en-us";
  ModelFiles files{base / "en-us", base / "en-us.lm.bin", base / "cmudict-en-us.dict"};
  std::error_code ec;
  if (!fs::is_directory(files.acousticModel, ec) || !fs::is_regular_file(files.languageModel, ec) ||
      !fs::is_regular_file(files.dictionary, ec)) {
    return std::nullopt;
  }
  return files;
}

PocketSphinxTranscriber::ModelFiles PocketSphinxTranscriber::filesToLoad() const {
  if (!supportsLanguage(language_)) throw Error("PocketSphinx has no model for this language");
  auto files = modelFiles();
  if (!files) throw Error("PocketSphinx model not found in " + modelFolder_.string());
  return *files;
}

std::string PocketSphinxTranscriber::wholeRecordingWords(const std::vector<std::int16_t>& samples,
                                                        const fs::path& modelFolder) {
  const PocketSphinxTranscriber engine(std::nullopt, modelFolder);
  std::string failure;
  const std::unique_ptr<Decoder> loaded = Decoders::load(engine.filesToLoad(), failure);
  if (!loaded) throw Error(failure);
  ps_decoder_t* ps = loaded->decoder;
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
    files = filesToLoad();
  } catch (const Error& refusal) {
    log().error("pocketsphinx prepare failed: {}", refusal.what());
    return false;
  }
  Decoders& decoders = *decoders_;
  std::unique_lock lock(decoders.mutex);
  if (decoders.held > (decoders.loading ? 1u : 0u)) return true;
  decoders.loadFailure.reset();
  decoders.startLoad(*files);
  if (!decoders.changed.wait(lock, stop, [&] { return !decoders.loading; })) return false;
  if (decoders.loadFailure) {
    log().error("pocketsphinx prepare failed: {}", *decoders.loadFailure);
    decoders.loadFailure.reset();
    return false;
  }
  return true;
}

void PocketSphinxTranscriber::unload(std::stop_token) { decoders_->unload(); }

bool PocketSphinxTranscriber::isLoaded() const {
  std::lock_guard lock(decoders_->mutex);
  return decoders_->held > (decoders_->loading ? 1u : 0u);
}

std::size_t PocketSphinxTranscriber::decodersHeld() const {
  std::lock_guard lock(decoders_->mutex);
  return decoders_->held;
}

void PocketSphinxTranscriber::setDecodeObserver(DecodeObserver observer) {
  std::lock_guard lock(takeMutex_);
  observer_ = std::move(observer);
}

SpeechEngineReadiness PocketSphinxTranscriber::readiness(std::stop_token) {
  SpeechEngineReadiness readiness;
  readiness.languageSupported = supportsLanguage(language_);
  const bool present = modelFiles().has_value();
  readiness.assets = present ? SpeechEngineReadiness::Assets::present : SpeechEngineReadiness::Assets::missing;
  readiness.prepared = isLoaded();
  if (!*readiness.languageSupported) {
    readiness.detail = "PocketSphinx recognizes US English only.";
  } else if (!present) {
    readiness.detail = "PocketSphinx model not found in " + modelFolder_.string() + ".";
  } else if (readiness.prepared) {
    readiness.detail = "PocketSphinx is loaded.";
  } else {
    readiness.detail = "PocketSphinx model installed; it loads on first use.";
  }
  return readiness;
}

std::unique_ptr<PocketSphinxTranscriber::Decoder> PocketSphinxTranscriber::acquire(const ModelFiles& files,
                                                                                   const std::stop_token& stop) {
  Decoders& decoders = *decoders_;
  std::unique_lock lock(decoders.mutex);
  for (;;) {
    if (!decoders.idle.empty()) {
      std::unique_ptr<Decoder> decoder = std::move(decoders.idle.back());
      decoders.idle.pop_back();
      return decoder;
    }
    if (decoders.loadFailure) {
      const std::string failure = *decoders.loadFailure;
      decoders.loadFailure.reset();
      throw Error(failure);
    }
    // One is loaded only when the engine holds none. A decoder out on late work comes back
    // within a few tenths of a second, unless a stop left it in the end pass of a long
    // utterance, and a take with such an utterance has had a second one loaded beside it.
    if (decoders.held == 0) decoders.startLoad(files);
    // Until a decoder is idle, a load failed, or one is to be loaded (the last was freed).
    const bool woken = decoders.changed.wait(lock, stop, [&] {
      return !decoders.idle.empty() || decoders.loadFailure || decoders.held == 0;
    });
    if (!woken) throw Cancelled();
  }
}

std::string PocketSphinxTranscriber::transcribe(const CapturedAudio& audio, std::stop_token stop) {
  throwIfCancelled(stop);
  std::vector<std::int16_t> pcm;
  {
    const std::vector<float> samples = canonicalSamples(audio);
    pcm.reserve(samples.size());
    for (float s : samples) pcm.push_back(toPCM16(s));
  }
  std::lock_guard take(takeMutex_);
  const ModelFiles files = filesToLoad();
  std::unique_ptr<Decoder> decoder = acquire(files, stop);
  std::string text;
  try {
    text = decode(decoder, files, pcm, stop);
  } catch (...) {
    if (decoder) decoders_->giveBack(std::move(decoder));
    throw;
  }
  decoders_->giveBack(std::move(decoder));
  return text;
}

// An utterance's end pass on a thread of its own, and the call that may leave it.
struct PocketSphinxTranscriber::LateEnd {
  // Only the pass touches it until it is done.
  std::unique_ptr<Decoder> decoder;
  bool done = false;
  // The call is gone: the pass gives its decoder back without its words.
  bool left = false;
  // The pass's thread, once it runs (it waits for the engine's lock to end).
  pid_t thread = 0;
  int status = 0;
  std::string words;
};

std::shared_ptr<PocketSphinxTranscriber::LateEnd> PocketSphinxTranscriber::endInBackground(
    std::unique_ptr<Decoder> decoder, std::size_t frames, bool left) {
  auto late = std::make_shared<LateEnd>();
  late->decoder = std::move(decoder);
  late->left = left;
  BackgroundTask("pocketsphinx-end", [decoders = decoders_, late, observer = observer_, frames](std::stop_token) {
    {
      std::lock_guard lock(decoders->mutex);
      late->thread = gettid();
      if (late->left) yieldCore(late->thread);
    }
    ps_decoder_t* ps = late->decoder->decoder;
    const int status = ps_end_utt(ps);
    std::string words = status < 0 ? std::string() : hypothesisOf(ps);
    if (observer) observer({DecodeStep::Kind::endedUtterance, frames});
    std::unique_lock lock(decoders->mutex);
    if (late->left) {
      std::unique_ptr<Decoder> back = std::move(late->decoder);
      lock.unlock();
      decoders->giveBack(std::move(back));
      return;
    }
    late->done = true;
    late->status = status;
    late->words = std::move(words);
    decoders->changed.notify_all();
  }).detach();
  return late;
}

std::string PocketSphinxTranscriber::endUtterance(std::unique_ptr<Decoder>& decoder, std::size_t frames,
                                                  const std::stop_token& stop) {
  const std::shared_ptr<LateEnd> late = endInBackground(std::move(decoder), frames, false);
  std::unique_lock lock(decoders_->mutex);
  if (!decoders_->changed.wait(lock, stop, [&] { return late->done; })) {
    late->left = true;
    if (late->thread) yieldCore(late->thread);
    throw Cancelled();
  }
  decoder = std::move(late->decoder);
  if (late->status < 0) throw Error("PocketSphinx could not finish the utterance");
  return std::move(late->words);
}

std::string PocketSphinxTranscriber::decode(std::unique_ptr<Decoder>& decoder, const ModelFiles& files,
                                            const std::vector<std::int16_t>& pcm, const std::stop_token& stop) {
  // The whole recording is read first, so that it is normalised by its own mean, as a
  // decoder given the recording at once normalises it.
  Cepstra cepstra = cepstraOf(ps_get_config(decoder->decoder), pcm, stop);
  if (cepstra.frames() == 0) return {};
  const std::vector<std::size_t> bounds = utteranceBounds(cepstra.levels(), kLongestUtterance);
  cepstra.normalise();
  for (std::size_t u = 0; u + 1 < bounds.size(); ++u) {
    if (bounds[u + 1] - bounds[u] > kLongestUtterance) {
      // A stop may leave this decoder behind: the next take should find another one.
      std::lock_guard lock(decoders_->mutex);
      decoders_->startLoad(files);
      break;
    }
  }

  std::string text;
  std::size_t searched = 0;
  for (std::size_t u = 0; u + 1 < bounds.size(); ++u) {
    throwIfCancelled(stop);
    const std::size_t length = bounds[u + 1] - bounds[u];
    // Leaves the utterance in progress after `frames` of it were searched, without waiting
    // for anything: a short one ends on a thread of its own, which then gives its decoder
    // back; a long one is freed with its decoder rather than searched again.
    const auto leave = [&](std::size_t frames) {
      if (frames <= kLongestUtterance) {
        if (observer_) observer_({DecodeStep::Kind::endingUtterance, frames});
        endInBackground(std::move(decoder), frames, true);
      } else {
        decoders_->drop(std::move(decoder), files);
      }
    };
    if (ps_start_utt(decoder->decoder) < 0) throw Error("PocketSphinx could not start an utterance");
    for (std::size_t at = bounds[u]; at < bounds[u + 1]; at += kFramesPerBlock) {
      if (stop.stop_requested()) {
        leave(at - bounds[u]);
        throw Cancelled();
      }
      const std::size_t count = std::min(kFramesPerBlock, bounds[u + 1] - at);
      if (ps_process_cep(decoder->decoder, cepstra.rows(at), static_cast<int>(count), FALSE, FALSE) < 0) {
        leave(at - bounds[u]);
        throw Error("PocketSphinx could not decode the recording");
      }
      searched += count;
      if (observer_) observer_({DecodeStep::Kind::searched, searched});
    }
    if (observer_) observer_({DecodeStep::Kind::endingUtterance, length});
    const std::string words = endUtterance(decoder, length, stop);
    if (!words.empty()) text += (text.empty() ? "" : " ") + words;
  }
  return text;
}

}  // namespace kestrova::pocketsphinx
