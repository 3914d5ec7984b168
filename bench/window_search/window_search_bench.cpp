// Window search at query time: the semantic signal of one window (31 views of 512 floats,
// the most the chunker offers; goal ≤ 20 µs and no allocation) and a whole ranking of
// 200 windows with 4 KB of recognized text each (goal ≤ 30 ms). The picker's snippet and
// full highlight of one window with 100 KB of recognized text (goal ≤ 5 ms each; the picker
// runs both once per row). The runtime's own ranking (no semantic signal) of 500 indexed
// windows whose text was prepared as they were indexed, as on a first search (goal ≤ 5 ms),
// the preparing itself, the ranking preparing them all, and 500 windows of 1 MB each.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "kit/window_search/search_ranker.h"
#include "kit/window_search/window_embeddings.h"
#include "kit/window_search/window_search_snippet.h"
#include "kit/window_search_runtime/window_search_runtime.h"

namespace {

using namespace kestrova;

std::vector<float> randomVector(std::mt19937& random, std::size_t dimensions) {
  std::normal_distribution<float> normal;
  std::vector<float> v(dimensions);
  for (auto& x : v) x = normal(random);
  return v;
}

void bestSimilarity(benchmark::State& state) {
  std::mt19937 random(7);
  std::vector<EmbeddingView> views;
  for (int i = 0; i < 31; ++i)
    views.push_back({EmbeddingView::allKinds[static_cast<std::size_t>(i) % EmbeddingView::allKinds.size()],
                     randomVector(random, 512)});
  const WindowEmbeddings embeddings(std::move(views));
  const std::vector<float> query = randomVector(random, 512);
  const auto before = bench::allocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(embeddings.bestSimilarity(query));
  state.counters["allocs/run"] = benchmark::Counter(static_cast<double>(bench::allocationCount() - before) /
                                                    static_cast<double>(state.iterations()));
}
BENCHMARK(bestSimilarity)->Unit(benchmark::kMicrosecond);

// About `bytes` of recognized text: words of a small vocabulary, some accented, with
// sentences and paragraphs.
std::string recognizedText(std::mt19937& random, std::size_t bytes = 4096) {
  static const char* const kWords[] = {"invoice", "total", "2024",  "report",  "meeting", "caf\u00e9", "notes",
                                       "draft",   "review", "Q3",   "budget",  "d\u00e9j\u00e0", "build",
                                       "failed",  "merge",  "branch", "inbox", "unread", "search", "window"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::string text;
  for (int word = 0; text.size() < bytes; ++word) {
    text += kWords[pick(random)];
    text += word % 60 == 59 ? ".\n\n" : word % 12 == 11 ? ". " : " ";
  }
  return text;
}

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// `count` indexed windows with 4 KB of recognized text each, seen over the last minutes.
std::vector<WindowIndexEntry> indexEntries(std::uint32_t count) {
  std::mt19937 random(11);
  const auto now = kNow;
  std::vector<WindowIndexEntry> entries;
  for (std::uint32_t id = 1; id <= count; ++id) {
    WindowIndexEntry e;
    e.ref.windowID = id;
    e.ref.appName = "App " + std::to_string(id % 17);
    e.ref.title = "Window " + std::to_string(id) + " \u2014 budget review";
    e.ocrText = recognizedText(random);
    e.description = "A document window with a table of figures";
    e.tabs = {{id, 0, "Inbox", true}, {id, 1, "Drafts", false}};
    e.lastSeen = now - std::chrono::seconds(id * 7);
    entries.push_back(std::move(e));
  }
  return entries;
}

void rankDetailed(benchmark::State& state) {
  const auto entries = indexEntries(200);
  const SearchRanker ranker{SearchRanker::Weights{0.55, 0.2, 0.15, 0.1}, 600};
  for (auto _ : state) benchmark::DoNotOptimize(ranker.rankDetailed("cafe budget review Q3", {}, entries, kNow, 6));
}
BENCHMARK(rankDetailed)->Unit(benchmark::kMillisecond);

// The runtime keeps each window's prepared text between searches: a search ranks over
// them, keeping its default 8 results. The first search after the windows changed
// prepares them all (the cold case).
void runtimeRanking(benchmark::State& state) {
  const auto entries = indexEntries(static_cast<std::uint32_t>(state.range(0)));
  std::vector<SearchRanker::PreparedText> prepared;
  for (const auto& entry : entries) prepared.push_back(SearchRanker::prepare(entry));
  const SearchRanker ranker = WindowSearchRuntime::ranker();
  for (auto _ : state)
    benchmark::DoNotOptimize(ranker.rankDetailed("cafe budget review Q3", {}, entries, prepared, kNow, 8));
}
BENCHMARK(runtimeRanking)->Arg(500)->Unit(benchmark::kMillisecond);

// Preparing one window's text, which the runtime does as the window is indexed (on the
// worker that read it): the 500 windows of a first search, one after the other.
void prepareTexts(benchmark::State& state) {
  const auto entries = indexEntries(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state)
    for (const auto& entry : entries) benchmark::DoNotOptimize(SearchRanker::prepare(entry));
}
BENCHMARK(prepareTexts)->Arg(500)->Unit(benchmark::kMillisecond);

// Bad input: 500 windows with 1 MB of text each, and a query of 10,000 characters over
// them (results or no match, never a hang).
void runtimeRankingHugeTexts(benchmark::State& state) {
  std::mt19937 random(19);
  auto entries = indexEntries(500);
  std::vector<SearchRanker::PreparedText> prepared;
  for (auto& entry : entries) {
    entry.ocrText = recognizedText(random, 1 << 20);
    prepared.push_back(SearchRanker::prepare(entry));
  }
  std::string query = "cafe budget review Q3";
  if (state.range(0)) {
    query.clear();
    while (query.size() < 10'000) query += "report inbox 2024 merge a ";
  }
  const SearchRanker ranker = WindowSearchRuntime::ranker();
  for (auto _ : state) benchmark::DoNotOptimize(ranker.rankDetailed(query, {}, entries, prepared, kNow, 8));
  state.SetLabel(state.range(0) ? "10,000-character query" : "short query");
}
BENCHMARK(runtimeRankingHugeTexts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void runtimeRankingCold(benchmark::State& state) {
  const auto entries = indexEntries(static_cast<std::uint32_t>(state.range(0)));
  const SearchRanker ranker = WindowSearchRuntime::ranker();
  for (auto _ : state) benchmark::DoNotOptimize(ranker.rankDetailed("cafe budget review Q3", {}, entries, kNow, 8));
}
BENCHMARK(runtimeRankingCold)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

// The only matching word is the last, so the snippet reads every word before it.
void snippetSegments(benchmark::State& state) {
  std::mt19937 random(13);
  const std::string text = recognizedText(random, 100 * 1024) + " needle";
  for (auto _ : state) benchmark::DoNotOptimize(WindowSearchSnippet::segments("Needle!", text, 320));
}
BENCHMARK(snippetSegments)->Unit(benchmark::kMillisecond);

void fullHighlight(benchmark::State& state) {
  std::mt19937 random(17);
  const std::string text = recognizedText(random, 100 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(WindowSearchSnippet::fullHighlight("cafe budget review Q3", text));
}
BENCHMARK(fullHighlight)->Unit(benchmark::kMillisecond);
