// Window search end to end on a private X server with openbox: five xterms with an
// outline font, each printing its own sentence, some overlapping, two under one title and
// one of a denylisted class. Windows are captured through Composite, read by Tesseract,
// described by a loopback peer that plays the model, and raised through the window
// manager.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "full_edition/window_search_feature.h"
#include "kit/agent/safety_gate.h"
#include "kit/window_search/window_search_trace.h"
#include "kit/support/base64.h"
#include "loopback_server.h"
#include "test_support.h"
#include "platform/tesseract/tesseract_recognizer.h"
#include "platform/x11/window_capture.h"
#include "platform/x11/window_enumerator.h"
#include "platform/x11/window_focuser.h"
#include "x_harness.h"

namespace kestrova {
namespace {

using testing::activeWindow;

using Config = WindowSearchConfiguration;
using Event = WindowSearchEvent;
using nlohmann::json;
using testing::Gate;

struct Terminal {
  std::string title, windowClass, sentence;
  int x, y, columns;
};

// 1 lies under 2 and 3, which cover most of its sentence; 2 and 3 share a title; 4 is
// the only wide one; 5 belongs to a denylisted application.
const Terminal kTerminals[] = {
    {"alpha", "XTerm", "purple elephants dance at midnight", 20, 20, 44},
    {"ledger", "XTerm", "quarterly invoice totals", 140, 70, 40},
    {"ledger", "XTerm", "weekly grocery list", 260, 150, 40},
    {"garden notes", "XTerm", "tomatoes need more water", 60, 420, 76},
    {"vault", "Vaultkeeper", "orange launch code", 700, 60, 40},
};
constexpr std::size_t kVault = 4;

// The width of a PNG from its header.
std::uint32_t pngWidth(const std::vector<std::uint8_t>& png) {
  if (png.size() < 24) return 0;
  return std::uint32_t{png[16]} << 24 | std::uint32_t{png[17]} << 16 | std::uint32_t{png[18]} << 8 | png[19];
}

// Records which windows' pixels reached text recognition.
struct RecordingRecognizer final : TextRecognizing {
  std::shared_ptr<TextRecognizing> inner;
  std::mutex mutex;
  std::multiset<std::uint32_t> read;
  std::string recognizeText(const CapturedImage& image) override {
    {
      std::lock_guard lock(mutex);
      read.insert(image.windowRef.windowID);
    }
    return inner->recognizeText(image);
  }
};

// The describe model's stand-in: an OpenAI-compatible chat endpoint that records every
// request's image width. It calls the one image of `zebraWidth` a zebra crossing and
// every other one a terminal; when slow it holds each answer, pinging, until the client
// goes; broken, it answers bytes that are no event stream, or HTTP 500.
class DescribePeer {
 public:
  enum class Answer { model, slow, garbage, serverError };

  DescribePeer() {
    server_.routes().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const json body = json::parse(request.body);
      std::uint32_t width = 0;
      for (const auto& part : body["messages"].back()["content"]) {
        if (part["type"] != "image_url") continue;
        const std::string url = part["image_url"]["url"];
        if (auto bytes = base64Decoded(url.substr(url.find(',') + 1))) width = pngWidth(*bytes);
      }
      Answer how;
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        widths_.push_back(width);
        how = answer_;
        answer = width == zebraWidth_ ? "A zebra crossing in a city street." : "A terminal window.";
      }
      if (how == Answer::garbage) {
        response.set_content("data: {\"choices\": [\x89\xff\n\n{]]}\n\n", "text/event-stream");
        return;
      }
      if (how == Answer::serverError) {
        response.status = 500;
        response.set_content(R"({"error":{"message":"the model crashed"}})", "application/json");
        return;
      }
      if (how == Answer::model) {
        const json chunk = {{"choices", {{{"delta", {{"content", answer}}}}}}};
        response.set_content("data: " + chunk.dump() + "\n\ndata: [DONE]\n\n", "text/event-stream");
        return;
      }
      response.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        const std::string ping = ": ping\n\n";
        arrived.open();
        // Pings until the client has gone, then says the request was cut.
        while (sink.write(ping.data(), ping.size()) && !released_.isOpen())
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!released_.isOpen()) cut.open();
        return false;
      });
    });
    server_.beforeStop([this] { released_.open(); });
    server_.start();
  }

  // The server stops before the state its handlers use goes.
  ~DescribePeer() { server_.stop(); }

  APIEndpointConfig endpoint() const { return {server_.url("/v1"), "", "describer"}; }
  void setZebraWidth(std::uint32_t width) {
    std::lock_guard lock(mutex_);
    zebraWidth_ = width;
  }
  void setAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }
  std::vector<std::uint32_t> widths() {
    std::lock_guard lock(mutex_);
    return widths_;
  }

  Gate arrived, cut;

 private:
  testing::LoopbackServer server_;
  Gate released_;
  std::mutex mutex_;
  std::vector<std::uint32_t> widths_;
  std::uint32_t zebraWidth_ = 0;
  Answer answer_ = Answer::model;
};

