/*
 * Runs whole window searches against a fake desktop and checks what gets captured, read,
 * described, offered in the picker and raised. A test sets up windows and their contents, calls
 * search() and then compares two records: the calls the desktop received and the events the
 * runtime reported. Describing may go on in the background after search() has returned, so such
 * tests wait for an event or stop the runtime before they judge the result. The event order
 * matters as much as the events, because a trace is folded from them one by one.
 */
#include "kit/window_search_runtime/window_search_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kit/window_search/window_search_trace.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Config = WindowSearchConfiguration;
using Event = WindowSearchEvent;

WindowInfo window(std::uint32_t id, std::string app, std::string title, std::optional<std::string> bundle = {}) {
  WindowInfo w;
  w.windowID = id;
  w.pid = static_cast<std::int32_t>(100 + id);
  w.appName = std::move(app);
  w.title = std::move(title);
  w.bundleID = bundle ? bundle : std::optional<std::string>("org.example." + w.appName);
  w.frame = Rect({10.0 * id, 10}, {400, 300});
  w.isOnScreen = true;
  return w;
}

// The desktop: windows, what their pixels say, and a record of every call.
struct Desktop : WindowEnumerating, WindowCapturing, TextRecognizing, WindowFocusing, WindowDescribing {
  // Guards the call records below and serves as the lock for describeChanged, since a describe can
  // run on another thread than the test.
  std::mutex mutex;
  std::vector<WindowInfo> list;
  std::map<std::uint32_t, std::string> text;         // what recognition reads per window
  std::map<std::uint32_t, std::string> description;  // what the describer says per window
  std::set<std::uint32_t> captureFails, readFails, describeFails;
  std::vector<std::uint32_t> captured, read, described, raised;
  std::vector<CaptureForm> captureForms;

  // The describer may be held until released (a slow peer).
  // A held describe that is cut by its stop token throws, as a cut request does.
  bool holdDescribe = false, describing = false;
  // Counts describes that ended while still held, which is how a test sees that a request was cut
  // and not released.
  int describesCut = 0;
  // The _any variant is needed because its wait accepts a stop token; std::condition_variable has
  // no such overload.
  std::condition_variable_any describeChanged;

  std::vector<WindowInfo> windows() override { return list; }
  // The window number stands for its pixels; a pixel-form capture has no PNG.
  std::optional<CapturedImage> capture(const WindowInfo& w, double scale, CaptureForm form) override {
    std::lock_guard lock(mutex);
    // Recorded before the failure check, so a capture that throws still shows up as an attempt.
    captured.push_back(w.windowID);
    captureForms.push_back(form);
    if (captureFails.contains(w.windowID)) throw std::runtime_error("window vanished");
    CapturedImage image;
    // The id has to fit into one byte to be recovered later; the windows here use 1 to 5 and 9.
    const auto id = static_cast<std::uint8_t>(w.windowID);
    if (form == CaptureForm::png) {
      image.handle = CapturedImage::ImageHandle::png({id});
    } else {
      // A deferred handle has no PNG bytes, so recognizeText() takes the id from the single pixel
      // instead.
      image.handle = CapturedImage::ImageHandle::deferred(UUID::random());
      image.pixels = std::make_shared<const PixelImage>(PixelImage{1, 1, 1, {id}});
    }
    image.scale = scale;
    image.windowRef = w;
    return image;
  }
  std::string recognizeText(const CapturedImage& image) override {
    EXPECT_FALSE(image.handle.pngBytes()) << "text is read from pixels, never from an encoded image";
    const std::uint32_t id = image.pixels->bytes.at(0);
    std::lock_guard lock(mutex);
    read.push_back(id);
    EXPECT_EQ(image.scale, 1.0) << "text is read from the full-resolution capture";
    if (readFails.contains(id)) throw std::runtime_error("unreadable image");
    // A window without an entry reads as an empty string, because operator[] inserts one.
    return text[id];
  }
  bool raise(const WindowInfo& w) override {
    std::lock_guard lock(mutex);
    raised.push_back(w.windowID);
    return true;
  }
  std::string label() const override { return "peer"; }
  bool prepare() override { return true; }
  // A default stop token can never be triggered, so a held describe that came through this
  // overload ends only on release.
  WindowDescription describe(const CapturedImage& image, const std::string& prompt) override {
    return describe(image, prompt, std::stop_token{});
  }
  WindowDescription describe(const CapturedImage& image, const std::string&, std::stop_token stop) override {
    // The id comes from the PNG bytes, so describing needs a capture in PNG form; a pixel-form
    // image has no bytes to read here.
    const std::uint32_t id = image.handle.pngBytes()->at(0);
    std::unique_lock lock(mutex);
    // Recorded and announced before the wait, so a test can block until a describe is in flight
    // and only then cancel or move the clock.
    described.push_back(id);
    describing = true;
    describeChanged.notify_all();
    // Gives up the mutex while waiting and returns on release or on a stop request. The flag,
    // checked again below, tells the two apart: still held means stopped.
    describeChanged.wait(lock, stop, [&] { return !holdDescribe; });
    if (holdDescribe) {
      ++describesCut;
      describeChanged.notify_all();
      throw std::runtime_error("request cut");
    }
    if (describeFails.contains(id)) throw std::runtime_error("HTTP 500");
    // A window without an entry answers an empty description, which the blank-answer cases rely
    // on.
    return {description[id], 0.9};
  }
};

