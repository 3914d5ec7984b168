#include "platform/pocketsphinx/take_decode.h"

#include <sphinxbase/fe.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "kit/support/error.h"
#include "kit/support/task.h"
#include "platform/memory/freed_memory.h"
#include "platform/pocketsphinx/speech_pauses.h"
#include "platform/pocketsphinx/sphinx_decoder.h"

namespace kestrova::pocketsphinx {

namespace {

// Frames (10 ms each) searched per call: 0.1 s of audio. The first blocks of an utterance,
// where every word may begin, can take several times longer than the audio they hold.
constexpr std::size_t kFramesPerSearch = 10;
// Six seconds: a take's search begins once this much of it is in, and an utterance this
// long has an end pass of a few tenths of a second. A decoder stopped within such an
// utterance is worth ending; one stopped within a longer one is freed instead.
constexpr std::size_t kLongestUtterance = 600;
// An utterance ends at the first pause after this many frames of it.
constexpr std::size_t kShortestUtterance = 300;
// A decoder whose take had an utterance longer than this (six seconds) is freed after the
// take rather than kept for the next, also after a stop: its search tables grew with that
// utterance (about 0.55 MB per second of it; 2.6 MB at five seconds, 16 MB at 30) and the
// library never shrinks them. A fresh one loads meanwhile (about a second of one core).
constexpr std::size_t kKeptUtterance = 600;
// Frames searched between two looks at the utterance's words so far.
constexpr std::size_t kPartialFrames = 100;

// FNV-1a over the samples, to tell a recording that begins with those heard.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
std::uint64_t hashed(std::uint64_t hash, std::int16_t sample) {
  const auto bits = static_cast<std::uint16_t>(sample);
  hash = (hash ^ (bits & 0xffu)) * 1099511628211ull;
  return (hash ^ (bits >> 8)) * 1099511628211ull;
}

void appendWords(std::string& text, const std::string& words) {
  if (!words.empty()) text += (text.empty() ? "" : " ") + words;
}

struct FrontEndFree {
  void operator()(fe_t* fe) const { fe_free(fe); }
};

// The cepstra of a take as its front end makes them: `width` coefficients per 10-ms frame,
// with the running sums of the library's batch normalisation. Frames already searched are
// let go; their levels stay.
class Cepstra {
 public:
  explicit Cepstra(std::size_t width) : width_(width), sum_(width, 0) {}
  std::size_t frames() const { return frames_; }
  const HeardLevels& levels() const { return levels_; }

  // Room for `frames` more, as rows for the front end to fill from the next frame on.
  mfcc_t** rowsForMore(std::size_t frames) {
    values_.resize((frames_ - first_ + frames) * width_);
    rows_.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) rows_[i] = values_.data() + (frames_ - first_ + i) * width_;
    return rows_.data();
  }
  // The front end filled `frames` rows: they count in the mean from now on.
  void grew(std::size_t frames) {
    for (std::size_t i = frames_; i < frames_ + frames; ++i) {
      const mfcc_t* frame = values_.data() + (i - first_) * width_;
      levels_.add(static_cast<float>(frame[0]));
      // As the library's batch normalisation: frames of no energy do not count.
      if (frame[0] < 0) continue;
      for (std::size_t c = 0; c < width_; ++c) sum_[c] += frame[c];
      ++counted_;
    }
    frames_ += frames;
    values_.resize((frames_ - first_) * width_);
  }
  // The frames before `frame` are needed no more.
  void searchedUpTo(std::size_t frame) {
    if (frame - first_ < 6000) return;  // a minute at a time
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>((frame - first_) * width_));
    first_ = frame;
  }