// One X server, openbox and the five terminals for the whole suite; each test makes its
// own runtime over them.
class WindowSearchOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::XvfbServer(testing::XvfbOptions{1280, 800, {}});
    openbox_ = new testing::OpenboxSession(server_->display());
    // Redirected before the terminals exist, as the feature does when it starts.
    capturer_ = new std::shared_ptr<x11::XWindowCapturer>(std::make_shared<x11::XWindowCapturer>(server_->display()));
    ASSERT_TRUE((*capturer_)->prepare());
    terminals_ = new std::vector<testing::ChildProcess>;
    for (const auto& t : kTerminals) {
      terminals_->push_back(testing::ChildProcess::spawn(
          {"xterm", "-fa", "DejaVu Sans Mono", "-fs", "13", "-geometry",
           std::to_string(t.columns) + "x5+" + std::to_string(t.x) + "+" + std::to_string(t.y), "-T", t.title,
           "-class", t.windowClass, "-e", "sh", "-c", "printf '%s\\n' \"$0\"; exec cat", t.sentence},
          {"DISPLAY=" + server_->display()}));
    }
  }
  static void TearDownTestSuite() {
    delete terminals_;
    delete capturer_;
    delete openbox_;
    delete server_;
  }

  void SetUp() override {
    input = std::make_unique<testing::XTestInput>(server_->display());
    enumerator = std::make_shared<x11::XWindowEnumerator>(server_->display());
    // Every terminal is listed and shows its sentence (xterm draws after it maps).
    auto tesseract = std::make_shared<tesseract::TesseractRecognizer>();
    ASSERT_TRUE(testing::waitFor(
        [&] {
          ids.clear();
          windows.clear();
          // Terminals by title; the two ledgers left to right.
          auto listed = enumerator->windows();
          std::sort(listed.begin(), listed.end(),
                    [](const WindowInfo& a, const WindowInfo& b) { return a.frame.origin.x < b.frame.origin.x; });
          for (const auto& w : listed) {
            for (std::size_t i = 0; i < std::size(kTerminals); ++i) {
              if (ids.count(i) || w.appName != kTerminals[i].windowClass || w.title != kTerminals[i].title) continue;
              ids[i] = w.windowID;
              windows[i] = w;
              break;
            }
          }
          if (ids.size() != std::size(kTerminals)) return false;
          for (const auto& [i, w] : windows) {
            const auto image = (*capturer_)->capture(w, 1, CaptureForm::pixels);
            const std::string word = kTerminals[i].sentence.substr(0, kTerminals[i].sentence.find(' '));
            if (!image || tesseract->recognizeText(*image).find(word) == std::string::npos) return false;
          }
          return true;
        },
        std::chrono::seconds(60)))
        << "the terminals did not come up readable";
  }

  Config config(Config::ObservabilityTier observability) {
    Config c = Config::default_();
    c.enabled = true;
    c.observability = observability;
    c.autoPick = Config::AutoPickPolicy::alwaysAsk;
    c.captureOnSearch = true;
    c.captureScope = Config::CaptureScope::onScreen;
    c.sensitiveBundleDenylist = {"Vaultkeeper"};
    c.describeBackend = Config::DescribeBackend::ocrOnly;
    c.captureScale = 0.5;
    c.maxResults = 8;
    c.pickerLimit = 6;
    return c;
  }

  // A runtime over the X drivers, the recording recognizer and, for the API backends, the
  // peer; the picker picks `pick` when set.
  void makeRuntime(const Config& c, std::shared_ptr<WindowEnumerating> listing = nullptr,
                   Duration describeTimeLimit = std::chrono::seconds(60)) {
    recognizer = std::make_shared<RecordingRecognizer>();
    recognizer->inner = std::make_shared<tesseract::TesseractRecognizer>();
    WindowSearchRuntimeSeams seams;
    seams.enumerator = listing ? listing : enumerator;
    seams.capturer = *capturer_;
    seams.recognizer = recognizer;
    seams.focuser = std::make_shared<x11::XWindowFocuser>(server_->display());
    seams.describeTimeLimit = describeTimeLimit;
    seams.makeDescriber = [](const Config& configuration) { return makeWindowSearchDescriber(configuration); };
    seams.onEvent = [this](const Event& event) {
      std::lock_guard lock(mutex);
      events.push_back(event.kind);
    };
    seams.chooseHit = [this](WindowSearchPickerViewState state, WindowSearchThumbnails, WindowSearchInput) {
      OneShotPromise<WindowPickerOutcome> promise;
      {
        std::lock_guard lock(mutex);
        pickerRows.clear();
        for (const auto& row : state.rows) pickerRows.push_back(row.windowID);
      }
      promise.resolve(pick ? WindowPickerOutcome::pick(*pick) : WindowPickerOutcome::cancel());
      return promise;
    };
    Configuration configuration;
    configuration.windowSearch = c;
    runtime = std::make_unique<WindowSearchRuntime>(std::move(seams), configuration);
  }

  template <class K>
  std::vector<K> all() {
    std::lock_guard lock(mutex);
    std::vector<K> found;
    for (const auto& kind : events)
      if (const auto* k = std::get_if<K>(&kind)) found.push_back(*k);
    return found;
  }
  std::vector<std::uint32_t> lastRanked() {
    std::vector<std::uint32_t> out;
    const auto ranked = all<Event::Ranked>();
    if (!ranked.empty())
      for (const auto& s : ranked.back().summaries) out.push_back(s.windowID);
    return out;
  }
  bool becomesActive(std::uint32_t id) {
    return testing::waitFor([&] { return activeWindow(input->connection()) == id; });
  }
  std::size_t eventCount() {
    std::lock_guard lock(mutex);
    return events.size();
  }

  static testing::XvfbServer* server_;
  static testing::OpenboxSession* openbox_;
  static std::shared_ptr<x11::XWindowCapturer>* capturer_;
  static std::vector<testing::ChildProcess>* terminals_;

  std::unique_ptr<testing::XTestInput> input;
  std::shared_ptr<x11::XWindowEnumerator> enumerator;
  std::map<std::size_t, std::uint32_t> ids;  // terminal → X id
  std::map<std::size_t, WindowInfo> windows;
  std::shared_ptr<RecordingRecognizer> recognizer;
  std::unique_ptr<WindowSearchRuntime> runtime;
  std::optional<std::uint32_t> pick;
  std::mutex mutex;  // guards the two below
  std::vector<Event::Kind> events;
  std::vector<std::uint32_t> pickerRows;
};