// Connects a runtime to the fake desktop through its seams and records what it reports. The
// callbacks capture this, so a rig must stay where it was built for as long as its runtime lives.
struct Rig {
  std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event::Kind> events;
  std::vector<std::pair<WindowSearchPickerViewState, WindowSearchInput>> pickers;
  std::optional<WindowPickerOutcome> pickerAnswer;  // none: the picker stays open
  std::vector<std::string> reacquired;
  std::optional<std::string> reacquireAnswer;
  // Declared after the mutex, condition variable and event list that onEvent uses, so the runtime
  // is destroyed before them. Keep that order.
  std::unique_ptr<WindowSearchRuntime> runtime;

  std::set<std::uint32_t> thumbnails;  // windows the last picker had an image of

  // With ownProcess left at 0 no fixture window counts as the program's own, since their pids
  // start at 101.
  explicit Rig(Config config, bool withDescriber = false, std::shared_ptr<Clock> clock = nullptr,
               std::int32_t ownProcess = 0) {
    WindowSearchRuntimeSeams seams;
    seams.ownProcess = ownProcess;
    seams.clock = std::move(clock);
    // The time limit test depends on this value: it advances its clock by 29 s and then by 1 s.
    seams.describeTimeLimit = 30s;
    seams.enumerator = desktop;
    seams.capturer = desktop;
    seams.recognizer = desktop;
    seams.focuser = desktop;
    if (withDescriber)
      seams.makeDescriber = [d = desktop](const Config&) -> std::shared_ptr<WindowDescribing> { return d; };
    // Can be called from the runtime's background work, hence the lock and the wake-up for
    // waitFor(). Just the kind is kept, not the time.
    seams.onEvent = [this](const Event& event) {
      std::lock_guard lock(mutex);
      events.push_back(event.kind);
      changed.notify_all();
    };
    seams.chooseHit = [this](WindowSearchPickerViewState state, WindowSearchThumbnails images, WindowSearchInput input) {
      std::lock_guard lock(mutex);
      pickers.emplace_back(std::move(state), input);
      thumbnails.clear();
      for (const auto& [id, png] : images) thumbnails.insert(id);
      // A given answer is resolved before the promise is returned, so search() can go on at once
      // and the test needs no second thread to answer the picker.
      OneShotPromise<WindowPickerOutcome> promise;
      if (pickerAnswer) promise.resolve(*pickerAnswer);
      return promise;
    };
    seams.reacquire = [this](WindowSearchInput, const std::string& previous) {
      reacquired.push_back(previous);
      // Hands the answer out once and leaves nullopt behind. A picker that keeps answering retry
      // would otherwise never come to an end.
      return std::exchange(reacquireAnswer, std::nullopt);
    };
    Configuration configuration;
    // Set for every rig, whatever the test's own configuration says.
    config.enabled = true;
    configuration.windowSearch = config;
    runtime = std::make_unique<WindowSearchRuntime>(std::move(seams), configuration);
  }

  // Returns copies in order of arrival, so a caller can look at them after the lock is gone.
  template <class K>
  std::vector<K> all() {
    std::lock_guard lock(mutex);
    std::vector<K> found;
    for (const auto& kind : events)
      if (const auto* k = std::get_if<K>(&kind)) found.push_back(*k);
    return found;
  }
  // Waits for an event of any of the kinds.
  template <class... K>
  bool waitFor() {
    // The predicate runs over the stored events first, so an event that came before the call
    // counts too. It holds when one event matches one of the kinds; after 10 s without a match the
    // result is false.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] {
      return std::any_of(events.begin(), events.end(), [](const auto& k) { return (std::holds_alternative<K>(k) || ...); });
    });
  }
  // The trace the events so far fold into.
  WindowSearchTrace trace() {
    std::lock_guard lock(mutex);
    WindowSearchTrace folded;
    // The times were not recorded, so all events get the same one. Check status and detail on this
    // trace, not durations.
    for (const auto& kind : events) folded.apply(Event{kind, TimePoint{}});
    return folded;
  }
  // Gives each event as its index in the Kind variant, which the k constants below name.
  std::vector<std::size_t> kinds() {
    std::lock_guard lock(mutex);
    std::vector<std::size_t> out;
    for (const auto& kind : events) out.push_back(kind.index());
    return out;
  }
  // Lets a test judge a second search alone; otherwise a search for the first event of a kind
  // would find the earlier run's.
  void clearEvents() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  // Reads the last Ranked event, so it needs a search that got as far as ranking: back() on an
  // empty list is undefined.
  std::vector<std::uint32_t> rankedIDs() {
    std::vector<std::uint32_t> ids;
    const auto ranked = all<Event::Ranked>();
    for (const auto& s : ranked.back().summaries) ids.push_back(s.windowID);
    return ids;
  }
};

