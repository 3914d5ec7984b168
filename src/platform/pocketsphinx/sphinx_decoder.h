#pragma once
// A PocketSphinx decoder as the engine's pool holds it, and how one is loaded. Included by
// the engine's own sources only: it brings the library's headers.
#include <pocketsphinx.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/pocketsphinx/decoder_pool.h"

namespace kestrova::pocketsphinx {

// The three files a decoder loads.
struct ModelFiles {
  std::filesystem::path acousticModel, languageModel, dictionary;
  // The US English model's files in a model folder, or none when one of them is missing.
  static std::optional<ModelFiles> in(const std::filesystem::path& folder);
};

class SphinxDecoder final : public PooledDecoder {
 public:
  // A decoder with the engine's model and configuration, as the library sets it up; throws
  // an Error saying why it cannot load. Its own normalisation is off when `normalised`
  // (the frames it is given are normalised already).
  static std::unique_ptr<SphinxDecoder> load(const ModelFiles& files, bool normalised);
  ~SphinxDecoder() override;

  ps_decoder_t* decoder() const { return decoder_; }
  // The decoder a lease holds.
  static ps_decoder_t* of(const DecoderPool::Lease& lease) {
    return static_cast<SphinxDecoder&>(*lease.decoder).decoder_;
  }

 private:
  SphinxDecoder() = default;
  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* decoder_ = nullptr;
};

// The words of the utterance that just ended, or so far, "" for none.
std::string hypothesisOf(ps_decoder_t* ps);

}  // namespace kestrova::pocketsphinx
