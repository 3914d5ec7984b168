/*
 * Runs a window search from query to raised window and reports its progress as events. search()
 * publishes a Run as current_ and hands it to runOnce(), which reads the windows on workers, ranks
 * them and raises a hit or waits for the picker; a retry loops with a new Run. Windows are
 * described before the ranking in blocking mode, otherwise on a lane thread that writes back to
 * index_ for the next search. mutex_ guards the state these threads share, while a Run's own mutex
 * orders its events. cancel() retires the current Run, and stop() also joins the lanes.
 */
#include "kit/window_search_runtime/window_search_runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>
#include <unordered_set>
#include <utility>

#include "kit/support/clock.h"
#include "kit/support/log.h"
#include "kit/support/text.h"
#include "kit/support/thread_name.h"
#include "kit/window_search/concurrent_map.h"
#include "kit/window_search/window_search_auto_pick.h"

namespace kestrova {

namespace {

using Config = WindowSearchConfiguration;

const Logger& logger() { return Log::category("window.search"); }

// Code points of UTF-8 text; a stray byte counts as one.
std::int64_t characterCount(const std::string& text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 & C0 is C0
  // and counts, A9 & C0 is 80 and does not, which gives 1.
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// True for the backends that need a describer; runOnce() reports a missing describer only for
// these.
bool describesWindows(const Config& config) {
  return config.describeBackend != Config::DescribeBackend::off &&
         config.describeBackend != Config::DescribeBackend::ocrOnly;
}

// Settings a describer is built from: a change rebuilds it.
bool sameDescriber(const Config& a, const Config& b) {
  // Settings left out here, such as the capture scale or the window limits, are taken over by
  // apply() without making a new describer.
  return a.describeBackend == b.describeBackend && a.vlmRuntime == b.vlmRuntime && a.vlmModel == b.vlmModel &&
         a.vlmMaxTokens == b.vlmMaxTokens && a.api == b.api;
}

bool shouldCapture(const WindowInfo& window, Config::CaptureScope scope) {
  if (window.isMinimized) return false;  // no pixels: title only
  return scope == Config::CaptureScope::allWindows || window.isOnScreen;
}

// A describer that answered nothing usable (an empty or unreadable answer) described
// nothing: the window keeps the description it had, and the trace does not count it.
bool gaveText(const WindowDescription& description, std::uint32_t windowID) {
  if (!trimWhitespace(description.text).empty()) return true;
  logger().notice("describing window {} gave no text", windowID);
  return false;
}

}  // namespace

// One search: its events pass while it is open; cancel closes it for good.
struct WindowSearchRuntime::Run {
  std::stop_source stop;
  std::mutex mutex;  // one event at a time
  // Closes the run to the events of the search itself; those of its background lane still pass.
  bool finished = false;
  // Closes the run to background events too.
  bool cancelled = false;
};

// One window's analysis as the search goes.
struct WindowSearchRuntime::Analysis {
  WindowIndexEntry entry;
  // Filled only when the search has a describer and the full-size capture succeeded.
  std::optional<CapturedImage> scaled;  // what the describer sees (PNG)
  bool captured = false;                // its pixels were read in this search
  bool fresh = false;                   // analysed in this search
  SearchRanker::PreparedText prepared;  // what the ranker reads of `entry`, made as it was indexed
};

// Members are initialised in declaration order, so clock_ can read seams_ once the argument has
// been moved into it.
WindowSearchRuntime::WindowSearchRuntime(WindowSearchRuntimeSeams seams, const Configuration& configuration)
    : seams_(std::move(seams)), clock_(seams_.clock ? seams_.clock : systemClock()) {
  if (!seams_.wallNow) seams_.wallNow = [] { return std::chrono::system_clock::now(); };
  apply(configuration);
}

// The lanes capture `this`, so they have to be joined before the members go.
WindowSearchRuntime::~WindowSearchRuntime() { stop(); }

// runOnce() calls the enumerator without a check, so a runtime without one does not start.
bool WindowSearchRuntime::start() { return seams_.enumerator != nullptr; }

void WindowSearchRuntime::stop() {
  cancel();
  std::vector<Lane> lanes;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined without it: a describe lane locks mutex_ to store a
    // description, and joining it with the lock held would deadlock.
    lanes.swap(lanes_);
  }
  // All lanes are told to stop before the first join, so they wind down side by side.
  for (auto& lane : lanes) lane.thread.request_stop();
  lanes.clear();  // joins
}

void WindowSearchRuntime::apply(const Configuration& configuration) {
  const Config config = configuration.windowSearch.validated();
  std::shared_ptr<WindowDescribing> describer;
  bool rebuild;
  {
    std::lock_guard lock(mutex_);
    // With no describer the answer is always to rebuild, so one that could not be made earlier is
    // asked for again at the next apply().
    rebuild = !describer_ || !sameDescriber(config_, config);
    if (!rebuild) {
      config_ = config;
      return;
    }
  }
  // Made without mutex_, so a slow factory does not hold up a search or a cancel().
  if (describesWindows(config) && seams_.makeDescriber) describer = seams_.makeDescriber(config);
  std::lock_guard lock(mutex_);
  config_ = config;
  // A search or lane under way holds its own shared pointer and goes on with the describer it
  // started with.
  describer_ = std::move(describer);
}

SearchRanker WindowSearchRuntime::ranker() {
  SearchRanker ranker;
  // The weights add up to 1; an exact phrase weighs as much as word overlap and recency together
  // (0.5 against 0.4 + 0.1).
  ranker.weights = {.semantic = 0, .exact = 0.5, .lexical = 0.4, .recency = 0.1};
  ranker.recencyHalfLife = 600;
  ranker.matchesOnly = true;
  return ranker;
}

WindowIndex WindowSearchRuntime::index() const {
  std::lock_guard lock(mutex_);
  return index_;
}

void WindowSearchRuntime::warm() {
  std::shared_ptr<WindowDescribing> describer;
  {
    std::lock_guard lock(mutex_);
    describer = describer_;
    if (!describer) return;
    // The lambda owns a reference to the describer, so apply() may replace describer_ while this
    // one is still preparing.
    spawnLocked([describer](std::stop_token) {
      setCurrentThreadName("searchWarm");
      // An exception that left the thread's function would end the process.
      try {
        describer->prepare();
      } catch (const std::exception& error) {
        logger().notice("preparing the describer failed: {}", error.what());
      }
    });
  }
}

void WindowSearchRuntime::cancel() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    // Clearing current_ also keeps the run's results out of the index, since runOnce() stores them
    // only while its run is current.
    run = std::exchange(current_, nullptr);
  }
  if (!run) return;
  // Asked before the run's mutex is taken, so the workers begin to wind down even while an event
  // is being delivered.
  run->stop.request_stop();
  std::lock_guard lock(run->mutex);
  // Sent here only when the run has not finished by itself, so the sink gets one Finished per run.
  // Taking the mutex waits for an event in delivery, and with `cancelled` set before it is
  // released no later one passes.
  if (!run->finished && seams_.onEvent) seams_.onEvent(WindowSearchEvent{WindowSearchEvent::Finished{}, clock_->now()});
  run->finished = true;
  run->cancelled = true;
}