// Searches with this tier raise the best match without a picker, so a test can check raised as
// soon as search() returns.
Config silent() {
  Config config = Config::default_();
  config.observability = Config::ObservabilityTier::silent;
  return config;
}

// Five terminals; 2 and 3 share a title, 4 belongs to a denylisted password manager.
void fiveTerminals(Desktop& d) {
  // Index and id differ by one: d.list[4] in the tests is window 5.
  d.list = {window(1, "xterm", "shell"), window(2, "xterm", "build"), window(3, "xterm", "build"),
            window(4, "KeePassXC", "vault passwords", "org.keepassxc.keepassxc"), window(5, "xterm", "notes")};
  // Windows 2 and 3 share their text too, so they tie. Window 4 has text so that a test would
  // notice if it were ever read.
  d.text = {{1, "the quick brown fox"},
            {2, "compiling kernel modules"},
            {3, "compiling kernel modules"},
            {4, "bank pin 1234"},
            {5, "meeting at noon"}};
}

// Positions of the alternatives in Event::Kind. They must follow the variant's order, and a change
// there gives no compile error here. Index 7 has no name in this list.
constexpr std::size_t kStarted = 0, kEnumerated = 1, kCaptured = 2, kOcr = 3, kDescribed = 4, kSkipped = 5,
                      kDescribeStarted = 6, kRanked = 8, kActed = 9, kDescribeComplete = 10, kFinished = 11;

// started, enumerated, per-window events, ranked, acted, finished: the order the trace folds.
void expectForegroundOrder(const std::vector<std::size_t>& kinds) {
  // Five is the least a search reports even without windows: started, enumerated, ranked, acted,
  // finished. The assertion also keeps front() and back() off an empty list; it leaves this
  // helper, not the calling test.
  ASSERT_GE(kinds.size(), 5u);
  EXPECT_EQ(kinds.front(), kStarted);
  EXPECT_EQ(kinds.back(), kFinished);
  // Position of the first event of that kind, or the list's size if there is none, so an absent
  // kind counts as lying past the end.
  const auto at = [&](std::size_t kind) { return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin(); };
  EXPECT_LT(at(kStarted), at(kEnumerated));
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // Described is among the kinds that must precede ranked, so the helper does not fit a search
    // whose descriptions arrive in the background.
    if (kinds[i] == kCaptured || kinds[i] == kOcr || kinds[i] == kDescribed || kinds[i] == kSkipped) {
      EXPECT_GT(i, static_cast<std::size_t>(at(kEnumerated)));
      EXPECT_LT(i, static_cast<std::size_t>(at(kRanked)));
    }
  }
  // Nothing may come between the ranking and the act that follows from it.
  EXPECT_EQ(at(kActed), at(kRanked) + 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kFinished), 1);
}

TEST(WindowSearchRuntime, SilentSearchRaisesTheOnlyWindowWhoseTextMatches) {
  Rig rig(silent());
  fiveTerminals(*rig.desktop);

  EXPECT_TRUE(rig.runtime->search("brown fox", WindowSearchInput::text));

  EXPECT_EQ(rig.desktop->raised, std::vector<std::uint32_t>{1});
  expectForegroundOrder(rig.kinds());
  EXPECT_EQ(rig.all<Event::Enumerated>().at(0).count, 4) << "the denylisted window is no candidate";
  EXPECT_EQ(rig.all<Event::Captured>().size(), 4u);
  // The ranking lists matches alone, not all four candidates.
  EXPECT_EQ(rig.rankedIDs(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(rig.all<Event::Acted>().at(0), (Event::Acted{1, true}));
  const auto entry = rig.runtime->index().entry(1);
  // An assertion, because the lines below dereference all three.
  ASSERT_TRUE(entry && entry->metrics && entry->provenance);
  EXPECT_TRUE(entry->metrics->captureMs && entry->metrics->ocrMs);
  EXPECT_EQ(entry->provenance->describeBackendLabel, "OCR only");
  EXPECT_FALSE(entry->provenance->embedder);
  EXPECT_TRUE(rig.all<Event::Embedded>().empty());
}

TEST(WindowSearchRuntime, DenylistedWindowIsNeverReadAndMatchesNothing) {
  // A describer that runs within the search adds a third route to a window's contents, so
  // captures, reads and descriptions can all be checked for window 4.
  Config config = silent();
  config.describeBackend = Config::DescribeBackend::localAPI;
  config.describeBlocking = true;
  Rig rig(config, /*withDescriber=*/true);
  fiveTerminals(*rig.desktop);

  // The first query is the window's title and the second comes from its text, so neither source
  // may give a match.
  for (const std::string query : {"vault passwords", "bank pin"}) {
    EXPECT_FALSE(rig.runtime->search(query, WindowSearchInput::text)) << query;
    EXPECT_TRUE(rig.all<Event::Ranked>().back().summaries.empty()) << query;
    EXPECT_EQ(rig.all<Event::Acted>().back(), (Event::Acted{std::nullopt, false}));
  }
  for (const auto& calls : {rig.desktop->captured, rig.desktop->read, rig.desktop->described})
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 4u), 0);
  // The index keeps no entry at all, not even one with just the title.
  EXPECT_FALSE(rig.runtime->index().entry(4));
}