  // Frames [from, from + count) less the mean of all frames so far, which is what the
  // library's batch normalisation subtracts from a recording made of those frames: as
  // rows into a buffer of the caller's.
  mfcc_t** normalised(std::size_t from, std::size_t count, std::vector<mfcc_t>& buffer, std::vector<mfcc_t*>& rows) {
    std::vector<mfcc_t> mean(width_, 0);
    if (counted_ > 0) {
      for (std::size_t c = 0; c < width_; ++c) mean[c] = sum_[c] / static_cast<mfcc_t>(counted_);
    }
    buffer.resize(count * width_);
    rows.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const mfcc_t* frame = values_.data() + (from - first_ + i) * width_;
      for (std::size_t c = 0; c < width_; ++c) buffer[i * width_ + c] = frame[c] - mean[c];
      rows[i] = buffer.data() + i * width_;
    }
    return rows.data();
  }

 private:
  std::size_t width_;
  std::size_t frames_ = 0, first_ = 0;
  std::vector<mfcc_t> values_;
  std::vector<mfcc_t*> rows_;
  HeardLevels levels_;
  std::vector<mfcc_t> sum_;
  std::size_t counted_ = 0;
};

}  // namespace

TakeDecode::TakeDecode(std::shared_ptr<DecoderPool> pool, DecodeObserver observer,
                       std::shared_ptr<DecodeProgress> progress)
    : pool_(std::move(pool)), observer_(std::move(observer)), progress_(std::move(progress)), hash_(kHashStart) {
  filling_.reserve(kSamplesPerBlock);
}

// The take's copies of its recording are let go with it: their memory goes back.
TakeDecode::~TakeDecode() { memory::giveFreedMemoryBack(); }

void TakeDecode::appendLocked(std::span<const std::int16_t> samples) {
  bool full = false;
  for (std::int16_t sample : samples) {
    hash_ = hashed(hash_, sample);
    filling_.push_back(sample);
    if (filling_.size() < kSamplesPerBlock) continue;
    ready_.push_back(std::move(filling_));
    filling_ = std::move(spare_);
    spare_ = {};
    filling_.clear();
    filling_.reserve(kSamplesPerBlock);
    full = true;
  }
  heard_ += samples.size();
  if (full) fed_.notify_all();
}

void TakeDecode::hear(std::span<const float> samples) {
  // Converted in pieces on the stack: only `samples` is copied.
  std::int16_t converted[512];
  std::lock_guard lock(feedMutex_);
  if (ended_) return;
  while (!samples.empty()) {
    const std::size_t count = std::min(samples.size(), std::size(converted));
    for (std::size_t i = 0; i < count; ++i) converted[i] = pcm16(samples[i]);
    appendLocked(std::span<const std::int16_t>(converted, count));
    samples = samples.subspan(count);
  }
}

bool TakeDecode::beginsWithHeard(const std::vector<std::int16_t>& pcm) const {
  std::size_t heard = 0;
  std::uint64_t hash = 0;
  {
    std::lock_guard lock(feedMutex_);
    if (claimed_ || stop_.stop_requested() || heard_ > pcm.size()) return false;
    heard = heard_;
    hash = hash_;
  }
  std::uint64_t prefix = kHashStart;
  for (std::size_t i = 0; i < heard; ++i) prefix = hashed(prefix, pcm[i]);
  return prefix == hash;
}

bool TakeDecode::takeOver(const std::vector<std::int16_t>& pcm) {
  // The prefix is compared outside the lock: a late hear() meanwhile means another look.
  for (;;) {
    std::size_t heard = 0;
    {
      std::lock_guard lock(feedMutex_);
      heard = heard_;
    }
    if (!beginsWithHeard(pcm)) return false;
    std::lock_guard lock(feedMutex_);
    if (heard_ != heard) continue;
    if (claimed_ || stop_.stop_requested()) return false;
    claimed_ = true;
    appendLocked(std::span<const std::int16_t>(pcm).subspan(heard));
    ended_ = true;
    fed_.notify_all();
    return true;
  }
}

double TakeDecode::secondsLeft(std::size_t samples) const {
  std::lock_guard lock(stateMutex_);
  const double unread = static_cast<double>(samples - std::min(samples, fedSamples_)) / kSamplesPerBlock;
  return unread + static_cast<double>(heardFrames_ - searchedFrames_) / 100.0;
}

std::string TakeDecode::wordsSoFar() const {
  std::lock_guard lock(stateMutex_);
  std::string text = words_;
  appendWords(text, partial_);
  return text;
}

