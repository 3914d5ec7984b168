#pragma once
// The decoding of one take, on a thread of its own, with a decoder of the engine's pool.
//
// The recording is read in blocks of one second counted from the take's start, one block
// at a time, and after each block the search goes as far as that block lets it. Every
// step depends only on the blocks read so far, never on when they came: a take heard
// while it is recorded (hear()), the same recording given whole (takeOver() of a take
// not heard), and a decoding that falls behind on a loaded machine give the same words.
// The library's front end (its silence removal among it) keeps the same frames for the
// same blocks.
//  - The search begins once the first six seconds of frames are in, so they are
//    normalised by their own mean; a take that has no more is searched at its end as
//    one utterance.
//  - Each frame is normalised by the cepstral mean of the frames made by the block it is
//    searched after, and the search stays a pause's length behind the newest frame; an
//    utterance ends at the first pause after three seconds of it (speech_pauses.h).
//
// Ending an utterance runs the library's second search pass over all of it, which cannot
// be interrupted. A stop (halt()) is seen within a search step of 0.1 s of audio. A decoder
// stopped at most six seconds into an utterance ends it (its words dropped) and goes back
// to the pool; one stopped further in is freed, not ended, so no search goes on after the
// stop; one stopped while its end pass runs finishes that pass. What the take's thread
// still does after a stop runs at the lowest priority (DecoderPool). A decoder that ended an
// utterance over six seconds long, stopped or not, is freed rather than given back: the
// library keeps the search tables that utterance grew.
//
// A shared object: the listener, the transcription and the take's thread hold it. hear()
// hands samples over under a lock that only it and the take's thread (to take whole blocks)
// hold, never while decoding.
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/pocketsphinx/decoder_pool.h"

namespace kestrova::pocketsphinx {

// Samples the front end is given at a time: one second.
inline constexpr std::size_t kSamplesPerBlock = 16000;

// A sample as the front end reads it: 16 bits, clamped to -1...1, 0 when not a number.
inline std::int16_t pcm16(float sample) {
  if (!std::isfinite(sample)) return 0;
  return static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

// A step of a take's decoding, for benchmarks and checks that watch it.
struct DecodeStep {
  enum class Kind {
    // A block was searched; `frames`: the frames (10 ms each) searched so far in the take.
    searched,
    // The end pass of an utterance is about to begin: `frames`, its length, or the frames
    // searched of it when a stop ends it.
    endingUtterance,
    // That end pass is done, and its words are about to be taken, or dropped after a stop.
    endedUtterance,
    // The take's thread is done with its decoder and ends; nothing follows.
    left,
  };
  Kind kind;
  std::size_t frames = 0;
  // The take was stopped before this step began.
  bool afterStop = false;
};
// Called on the take's thread with each step; it must not call back into the engine.
using DecodeObserver = std::function<void(const DecodeStep&)>;

// What the decodings of one engine's takes have done, for the engine's progress: each step
// of a take that was not stopped counts (a second read, a search step, an utterance's end,
// a decoder had). Shared by the engine and its takes; any thread.
struct DecodeProgress {
  std::atomic<std::uint64_t> steps{0};
  // The frames of the utterance whose end pass runs now; 0 when none runs.
  std::atomic<std::size_t> endingFrames{0};
};

class TakeDecode : public std::enable_shared_from_this<TakeDecode> {
 public:
  // A take heard while it is recorded, its decoding started with a decoder of `pool`
  // (whose loader makes SphinxDecoders).
  // Its steps count in `progress` (none: nowhere).
  static std::shared_ptr<TakeDecode> start(std::shared_ptr<DecoderPool> pool, DecodeObserver observer,
                                           std::shared_ptr<DecodeProgress> progress = nullptr);
  ~TakeDecode();
  TakeDecode(const TakeDecode&) = delete;
  TakeDecode& operator=(const TakeDecode&) = delete;

  // More of the recording, 16 kHz (samples are clamped to -1...1). Never waits for the
  // decoding and copies only `samples`; nothing once the recording is whole. Called from
  // one thread at a time (the capture's).
  void hear(std::span<const float> samples);
  // Whether the recording `pcm` begins with every sample heard, while no transcription took
  // the take and it was not stopped. Any thread.
  bool beginsWithHeard(const std::vector<std::int16_t>& pcm) const;
  // The same, and then `pcm` is the take's whole recording: what follows the samples heard
  // is given to the decoding, and the recording ends. False (nothing changes) when it does
  // not begin so. Any thread.
  bool takeOver(const std::vector<std::int16_t>& pcm);

  // Seconds of a recording `samples` long (beginning with those heard) not searched yet.
  double secondsLeft(std::size_t samples) const;
  // The words of the utterances ended and of the one in progress. Never waits for the
  // decoding.
  std::string wordsSoFar() const;
  // Stops the decoding; what the take's thread still does with its decoder runs at the
  // lowest priority.
  void halt();
  // Waits for the decoding to end and gives its words. Throws Cancelled when it was stopped
  // or `stop` is (which stops it), an Error when it failed.
  std::string words(const std::stop_token& stop);

 private:
  TakeDecode(std::shared_ptr<DecoderPool> pool, DecodeObserver observer, std::shared_ptr<DecodeProgress> progress);
  class Run;
  // Appends samples to the blocks, with feedMutex_ held.
  void appendLocked(std::span<const std::int16_t> samples);
  void finish(std::optional<std::string> failure);
  void lowerLocked();

  const std::shared_ptr<DecoderPool> pool_;
  const DecodeObserver observer_;
  const std::shared_ptr<DecodeProgress> progress_;
  std::stop_source stop_;

  // The recording handed over: guarded by feedMutex_, held only to append or take blocks.
  mutable std::mutex feedMutex_;
  std::condition_variable_any fed_;
  std::vector<std::int16_t> filling_;            // the block being filled
  std::deque<std::vector<std::int16_t>> ready_;  // whole blocks not yet taken
  std::vector<std::int16_t> spare_;              // a block given back, to fill again
  std::size_t heard_ = 0;                        // samples handed over
  std::uint64_t hash_;                           // of the samples handed over
  bool ended_ = false;                           // the recording is whole
  bool claimed_ = false;                         // a transcription took it

  // The decoding's progress: guarded by stateMutex_, written by the take's thread.
  mutable std::mutex stateMutex_;
  std::condition_variable_any changed_;
  std::size_t fedSamples_ = 0, heardFrames_ = 0, searchedFrames_ = 0;
  std::string words_, partial_;
  bool done_ = false;
  std::optional<std::string> failure_;
  // The take's thread while it holds a decoder, and whether it runs lowered.
  pid_t thread_ = 0;
  bool holding_ = false, lowered_ = false;
};

}  // namespace kestrova::pocketsphinx