void WindowSearchRuntime::emit(Run& run, WindowSearchEvent::Kind kind, bool background) {
  std::lock_guard lock(run.mutex);
  // A background event may follow Finished but not a cancel; a foreground event may follow
  // neither.
  if (run.cancelled || (run.finished && !background)) return;
  if (std::holds_alternative<WindowSearchEvent::Finished>(kind)) run.finished = true;
  // Called with the run's mutex held, which keeps its events apart. The sink must therefore not
  // call cancel() or search() from here: for the current run both would lock the same mutex again.
  if (seams_.onEvent) seams_.onEvent(WindowSearchEvent{std::move(kind), clock_->now()});
}

void WindowSearchRuntime::finish(Run& run) { emit(run, WindowSearchEvent::Finished{}); }

void WindowSearchRuntime::describerFailed(Run& run, bool background) {
  // Remembered beyond this run: the next search that describes in the background reports it as it
  // ranks.
  lastPassFailed_ = true;
  logger().notice("the describer gave no description: this search goes on with the text it read");
  emit(run, WindowSearchEvent::DescribeSkipped{DescribeSkipReason::failed}, background);
}

// True only when a window was raised and the run was not cancelled meanwhile. Blocks through the
// picker and through any retries.
bool WindowSearchRuntime::search(const std::string& matching, WindowSearchInput input) {
  cancel();  // one search at a time
  auto run = std::make_shared<Run>();
  {
    std::lock_guard lock(mutex_);
    current_ = run;
  }
  std::string query = matching;
  for (;;) {
    std::optional<std::string> retryQuery;
    const bool acted = runOnce(run, query, input, retryQuery);
    if (!retryQuery) {
      // The run stays current after it answered: cancel() still silences its background lane.
      std::lock_guard lock(run->mutex);
      return acted && !run->cancelled;
    }
    query = *retryQuery;
    // The retried query is a search of its own, with its own events.
    auto next = std::make_shared<Run>();
    {
      std::lock_guard lock(mutex_);
      // Checked and replaced under one lock. A cancel() during the question left current_ null and
      // a newer search put its own run there; in both cases this search must not take the place
      // back.
      if (current_ != run) return false;  // cancelled or replaced while asking again
      current_ = next;
    }
    run = next;
  }
}