void TakeDecode::lowerLocked() {
  if (!holding_ || lowered_) return;
  DecoderPool::lowerThread(thread_);
  lowered_ = true;
}

void TakeDecode::halt() {
  stop_.request_stop();
  std::lock_guard lock(stateMutex_);
  lowerLocked();
}

void TakeDecode::finish(std::optional<std::string> failure) {
  std::lock_guard lock(stateMutex_);
  done_ = true;
  failure_ = std::move(failure);
  changed_.notify_all();
}

std::string TakeDecode::words(const std::stop_token& stop) {
  std::unique_lock lock(stateMutex_);
  if (!changed_.wait(lock, stop, [&] { return done_; })) {
    lock.unlock();
    halt();
    throw Cancelled();
  }
  if (!failure_) return words_;
  if (*failure_ == "cancelled") throw Cancelled();
  throw Error(*failure_);
}

// The take's thread: what it holds and does.
class TakeDecode::Run {
 public:
  explicit Run(std::shared_ptr<TakeDecode> take) : take_(std::move(take)), stop_(take_->stop_.get_token()) {}

  void operator()() {
    try {
      lease_ = take_->pool_->acquire(stop_);
    } catch (const Cancelled&) {
      take_->finish("cancelled");
      return tell(DecodeStep::Kind::left, 0);
    } catch (const std::exception& error) {
      take_->finish(error.what());
      return tell(DecodeStep::Kind::left, 0);
    }
    {
      std::lock_guard lock(take_->stateMutex_);
      take_->thread_ = gettid();
      take_->holding_ = true;
      if (stop_.stop_requested()) take_->lowerLocked();
    }
    stepped();
    ps_ = SphinxDecoder::of(lease_);
    decode();
    tell(DecodeStep::Kind::left, 0);
  }

 private:
  void tell(DecodeStep::Kind kind, std::size_t frames) { tell(kind, frames, stop_.stop_requested()); }
  void tell(DecodeStep::Kind kind, std::size_t frames, bool afterStop) {
    if (DecodeProgress* progress = take_->progress_.get(); progress && !afterStop) {
      // An end pass reports nothing on its way: the engine may be quiet longer meanwhile.
      progress->endingFrames.store(kind == DecodeStep::Kind::endingUtterance ? frames : 0);
      progress->steps.fetch_add(1);
    }
    if (take_->observer_) take_->observer_({kind, frames, afterStop});
  }
  // A step the observer is not told of.
  void stepped() {
    if (take_->progress_ && !stop_.stop_requested()) take_->progress_->steps.fetch_add(1);
  }

  // Gives the decoder back, or frees it; either on this thread, whatever its priority.
  void letGo(bool free) {
    {
      std::lock_guard lock(take_->stateMutex_);
      take_->holding_ = false;
    }
    if (free) {
      take_->pool_->free(std::move(lease_));
    } else {
      take_->pool_->giveBack(std::move(lease_));
    }
  }

  // Ends the utterance in progress. On a stop the pass still runs, at the lowest priority,
  // and its words are dropped. False when the library fails.
  bool endUtterance() {
    const std::size_t frames = searched_ - *utterance_;
    {
      const std::string partial = hypothesisOf(ps_);
      std::lock_guard lock(take_->stateMutex_);
      take_->partial_ = partial;
      if (stop_.stop_requested()) take_->lowerLocked();
    }
    tell(DecodeStep::Kind::endingUtterance, frames);
    longest_ = std::max(longest_, frames);
    const int status = ps_end_utt(ps_);
    const std::string words = status < 0 ? std::string() : hypothesisOf(ps_);
    tell(DecodeStep::Kind::endedUtterance, frames);
    utterance_.reset();
    finder_.reset();
    if (stop_.stop_requested()) return true;
    if (status < 0) return false;
    std::lock_guard lock(take_->stateMutex_);
    appendWords(take_->words_, words);
    take_->partial_.clear();
    return true;
  }

  // Leaves after a stop: an utterance at most six seconds in is ended (its words
  // dropped), a longer one is freed with its decoder rather than searched again.
  void leave() {
    if (utterance_ && searched_ - *utterance_ > kLongestUtterance) {
      letGo(true);
    } else {
      if (utterance_) endUtterance();
      letGo(longest_ > kKeptUtterance);
    }
    take_->finish("cancelled");
  }

