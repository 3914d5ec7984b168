#include "platform/pocketsphinx/sphinx_decoder.h"

#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <mutex>

#include "kit/support/error.h"

namespace kestrova::pocketsphinx {

namespace {

// The library writes its progress through one process-wide file handle. It is turned off
// once, for good: a log file named per decoder (-logfn) would be opened by every load,
// which closes the handle that other decoders may still be writing through and leaves a
// descriptor open behind each load.
void silenceLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

}  // namespace

std::optional<ModelFiles> ModelFiles::in(const std::filesystem::path& folder) {
  const std::filesystem::path base = folder / "en-us";
  ModelFiles files{base / "en-us", base / "en-us.lm.bin", base / "cmudict-en-us.dict"};
  std::error_code ec;
  if (!std::filesystem::is_directory(files.acousticModel, ec) ||
      !std::filesystem::is_regular_file(files.languageModel, ec) ||
      !std::filesystem::is_regular_file(files.dictionary, ec)) {
    return std::nullopt;
  }
  return files;
}

std::unique_ptr<SphinxDecoder> SphinxDecoder::load(const ModelFiles& files, bool normalised) {
  silenceLibraryLog();
  std::unique_ptr<SphinxDecoder> loaded(new SphinxDecoder);
  // The model files that the library can map (the acoustic model's mixture weights and
  // model definition) are mapped rather than read; the language model and the dictionary
  // have no mapped form and are read.
  loaded->config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acousticModel.c_str(), "-lm",
                                files.languageModel.c_str(), "-dict", files.dictionary.c_str(), "-mmap", "yes",
                                static_cast<char*>(nullptr));
  if (!loaded->config_) throw Error("PocketSphinx rejected its configuration");
  loaded->decoder_ = ps_init(loaded->config_);
  if (!loaded->decoder_) {
    throw Error("PocketSphinx could not load its model from " +
                files.acousticModel.parent_path().parent_path().string());
  }
  // Frames given normalised leave the decoder's own normalisation, which would follow a
  // running mean instead, off.
  if (normalised) ps_get_feat(loaded->decoder_)->cmn = CMN_NONE;
  return loaded;
}

SphinxDecoder::~SphinxDecoder() {
  if (decoder_) ps_free(decoder_);
  if (config_) cmd_ln_free_r(config_);
}

std::string hypothesisOf(ps_decoder_t* ps) {
  std::int32_t score = 0;
  const char* hypothesis = ps_get_hyp(ps, &score);
  return hypothesis ? hypothesis : "";
}

}  // namespace kestrova::pocketsphinx