// One pass for one query. Returns whether a window was raised, and sets `retryQuery` only when the
// picker asked for a retry and a new query came back.
bool WindowSearchRuntime::runOnce(const std::shared_ptr<Run>& run, const std::string& query, WindowSearchInput input,
                                  std::optional<std::string>& retryQuery) {
  const std::stop_token stop = run->stop.get_token();
  Config config;
  std::shared_ptr<WindowDescribing> describer;
  {
    std::lock_guard lock(mutex_);
    // Copied once, so the whole pass works with the same settings; an apply() meanwhile counts
    // from the next pass on.
    config = config_;
    describer = describer_;
  }

  // The describe lane: none without a describer, and none when it says it cannot run now.
  bool describeReady = false;
  if (describer) {
    try {
      // A describer that is unavailable, fails to prepare or throws only costs the descriptions;
      // the search itself goes on.
      describeReady = describer->isAvailable() && describer->prepare();
    } catch (const std::exception& error) {
      logger().notice("the describer is not ready: {}", error.what());
    }
  }
  emit(*run, WindowSearchEvent::Started{query, describeReady ? config.describeModelLabel() : std::nullopt});
  const bool describerMissing = describesWindows(config) && !describeReady;
  // From here a null describer is the one sign of no description: no scaled copy is captured, no
  // window is chosen for describing and no lane starts.
  if (!describeReady) describer = nullptr;

  // Enumerate. Denylisted applications and the program's own windows are dropped before
  // anything reads them, so they are neither captured nor indexed and cannot match even
  // by title.
  const std::set<std::string> denylist(config.sensitiveBundleDenylist.begin(), config.sensitiveBundleDenylist.end());
  std::vector<WindowInfo> windows;
  try {
    windows = seams_.enumerator->windows();
  } catch (const std::exception& error) {
    // The list stays empty and the pass runs on to its end, so the sink still gets Enumerated with
    // 0, an empty ranking and Finished.
    logger().notice("listing the windows failed: {}", error.what());
  }
  std::erase_if(windows, [&](const WindowInfo& w) {
    return Config::isSensitive(w.bundleID, denylist) || (seams_.ownProcess != 0 && w.pid == seams_.ownProcess);
  });
  emit(*run, WindowSearchEvent::Enumerated{static_cast<std::int64_t>(windows.size())});
  if (describerMissing) {
    emit(*run, WindowSearchEvent::DescribeSkipped{config.describeBackend == WindowSearchConfiguration::DescribeBackend::onDeviceVLM
                                                      ? DescribeSkipReason::notAvailableOnLinux
                                                      : DescribeSkipReason::modelNotDownloaded});
  }

  WindowIndex previous;
  {
    std::lock_guard lock(mutex_);
    std::set<std::uint32_t> ids;
    for (const auto& w : windows) ids.insert(w.windowID);
    index_.retain(ids);
    // A copy, which the workers below read without the lock.
    previous = index_;
  }
  // Stays empty with captureOnSearch on, so every window is then analysed afresh.
  std::set<std::uint32_t> reusable;
  if (!config.captureOnSearch)
    for (const auto& w : previous.diff(windows).unchanged) reusable.insert(w.windowID);
  PreparedTexts kept;
  {
    std::lock_guard lock(mutex_);
    // Leaves prepared_ empty until keepPreparedTexts() fills it again. A pass cancelled before
    // that costs the next one only the work of preparing the texts anew.
    kept.swap(prepared_);
  }

  const auto provenanceFor = [&](bool produced) {
    return AnalysisProvenance::forOutcome(config, describeReady, produced, 0);
  };

  // Capture and recognize, window by window.
  std::vector<Analysis> analyses = concurrentMap(windows, seams_.concurrency, [&](const WindowInfo& window) {
    Analysis analysis;
    if (reusable.contains(window.windowID)) {
      analysis.entry = *previous.entry(window.windowID);
      // The content is old but the window was listed just now, so the reference and the time are
      // renewed. `fresh` stays false, which keeps the window from being described again.
      analysis.entry.ref = window;
      analysis.entry.lastSeen = seams_.wallNow();
      indexed(analysis, previous, kept);
      return analysis;
    }
    analysis.fresh = true;
    WindowIndexEntry& entry = analysis.entry;
    entry.ref = window;
    entry.lastSeen = seams_.wallNow();
    entry.provenance = provenanceFor(false);
    StageMetrics metrics;
    // After a cancel the remaining windows take this short way too, and the pass drops its results
    // before indexing. No Captured or Ocr event is sent for a window that goes this way.
    if (stop.stop_requested() || !seams_.capturer || !shouldCapture(window, config.captureScope)) {
      entry.metrics = metrics;
      keepEarlierReading(entry, previous);
      indexed(analysis, previous, kept);
      return analysis;
    }
    auto began = clock_->now();
    // Recognition reads the pixels in memory; only what leaves the process (the
    // describer's scaled copy) is encoded.
    std::optional<CapturedImage> full;
    try {
      full = seams_.capturer->capture(window, 1.0, CaptureForm::pixels);
      // Captured second, and only if the pixels came.
      if (full && describer) analysis.scaled = seams_.capturer->capture(window, config.captureScale, CaptureForm::png);
    } catch (const std::exception& error) {
      logger().notice("capturing window {} failed: {}", window.windowID, error.what());
      // A throw from either capture counts as no capture, so the window is not recognized and may
      // get its earlier text back below.
      full.reset();
    }
    analysis.captured = full.has_value();
    metrics.captureMs = StageClock::ms(clock_->now() - began);
    emit(*run, WindowSearchEvent::Captured{window.windowID, full.has_value()});
    if (full && seams_.recognizer && !stop.stop_requested()) {
      began = clock_->now();
      try {
        // If this throws, the text stays empty and the Ocr event reports 0 characters.
        entry.ocrText = seams_.recognizer->recognizeText(*full);
      } catch (const std::exception& error) {
        logger().notice("reading window {} failed: {}", window.windowID, error.what());
      }
      metrics.ocrMs = StageClock::ms(clock_->now() - began);
      emit(*run, WindowSearchEvent::Ocr{window.windowID, characterCount(entry.ocrText)});
    }
    entry.metrics = metrics;
    // Only for want of pixels: a window that was captured and showed no text keeps the empty
    // reading, not its old one.
    if (!full) keepEarlierReading(entry, previous);
    indexed(analysis, previous, kept);
    return analysis;
  });

  // The windows the describer sees this pass, in list order.
  std::vector<std::size_t> describeSlots;
  // Picks the first windows with a scaled copy, up to the limit. With a limit of 2 and the list
  // reused, scaled, minimized, scaled, scaled, the slots are 1 and 3, and the last window is left
  // out.
  if (describer) {
    for (std::size_t i = 0; i < analyses.size(); ++i) {
      if (static_cast<std::int64_t>(describeSlots.size()) >= config.describeMaxWindows) break;
      if (analyses[i].fresh && analyses[i].scaled) describeSlots.push_back(i);
    }
  }
  if (config.describeBlocking && !describeSlots.empty()) {
    const std::string prompt = config.effectiveDescribePrompt(config.vlmModel);
    // Cut by the search's cancel, or when the describer has not answered within the
    // limit: the search then goes on with the text it read.
    std::stop_source describing;
    // A source of its own, so the time limit can end the describing without ending the search,
    // while a cancel ends both.
    const std::stop_callback onCancel(stop, [&describing] { describing.request_stop(); });
    std::atomic<bool> timedOut = false;
    std::jthread watchdog([&, deadline = saturatingDeadline(clock_->now(), seams_.describeTimeLimit)](std::stop_token done) {
      if (sleepUntil(*clock_, deadline, done)) {
        // Set before the stop is requested, so whoever sees the describing stopped by the limit
        // can also see why.
        timedOut = true;
        describing.request_stop();
      }
    });
    const std::stop_token describeStop = describing.get_token();
    const auto described = concurrentMap(describeSlots, seams_.concurrency, [&](std::size_t slot) {
      // Each worker writes to the analysis of its own slot only, so no lock is needed.
      Analysis& analysis = analyses[slot];
      if (describeStop.stop_requested()) return false;
      const auto began = clock_->now();
      try {
        WindowDescription description = describer->describe(*analysis.scaled, prompt, describeStop);
        // Asked again after the call: an answer that comes after the cancel or the time limit is
        // dropped.
        if (describeStop.stop_requested() || !gaveText(description, analysis.entry.id())) return false;
        analysis.entry.description = description.text;
        StageMetrics metrics = analysis.entry.metrics.value_or(StageMetrics{});
        metrics.describeMs = StageClock::ms(clock_->now() - began);
        analysis.entry.metrics = metrics;
        analysis.entry.provenance = provenanceFor(true);
        // The description is part of the hash and of the ranker's text, so both are made again;
        // those from indexed() do not contain it.
        analysis.entry.contentHash = WindowIndex::contentHash(analysis.entry.ref, analysis.entry.ocrText,
                                                              analysis.entry.description, analysis.entry.tabs);
        analysis.prepared = SearchRanker::prepare(analysis.entry);
        emit(*run, WindowSearchEvent::Described{analysis.entry.id(), description.confidence});
        return true;
      } catch (const std::exception& error) {
        if (!describeStop.stop_requested())
          logger().notice("describing window {} failed: {}", analysis.entry.id(), error.what());
        return false;
      }
    });
    watchdog.request_stop();
    // Once joined, the watchdog can no longer change `timedOut`, and the cases below judge a
    // settled value. It also refers to locals of this block.
    watchdog.join();
    if (timedOut && !stop.stop_requested()) {
      logger().notice("the describer did not answer within {} s: this search goes on with the text it read",
                      std::chrono::duration_cast<std::chrono::seconds>(seams_.describeTimeLimit).count());
      // Descriptions that arrived within the limit stay in their entries and are ranked. The
      // timeout leaves lastPassFailed_ as it was.
      emit(*run, WindowSearchEvent::DescribeSkipped{DescribeSkipReason::timedOut});
    } else if (!stop.stop_requested() && std::find(described.begin(), described.end(), true) == described.end()) {
      describerFailed(*run);
    } else if (!stop.stop_requested()) {
      lastPassFailed_ = false;
    }
    // Empty slots mean an empty `toDescribe`, so no background lane repeats a blocking pass.
    describeSlots.clear();
  }

  // Index what was learned.
  std::vector<WindowIndexEntry> entries;
  std::vector<SearchRanker::PreparedText> prepared;
  entries.reserve(analyses.size());
  prepared.reserve(analyses.size());
  for (auto& analysis : analyses) {
    // Copied, since the picker still reads the analyses; the prepared text is moved, as only the
    // ranker needs it. Both vectors keep the same order, so entries[i] belongs to prepared[i].
    entries.push_back(analysis.entry);
    prepared.push_back(std::move(analysis.prepared));
  }
  std::vector<Analysis> toDescribe;
  for (const std::size_t slot : describeSlots) toDescribe.push_back(analyses[slot]);
  if (stop.stop_requested()) return false;
  {
    std::lock_guard lock(mutex_);
    // A cancel() or a newer search may have come since the check above; comparing under mutex_
    // keeps a retired run from writing to the index.
    if (current_ == run) index_.upsert(entries);
  }

  // Rank, over the texts prepared as the windows were indexed: only windows the query
  // matched are hits.
  const SearchRanker ranking = ranker();
  auto scored = ranking.rankDetailed(query, {}, entries, prepared, seams_.wallNow(), config.maxResults);
  // After the ranking, because the texts are moved away here.
  keepPreparedTexts(entries, std::move(prepared));
  std::vector<HitSummary> summaries;
  for (const auto& hit : scored)
    summaries.push_back({hit.hit.id(), hit.hit.entry.ref.appName, hit.hit.entry.ref.title, hit.hit.score});
  // A describer whose last pass gave nothing is told so as the search ranks, not as the
  // descriptions of earlier searches: there are none, and its pass in the background comes
  // only after the ranking.
  if (describer && !config.describeBlocking && lastPassFailed_)
    emit(*run, WindowSearchEvent::DescribeSkipped{DescribeSkipReason::failed});
  emit(*run, WindowSearchEvent::Ranked{summaries});
  if (stop.stop_requested()) return false;

  // Act: raise at once, or let the user pick.
  const auto raise = [&](const WindowIndexEntry& entry) {
    bool raised = false;
    // Without a focuser the event still goes out, with `raised` false.
    if (seams_.focuser) raised = seams_.focuser->raise(entry.ref);
    emit(*run, WindowSearchEvent::Acted{entry.id(), raised});
    return raised;
  };
  bool acted = false;
  if (scored.empty()) {
    emit(*run, WindowSearchEvent::Acted{std::nullopt, false});
  } else {
    // The silent tier raises the best hit whatever its score. Otherwise the policy must be
    // whenConfident and the top score must pass the check against the runner-up; a single hit has
    // none, so nullopt is passed.
    const bool autoPick =
        config.observability == Config::ObservabilityTier::silent ||
        (config.autoPick == Config::AutoPickPolicy::whenConfident &&
         WindowSearchAutoPick::shouldAutoPick(scored[0].hit.score,
                                              scored.size() > 1 ? std::optional(scored[1].hit.score) : std::nullopt,
                                              ranking.maxPossibleScore(), config.autoPickConfidence,
                                              config.autoPickMargin));
    // Without a picker there is nobody to ask, so the best hit is raised even when it is not a
    // confident one.
    if (autoPick || !seams_.chooseHit) {
      acted = raise(scored[0].hit.entry);
    } else {
      WindowSearchThumbnails thumbnails;
      std::unordered_set<std::uint32_t> thumbnailIDs;
      const std::size_t shown = std::min<std::size_t>(scored.size(), static_cast<std::size_t>(config.pickerLimit));
      // The describer's copy where there is one; else the rows shown are captured now,
      // scaled and encoded (only they need a PNG).
      std::vector<const Analysis*> rows;
      // Rows follow the order of the scores, not of the window list. The pointers into `analyses`
      // stay valid because the vector no longer changes size.
      for (std::size_t i = 0; i < shown; ++i) {
        for (const auto& analysis : analyses)
          if (analysis.entry.id() == scored[i].hit.id()) rows.push_back(&analysis);
      }
      const auto images = concurrentMap(rows, seams_.concurrency, [&](const Analysis* analysis) {
        std::optional<std::vector<std::uint8_t>> png;
        // A window that was reused, or whose pixels could not be had, has neither a scaled copy
        // nor `captured` set, so its row gets no picture.
        if (analysis->scaled && analysis->scaled->handle.pngBytes()) {
          png = *analysis->scaled->handle.pngBytes();
        } else if (analysis->captured && seams_.capturer && !stop.stop_requested()) {
          try {
            auto image = seams_.capturer->capture(analysis->entry.ref, config.captureScale, CaptureForm::png);
            if (image && image->handle.pngBytes()) png = std::move(*image->handle.pngBytes());
          } catch (const std::exception& error) {
            logger().notice("capturing window {} for the picker failed: {}", analysis->entry.id(), error.what());
          }
        }
        return png;
      });
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!images[i]) continue;
        thumbnails[rows[i]->entry.id()] = *images[i];
        thumbnailIDs.insert(rows[i]->entry.id());
      }
      auto state = WindowSearchPickerViewState::make(scored, query, thumbnailIDs, config.pickerLimit);
      OneShotPromise<WindowPickerOutcome> promise = seams_.chooseHit(std::move(state), std::move(thumbnails), input);
      std::mutex waitMutex;
      std::condition_variable_any answered;
      std::optional<WindowPickerOutcome> outcome;
      promise.onResolved([&](const OneShotPromise<WindowPickerOutcome>::Outcome& result) {
        std::lock_guard lock(waitMutex);
        // A promise that ends without a value counts as the user cancelling.
        outcome = result.hasValue() ? result.value() : WindowPickerOutcome::cancel();
        // Notified with the lock held, so the searching thread cannot wake, leave and destroy
        // `answered` during the call.
        answered.notify_all();
      });
      {
        std::unique_lock lock(waitMutex);
        // Wakes for the answer or for the search's stop. When no stop was requested, `outcome` is
        // set, which the switch below relies on.
        answered.wait(lock, stop, [&] { return outcome.has_value(); });
      }
      if (stop.stop_requested()) {
        // The callback may still run: resolve our own copy first so it never touches
        // this frame after we leave.
        promise.resolve(WindowPickerOutcome::cancel());
        // Waits for a callback that is already inside its locked part, as it writes to locals of
        // this frame.
        std::lock_guard lock(waitMutex);
        return false;
      }
      switch (outcome->which()) {
        case WindowPickerOutcome::Case::pick: {
          // The answer carries only an id, so it is looked up among the hits; an id that is not
          // there raises nothing.
          const auto chosen = std::find_if(scored.begin(), scored.end(),
                                           [&](const auto& hit) { return hit.hit.id() == outcome->windowID(); });
          if (chosen != scored.end()) acted = raise(chosen->hit.entry);
          else emit(*run, WindowSearchEvent::Acted{std::nullopt, false});
          break;
        }
        case WindowPickerOutcome::Case::retry:
          emit(*run, WindowSearchEvent::Acted{std::nullopt, false});
          // Closes this query's events before the user is asked again, since the next query runs
          // with its own Run.
          finish(*run);
          if (seams_.reacquire && !stop.stop_requested()) retryQuery = seams_.reacquire(input, query);
          // Leaves before the background lane would start: the windows are analysed again for the
          // new query.
          return false;
        case WindowPickerOutcome::Case::cancel:
          emit(*run, WindowSearchEvent::Acted{std::nullopt, false});
          break;
      }
    }
  }

  if (!toDescribe.empty() && !stop.stop_requested()) {
    // Has to come before finish(): it is sent as a foreground event and would be dropped after
    // Finished.
    emit(*run, WindowSearchEvent::DescribeStarted{static_cast<std::int64_t>(toDescribe.size())});
    startBackgroundLane(run, std::move(toDescribe), config, describer);
  }
  finish(*run);
  return acted;
}

