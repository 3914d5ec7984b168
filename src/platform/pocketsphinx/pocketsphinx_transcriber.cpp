#include "platform/pocketsphinx/pocketsphinx_transcriber.h"

#include <malloc.h>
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
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/stt/audio_canonicalizer.h"
#include "kit/stt/transcription_timeout.h"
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
// The longest utterance a recording given whole is cut into where it has pauses: six
// seconds, whose end pass takes a few tenths of a second. A decoder stopped within such an
// utterance is worth ending; one stopped within a longer one is freed instead. A take heard
// while recorded is searched once this much of it is in.
constexpr std::size_t kLongestUtterance = 600;
// A take heard while recorded: its utterances end at the first pause after this many
// frames of them.
constexpr std::size_t kShortestUtterance = 300;
// Frames at the end of a whole recording where no cut goes.
constexpr std::size_t kEndFrames = 50;
// Frames searched between two looks at the utterance's words so far.
constexpr std::size_t kPartialFrames = 100;
// Decoders an engine holds at most: one serving a take, one left behind by a stop, and one
// loaded for a take that cannot wait for it.
constexpr std::size_t kMostDecoders = 3;
constexpr int kLowestPriority = 19;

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

std::vector<std::int16_t> pcmOf(const CapturedAudio& audio) {
  const std::vector<float> samples = canonicalSamples(audio);
  std::vector<std::int16_t> pcm;
  pcm.reserve(samples.size());
  for (float s : samples) pcm.push_back(toPCM16(s));
  return pcm;
}

// Sets the priority of the thread `thread` of this process; false when the system refuses.
bool setPriority(pid_t thread, int priority) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(thread), priority) == 0;
}

// Gives the memory freed with a decoder back to the system. Decoders load and free on
// threads of their own, so in malloc arenas of their own, which would keep it otherwise.
void trimMemory() { malloc_trim(0); }

// The library writes its progress through one process-wide file handle. It is turned off
// once, for good: a log file named per decoder (-logfn) would be opened by every load,
// which closes the handle that other decoders may still be writing through and leaves a
// descriptor open behind each load.
void silenceLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

// The words of the utterance that just ended, or so far, "" for none.
std::string hypothesisOf(ps_decoder_t* ps) {
  std::int32_t score = 0;
  const char* hypothesis = ps_get_hyp(ps, &score);
  return hypothesis ? hypothesis : "";
}

void appendWords(std::string& text, const std::string& words) {
  if (!words.empty()) text += (text.empty() ? "" : " ") + words;
}

struct FrontEndFree {
  void operator()(fe_t* fe) const { fe_free(fe); }
};

// The cepstra of a take as its front end makes them: `width` coefficients per 10-ms frame,
// frames in a row, with the running sums of the library's batch normalisation.
class Cepstra {
 public:
  explicit Cepstra(std::size_t width) : width_(width), sum_(width, 0) {}
  std::size_t width() const { return width_; }
  std::size_t frames() const { return frames_; }
  const std::vector<float>& levels() const { return levels_; }

  // Room for `frames` more, as rows for the front end to fill from the next frame on.
  mfcc_t** rowsForMore(std::size_t frames) {
    values_.resize((frames_ + frames) * width_);
    rows_.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) rows_[i] = values_.data() + (frames_ + i) * width_;
    return rows_.data();
  }
  // The front end filled `frames` rows: they count in the mean from now on.
  void grew(std::size_t frames) {
    for (std::size_t i = frames_; i < frames_ + frames; ++i) {
      const mfcc_t* frame = values_.data() + i * width_;
      levels_.push_back(static_cast<float>(frame[0]));
      // As the library's batch normalisation: frames of no energy do not count.
      if (frame[0] < 0) continue;
      for (std::size_t c = 0; c < width_; ++c) sum_[c] += frame[c];
      ++counted_;
    }
    frames_ += frames;
    values_.resize(frames_ * width_);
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
      const mfcc_t* frame = values_.data() + (from + i) * width_;
      for (std::size_t c = 0; c < width_; ++c) buffer[i * width_ + c] = frame[c] - mean[c];
      rows[i] = buffer.data() + i * width_;
    }
    return rows.data();
  }

 private:
  std::size_t width_;
  std::size_t frames_ = 0;
  std::vector<mfcc_t> values_;
  std::vector<mfcc_t*> rows_;
  std::vector<float> levels_;
  std::vector<mfcc_t> sum_;
  std::size_t counted_ = 0;
};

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