// The program's own windows (the query panel stays up during a search, showing the
// query) are never read and never match.
TEST(WindowSearchRuntime, TheProgramsOwnWindowsAreNeverSearched) {
  Rig rig(silent(), false, nullptr, /*ownProcess=*/4242);
  fiveTerminals(*rig.desktop);
  WindowInfo panel = window(9, "kestrova", "Search Windows");
  // Replaces the pid 109 that window() gave it. Being equal to ownProcess is what marks the panel
  // as the program's own.
  panel.pid = 4242;
  rig.desktop->list.push_back(panel);
  // This word occurs in no other window, so a hit could come from the panel alone.
  rig.desktop->text[9] = "gooseberry";

  EXPECT_FALSE(rig.runtime->search("gooseberry", WindowSearchInput::text));
  EXPECT_FALSE(rig.runtime->search("search windows", WindowSearchInput::text));
  EXPECT_TRUE(rig.all<Event::Ranked>().back().summaries.empty());
  EXPECT_EQ(std::count(rig.desktop->captured.begin(), rig.desktop->captured.end(), 9u), 0);
  // Six windows are listed; the denylisted one and the panel drop out, which leaves four.
  EXPECT_EQ(rig.all<Event::Enumerated>().at(0).count, 4);
}

// A window read while visible and then not readable (another workspace; a capture that
// fails) is still found by that text while it is unchanged; once it moved or was
// retitled, what it showed is no longer known and only its title matches.
TEST(WindowSearchRuntime, AWindowNotReadableNowKeepsTheTextReadWhileItWasUnchanged) {
  struct Case {
    const char* name;
    Config::CaptureScope scope;
    std::function<void(Desktop&)> change;
    bool found;
  };
  const auto offScreen = [](Desktop& d) { d.list[4].isOnScreen = false; };
  const Case cases[] = {
      {"on another workspace", Config::CaptureScope::onScreen, offScreen, true},
      {"capture fails (all windows)", Config::CaptureScope::allWindows,
       [](Desktop& d) { d.captureFails.insert(5); }, true},
      {"away and moved", Config::CaptureScope::onScreen,
       [&](Desktop& d) {
         offScreen(d);
         // A shift by a single unit already counts as moved.
         d.list[4].frame.origin.x += 1;
       },
       false},
      {"away and retitled", Config::CaptureScope::onScreen,
       [&](Desktop& d) {
         offScreen(d);
         d.list[4].title = "notes (2)";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = silent();
    config.captureScope = c.scope;
    Rig rig(config);
    fiveTerminals(*rig.desktop);
    // This search reads window 5 while it is visible, which stores the text that the second search
    // may fall back on.
    ASSERT_TRUE(rig.runtime->search("meeting at noon", WindowSearchInput::text));
    c.change(*rig.desktop);
    // If window 5 were read again, this text would replace the old one, so a hit on the old words
    // proves that they were kept.
    rig.desktop->text[5] = "what a capture would read now";
    rig.desktop->captured.clear();

    EXPECT_EQ(rig.runtime->search("meeting at noon", WindowSearchInput::text), c.found);
    // The list still holds the first search's raise: 2 means window 5 was raised again, 1 means it
    // was not.
    EXPECT_EQ(rig.desktop->raised.size(), c.found ? 2u : 1u);
    // A stale text is emptied but the entry stays, which keeps the title searchable.
    EXPECT_EQ(rig.runtime->index().entry(5)->ocrText, c.found ? "meeting at noon" : "");
    // Still found by its title either way.
    EXPECT_TRUE(rig.runtime->search("notes", WindowSearchInput::text));
  }
}

TEST(WindowSearchRuntime, PickerAnswersDecideWhatIsRaised) {
  struct Case {
    const char* name;
    WindowPickerOutcome answer;
    std::vector<std::uint32_t> raised;
    bool result;
  };
  // Window 99 is not among the rows, so picking it must end like a cancel: nothing raised and a
  // result of false.
  for (const auto& c : {Case{"pick", WindowPickerOutcome::pick(3), {3}, true},
                        Case{"cancel", WindowPickerOutcome::cancel(), {}, false},
                        Case{"unknown window", WindowPickerOutcome::pick(99), {}, false}}) {
    Rig rig(Config::default_());  // picker, always ask
    fiveTerminals(*rig.desktop);
    rig.pickerAnswer = c.answer;

    EXPECT_EQ(rig.runtime->search("kernel modules", WindowSearchInput::voice), c.result) << c.name;

    ASSERT_EQ(rig.pickers.size(), 1u) << c.name;
    const auto& [state, input] = rig.pickers[0];
    EXPECT_EQ(input, WindowSearchInput::voice);
    // Only windows 2 and 3 hold these words, so the picker gets two rows.
    ASSERT_EQ(state.rows.size(), 2u) << c.name;
    EXPECT_EQ(state.rows[0].scorePercent, state.rows[1].scorePercent) << "the two terminals match equally";
    EXPECT_EQ(rig.desktop->raised, c.raised) << c.name;
    expectForegroundOrder(rig.kinds());
    // Text is read from pixels; only the picker's rows are captured again as images.
    EXPECT_EQ(rig.thumbnails, (std::set<std::uint32_t>{2, 3})) << c.name;
    EXPECT_EQ(std::count(rig.desktop->captureForms.begin(), rig.desktop->captureForms.end(), CaptureForm::png), 2)
        << c.name;
  }
}

TEST(WindowSearchRuntime, OneConfidentHitStillAsksUnlessAutoPickAllowsIt) {
  for (const auto policy : {Config::AutoPickPolicy::alwaysAsk, Config::AutoPickPolicy::whenConfident}) {
    Config config = Config::default_();
    config.autoPick = policy;
    // Window 5 is the one hit and its score passes this threshold, so the policy alone decides
    // whether the picker opens.
    config.autoPickConfidence = 50;
    Rig rig(config);
    fiveTerminals(*rig.desktop);
    // A cancelled picker raises nothing, so an entry in raised can come only from the automatic
    // pick.
    rig.pickerAnswer = WindowPickerOutcome::cancel();

    rig.runtime->search("meeting at noon", WindowSearchInput::text);

    const bool asked = policy == Config::AutoPickPolicy::alwaysAsk;
    EXPECT_EQ(rig.pickers.size(), asked ? 1u : 0u);
    EXPECT_EQ(rig.desktop->raised, asked ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{5});
  }
}

TEST(WindowSearchRuntime, RetryAsksAgainAndSearchesTheNewQuery) {
  Rig rig(Config::default_());
  fiveTerminals(*rig.desktop);
  // The picker answers retry each time, but a new query is given out once. "kernel" is retried as
  // "quick fox"; the retry of "quick fox" gets no query and ends the chain after two searches.
  rig.pickerAnswer = WindowPickerOutcome::retry();
  rig.reacquireAnswer = "quick fox";
  rig.runtime->search("kernel", WindowSearchInput::text);

  EXPECT_EQ(rig.reacquired, (std::vector<std::string>{"kernel", "quick fox"})) << "each retry offers the query it retries";
  const auto started = rig.all<Event::Started>();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].query, "quick fox");
  // Each round is a search of its own with its own finished event.
  EXPECT_EQ(rig.all<Event::Finished>().size(), 2u);
}