  void fail(const char* why) {
    letGo(utterance_.has_value());
    take_->finish(why);
  }

  // Gives the front end one block; false when the library fails.
  bool read(const std::vector<std::int16_t>& block) {
    const std::int16_t* next = block.data();
    std::size_t left = block.size();
    while (left > 0) {
      std::size_t step = left;
      const std::size_t room = step / static_cast<std::size_t>(std::max(shift_, 1)) + 2;
      auto frames = static_cast<int32>(room);
      int32 first = 0;
      if (fe_process_frames(fe_.get(), &next, &step, cepstra_->rowsForMore(room), &frames, &first) < 0) return false;
      cepstra_->grew(static_cast<std::size_t>(frames));
      if (step == left) break;  // no progress: nothing more will come
      left = step;
    }
    return true;
  }

  // What the search may reach now: everything once the recording is whole, else up to a
  // pause's length behind the newest frame, so a pause is heard before it is searched.
  std::size_t reachable() const {
    if (!searching_) return searched_;
    if (complete_) return cepstra_->frames();
    return cepstra_->frames() > kPauseFrames ? cepstra_->frames() - kPauseFrames : 0;
  }

  // Where the utterance in progress ends, if known yet: nowhere in a take whose search
  // began only once it was whole (six seconds or less of frames), else at a pause.
  std::optional<std::size_t> cut() {
    if (whole_) return std::nullopt;
    std::optional<std::size_t> found = finder_->cut(cepstra_->levels(), searched_);
    if (found && complete_ && *found + kEndFrames > cepstra_->frames()) found.reset();
    return found;
  }

  // The next block of the recording, waiting for it: a whole one, or once the recording is
  // whole its last (the rest, maybe empty), with `last` set. False on a stop.
  bool nextBlock(std::vector<std::int16_t>& block, bool& last) {
    TakeDecode& take = *take_;
    std::unique_lock lock(take.feedMutex_);
    if (!take.fed_.wait(lock, stop_, [&] { return !take.ready_.empty() || take.ended_; })) return false;
    if (!take.ready_.empty()) {
      block = std::move(take.ready_.front());
      take.ready_.pop_front();
      last = false;
    } else {
      block.swap(take.filling_);
      last = true;
    }
    return true;
  }