testing::XvfbServer* WindowSearchOnX11::server_ = nullptr;
testing::OpenboxSession* WindowSearchOnX11::openbox_ = nullptr;
std::shared_ptr<x11::XWindowCapturer>* WindowSearchOnX11::capturer_ = nullptr;
std::vector<testing::ChildProcess>* WindowSearchOnX11::terminals_ = nullptr;

TEST_F(WindowSearchOnX11, SilentSearchRaisesTheCoveredWindowWhoseTextAloneMatches) {
  makeRuntime(config(Config::ObservabilityTier::silent));
  // The ledgers on top, covering most of alpha's sentence, whatever order they came up in.
  x11::XWindowFocuser focuser(server_->display());
  for (const std::size_t ledger : {1, 2}) {
    ASSERT_TRUE(focuser.raise(windows[ledger]));
    ASSERT_TRUE(becomesActive(ids[ledger]));
  }

  EXPECT_TRUE(runtime->search("elephants dance", WindowSearchInput::text));

  EXPECT_EQ(lastRanked(), std::vector<std::uint32_t>{ids[0]});
  EXPECT_TRUE(becomesActive(ids[0]));
  // Read whole although the ledgers covered most of it when it was captured.
  EXPECT_NE(runtime->index().entry(ids[0])->ocrText.find("purple elephants dance at midnight"), std::string::npos)
      << runtime->index().entry(ids[0])->ocrText;
}