void WindowSearchRuntime::startBackgroundLane(const std::shared_ptr<Run>& run, std::vector<Analysis> toDescribe,
                                              const WindowSearchConfiguration& config,
                                              std::shared_ptr<WindowDescribing> describer) {
  const std::string prompt = config.effectiveDescribePrompt(config.vlmModel);
  // Everything is captured by value because the lane outlives runOnce(). `this` stays valid since
  // stop() joins the lanes.
  auto lane = [this, run, toDescribe = std::move(toDescribe), config, describer, prompt](std::stop_token laneStop) mutable {
    setCurrentThreadName("searchDescribe");
    // Cut by the search's cancel or by stop(), whichever comes first.
    std::stop_source either;
    // If the stop was requested before this point, the callback runs at once, so an early cancel
    // is not missed.
    const std::stop_callback onCancel(run->stop.get_token(), [&either] { either.request_stop(); });
    const std::stop_callback onStop(laneStop, [&either] { either.request_stop(); });
    const std::stop_token stop = either.get_token();
    const auto stopped = [&] { return stop.stop_requested(); };
    std::atomic<bool> answered = false;
    concurrentMap(toDescribe, seams_.concurrency, [&](const Analysis& analysis) {
      if (stopped()) return false;
      const auto began = clock_->now();
      try {
        WindowDescription description = describer->describe(*analysis.scaled, prompt, stop);
        if (stopped() || !gaveText(description, analysis.entry.id())) return false;
        // Says that the describer works, even if the index turns this description down below.
        answered = true;
        // Sent before mutex_ is taken, so the sink does not run under the runtime's lock.
        emit(*run, WindowSearchEvent::Described{analysis.entry.id(), description.confidence}, true);
        std::lock_guard lock(mutex_);
        // Only onto the entry the description was made from: a window whose content
        // changed meanwhile waits for a new pass.
        const auto current = index_.entry(analysis.entry.id());
        if (!current || !IndexEnrichRule::accept(current->contentHash, analysis.entry.contentHash)) return false;
        // Built on the entry as the index holds it now, not on the lane's older copy.
        WindowIndexEntry entry = *current;
        entry.description = description.text;
        StageMetrics metrics = entry.metrics.value_or(StageMetrics{});
        metrics.describeMs = StageClock::ms(clock_->now() - began);
        entry.metrics = metrics;
        entry.provenance = AnalysisProvenance::forOutcome(config, true, true, 0);
        // The new hash no longer matches the one kept with the prepared text, so the next search
        // prepares this window's text again, description included.
        entry.contentHash = WindowIndex::contentHash(entry.ref, entry.ocrText, entry.description, entry.tabs);
        index_.upsert(std::move(entry));
        return true;
      } catch (const std::exception& error) {
        logger().notice("describing window {} failed: {}", analysis.entry.id(), error.what());
        return false;
      }
    });
    // A lane that was cut short says nothing about the describer, so lastPassFailed_ stays as it
    // was.
    if (stopped()) return;
    if (answered) {
      lastPassFailed_ = false;
      emit(*run, WindowSearchEvent::DescribeComplete{}, true);
    } else {
      describerFailed(*run, true);
    }
  };
  std::lock_guard lock(mutex_);
  spawnLocked(std::move(lane));
}