  // Every step below depends only on the blocks read so far, never on when they came: the
  // recording is read one block at a time, and after each block the search goes as far
  // as that block lets it, with the normalisation and the pauses of the frames made by
  // then. A take heard as it is spoken and the same recording given whole, or a decoding
  // that falls behind, therefore give the same words.
  void decode() {
    fe_.reset(fe_init_auto_r(ps_get_config(ps_)));
    if (!fe_ || fe_start_utt(fe_.get()) < 0) return fail("PocketSphinx could not set up its front end");
    int size = 0;
    fe_get_input_size(fe_.get(), &shift_, &size);
    cepstra_.emplace(static_cast<std::size_t>(fe_get_output_size(fe_.get())));
    TakeDecode& take = *take_;

    std::vector<std::int16_t> block;
    for (;;) {
      bool last = false;
      if (!nextBlock(block, last)) return leave();
      if (stop_.stop_requested()) return leave();

      // The front end, a block at a time as the blocks of a whole recording.
      if (!read(block)) return fail("PocketSphinx could not read the recording");
      stepped();
      if (last) {
        int32 frames = 0;
        if (fe_end_utt(fe_.get(), cepstra_->rowsForMore(1)[0], &frames) < 0) {
          return fail("PocketSphinx could not read the recording");
        }
        cepstra_->grew(static_cast<std::size_t>(std::max(frames, 0)));
        complete_ = true;
      }
      const std::size_t fed = block.size();
      block.clear();
      {
        std::lock_guard lock(take.feedMutex_);
        if (take.spare_.capacity() == 0) take.spare_ = std::move(block);
      }
      {
        std::lock_guard lock(take.stateMutex_);
        take.fedSamples_ += fed;
        take.heardFrames_ = cepstra_->frames();
      }

      if (!searching_) {
        // The first six seconds are in before the search begins, so that they are
        // normalised by their own mean; a take that has no more is one utterance.
        if (!complete_ && cepstra_->frames() < kLongestUtterance) continue;
        searching_ = true;
        whole_ = complete_;
      }

      const std::size_t target = reachable();
      while (searched_ < target) {
        if (stop_.stop_requested()) return leave();
        if (!utterance_) {
          if (ps_start_utt(ps_) < 0) return fail("PocketSphinx could not start an utterance");
          utterance_ = searched_;
          finder_.emplace(searched_, kShortestUtterance);
          sinceLook_ = 0;
        }
        const std::optional<std::size_t> end = cut();
        const std::size_t until = end ? std::min(*end, target) : target;
        if (searched_ < until) {
          const std::size_t count = std::min(kFramesPerSearch, until - searched_);
          const bool afterStop = stop_.stop_requested();
          if (ps_process_cep(ps_, cepstra_->normalised(searched_, count, buffer_, rows_), static_cast<int>(count),
                             FALSE, FALSE) < 0) {
            return fail("PocketSphinx could not decode the recording");
          }
          searched_ += count;
          tell(DecodeStep::Kind::searched, searched_, afterStop);
          sinceLook_ += count;
          std::optional<std::string> partial;
          if (sinceLook_ >= kPartialFrames) {
            partial = hypothesisOf(ps_);
            sinceLook_ = 0;
          }
          std::lock_guard lock(take.stateMutex_);
          take.searchedFrames_ = searched_;
          if (partial) take.partial_ = std::move(*partial);
          continue;
        }
        if (!end || searched_ != *end) break;
        if (!endUtterance()) return fail("PocketSphinx could not finish the utterance");
        if (stop_.stop_requested()) return leave();
      }
      cepstra_->searchedUpTo(searched_);
      if (complete_) {
        if (stop_.stop_requested()) return leave();
        if (utterance_ && !endUtterance()) return fail("PocketSphinx could not finish the utterance");
        if (stop_.stop_requested()) return leave();
        if (longest_ > kKeptUtterance) {
          // The words first: freeing the decoder takes a tenth of a second. The take no
          // longer holds it, so letting the take go now leaves this thread as it is, and
          // the fresh decoder loads at the normal priority.
          {
            std::lock_guard lock(take.stateMutex_);
            take.holding_ = false;
          }
          take.finish(std::nullopt);
          return take.pool_->free(std::move(lease_));
        }
        letGo(false);
        take.finish(std::nullopt);
        return;
      }
    }
  }

  const std::shared_ptr<TakeDecode> take_;
  const std::stop_token stop_;
  DecoderPool::Lease lease_;
  ps_decoder_t* ps_ = nullptr;
  std::unique_ptr<fe_t, FrontEndFree> fe_;
  int shift_ = 0;
  std::optional<Cepstra> cepstra_;
  std::vector<mfcc_t> buffer_;
  std::vector<mfcc_t*> rows_;

  bool complete_ = false;   // the front end has had the whole recording
  bool searching_ = false;  // the search has begun
  bool whole_ = false;      // it began with the whole recording: one utterance
  std::size_t searched_ = 0;                       // frames searched
  std::optional<std::size_t> utterance_;           // where the utterance in progress began
  std::optional<PauseFinder> finder_;              // where it ends, for a take being heard
  std::size_t longest_ = 0;                        // frames of the longest utterance ended
  std::size_t sinceLook_ = 0;
};

std::shared_ptr<TakeDecode> TakeDecode::start(std::shared_ptr<DecoderPool> pool, DecodeObserver observer,
                                              std::shared_ptr<DecodeProgress> progress) {
  std::shared_ptr<TakeDecode> take(new TakeDecode(std::move(pool), std::move(observer), std::move(progress)));
  BackgroundTask("pocketsphinx-take", [run = std::make_shared<Run>(take)](std::stop_token) { (*run)(); }).detach();
  return take;
}

}  // namespace kestrova::pocketsphinx