TEST_F(WindowSearchOnX11, TwoEqualHitsOpenThePickerAndTheChosenRowIsRaised) {
  makeRuntime(config(Config::ObservabilityTier::picker));
  for (const std::size_t chosen : {std::size_t{2}, std::size_t{1}}) {
    pick = ids[chosen];
    EXPECT_TRUE(runtime->search("ledger", WindowSearchInput::text));
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(std::set<std::uint32_t>(pickerRows.begin(), pickerRows.end()),
                (std::set<std::uint32_t>{ids[1], ids[2]}));
    }
    EXPECT_TRUE(becomesActive(ids[chosen])) << chosen;
  }
}

TEST_F(WindowSearchOnX11, ADenylistedWindowIsNeverReadNorDescribedAndMatchesNothing) {
  DescribePeer peer;
  Config c = config(Config::ObservabilityTier::silent);
  c.describeBackend = Config::DescribeBackend::localAPI;
  c.describeBlocking = true;
  c.api = peer.endpoint();
  makeRuntime(c);

  for (const char* query : {"vault", "orange launch code"}) {
    EXPECT_FALSE(runtime->search(query, WindowSearchInput::text)) << query;
    EXPECT_TRUE(lastRanked().empty()) << query;
  }
  {
    std::lock_guard lock(recognizer->mutex);
    EXPECT_EQ(recognizer->read.count(ids[kVault]), 0u);
    EXPECT_EQ(recognizer->read.size(), 8u) << "four windows, two searches";
  }
  // The peer saw the four other windows, twice; none of them is as wide as the vault.
  EXPECT_EQ(peer.widths().size(), 8u);
  EXPECT_EQ(all<Event::Enumerated>().back().count, 4);
}

TEST_F(WindowSearchOnX11, DescriptionsRankThisSearchWhenBlockingAndTheNextOneOtherwise) {
  for (const bool blocking : {true, false}) {
    DescribePeer peer;
    // Only the garden notes are this wide at the capture scale.
    peer.setZebraWidth(static_cast<std::uint32_t>((*capturer_)->pixels(ids[3])->width / 2.0 + 0.5));
    Config c = config(Config::ObservabilityTier::silent);
    c.describeBackend = Config::DescribeBackend::remoteAPI;
    c.describeBlocking = blocking;
    c.api = peer.endpoint();
    makeRuntime(c);

    const bool first = runtime->search("zebra crossing", WindowSearchInput::text);
    EXPECT_EQ(first, blocking) << blocking;
    if (blocking) {
      EXPECT_EQ(lastRanked(), std::vector<std::uint32_t>{ids[3]});
      EXPECT_TRUE(becomesActive(ids[3]));
      continue;
    }
    EXPECT_TRUE(lastRanked().empty());
    ASSERT_TRUE(testing::waitFor([&] { return !all<Event::DescribeComplete>().empty(); }));
    EXPECT_TRUE(runtime->search("zebra crossing", WindowSearchInput::text));
    EXPECT_EQ(lastRanked(), std::vector<std::uint32_t>{ids[3]});
    EXPECT_TRUE(becomesActive(ids[3]));
  }
}