TEST(WindowSearchRuntime, CaptureOnSearchDecidesWhetherUnchangedWindowsAreCapturedAgain) {
  for (const bool captureOnSearch : {true, false}) {
    Config config = silent();
    config.captureOnSearch = captureOnSearch;
    Rig rig(config);
    fiveTerminals(*rig.desktop);
    rig.runtime->search("fox", WindowSearchInput::text);
    // Drops the first search's captures, so the check below sees those of the second alone.
    rig.desktop->captured.clear();
    rig.desktop->list[4].title = "notes (edited)";  // changed windows are always read afresh

    EXPECT_TRUE(rig.runtime->search("fox", WindowSearchInput::text)) << "reused text still matches";

    // Window 4 appears in neither list because it is denylisted; without captureOnSearch only the
    // retitled window 5 is left to read.
    const std::vector<std::uint32_t> expected =
        captureOnSearch ? std::vector<std::uint32_t>{1, 2, 3, 5} : std::vector<std::uint32_t>{5};
    // Sorted because the order of the captures is not part of this check.
    auto captured = rig.desktop->captured;
    std::sort(captured.begin(), captured.end());
    EXPECT_EQ(captured, expected) << captureOnSearch;
  }
}

TEST(WindowSearchRuntime, BlockingDescriptionsRankThisSearchBackgroundOnesTheNext) {
  for (const bool blocking : {true, false}) {
    Config config = silent();
    config.describeBackend = Config::DescribeBackend::localAPI;
    config.describeBlocking = blocking;
    Rig rig(config, /*withDescriber=*/true);
    fiveTerminals(*rig.desktop);
    // These words are in no title and no recognized text, so a match can come only from the
    // description.
    rig.desktop->description[2] = "terminal, spreadsheet, quarterly invoice";

    const bool first = rig.runtime->search("quarterly invoice", WindowSearchInput::text);

    // A blocking description is there before the ranking and gives a hit. In the background it
    // comes too late, and the first search finds nothing.
    EXPECT_EQ(first, blocking) << blocking;
    if (blocking) {
      EXPECT_EQ(rig.desktop->raised, std::vector<std::uint32_t>{2});
      expectForegroundOrder(rig.kinds());
      EXPECT_EQ(rig.runtime->index().entry(2)->provenance->describeBackendLabel, "local API");
      continue;
    }
    // search() has already returned while the background pass still runs, so wait for its end
    // before reading the order of events.
    ASSERT_TRUE(rig.waitFor<Event::DescribeComplete>());
    const auto kinds = rig.kinds();
    const auto at = [&](std::size_t k) { return std::find(kinds.begin(), kinds.end(), k) - kinds.begin(); };
    EXPECT_LT(at(kActed), at(kDescribeStarted));
    EXPECT_LT(at(kDescribeStarted), at(kDescribed));
    EXPECT_LT(at(kDescribed), at(kDescribeComplete));
    EXPECT_EQ(rig.all<Event::DescribeStarted>().at(0).count, 4);
    EXPECT_TRUE(rig.desktop->raised.empty());

    // The same query now matches through the description that the background pass stored after the
    // first search.
    EXPECT_TRUE(rig.runtime->search("quarterly invoice", WindowSearchInput::text));
    EXPECT_EQ(rig.desktop->raised, std::vector<std::uint32_t>{2});
  }
}