// The engine's decoders, shared with the threads that load, free or use them. Lock order:
// a take's mutex before this one.
struct PocketSphinxTranscriber::Decoders : std::enable_shared_from_this<Decoders> {
  std::mutex mutex;
  std::condition_variable_any changed;
  // Counts the changes, so a waiter sees each one.
  std::uint64_t version = 0;
  std::vector<std::unique_ptr<Decoder>> idle;
  // Decoders loading, idle, serving a take or finishing late work.
  std::size_t held = 0;
  // Decoders no longer held that are being freed: until they are, their memory is still
  // the process's.
  std::size_t freeing = 0;
  bool loading = false;
  // Why the last load failed, until a caller reports it.
  std::optional<std::string> loadFailure;
  // Raised by unload() and the engine's end: decoders of an earlier generation are freed
  // as soon as they are given back.
  std::uint64_t generation = 0;
  // The threads running an end pass that a stop left at the lowest priority.
  std::vector<pid_t> late;
  // Takes waiting for a decoder.
  std::size_t waiting = 0;

  // Whether a decoder coming back or loaded is kept idle: one is, and one for each take
  // that waits; others are freed.
  bool keepsAnother() const { return idle.size() < std::max<std::size_t>(1, waiting); }

  void tell() {
    ++version;
    changed.notify_all();
  }