TEST_F(WindowSearchOnX11, CancelCutsTheSlowPeersRequestAndNothingFollowsFinished) {
  DescribePeer peer;
  peer.setAnswer(DescribePeer::Answer::slow);
  Config c = config(Config::ObservabilityTier::silent);
  c.describeBackend = Config::DescribeBackend::localAPI;
  c.describeBlocking = true;
  c.api = peer.endpoint();
  makeRuntime(c);

  auto searching = std::async(std::launch::async, [&] { return runtime->search("elephants", WindowSearchInput::text); });
  ASSERT_TRUE(peer.arrived.waitOpen(std::chrono::seconds(60)));
  runtime->cancel();
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<Event::Finished>(events.back())) << "finished comes with cancel";
  }
  const std::size_t afterCancel = eventCount();
  EXPECT_TRUE(peer.cut.waitOpen()) << "the request in flight is cut";
  EXPECT_FALSE(searching.get());
  runtime->stop();
  EXPECT_EQ(eventCount(), afterCancel);
}

TEST_F(WindowSearchOnX11, AWindowOfADenylistedClassIsNeverReadWhateverItsProcessListedFirst) {
  makeRuntime(config(Config::ObservabilityTier::silent));
  // One process, two applications' windows: its first is an ordinary one.
  testing::TestWindow notes(server_->display(),
                            {.x = 880, .y = 420, .width = 240, .height = 120, .title = "shared notes",
                             .wmClass = "Notes", .pid = 5151},
                            true);
  testing::TestWindow vault(server_->display(),
                            {.x = 880, .y = 580, .width = 240, .height = 120, .title = "shared vault",
                             .wmClass = "Vaultkeeper", .pid = 5151},
                            true);

  EXPECT_FALSE(runtime->search("vault", WindowSearchInput::text));
  EXPECT_TRUE(lastRanked().empty());
  {
    std::lock_guard lock(recognizer->mutex);
    EXPECT_EQ(recognizer->read.count(vault.id()), 0u);
    EXPECT_EQ(recognizer->read.count(notes.id()), 1u);
  }

  // The agent's raise is allowed by the same class: the vault's own, not its process's.
  std::optional<WindowInfo> listedVault;
  for (const auto& w : enumerator->windows())
    if (w.windowID == vault.id()) listedVault = w;
  ASSERT_TRUE(listedVault);
  SafetyPolicy policy;
  policy.mode = ExecutionMode::autoExecuteBenign;
  policy.confirmation = ConfirmationPolicy::never;
  policy.allowedBundleIDs = {"Notes"};
  DefaultSafetyGate gate(policy);
  EXPECT_EQ(gate.evaluate(AgentAction{AgentAction::RaiseWindow{*listedVault}}, GateContext{}),
            GateDecision::deny("app not on allowlist (Vaultkeeper)"));
}