// A describer that fails for every window it is asked about (errors, unreadable or empty
// answers) is told as failed, in this search's lane or in the background; one description
// among failures counts as described.
TEST(WindowSearchRuntime, ADescriberThatDescribesNothingIsToldAsFailed) {
  using Status = WindowSearchTrace::Status;
  const char* const kFailed = "model failed \u2014 OCR only";
  const struct {
    const char* name;
    std::set<std::uint32_t> fails;  // the windows whose request fails; the others answer blanks
    bool describesTwo;  // window 2 answers a description
    Status status;
    const char* detail;
  } cases[] = {
      {"every request fails", {1, 2, 3, 5}, false, Status::failed, kFailed},
      {"every answer is blank", {}, false, Status::failed, kFailed},
      {"failures and blanks", {1, 3}, false, Status::failed, kFailed},
      {"one description among failures", {1, 3, 5}, true, Status::done, "peer \u00b7 1 described"},
  };
  for (const bool blocking : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (blocking ? ", blocking" : ", in the background"));
      Config config = silent();
      config.describeBackend = Config::DescribeBackend::localAPI;
      config.describeBlocking = blocking;
      config.api.model = "peer";
      Rig rig(config, /*withDescriber=*/true);
      fiveTerminals(*rig.desktop);
      rig.desktop->describeFails = c.fails;
      // Whitespace must count as blank, just like the empty answer of the windows without an
      // entry.
      rig.desktop->description[3] = " \n ";
      if (c.describesTwo) rig.desktop->description[2] = "terminal, spreadsheet, quarterly invoice";

      rig.runtime->search("brown fox", WindowSearchInput::text);
      if (!blocking) {
        // The background pass can end in either kind, so waiting for one alone could run into the
        // 10 s limit.
        ASSERT_TRUE((rig.waitFor<Event::DescribeComplete, Event::DescribeSkipped>()));
      }

      EXPECT_EQ(rig.desktop->described.size(), 4u) << "every readable window was asked about";
      // Judged on the folded trace, because status and detail are formed from the events together
      // and not from a single one.
      const auto describe = rig.trace().row(WindowSearchStage::describe);
      EXPECT_EQ(describe.status, c.status);
      EXPECT_EQ(describe.detail, c.detail);
      // A failure is told once for the whole pass, not once per window.
      EXPECT_LE(rig.all<Event::DescribeSkipped>().size(), 1u);
      if (blocking) expectForegroundOrder(rig.kinds());
      // Only a background pass that failed leaves something for the next search to tell.
      if (blocking || c.status != Status::failed) continue;
      // The next search, whose own pass comes after it ranks, tells the failure as it
      // ranks, not descriptions cached from earlier searches.
      rig.clearEvents();
      rig.runtime->search("brown fox", WindowSearchInput::text);
      const auto kinds = rig.kinds();
      const auto skipped = std::find(kinds.begin(), kinds.end(), kSkipped);
      // Without a skipped event, find() gives the end of the list, which is not before ranked, so
      // the check fails in that case too.
      EXPECT_LT(skipped, std::find(kinds.begin(), kinds.end(), kRanked)) << "the describe row said cached";
    }
  }
}