  // Starts loading a decoder on a thread of its own, unless one is loading or the engine
  // holds as many as it may.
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
        // Frames come normalised (Cepstra::normalised), so the decoder's own
        // normalisation, which would follow a running mean instead, stays off.
        ps_get_feat(loaded->decoder)->cmn = CMN_NONE;
        loaded->generation = generation;
      }
      std::unique_lock lock(self->mutex);
      self->loading = false;
      if (!loaded) self->loadFailure = failure;
      if (loaded && generation == self->generation && self->keepsAnother()) {
        self->idle.push_back(std::move(loaded));
        self->tell();
        return;
      }
      --self->held;
      self->discard(std::move(loaded), lock);
    }).detach();
  }

  // A decoder of the engine's own for a take: an idle one, or one that comes back or loads.
  // A pass left at the lowest priority by a stop runs at the normal one again while a take
  // waits for it; where the system refuses that, another decoder loads at once. Throws
  // Cancelled on a stop request and an Error when the decoder cannot be loaded.
  std::unique_ptr<Decoder> acquire(const ModelFiles& files, const std::stop_token& stop) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!idle.empty()) {
        std::unique_ptr<Decoder> decoder = std::move(idle.back());
        idle.pop_back();
        return decoder;
      }
      if (loadFailure) {
        const std::string failure = *loadFailure;
        loadFailure.reset();
        throw Error(failure);
      }
      bool comingBack = false;
      for (pid_t thread : late) comingBack = setPriority(thread, 0) || comingBack;
      if (!comingBack) startLoad(files);
      const std::uint64_t seen = version;
      ++waiting;
      const bool woken = changed.wait(lock, stop, [&] { return version != seen; });
      --waiting;
      if (!woken) throw Cancelled();
    }
  }

  // A decoder back from a take or late work: idle again, or freed when it belongs to an
  // earlier generation or another one is idle already.
  void giveBack(std::unique_ptr<Decoder> decoder) {
    std::unique_lock lock(mutex);
    if (decoder->generation == generation && keepsAnother()) {
      idle.push_back(std::move(decoder));
      tell();
      return;
    }
    --held;
    discard(std::move(decoder), lock);
  }

  // Frees a decoder that is held no more, with `lock` on the mutex, which is unlocked while
  // it is freed; waiters are told once its memory is given back.
  void discard(std::unique_ptr<Decoder> decoder, std::unique_lock<std::mutex>& lock) {
    if (decoder) {
      ++freeing;
      lock.unlock();
      decoder.reset();
      trimMemory();
      lock.lock();
      --freeing;
    }
    tell();
  }

  // Frees a decoder, on a thread of its own: freeing takes about a tenth of a second. When
  // that leaves the engine without a decoder, another one loads, as prepared engines have
  // one ready.
  void drop(std::unique_ptr<Decoder> decoder, const ModelFiles& files) {
    auto dropped = std::make_shared<std::unique_ptr<Decoder>>(std::move(decoder));
    BackgroundTask("pocketsphinx-free", [self = shared_from_this(), dropped, files](std::stop_token) {
      const std::uint64_t generation = (*dropped)->generation;
      dropped->reset();
      trimMemory();
      std::lock_guard lock(self->mutex);
      --self->held;
      if (self->held == 0 && generation == self->generation) self->startLoad(files);
      self->tell();
    }).detach();
  }

  // Frees the idle decoders and marks those in use to be freed when given back.
  void unload() {
    std::vector<std::unique_ptr<Decoder>> freed;
    std::unique_lock lock(mutex);
    ++generation;
    freed.swap(idle);
    held -= freed.size();
    freeing += freed.size();
    tell();
    if (freed.empty()) return;
    lock.unlock();
    const std::size_t count = freed.size();
    freed.clear();
    trimMemory();
    lock.lock();
    freeing -= count;
    tell();
  }

  // The end pass on `thread` runs at the lowest priority until it ends or a take waits.
  void lowerLate(pid_t thread) {
    std::lock_guard lock(mutex);
    setPriority(thread, kLowestPriority);
    late.push_back(thread);
  }
  void endLate(pid_t thread) {
    std::lock_guard lock(mutex);
    late.erase(std::remove(late.begin(), late.end(), thread), late.end());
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

// One take: its recording as it comes, and its decoding's progress. Shared by the
// listener, the transcription that takes it over and the take's thread.
struct PocketSphinxTranscriber::Take {
  explicit Take(std::shared_ptr<Decoders> decoders) : decoders(std::move(decoders)) {}

  const std::shared_ptr<Decoders> decoders;
  std::mutex mutex;
  std::condition_variable_any changed;
  std::vector<std::int16_t> pcm;
  // All of the recording is in `pcm`.
  bool ended = false;
  // A transcription made it, or took it over.
  bool claimed = false;
  // Stops the decoding: a stop of the transcription, or the take let go.
  std::stop_source stop;
  // Written by the take's thread:
  std::size_t fedSamples = 0, heardFrames = 0, searchedFrames = 0;
  // The words of the utterances ended, and of the one in progress so far.
  std::string words, partial;
  bool done = false;
  std::optional<std::string> failure;
  // The take's thread while it holds a decoder, and whether a stop left what it still does
  // with it (an end pass) at the lowest priority.
  pid_t thread = 0;
  bool holding = false, lowered = false;

  // Stops the decoding; what the take's thread still does with its decoder runs at the
  // lowest priority.
  void halt() {
    std::lock_guard lock(mutex);
    stop.request_stop();
    lowerLocked();
    changed.notify_all();
  }
  void lowerLocked() {
    if (!holding || lowered) return;
    decoders->lowerLate(thread);
    lowered = true;
  }
  std::string wordsSoFar() {
    std::lock_guard lock(mutex);
    std::string text = words;
    appendWords(text, partial);
    return text;
  }
  void finish(std::optional<std::string> failed) {
    std::lock_guard lock(mutex);
    done = true;
    failure = std::move(failed);
    changed.notify_all();
  }
};

// What the runtime holds while a take records; letting it go stops the take's decoding.
class PocketSphinxTranscriber::Listener final : public TakeListener {
 public:
  explicit Listener(std::shared_ptr<Take> take) : take_(std::move(take)) {}
  ~Listener() override { take_->halt(); }
  void hear(std::span<const float> samples) override {
    std::lock_guard lock(take_->mutex);
    if (take_->ended) return;
    for (float s : samples) take_->pcm.push_back(toPCM16(s));
    take_->changed.notify_all();
  }
  std::string wordsSoFar() const override { return take_->wordsSoFar(); }

 private:
  std::shared_ptr<Take> take_;
};

void PocketSphinxTranscriber::startDecoding(const std::shared_ptr<Take>& take, const ModelFiles& files) {
  DecodeObserver observer;
  {
    std::lock_guard lock(stateMutex_);
    observer = observer_;
  }
  BackgroundTask("pocketsphinx-take", [take, files, observer = std::move(observer)](std::stop_token) {
    Decoders& decoders = *take->decoders;
    const std::stop_token stop = take->stop.get_token();
    const auto tell = [&](DecodeStep::Kind kind, std::size_t frames) {
      if (observer) observer({kind, frames});
    };
    std::unique_ptr<Decoder> decoder;
    try {
      decoder = decoders.acquire(files, stop);
    } catch (const Cancelled&) {
      take->finish("cancelled");
      return;
    } catch (const std::exception& error) {
      take->finish(error.what());
      return;
    }
    {
      std::lock_guard lock(take->mutex);
      take->thread = gettid();
      take->holding = true;
      if (stop.stop_requested()) take->lowerLocked();
    }
    // Gives the decoder back, or frees it; the take's thread is late work no more.
    const auto letGo = [&](bool free) {
      {
        std::lock_guard lock(take->mutex);
        take->holding = false;
        if (take->lowered) decoders.endLate(take->thread);
      }
      if (free) {
        decoders.drop(std::move(decoder), files);
      } else {
        decoders.giveBack(std::move(decoder));
      }
    };
    ps_decoder_t* ps = decoder->decoder;
    std::unique_ptr<fe_t, FrontEndFree> fe(fe_init_auto_r(ps_get_config(ps)));
    if (!fe || fe_start_utt(fe.get()) < 0) {
      letGo(false);
      take->finish("PocketSphinx could not set up its front end");
      return;
    }
    int shift = 0, size = 0;
    fe_get_input_size(fe.get(), &shift, &size);
    Cepstra cepstra(static_cast<std::size_t>(fe_get_output_size(fe.get())));
    std::vector<mfcc_t> buffer;
    std::vector<mfcc_t*> rows;

    std::size_t fed = 0;         // samples given to the front end
    bool complete = false;       // the front end has had the whole recording
    bool searching = false;      // the search has begun
    std::optional<std::vector<std::size_t>> bounds;  // the cuts of a recording given whole
    std::size_t searched = 0;    // frames searched
    std::optional<std::size_t> utterance;  // where the utterance in progress began
    std::size_t sinceLook = 0;
    // Where the utterance in progress ends, once looked for with the frames heard so far.
    std::optional<std::optional<std::size_t>> cutSoFar;

    // Ends the utterance in progress. On a stop the pass still runs, at the lowest
    // priority, and its words are dropped.
    const auto endUtterance = [&](std::size_t frames) {
      {
        std::lock_guard lock(take->mutex);
        take->partial = hypothesisOf(ps);
        if (stop.stop_requested()) take->lowerLocked();
      }
      tell(DecodeStep::Kind::endingUtterance, frames);
      const int status = ps_end_utt(ps);
      std::string words = status < 0 ? std::string() : hypothesisOf(ps);
      tell(DecodeStep::Kind::endedUtterance, frames);
      utterance.reset();
      std::lock_guard lock(take->mutex);
      if (stop.stop_requested()) return true;
      if (status < 0) return false;
      appendWords(take->words, words);
      take->partial.clear();
      return true;
    };
    // Leaves the decoding after a stop: an utterance at most six seconds in is ended (its
    // words dropped), a longer one is freed with its decoder rather than searched again.
    const auto leave = [&] {
      if (utterance && searched - *utterance > kLongestUtterance) {
        letGo(true);
      } else {
        if (utterance) endUtterance(searched - *utterance);
        letGo(false);
      }
      take->finish("cancelled");
    };
    const auto fail = [&](const char* why) {
      letGo(utterance.has_value());
      take->finish(why);
    };

    for (;;) {
      // What the search may reach now: everything once the recording is whole, else up to
      // a pause's length behind the audio, so a pause is heard before it is searched.
      const auto reachable = [&] {
        if (!searching) return searched;
        if (complete) return cepstra.frames();
        return cepstra.frames() > kPauseFrames ? cepstra.frames() - kPauseFrames : 0;
      };
      std::vector<std::int16_t> fresh;
      bool ended = false;
      {
        std::unique_lock lock(take->mutex);
        if (reachable() <= searched && !complete) {
          take->changed.wait(lock, stop, [&] { return take->pcm.size() > fed || take->ended; });
        }
        fresh.assign(take->pcm.begin() + static_cast<std::ptrdiff_t>(fed), take->pcm.end());
        ended = take->ended;
      }
      if (stop.stop_requested()) return leave();

      // The front end.
      fed += fresh.size();
      const std::int16_t* next = fresh.data();
      std::size_t left = fresh.size();
      while (left > 0) {
        std::size_t step = std::min(left, kSamplesPerStep);
        const std::size_t offered = step;
        const std::size_t room = step / static_cast<std::size_t>(std::max(shift, 1)) + 2;
        auto frames = static_cast<int32>(room);
        int32 first = 0;
        if (fe_process_frames(fe.get(), &next, &step, cepstra.rowsForMore(room), &frames, &first) < 0) {
          return fail("PocketSphinx could not read the recording");
        }
        cepstra.grew(static_cast<std::size_t>(frames));
        if (step == offered) break;  // no progress: nothing more will come
        left -= offered - step;
      }
      if (ended && !complete) {
        int32 last = 0;
        if (fe_end_utt(fe.get(), cepstra.rowsForMore(1)[0], &last) < 0) {
          return fail("PocketSphinx could not read the recording");
        }
        cepstra.grew(static_cast<std::size_t>(std::max(last, 0)));
        complete = true;
      }
      {
        std::lock_guard lock(take->mutex);
        take->fedSamples = fed;
        take->heardFrames = cepstra.frames();
      }

      if (!searching) {
        // A recording whole before its search begins is cut where a whole one is; a take
        // heard while recorded is searched once its first six seconds are in.
        if (complete) {
          bounds = utteranceBounds(cepstra.levels(), kLongestUtterance);
        } else if (cepstra.frames() < kLongestUtterance) {
          continue;
        }
        searching = true;
      }

      const std::size_t target = reachable();
      cutSoFar.reset();
      while (searched < target) {
        if (stop.stop_requested()) return leave();
        if (!utterance) {
          if (ps_start_utt(ps) < 0) return fail("PocketSphinx could not start an utterance");
          utterance = searched;
          sinceLook = 0;
          cutSoFar.reset();
        }
        // A cut found stays the first one from here on; none found stays none until more
        // frames are heard.
        if (!cutSoFar) {
          std::optional<std::size_t> found;
          if (bounds) {
            const auto after = std::upper_bound(bounds->begin(), bounds->end(), *utterance);
            if (after != bounds->end() && *after < cepstra.frames()) found = *after;
          } else {
            found = pauseCut(cepstra.levels(), *utterance, searched, kShortestUtterance);
            if (found && complete && *found + kEndFrames > cepstra.frames()) found.reset();
          }
          cutSoFar = found;
        }
        const std::optional<std::size_t> cut = *cutSoFar;
        const std::size_t until = cut ? std::min(*cut, target) : target;
        if (searched < until) {
          const std::size_t count = std::min(kFramesPerBlock, until - searched);
          if (ps_process_cep(ps, cepstra.normalised(searched, count, buffer, rows), static_cast<int>(count), FALSE,
                             FALSE) < 0) {
            return fail("PocketSphinx could not decode the recording");
          }
          searched += count;
          tell(DecodeStep::Kind::searched, searched);
          sinceLook += count;
          std::lock_guard lock(take->mutex);
          take->searchedFrames = searched;
          if (sinceLook >= kPartialFrames) {
            take->partial = hypothesisOf(ps);
            sinceLook = 0;
          }
          continue;
        }
        if (!cut || searched != *cut) break;
        if (!endUtterance(searched - *utterance)) return fail("PocketSphinx could not finish the utterance");
        if (stop.stop_requested()) return leave();
      }
      if (complete && searched >= cepstra.frames()) {
        if (stop.stop_requested()) return leave();
        if (utterance && !endUtterance(searched - *utterance)) {
          return fail("PocketSphinx could not finish the utterance");
        }
        if (stop.stop_requested()) return leave();
        letGo(false);
        take->finish(std::nullopt);
        return;
      }
    }
  }).detach();
}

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

PocketSphinxTranscriber::~PocketSphinxTranscriber() {
  std::shared_ptr<Take> heard;
  {
    std::lock_guard lock(stateMutex_);
    heard = heard_.lock();
  }
  if (heard) heard->halt();
  decoders_->unload();
}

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
  return decoders_->held + decoders_->freeing;
}