// The password and key stores a Linux desktop brings, running for real: each window's
// class is on the built-in list, and a search under that list never reads them, while one
// under an empty list does.
TEST_F(WindowSearchOnX11, TheDesktopsOwnPasswordStoresAreOnTheBuiltInList) {
  testing::TempDir home;
  // Their own settings and keys in a home of their own, without a session bus.
  const std::vector<std::string> environment = {
      "DISPLAY=" + server_->display(), "HOME=" + home.path().string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
      "DBUS_SESSION_BUS_ADDRESS=disabled:", "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
  std::vector<testing::ChildProcess> stores;
  stores.push_back(testing::ChildProcess::spawn({"seahorse"}, environment));
  // GnuPG's passphrase prompt, as an agent asks for it; it grabs the keyboard only while focused.
  stores.push_back(testing::ChildProcess::spawn(
      {"sh", "-c", "exec pinentry-gtk-2 --no-global-grab <<EOF\nSETDESC Unlock the signing key\nGETPIN\nEOF\n"},
      environment));

  std::vector<WindowInfo> windows;
  ASSERT_TRUE(testing::waitFor(
      [&] {
        windows.clear();
        for (const auto& store : stores) {
          for (const auto& w : enumerator->windows())
            if (w.pid == store.pid()) windows.push_back(w);
        }
        return windows.size() == stores.size();
      },
      std::chrono::seconds(60)))
      << "a password store's window did not come up";
  const auto& builtin = Config::builtinSensitiveDenylist();
  for (const auto& w : windows) {
    ASSERT_TRUE(w.bundleID);
    EXPECT_NE(std::find(builtin.begin(), builtin.end(), *w.bundleID), builtin.end()) << *w.bundleID;
  }

  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "the built-in list" : "an empty list");
    Config c = config(Config::ObservabilityTier::silent);
    c.sensitiveBundleDenylist = listed ? Config::default_().sensitiveBundleDenylist : std::vector<std::string>{};
    makeRuntime(c);
    runtime->search("passphrase keys collection", WindowSearchInput::text);
    std::lock_guard lock(recognizer->mutex);
    for (const auto& w : windows) {
      EXPECT_EQ(recognizer->read.count(w.windowID), listed ? 0u : 1u) << *w.bundleID;
      if (listed) {
        const auto ranked = lastRanked();
        EXPECT_EQ(std::find(ranked.begin(), ranked.end(), w.windowID), ranked.end()) << *w.bundleID;
      }
    }
  }
  // The next check starts once their windows have left the desktop.
  stores.clear();
  EXPECT_TRUE(testing::waitFor([&] {
    for (const auto& listed : enumerator->windows())
      for (const auto& w : windows)
        if (listed.windowID == w.windowID) return false;
    return true;
  }));
}

// Terminals that show one word each and nothing else, as a user leaves them: a 14-point
// monospaced word under the frame's title bar in a window mostly empty. Each word finds
// its own terminal first, whatever the word.
TEST_F(WindowSearchOnX11, AWindowWhoseOnlyTextIsOneWordIsFoundByIt) {
  const std::string words[] = {"marmalade", "walnut", "falcon", "lantern", "juniper", "summit"};
  std::vector<testing::ChildProcess> terminals;
  for (std::size_t i = 0; i < std::size(words); ++i) {
    terminals.push_back(testing::ChildProcess::spawn(
        {"xterm", "-fa", "DejaVu Sans Mono", "-fs", "14", "-geometry",
         "30x8+" + std::to_string(20 + 180 * i) + "+" + std::to_string(300 + 40 * (i % 2)), "-T", "sh", "-e", "sh",
         "-c", "printf '%s\\n' \"$0\"; exec cat", words[i]},
        {"DISPLAY=" + server_->display()}));
  }
  // Listed, and drawn: the client's pixels hold the word and stay the same.
  std::map<std::string, std::uint32_t> terminalOf;
  ASSERT_TRUE(testing::waitFor(
      [&] {
        terminalOf.clear();
        for (const auto& w : enumerator->windows())
          for (std::size_t i = 0; i < std::size(words); ++i)
            if (w.pid == terminals[i].pid()) terminalOf[words[i]] = w.windowID;
        if (terminalOf.size() != std::size(words)) return false;
        for (const auto& [word, id] : terminalOf) {
          const auto once = (*capturer_)->pixels(id, 1, x11::XWindowCapturer::Area::client);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          const auto twice = (*capturer_)->pixels(id, 1, x11::XWindowCapturer::Area::client);
          if (!once || !twice || once->bytes != twice->bytes) return false;
          if (std::count_if(once->bytes.begin(), once->bytes.end(), [](std::uint8_t v) { return v < 128; }) < 300)
            return false;
        }
        return true;
      },
      std::chrono::seconds(30)))
      << "the terminals did not come up";
  makeRuntime(config(Config::ObservabilityTier::silent));

  for (const auto& word : words) {
    runtime->search(word, WindowSearchInput::text);
    const auto ranked = lastRanked();
    const auto entry = runtime->index().entry(terminalOf[word]);
    EXPECT_TRUE(!ranked.empty() && ranked.front() == terminalOf[word])
        << word << ": its terminal read \"" << (entry ? entry->ocrText : "") << "\"";
  }

  // The next check starts once they have left the desktop.
  terminals.clear();
  EXPECT_TRUE(testing::waitFor([&] {
    for (const auto& listed : enumerator->windows())
      for (const auto& [word, id] : terminalOf)
        if (listed.windowID == id) return false;
    return true;
  }));
}