TEST(WindowSearchRuntime, CancelEndsTheSearchAtOnceAndSilencesIt) {
  for (const bool blocking : {true, false}) {
    Config config = silent();
    config.describeBackend = Config::DescribeBackend::remoteAPI;
    config.describeBlocking = blocking;
    Rig rig(config, /*withDescriber=*/true);
    fiveTerminals(*rig.desktop);
    // Keeps the describe in flight, so cancel() is sure to meet unfinished work in both modes.
    rig.desktop->holdDescribe = true;

    // Written by the searching thread and read only after join(), so it needs no lock.
    std::optional<bool> result;
    // A blocking search does not return while its describe is held, so it needs a thread of its
    // own for the test to reach cancel().
    std::thread searching([&] { result = rig.runtime->search("fox", WindowSearchInput::text); });
    {
      std::unique_lock lock(rig.desktop->mutex);
      ASSERT_TRUE(rig.desktop->describeChanged.wait_for(lock, 10s, [&] { return rig.desktop->describing; }));
    }
    rig.runtime->cancel();
    // Taken as soon as cancel() returns: finished must already be there, and this copy is the
    // measure for anything that comes later.
    const auto afterCancel = rig.kinds();
    EXPECT_EQ(afterCancel.back(), kFinished) << blocking;
    EXPECT_EQ(std::count(afterCancel.begin(), afterCancel.end(), kFinished), 1) << blocking;
    {
      // The describe in flight is cut, not left to run to its end.
      std::unique_lock lock(rig.desktop->mutex);
      EXPECT_TRUE(rig.desktop->describeChanged.wait_for(lock, 10s, [&] { return rig.desktop->describesCut > 0; }))
          << blocking;
    }

    {
      std::lock_guard lock(rig.desktop->mutex);
      // Released only after the cut was seen, so the cut cannot be mistaken for a release. A
      // describe that starts later then runs through and does not block the joins below.
      rig.desktop->holdDescribe = false;
      rig.desktop->describeChanged.notify_all();
    }
    searching.join();
    rig.runtime->stop();  // joins the background lane
    // Compared after both threads of work have ended, since a late event could otherwise arrive
    // once the list had been copied.
    EXPECT_EQ(rig.kinds(), afterCancel) << "nothing after finished, blocking " << blocking;
    // A background search may have returned its own hit before cancel() was called, so its result
    // is left open.
    if (blocking) {
      EXPECT_EQ(result, false);
    }
  }
}

TEST(WindowSearchRuntime, ABrokenWindowFailsAloneAndTheSearchGoesOn) {
  Rig rig(silent());
  fiveTerminals(*rig.desktop);
  // Three windows break in different ways: 2 cannot be captured, 3 is captured but not read, and 5
  // has nothing to capture.
  rig.desktop->captureFails = {2};
  rig.desktop->readFails = {3};
  rig.desktop->list[4].isMinimized = true;  // no pixels: title only

  EXPECT_TRUE(rig.runtime->search("notes", WindowSearchInput::text));

  EXPECT_EQ(rig.desktop->raised, std::vector<std::uint32_t>{5});
  const auto captured = rig.all<Event::Captured>();
  // The flag tells about the capture alone: window 2 threw and reports false, while window 3
  // reports true although its text could not be read.
  EXPECT_EQ(std::count(captured.begin(), captured.end(), Event::Captured{2, false}), 1);
  EXPECT_EQ(std::count(captured.begin(), captured.end(), Event::Captured{3, true}), 1);
  // No capture is even tried for a minimized window, so it has no such event, not one with false.
  EXPECT_EQ(std::count_if(captured.begin(), captured.end(), [](const auto& c) { return c.windowID == 5; }), 0);
  // All four candidates keep an index entry, the broken ones included.
  EXPECT_EQ(rig.runtime->index().entries().size(), 4u);
  expectForegroundOrder(rig.kinds());
}

