#pragma once
// The window-search feature's runtime: drives one search at a time through the window
// search seams and reports every stage as a WindowSearchEvent.
//
//   enumerate (denylisted applications dropped) → capture at full resolution as pixels in
//   memory → recognize text → describe (blocking, within a time limit, or afterwards in
//   the background lane) → rank → act (raise, or ask the picker first)
//
// Each window's text is prepared for the ranker as its index entry is made or changed,
// on the worker that analysed it, and kept while its content stays the same: a ranking
// only compares the query with prepared texts, on the first search as on the next.
//
// Per-window work runs through concurrentMap. The runtime keeps the window index between
// searches: with captureOnSearch off, windows whose title and frame are unchanged reuse
// their last recognized text; a window that cannot be read now (on another workspace)
// keeps what was read while it showed, until it changes; background descriptions change
// the next search's ranking.
//
// Threads: search() blocks its caller (a background task); warm(), cancel() and apply()
// may be called from any thread and return at once. Events go to `onEvent` on the
// searching thread (or the background lane's); the sink posts them where it draws.
// After cancel() returns, the cancelled search has emitted `finished` and emits nothing
// more, its background lane included.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kit/features/window_search_controlling.h"
#include "kit/support/clock.h"
#include "kit/support/one_shot_promise.h"
#include "kit/window_search/search_ranker.h"
#include "kit/window_search/window_index.h"
#include "kit/window_search/window_search_configuration.h"
#include "kit/window_search/window_search_events.h"
#include "kit/window_search/window_search_panel_seams.h"
#include "kit/window_search/window_search_seams.h"

namespace kestrova {

struct WindowSearchRuntimeSeams {
  std::shared_ptr<WindowEnumerating> enumerator;  // required
  std::shared_ptr<WindowCapturing> capturer;      // none: every window stays title-only
  std::shared_ptr<TextRecognizing> recognizer;    // none: no text is read
  std::shared_ptr<WindowFocusing> focuser;        // none: nothing is raised
  // The describer of a configuration; none when its backend has no describer here (off,
  // OCR only, or the on-device model, which Linux does not run). Called on apply() when
  // the describe settings changed.
  std::function<std::shared_ptr<WindowDescribing>(const WindowSearchConfiguration&)> makeDescriber;
  // Every progress event; any thread, never two at once.
  std::function<void(const WindowSearchEvent&)> onEvent;
  // Shows the picker; the promise is waited on by the searching thread.
  std::function<OneShotPromise<WindowPickerOutcome>(WindowSearchPickerViewState, WindowSearchThumbnails,
                                                    WindowSearchInput)>
      chooseHit;
  // Asks for the query again after the picker's retry; none ends the search.
  std::function<std::optional<std::string>(WindowSearchInput, const std::string& previousQuery)> reacquire;
  std::shared_ptr<Clock> clock;  // event time points; none: the system clock
  // The wall clock of the index's lastSeen (recency); none: std::chrono::system_clock.
  std::function<std::chrono::system_clock::time_point()> wallNow;
  // The program's own process: its windows are never searched (the query panel stays on
  // screen during a search, holding the query's very words). 0: none.
  std::int32_t ownProcess = 0;
  int concurrency = 4;  // windows captured and read at once
  // How long a search waits for blocking descriptions before it goes on with the text it
  // read ("model timed out").
  Duration describeTimeLimit = std::chrono::seconds(60);
};

class WindowSearchRuntime final : public WindowSearchControlling {
 public:
  WindowSearchRuntime(WindowSearchRuntimeSeams seams, const Configuration& configuration);
  ~WindowSearchRuntime() override;

  bool start() override;
  void stop() override;
  void apply(const Configuration& configuration) override;

  bool search(const std::string& matching, WindowSearchInput input) override;
  void warm() override;
  void cancel() override;

  // The ranking every search uses: exact phrase and word overlap dominate, recency breaks
  // ties; there are no embeddings on Linux, so the semantic weight is 0. Only windows the
  // query matches are ranked.
  static SearchRanker ranker();

  // A copy of the index as it stands (tests, diagnostics). Any thread.
  WindowIndex index() const;

 private:
  struct Run;
  struct Analysis;
  // The ranker's prepared text per window, with the content hash it was made from.
  using PreparedTexts = std::unordered_map<std::uint32_t, std::pair<std::int64_t, SearchRanker::PreparedText>>;

  void emit(Run& run, WindowSearchEvent::Kind kind, bool background = false);
  void finish(Run& run);
  // Every window the describer was asked about this pass came back without a description
  // (an error, an unreadable or an empty answer): the search says so, never that it took
  // earlier descriptions.
  void describerFailed(Run& run, bool background = false);
  // Starts `body` on a thread of its own; call with mutex_ held.
  void spawnLocked(std::function<void(std::stop_token)> body);
  // Keeps the prepared texts of this list's windows (and no other) for the next ranking.
  void keepPreparedTexts(const std::vector<WindowIndexEntry>& entries, std::vector<SearchRanker::PreparedText> texts);
  // A window that is not read in this search (not on screen under the capture scope, or
  // its pixels could not be had) keeps the text read while it was visible, as long as it
  // is unchanged since (application, title and frame); a minimized one stays title-only.
  static void keepEarlierReading(WindowIndexEntry& entry, const WindowIndex& previous);
  // Finishes a window's entry as the index keeps it: a description it had before, its
  // content hash, and the ranker's prepared text (taken from `kept` when the content is
  // the same). On the worker that analysed the window.
  static void indexed(Analysis& analysis, const WindowIndex& previous, PreparedTexts& kept);
  bool runOnce(const std::shared_ptr<Run>& run, const std::string& query, WindowSearchInput input,
               std::optional<std::string>& retryQuery);
  void startBackgroundLane(const std::shared_ptr<Run>& run, std::vector<Analysis> toDescribe,
                           const WindowSearchConfiguration& config, std::shared_ptr<WindowDescribing> describer);

  WindowSearchRuntimeSeams seams_;
  std::shared_ptr<Clock> clock_;
  // The describer's last pass, in a search or in the background, gave no description.
  std::atomic<bool> lastPassFailed_{false};

  mutable std::mutex mutex_;  // guards everything below
  WindowSearchConfiguration config_;
  std::shared_ptr<WindowDescribing> describer_;
  WindowIndex index_;
  std::shared_ptr<Run> current_;
  // The ranker's prepared text per window, with the content hash it was made from.
  PreparedTexts prepared_;
  // Background describe lanes and warm-ups; finished ones are joined when the next one
  // starts, the rest on stop().
  struct Lane {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<Lane> lanes_;
};

}  // namespace kestrova