// Bad input on X: a window destroyed between the listing and its capture, windows past
// the capture limits (one side over 16384 pixels; over 40 million pixels in all) and a
// title that is not UTF-8. The search completes, with the texts the trace shows.
TEST_F(WindowSearchOnX11, VanishedWithdrawnAndOversizedWindowsAndATitleThatIsNotUTF8LeaveTheSearchComplete) {
  testing::TestWindow wide(server_->display(),
                           {.x = 0, .y = 700, .width = x11::XWindowCapturer::maxSide + 1, .height = 48,
                            .title = "wide", .wmClass = "Wide", .borderWidth = 0, .pid = 8181},
                           true);
  testing::TestWindow huge(server_->display(),
                           {.x = 0, .y = 760, .width = 6400, .height = 6300, .title = "huge",
                            .wmClass = "Huge", .borderWidth = 0, .pid = 9191},
                           true);
  // The window manager kept the sizes asked for (its frame adds to them).
  ASSERT_GT(wide.outerFrame().width, x11::XWindowCapturer::maxSide);
  ASSERT_GT(std::int64_t{huge.outerFrame().width} * huge.outerFrame().height, x11::XWindowCapturer::maxPixels);
  testing::TestWindow oddTitle(server_->display(),
                               {.x = 880, .y = 420, .width = 240, .height = 120, .title = "caf\xe9 \xff\xfe menu",
                                .wmClass = "Odd", .pid = 6161},
                               true);
  auto doomed = std::make_unique<testing::TestWindow>(
      server_->display(),
      testing::TestWindowOptions{.x = 880, .y = 580, .width = 240, .height = 120, .title = "doomed", .pid = 7171},
      true);
  const std::uint32_t doomedID = doomed->id();
  testing::TestWindow withdrawn(
      server_->display(),
      {.x = 1140, .y = 580, .width = 240, .height = 120, .title = "withdrawn", .wmClass = "Gone", .pid = 7272}, true);
  // Lists the windows, then destroys the doomed one and withdraws another, and waits until
  // the server has done both.
  struct Vanishing final : WindowEnumerating {
    std::shared_ptr<WindowEnumerating> inner;
    std::function<void()> afterListing;
    std::vector<WindowInfo> windows() override {
      auto listed = inner->windows();
      if (afterListing) std::exchange(afterListing, nullptr)();
      return listed;
    }
  };
  auto vanishing = std::make_shared<Vanishing>();
  vanishing->inner = enumerator;
  vanishing->afterListing = [&] {
    withdrawn.unmap();
    doomed.reset();
    ASSERT_TRUE(testing::waitFor([&] {
      xcb_connection_t* c = input->connection();
      x11::XcbPtr<xcb_get_window_attributes_reply_t> a(
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, doomedID), nullptr));
      return !a;
    }));
  };
  makeRuntime(config(Config::ObservabilityTier::silent), vanishing);

  EXPECT_TRUE(runtime->search("elephants", WindowSearchInput::text));
  EXPECT_EQ(lastRanked(), std::vector<std::uint32_t>{ids[0]});
  const auto captured = all<Event::Captured>();
  for (const std::uint32_t failed : {doomedID, withdrawn.id(), wide.id(), huge.id()})
    EXPECT_EQ(std::count(captured.begin(), captured.end(), Event::Captured{failed, false}), 1) << failed;
  WindowSearchTrace trace;
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(std::holds_alternative<Event::Finished>(events.back()));
    for (const auto& kind : events) trace.apply(Event{kind, TimePoint{}});
  }
  const auto captureRow = trace.viewState().rows.at(1);
  EXPECT_NE(captureRow.detail.find(" captured, 4 failed"), std::string::npos) << captureRow.detail;

  EXPECT_TRUE(runtime->search("menu", WindowSearchInput::text));
  EXPECT_EQ(lastRanked(), std::vector<std::uint32_t>{oddTitle.id()});
}

