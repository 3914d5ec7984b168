#include "platform/pocketsphinx/pocketsphinx_transcriber.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kit/stt/audio_canonicalizer.h"
#include "kit/support/error.h"
#include "kit/support/log.h"
#include "kit/support/task.h"

namespace kestrova::pocketsphinx {

namespace fs = std::filesystem;

namespace {

const Logger& log() { return Log::category("stt.pocketsphinx"); }

// Samples turned into cepstra per step: one second, a few milliseconds of work.
constexpr std::size_t kSamplesPerStep = 16000;
// Frames (10 ms each) searched per call: 0.3 s of audio, so a stop request is noticed soon
// and the search still sees long blocks.
constexpr std::size_t kFramesPerBlock = 30;
// The longest utterance the decoder is given. Ending an utterance runs the library's
// second search pass over all of it, which cannot be interrupted, also when a stop ends
// it early; six seconds keep that pass to a small part of half a second. Longer takes are
// cut at their quietest moment within the last kCutSearchFrames before the limit, which
// in speech is a pause between phrases.
constexpr std::size_t kMaxUtteranceFrames = 600;
constexpr std::size_t kCutSearchFrames = 300;
// Frames averaged when looking for the quietest moment.
constexpr std::size_t kQuietWindowFrames = 10;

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

  // The library's batch mean of the frames (the same as a decoder that normalises a whole
  // utterance at once computes).
  std::vector<mfcc_t> mean() const {
    std::vector<mfcc_t> copy(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(frames_ * width_));
    std::vector<mfcc_t*> rows(frames_);
    for (std::size_t i = 0; i < frames_; ++i) rows[i] = copy.data() + i * width_;
    cmn_t* normaliser = cmn_init(static_cast<int32>(width_));
    cmn(normaliser, rows.data(), 0, static_cast<int32>(frames_));
    std::vector<mfcc_t> mean(normaliser->cmn_mean, normaliser->cmn_mean + width_);
    cmn_free(normaliser);
    return mean;
  }

  // Where the utterances of the recording begin, then the end: the whole recording, or
  // pieces of at most kMaxUtteranceFrames cut where the energy (c0) is lowest.
  std::vector<std::size_t> utteranceBounds() const {
    std::vector<std::size_t> bounds{0};
    while (frames_ - bounds.back() > kMaxUtteranceFrames) {
      const std::size_t limit = bounds.back() + kMaxUtteranceFrames;
      const std::size_t from = limit - kCutSearchFrames;
      std::size_t cut = limit;
      double quietest = 0;
      for (std::size_t at = from; at + kQuietWindowFrames <= limit; ++at) {
        double energy = 0;
        for (std::size_t k = at; k < at + kQuietWindowFrames; ++k) energy += static_cast<double>(values_[k * width_]);
        if (cut == limit || energy < quietest) {
          quietest = energy;
          cut = at + kQuietWindowFrames / 2;
        }
      }
      bounds.push_back(cut);
    }
    bounds.push_back(frames_);
    return bounds;
  }

 private:
  std::size_t width_;
  std::size_t frames_ = 0;
  std::vector<mfcc_t> values_;
  std::vector<mfcc_t*> rows_;
};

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
  ~Decoder() {
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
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
    : language_(std::move(language)), modelFolder_(std::move(modelFolder)) {}

PocketSphinxTranscriber::~PocketSphinxTranscriber() = default;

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

std::optional<std::string> PocketSphinxTranscriber::loadLocked() {
  if (decoder_) return std::nullopt;
  if (!supportsLanguage(language_)) return "PocketSphinx has no model for this language";
  const auto files = modelFiles();
  if (!files) return "PocketSphinx model not found in " + modelFolder_.string();
  silenceLibraryLog();
  auto loaded = std::make_unique<Decoder>();
  // The model files that the library can map (the acoustic model's mixture weights and
  // model definition) are mapped rather than read; the language model and the dictionary
  // have no mapped form and are read.
  loaded->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files->acousticModel.c_str(), "-lm",
                               files->languageModel.c_str(), "-dict", files->dictionary.c_str(), "-mmap", "yes",
                               static_cast<char*>(nullptr));
  if (!loaded->config) return "PocketSphinx rejected its configuration";
  loaded->decoder = ps_init(loaded->config);
  if (!loaded->decoder) return "PocketSphinx could not load its model from " + modelFolder_.string();
  decoder_ = std::move(loaded);
  return std::nullopt;
}

bool PocketSphinxTranscriber::prepare(std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::lock_guard lock(mutex_);
  if (auto failure = loadLocked()) {
    log().error("pocketsphinx prepare failed: {}", *failure);
    return false;
  }
  return true;
}

void PocketSphinxTranscriber::unload(std::stop_token) {
  std::lock_guard lock(mutex_);
  decoder_.reset();
}

bool PocketSphinxTranscriber::isLoaded() const {
  std::lock_guard lock(mutex_);
  return decoder_ != nullptr;
}

void PocketSphinxTranscriber::setBlockObserver(BlockObserver observer) {
  std::lock_guard lock(mutex_);
  blockObserver_ = std::move(observer);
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

std::string PocketSphinxTranscriber::transcribe(const CapturedAudio& audio, std::stop_token stop) {
  throwIfCancelled(stop);
  std::vector<std::int16_t> pcm;
  {
    const std::vector<float> samples = canonicalSamples(audio);
    pcm.reserve(samples.size());
    for (float s : samples) pcm.push_back(toPCM16(s));
  }
  std::lock_guard lock(mutex_);
  if (auto failure = loadLocked()) throw Error(*failure);
  ps_decoder_t* ps = decoder_->decoder;

  // The whole recording is read first, so that its normalisation starts from its own
  // cepstral mean, as a decoder given the recording at once would; the library's live
  // normalisation alone starts from a preset mean (or the previous take's) and only
  // catches up when an utterance ends.
  Cepstra cepstra = cepstraOf(ps_get_config(ps), pcm, stop);
  if (cepstra.frames() == 0) return {};
  const std::vector<mfcc_t> mean = cepstra.mean();
  cmn_t* normaliser = ps_get_feat(ps)->cmn_struct;

  std::string text;
  std::size_t searched = 0;
  const std::vector<std::size_t> bounds = cepstra.utteranceBounds();
  // The live estimate starts from this recording's mean and follows it from there, across
  // the take's utterances.
  cmn_live_set(normaliser, mean.data());
  for (std::size_t u = 0; u + 1 < bounds.size(); ++u) {
    throwIfCancelled(stop);
    if (ps_start_utt(ps) < 0) throw Error("PocketSphinx could not start an utterance");
    for (std::size_t at = bounds[u]; at < bounds[u + 1]; at += kFramesPerBlock) {
      if (stop.stop_requested()) {
        ps_end_utt(ps);
        throw Cancelled();
      }
      const std::size_t count = std::min(kFramesPerBlock, bounds[u + 1] - at);
      if (ps_process_cep(ps, cepstra.rows(at), static_cast<int>(count), FALSE, FALSE) < 0) {
        ps_end_utt(ps);
        throw Error("PocketSphinx could not decode the recording");
      }
      searched += count;
      if (blockObserver_) blockObserver_(searched);
    }
    if (ps_end_utt(ps) < 0) throw Error("PocketSphinx could not finish the utterance");
    throwIfCancelled(stop);
    std::int32_t score = 0;
    const char* hypothesis = ps_get_hyp(ps, &score);
    if (hypothesis && *hypothesis) text += (text.empty() ? "" : " ") + std::string(hypothesis);
  }
  return text;
}

}  // namespace kestrova::pocketsphinx