void PocketSphinxTranscriber::setDecodeObserver(DecodeObserver observer) {
  std::lock_guard lock(stateMutex_);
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

std::shared_ptr<TakeListener> PocketSphinxTranscriber::listen() {
  std::optional<ModelFiles> files;
  try {
    files = filesToLoad();
  } catch (const Error&) {
    return nullptr;  // the transcription says why
  }
  auto take = std::make_shared<Take>(decoders_);
  std::shared_ptr<Take> earlier;
  {
    std::lock_guard lock(stateMutex_);
    earlier = heard_.lock();
    heard_ = take;
  }
  if (earlier) earlier->halt();
  startDecoding(take, *files);
  return std::make_shared<Listener>(take);
}

std::shared_ptr<PocketSphinxTranscriber::Take> PocketSphinxTranscriber::heardTake(
    const std::vector<std::int16_t>& pcm, bool claim) const {
  std::shared_ptr<Take> take;
  {
    std::lock_guard lock(stateMutex_);
    take = heard_.lock();
  }
  if (!take) return nullptr;
  std::lock_guard lock(take->mutex);
  if (take->claimed || take->stop.stop_requested() || take->pcm.size() > pcm.size() ||
      !std::equal(take->pcm.begin(), take->pcm.end(), pcm.begin())) {
    return nullptr;
  }
  if (claim) {
    take->claimed = true;
    take->pcm.insert(take->pcm.end(), pcm.begin() + static_cast<std::ptrdiff_t>(take->pcm.size()), pcm.end());
    take->ended = true;
    take->changed.notify_all();
  }
  return take;
}

std::optional<double> PocketSphinxTranscriber::transcriptionSeconds(const CapturedAudio& audio) const {
  double left = audio.duration;
  const std::vector<std::int16_t> pcm = pcmOf(audio);
  if (const std::shared_ptr<Take> take = heardTake(pcm, false)) {
    std::lock_guard lock(take->mutex);
    const double unheard = static_cast<double>(pcm.size() - take->fedSamples) / CapturedAudio::canonicalSampleRate;
    const double heardNotSearched = static_cast<double>(take->heardFrames - take->searchedFrames) / 100.0;
    left = unheard + heardNotSearched;
  }
  return TranscriptionTimeout::pocketSphinxSeconds(left, audio.duration);
}

std::string PocketSphinxTranscriber::transcribe(const CapturedAudio& audio, std::stop_token stop) {
  throwIfCancelled(stop);
  std::vector<std::int16_t> pcm = pcmOf(audio);
  std::lock_guard serial(takeMutex_);
  const ModelFiles files = filesToLoad();
  std::shared_ptr<Take> take = heardTake(pcm, true);
  if (!take) {
    take = std::make_shared<Take>(decoders_);
    take->pcm = std::move(pcm);
    take->ended = take->claimed = true;
    startDecoding(take, files);
  }
  {
    std::unique_lock lock(take->mutex);
    if (!take->changed.wait(lock, stop, [&] { return take->done; })) {
      lock.unlock();
      take->halt();
      throw Cancelled();
    }
    if (!take->failure) return take->words;
    if (*take->failure == "cancelled") throw Cancelled();
    throw Error(*take->failure);
  }
}

}  // namespace kestrova::pocketsphinx