TEST(WindowSearchRuntime, BackendWithoutDescriberGoesOnWithTextAndSaysSo) {
  // The on-device model has no runtime on Linux; an API backend without a describer is
  // one whose model is not there.
  const struct {
    Config::DescribeBackend backend;
    DescribeSkipReason reason;
  } cases[] = {{Config::DescribeBackend::onDeviceVLM, DescribeSkipReason::notAvailableOnLinux},
               {Config::DescribeBackend::localAPI, DescribeSkipReason::modelNotDownloaded}};
  for (const auto& c : cases) {
    Config config = silent();
    config.describeBackend = c.backend;
    Rig rig(config);  // no describer
    fiveTerminals(*rig.desktop);

    EXPECT_TRUE(rig.runtime->search("fox", WindowSearchInput::text));

    EXPECT_EQ(rig.all<Event::Started>().at(0).describeModel, std::nullopt);
    // Comparing the whole list also proves that the reason is given once, not per window.
    EXPECT_EQ(rig.all<Event::DescribeSkipped>(), std::vector{Event::DescribeSkipped{c.reason}}) << rawValue(c.backend);
    // Positions 0 and 1 are started and enumerated, so this is the first event after the listing.
    EXPECT_EQ(rig.kinds().at(2), kSkipped) << "said once the windows are listed";
    expectForegroundOrder(rig.kinds());
  }
}

// Bad input: no window at all, and queries of 10,000 characters. Each search completes
// with results or says that nothing matched.
TEST(WindowSearchRuntime, AnEmptyDesktopAndHugeQueriesEndInResultsOrNoMatch) {
  // Appends whole copies until the length is reached and then cuts to exactly 10,000, possibly
  // within a word. "zebra quartz " has 13 characters: 770 copies make 10,010 and the last 10 are
  // cut off. "brown fox " has 10, so 1,000 copies fit exactly.
  const auto repeated = [](std::string_view words) {
    std::string query;
    while (query.size() < 10'000) query += words;
    return query.substr(0, 10'000);
  };
  const struct {
    const char* name;
    bool windows;
    std::string query;
    std::vector<std::uint32_t> raised;
    const char* rankDetail;
  } cases[] = {
      {"no window", false, "brown fox", {}, "no matches"},
      {"a huge query of words no window holds", true, repeated("zebra quartz "), {}, "no matches"},
      {"a huge query of one window's words", true, repeated("brown fox "), {1}, "1 hit \u00b7 top: xterm \u2014 shell"},
  };
  for (const auto& c : cases) {
    Rig rig(silent());
    if (c.windows) fiveTerminals(*rig.desktop);

    // An empty raised list stands for a search that returns false as well.
    EXPECT_EQ(rig.runtime->search(c.query, WindowSearchInput::text), !c.raised.empty()) << c.name;
    EXPECT_EQ(rig.desktop->raised, c.raised) << c.name;
    expectForegroundOrder(rig.kinds());
    WindowSearchTrace trace;
    {
      std::lock_guard lock(rig.mutex);
      for (const auto& kind : rig.events) trace.apply(Event{kind, TimePoint{}});
    }
    EXPECT_EQ(trace.row(WindowSearchStage::rank).detail, c.rankDetail) << c.name;
    // The act row is checked only where nothing matched, since it must then say so and not stay
    // silent.
    if (c.raised.empty()) {
      EXPECT_EQ(trace.row(WindowSearchStage::act).detail, "no match raised") << c.name;
    }
  }
}

TEST(WindowSearchRuntime, ADescriberPastItsTimeLimitIsCutAndTheSearchGoesOnWithText) {
  Config config = silent();
  config.describeBackend = Config::DescribeBackend::localAPI;
  config.describeBlocking = true;
  // Time moves only when the test advances it, so the 30 s limit is reached without a real wait.
  auto clock = std::make_shared<ManualClock>();
  Rig rig(config, /*withDescriber=*/true, clock);
  fiveTerminals(*rig.desktop);
  rig.desktop->holdDescribe = true;

  std::optional<bool> result;
  std::thread searching([&] { result = rig.runtime->search("brown fox", WindowSearchInput::text); });
  {
    std::unique_lock lock(rig.desktop->mutex);
    // Wait until a describe is in flight; the clock could otherwise move before the limit has
    // begun to count.
    ASSERT_TRUE(rig.desktop->describeChanged.wait_for(lock, 10s, [&] { return rig.desktop->describing; }));
  }
  clock->advance(29s);
  EXPECT_TRUE(rig.all<Event::DescribeSkipped>().empty()) << "within the limit it waits";
  // 29 s and 1 s add up to exactly 30 s, so reaching the limit is enough to end the wait.
  clock->advance(1s);
  // The hold is never released in this test, so the describe can end only through its stop token;
  // without that, this join would hang.
  searching.join();

  EXPECT_EQ(result, true);
  EXPECT_EQ(rig.desktop->raised, std::vector<std::uint32_t>{1});
  EXPECT_GT(rig.desktop->describesCut, 0);
  // One skip stands for the whole pass, with the time limit as its reason, and the search still
  // finds window 1 by its text.
  EXPECT_EQ(rig.all<Event::DescribeSkipped>(), std::vector{Event::DescribeSkipped{DescribeSkipReason::timedOut}});
  EXPECT_TRUE(rig.all<Event::Described>().empty());
  expectForegroundOrder(rig.kinds());
}

}  // namespace
}  // namespace kestrova