void WindowSearchRuntime::keepEarlierReading(WindowIndexEntry& entry, const WindowIndex& previous) {
  if (entry.ref.isMinimized) return;  // no pixels: title only
  // The hash below joins the old text with the new reference, so only a changed reference can make
  // it differ. A window read as "Inbox" and now titled "Draft" fails the comparison and goes
  // without its old text.
  const auto old = previous.entry(entry.id());
  if (!old || old->ocrText.empty()) return;
  // Unchanged: the same application, title and frame as when it was read.
  if (WindowIndex::contentHash(entry.ref, old->ocrText, old->description, old->tabs) != old->contentHash) return;
  entry.ocrText = old->ocrText;
}

// The order matters: the description is settled first, since the hash covers it, and the hash
// comes before the lookup, which compares it.
void WindowSearchRuntime::indexed(Analysis& analysis, const WindowIndex& previous, PreparedTexts& kept) {
  WindowIndexEntry& entry = analysis.entry;
  // A window analysed afresh keeps a description it had before until a new one replaces it.
  if (analysis.fresh && !entry.description) {
    if (auto old = previous.entry(entry.id()); old && old->description) {
      entry.description = old->description;
      // The provenance tells how the description was made, so the two are taken over together.
      entry.provenance = old->provenance;
    }
  }
  entry.contentHash = WindowIndex::contentHash(entry.ref, entry.ocrText, entry.description, entry.tabs);
  // Each window is looked up by its own worker only, so taking its kept text is safe.
  const auto found = kept.find(entry.id());
  analysis.prepared = found != kept.end() && found->second.first == entry.contentHash
                          ? std::move(found->second.second)
                          : SearchRanker::prepare(entry);
}

void WindowSearchRuntime::keepPreparedTexts(const std::vector<WindowIndexEntry>& entries,
                                            std::vector<SearchRanker::PreparedText> texts) {
  PreparedTexts next;
  for (std::size_t i = 0; i < entries.size() && i < texts.size(); ++i) {
    // Stored with the hash the text was made from, which lets indexed() tell whether it still
    // fits.
    next[entries[i].id()] = {entries[i].contentHash, std::move(texts[i])};
  }
  std::lock_guard lock(mutex_);
  // The old map ends up in `next`, which is destroyed after the lock is released.
  prepared_.swap(next);
}

void WindowSearchRuntime::spawnLocked(std::function<void(std::stop_token)> body) {
  // A lane sets `done` as its last step, so these joins are short and do not wait for one that
  // still needs mutex_.
  std::erase_if(lanes_, [](const Lane& lane) { return lane.done->load(); });  // joins the finished
  // Shared by the lane and its thread, because Lane objects move when the vector grows or is
  // cleaned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  lanes_.push_back({done, std::jthread([done, body = std::move(body)](std::stop_token stop) {
                      // The body has to catch its own exceptions; one that got out here would end
                      // the process.
                      body(stop);
                      done->store(true);
                    })});
}

}  // namespace kestrova
