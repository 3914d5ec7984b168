#include "platform/pocketsphinx/pocketsphinx_transcriber.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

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

// Samples handed to the decoder per call: half a second, so a stop request is noticed
// soon and the decoder still sees long blocks.
constexpr std::size_t kBlockSamples = 8000;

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
  loaded->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files->acousticModel.c_str(), "-lm",
                               files->languageModel.c_str(), "-dict", files->dictionary.c_str(),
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
  if (ps_start_utt(ps) < 0) throw Error("PocketSphinx could not start an utterance");
  for (std::size_t at = 0; at < pcm.size(); at += kBlockSamples) {
    if (stop.stop_requested()) {
      ps_end_utt(ps);
      throw Cancelled();
    }
    const std::size_t count = std::min(kBlockSamples, pcm.size() - at);
    if (ps_process_raw(ps, pcm.data() + at, count, FALSE, FALSE) < 0) {
      ps_end_utt(ps);
      throw Error("PocketSphinx could not decode the recording");
    }
  }
  if (ps_end_utt(ps) < 0) throw Error("PocketSphinx could not finish the utterance");
  throwIfCancelled(stop);
  std::int32_t score = 0;
  const char* hypothesis = ps_get_hyp(ps, &score);
  return hypothesis ? std::string(hypothesis) : std::string();
}

}  // namespace kestrova::pocketsphinx