// An application withdraws its window; the window manager, stopped here as a busy one
// would be late, has not yet taken the frame down. The frame still shows, but the
// window is gone from it and is not captured.
TEST_F(WindowSearchOnX11, AWithdrawnWindowWhoseFrameStillShowsIsNotCaptured) {
  testing::TestWindow window(server_->display(),
                             {.x = 1140, .y = 420, .width = 240, .height = 120, .title = "late", .wmClass = "Late"},
                             true);
  ASSERT_TRUE((*capturer_)->pixels(window.id()));
  xcb_connection_t* c = input->connection();
  const auto frameShows = [&] {
    x11::XcbPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window.id()), nullptr));
    if (!tree || tree->parent == tree->root) return false;
    x11::XcbPtr<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, tree->parent), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  };

  openbox_->pause();
  struct Resume {
    testing::OpenboxSession* windowManager;
    ~Resume() { windowManager->resume(); }
  } resume{openbox_};
  window.unmap();
  EXPECT_TRUE(frameShows());
  EXPECT_FALSE((*capturer_)->pixels(window.id()));
}

// A describe peer that answers bytes that are no event stream, fails with HTTP 500, or
// hangs past the search's limit: each search completes on the text it read, raises the
// window whose text matches, and the trace says what became of describing.
TEST_F(WindowSearchOnX11, ABrokenDescribePeerLeavesTheSearchToTheTextItRead) {
  const struct {
    const char* name;
    DescribePeer::Answer answer;
    const char* describeDetail;
  } cases[] = {
      {"garbage", DescribePeer::Answer::garbage, "model failed \u2014 OCR only"},
      {"HTTP 500", DescribePeer::Answer::serverError, "model failed \u2014 OCR only"},
      {"hanging", DescribePeer::Answer::slow, "model timed out \u2014 OCR only"},
  };
  for (const auto& c : cases) {
    DescribePeer peer;
    peer.setAnswer(c.answer);
    Config cfg = config(Config::ObservabilityTier::silent);
    cfg.describeBackend = Config::DescribeBackend::localAPI;
    cfg.describeBlocking = true;
    cfg.api = peer.endpoint();
    {
      std::lock_guard lock(mutex);
      events.clear();
    }
    makeRuntime(cfg, nullptr, std::chrono::seconds(3));

    EXPECT_TRUE(runtime->search("elephants", WindowSearchInput::text)) << c.name;
    EXPECT_EQ(lastRanked(), std::vector<std::uint32_t>{ids[0]}) << c.name;
    EXPECT_FALSE(peer.widths().empty()) << c.name << ": the peer was asked";
    EXPECT_TRUE(all<Event::Described>().empty()) << c.name;
    WindowSearchTrace trace;
    {
      std::lock_guard lock(mutex);
      ASSERT_TRUE(std::holds_alternative<Event::Finished>(events.back())) << c.name;
      for (const auto& kind : events) trace.apply(Event{kind, TimePoint{}});
    }
    EXPECT_EQ(trace.row(WindowSearchStage::describe).detail, c.describeDetail) << c.name;
    EXPECT_EQ(trace.row(WindowSearchStage::describe).status, WindowSearchTrace::Status::failed) << c.name;
    if (c.answer == DescribePeer::Answer::slow) {
      EXPECT_TRUE(peer.cut.waitOpen()) << "the hanging request is cut";
    }
  }
}

}  // namespace
}  // namespace kestrova
