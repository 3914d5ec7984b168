/*
 * Tests the Hugging Face browser from its widgets down to HTTP, against a hub served on the
 * loopback interface. A query goes from the view to its model, then through discovery and a
 * transport to the hub; the answer is posted to a run loop that the test turns by hand. Nothing is
 * published until the test runs that loop, so the state during a search can be checked without a
 * race. A gate in the hub holds one search back, which lets tests replace, stop or close it while
 * its request is still open.
 */
#include "app/model_manager/hugging_face_text_model_browser.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "kit/http/curl_http_transport.h"
#include "kit/http/transport_error.h"
#include "loopback_server.h"
#include "model_views_test_support.h"

namespace kestrova::app {
namespace {

using json = nlohmann::json;
using Texts = HuggingFaceCandidateTexts;

// One repository as the hub lists it. The incompatible kind differs only in its pipeline tag, so
// that tag alone must cost the row its Add button.
json repository(const std::string& id, bool compatible = true) {
  json r = {{"id", id},
            {"pipeline_tag", "text-generation"},
            {"tags", {"mlx", "text-generation"}},
            {"usedStorage", 5'000'000'000},
            {"config", {{"model_type", "qwen3"}, {"architectures", {"Qwen3ForCausalLM"}}}},
            {"siblings", {{{"rfilename", "config.json"}}, {{"rfilename", "model.safetensors"}},
                          {{"rfilename", "tokenizer.json"}}}}};
  if (!compatible) r["pipeline_tag"] = "feature-extraction";
  return r;
}

// A loopback hub: the listing answers by the search term ("slow" waits for its gate,
// "fail" is an HTTP 500, "garbage" is not JSON, anything else lists its repositories).
struct Hub {
  testing::LoopbackServer server;
  testing::Gate slowGate;
  // Atomic because the server's handlers raise it while the test thread polls it.
  std::atomic<int> listings{0};
  // Tests fill this before they start a search; the handlers read it under the mutex.
  std::map<std::string, json> answers;
  std::mutex mutex;
  std::vector<std::string> sorts;

  Hub() {
    server.routes().Get("/api/models", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string term = req.get_param_value("search");
      {
        // Locked in a scope of its own: kept through the gate's wait, the mutex would block every
        // other listing, and the second lock below would deadlock on the same thread.
        std::lock_guard lock(mutex);
        sorts.push_back(req.get_param_value("sort"));
      }
      // Raised after the sort is recorded, so a test that sees the count at 1 also finds the sort
      // in the list.
      ++listings;
      if (term == "slow") slowGate.waitOpen();
      if (term == "fail") {
        res.status = 500;
        return;
      }
      if (term == "garbage") {
        res.set_content("<html>", "text/html");
        return;
      }
      std::lock_guard lock(mutex);
      // The count is checked first because operator[] would add a null entry for an unknown term
      // and send "null" instead of an empty list.
      res.set_content(answers.count(term) ? answers[term].dump() : "[]", "application/json");
    });
    // Any owner and name get the same storage figure as the listed rows.
    server.routes().Get(R"(/api/models/([^/]+)/([^/]+))", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"usedStorage": 5000000000})", "application/json");
    });
    // A handler still held at the gate could keep the server from stopping, so the gate is opened
    // first.
    server.beforeStop([this] { slowGate.open(); });
    server.start();
  }
  // Stops (opening the gate) while what the handlers use still exists.
  ~Hub() { server.stop(); }
};

// The browser with all it depends on. The view is the last member and so goes first, while the
// loop, the list of added specs and the hub still exist.
struct Sheet {
  QApplication& app = testing::modelViewsApplication();
  Hub hub;
  // Holds the posted work until a test calls runUntilIdle, which settle does.
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::vector<TextModelSpec> added;
  std::unique_ptr<HuggingFaceTextModelBrowser> view;

  // Searches the loopback hub, or the public one's address through `transport`.
  explicit Sheet(std::set<std::string> existing = {}, std::shared_ptr<HTTPTransport> transport = nullptr) {
    auto discovery =
        transport ? std::make_shared<const HuggingFaceTextModelDiscovery>(transport)
                  : std::make_shared<const HuggingFaceTextModelDiscovery>(std::make_shared<CurlHTTPTransport>(),
                                                                          hub.server.url());
    view = std::make_unique<HuggingFaceTextModelBrowser>(
        std::move(existing), [this](const TextModelSpec& spec) { added.push_back(spec); },
        HuggingFaceTextModelBrowserModel::make(discovery, loop));
  }
  HuggingFaceTextModelBrowserModel& model() { return view->model(); }

  // textEdited is emitted by hand, since setText from code does not emit it.
  void type(const std::string& text) {
    view->queryField()->setText(QString::fromStdString(text));
    view->queryField()->textEdited(view->queryField()->text());
  }
  // Waits (bounded) until a search has posted its answer, then runs it.
  void settle() {
    // If no answer comes within 10 seconds the loop is run anyway, so the test fails on its
    // expectations and does not hang.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (loop->pendingCount() == 0 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    loop->runUntilIdle();
  }
  // Waits (bounded) until the hub has received a listing request.
  bool waitForListing() {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hub.listings < 1 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    return hub.listings >= 1;
  }
  std::vector<std::string> rowIDs() {
    std::vector<std::string> ids;
    for (const auto& c : model().results()) ids.push_back(c.repoID);
    return ids;
  }
  // Null for a row without a button, which is how an incompatible candidate shows.
  static QPushButton* button(QWidget* row) {
    const auto buttons = row->findChildren<QPushButton*>();
    return buttons.empty() ? nullptr : buttons.front();
  }
  static std::vector<std::string> labels(QWidget* row) {
    std::vector<std::string> out;
    for (auto* label : row->findChildren<QLabel*>()) {
      // Labels of another text format are left out, so a text found here is known to be shown
      // without its markup being read.
      if (label->textFormat() == Qt::PlainText && !label->text().isEmpty()) out.push_back(label->text().toStdString());
    }
    return out;
  }
};

TEST(HuggingFaceTextModelBrowser, OpensWithoutARequest) {
  Sheet sheet;
  EXPECT_EQ(sheet.view->queryField()->text(), "mlx-community/");
  EXPECT_EQ(sheet.view->sortBox()->currentText(), "Recently updated");
  EXPECT_EQ(sheet.view->searchButton()->text(), "Search");
  EXPECT_FALSE(sheet.view->placeholder()->isHidden());
  EXPECT_TRUE(sheet.view->errorLabel()->isHidden());
  // The field already holds a query, yet filling it must not send a request.
  EXPECT_EQ(sheet.hub.listings, 0);
  // It says before any search that what it finds is for a runtime this build lacks.
  const auto texts = Sheet::labels(sheet.view.get());
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
    return text.find("MLX is not available on Linux") != std::string::npos &&
           text.find("a runtime this build does not have") != std::string::npos;
  })) << "the subtitle names the missing runtime";
}

TEST(HuggingFaceTextModelBrowser, ShowsCandidatesAndAddsCompatibleOnes) {
  // The id passed in is one the user already has; its row must start as Added and disabled.
  Sheet sheet({"org/Existing-4bit"});
  sheet.hub.answers["qwen"] = json::array({repository("org/New-4bit"), repository("org/Existing-4bit"),
                                           repository("org/<b>Embed</b>", false)});
  sheet.type("qwen");
  sheet.view->queryField()->returnPressed();
  // The answer can only arrive through the loop, which has not run yet, so the search is certain
  // to be still in progress here.
  EXPECT_EQ(sheet.view->searchButton()->text(), "Stop");
  EXPECT_FALSE(sheet.view->progressRow()->isHidden());
  sheet.settle();
  EXPECT_EQ(sheet.view->searchButton()->text(), "Search");
  EXPECT_TRUE(sheet.view->progressRow()->isHidden());
  EXPECT_TRUE(sheet.view->placeholder()->isHidden());
  ASSERT_EQ(sheet.view->rows().size(), 3u);
  EXPECT_EQ(sheet.rowIDs(), (std::vector<std::string>{"org/New-4bit", "org/Existing-4bit", "org/<b>Embed</b>"}));

  QPushButton* add = Sheet::button(sheet.view->rows()[0]);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->text(), "Add");
  QPushButton* existing = Sheet::button(sheet.view->rows()[1]);
  EXPECT_EQ(existing->text(), "Added");
  EXPECT_FALSE(existing->isEnabled());
  EXPECT_EQ(Sheet::button(sheet.view->rows()[2]), nullptr);
  // The crafted name and the reason show as plain text.
  const auto texts = Sheet::labels(sheet.view->rows()[2]);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "org/<b>Embed</b>"), texts.end());
  // An incompatible candidate has to carry a reason; it is dereferenced here without a check.
  EXPECT_NE(std::find(texts.begin(), texts.end(), *sheet.model().results()[2].incompatibilityReason), texts.end());

  add->click();
  // The first click disables the button, and click does nothing on a disabled button, so the spec
  // is added once.
  add->click();
  ASSERT_EQ(sheet.added.size(), 1u);
  EXPECT_EQ(sheet.added[0].repoID, "org/New-4bit");
  EXPECT_EQ(add->text(), "Added");
  EXPECT_FALSE(add->isEnabled());
}

TEST(HuggingFaceTextModelBrowser, FailuresEmptyTheListAndShowTheirDescription) {
  Sheet sheet;
  sheet.hub.answers["qwen"] = json::array({repository("org/A-4bit")});
  struct Case {
    std::string query;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fail", "Hugging Face returned HTTP 500."},
      {"garbage", "Hugging Face returned an unreadable model catalog response."},
      {"   ", "Enter a Hugging Face repository id or search term."},
  };
  for (const auto& c : cases) {
    // Each case starts with a search that finds one row, so the empty list afterwards is the
    // failure's doing and not left from the start.
    sheet.type("qwen");
    sheet.model().search();
    sheet.settle();
    ASSERT_EQ(sheet.model().results().size(), 1u);
    sheet.type(c.query);
    sheet.view->searchButton()->click();
    sheet.settle();
    EXPECT_TRUE(sheet.model().results().empty()) << c.query;
    EXPECT_TRUE(sheet.view->rows().empty());
    EXPECT_EQ(sheet.model().errorMessage(), c.message);
    EXPECT_FALSE(sheet.view->errorLabel()->isHidden());
    // Only the end is compared, which leaves room for something in front of the message.
    EXPECT_TRUE(sheet.view->errorLabel()->text().endsWith(QString::fromStdString(c.message)));
    EXPECT_TRUE(sheet.view->placeholder()->isHidden());
  }
}

// Fails below HTTP the way the program's transport does.
struct FailingTransport final : HTTPTransport {
  long code;
  explicit FailingTransport(long code) : code(code) {}
  // Throws in place of any answer, so no request leaves the process although the public address is
  // used.
  HTTPResult data(const HTTPRequest&, std::stop_token) override { throw curlError(code); }
};

TEST(HuggingFaceTextModelBrowser, AConnectionThatCannotBeMadeReadsAsTheDownloadsSayIt) {
  const struct {
    long code;  // libcurl's
    std::string message;
  } cases[] = {
      {6, "No network connection (could not reach huggingface.co)."},  // offline: no name resolves
      {7, "Could not connect to huggingface.co."},
      {28, "The connection to huggingface.co timed out."},
      {23, curlError(23).what()},  // nothing about the connection: as the transport says it
  };
  for (const auto& c : cases) {
    Sheet sheet({}, std::make_shared<FailingTransport>(c.code));
    // Nothing is typed: the query the field opens with is enough to start a search.
    sheet.view->searchButton()->click();
    sheet.settle();
    EXPECT_EQ(sheet.model().errorMessage(), c.message) << c.code;
    EXPECT_TRUE(sheet.view->errorLabel()->text().endsWith(QString::fromStdString(c.message)));
  }
}

TEST(HuggingFaceTextModelBrowser, OnlyTheLatestSearchPublishes) {
  Sheet sheet;
  sheet.hub.answers["qwen"] = json::array({repository("org/Q-4bit")});
  sheet.hub.answers["slow"] = json::array({repository("org/Slow-4bit")});
  sheet.type("slow");
  sheet.model().search();
  // The slow request must have reached the hub before it is replaced; otherwise the test could
  // pass without an older search ever being under way.
  ASSERT_TRUE(sheet.waitForListing());
  sheet.type("qwen");
  sheet.model().search();  // replaces the slow one
  sheet.settle();
  EXPECT_EQ(sheet.rowIDs(), (std::vector<std::string>{"org/Q-4bit"}));
  EXPECT_FALSE(sheet.model().isSearching());
  // Lets the held request finish and then drains the loop, so a late answer gets its chance to
  // overwrite the rows.
  sheet.hub.slowGate.open();
  sheet.hub.server.stop();
  sheet.loop->runUntilIdle();
  EXPECT_EQ(sheet.rowIDs(), (std::vector<std::string>{"org/Q-4bit"}));
}

TEST(HuggingFaceTextModelBrowser, StopKeepsTheEarlierResultsWithoutAnError) {
  Sheet sheet;
  sheet.hub.answers["qwen"] = json::array({repository("org/Q-4bit")});
  sheet.hub.answers["slow"] = json::array({repository("org/Slow-4bit")});
  sheet.type("qwen");
  sheet.model().search();
  sheet.settle();
  sheet.type("slow");
  sheet.view->searchButton()->click();
  // The same button starts and stops. This makes sure the next click is a stop and not a second
  // search.
  ASSERT_EQ(sheet.view->searchButton()->text(), "Stop");
  sheet.view->searchButton()->click();
  EXPECT_EQ(sheet.view->searchButton()->text(), "Search");
  EXPECT_TRUE(sheet.view->errorLabel()->isHidden());
  sheet.hub.slowGate.open();
  sheet.hub.server.stop();
  sheet.loop->runUntilIdle();
  EXPECT_EQ(sheet.rowIDs(), (std::vector<std::string>{"org/Q-4bit"}));
  EXPECT_FALSE(sheet.model().errorMessage());
}

TEST(HuggingFaceTextModelBrowser, SortChangeSearchesAndClosingStops) {
  Sheet sheet;
  sheet.type("slow");
  sheet.view->sortBox()->setCurrentIndex(2);
  // Emitted by hand, since only a user's choice does so in Qt; row 2 is the most downloaded sort,
  // sent to the hub as "downloads".
  sheet.view->sortBox()->activated(2);
  EXPECT_TRUE(sheet.model().isSearching());
  EXPECT_EQ(sheet.model().sort(), HuggingFaceTextModelSort::mostDownloaded);
  ASSERT_TRUE(sheet.waitForListing());
  {
    // The handlers write the list from the server's side, so it is read under their mutex.
    std::lock_guard lock(sheet.hub.mutex);
    EXPECT_EQ(sheet.hub.sorts, (std::vector<std::string>{"downloads"}));
  }
  // Closing has to end the search at once, before the gate opens; what arrives later must leave
  // the results empty.
  sheet.view->doneButton()->click();
  EXPECT_FALSE(sheet.model().isSearching());
  sheet.hub.slowGate.open();
  sheet.hub.server.stop();
  sheet.loop->runUntilIdle();
  EXPECT_TRUE(sheet.model().results().empty());
}

HuggingFaceTextModelCandidate candidate(std::int64_t approx, std::optional<std::int64_t> weights,
                                        bool repositoryStorage = false) {
  HuggingFaceTextModelCandidate c;
  c.repoID = "org/M";
  c.approxBytes = approx;
  c.weightBytes = weights;
  c.sizeIsRepositoryStorage = repositoryStorage;
  return c;
}

TEST(HuggingFaceCandidateTexts, SizeAndWeights) {
  struct Case {
    HuggingFaceTextModelCandidate candidate;
    std::string size;
    bool weights;
  };
  // Sizes divide by 1024 at each step: 30,000,000 / 1,048,576 is 28.6 MB. An approximate size of
  // zero or less counts as unknown. Weights show when the two sizes differ by 10,000,001 bytes in
  // either direction, but not in the repository storage row, where the gap is exactly 10,000,000.
  // Missing or negative weights never show in these rows.
  const std::vector<Case> cases = {
      {candidate(0, 2048), "Download size unavailable", true},
      {candidate(-7, 2048), "Download size unavailable", true},
      {candidate(0, std::nullopt), "Download size unavailable", false},
      {candidate(1024, std::nullopt), "Download: 1.0 KB", false},
      {candidate(30'000'000, 20'000'000, true), "Repository storage: 28.6 MB", false},
      {candidate(30'000'001, 20'000'000), "Download: 28.6 MB", true},
      {candidate(20'000'000, 30'000'001), "Download: 19.1 MB", true},
      {candidate(30'000'000, -1), "Download: 28.6 MB", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Texts::sizeText(c.candidate), c.size);
    EXPECT_EQ(Texts::showsWeights(c.candidate), c.weights) << c.candidate.approxBytes;
  }
  EXPECT_EQ(Texts::weightsText(candidate(0, 2048)), "Weights: 2.0 KB");
}

TEST(HuggingFaceCandidateTexts, SummariesJoinWhatIsKnown) {
  HuggingFaceTextModelCandidate c = candidate(0, std::nullopt);
  // With nothing known the summary is empty, with no stray separator.
  EXPECT_EQ(Texts::technicalSummary(c), "");
  EXPECT_EQ(Texts::activitySummary(c, "en_US"), "");
  c.parameters = "4B";
  c.architecture = "Qwen3ForCausalLM";
  EXPECT_EQ(Texts::technicalSummary(c), "4B model · Qwen3ForCausalLM");
  // Set last but expected in the middle: the order of the parts is fixed, and an unknown part
  // drops out together with its separator.
  c.quantization = "4-bit";
  EXPECT_EQ(Texts::technicalSummary(c), "4B model · 4-bit · Qwen3ForCausalLM");

  // Noon UTC keeps the day the same in every time zone the tests may run in.
  c.lastModified = HubDate(std::chrono::seconds(1'736'251'200));  // 2025-01-07 12:00 UTC
  c.downloads = 12'345;
  // A negative count is treated as unknown, so the first summary has no likes at all, while 12,345
  // downloads shorten to 12K.
  c.likes = -3;
  EXPECT_EQ(Texts::activitySummary(c, "en_US"), "Updated Jan 7, 2025 · 12K downloads");
  c.createdAt = HubDate(std::chrono::seconds(1'704'110'400));  // 2024-01-01 12:00 UTC
  // Now a usable count, shortened to 1.2M; the release date takes its place between the update and
  // the downloads.
  c.likes = 1'200'000;
  EXPECT_EQ(Texts::activitySummary(c, "en_US"),
            "Updated Jan 7, 2025 · Released Jan 1, 2024 · 12K downloads · 1.2M likes");
}

}  // namespace
}  // namespace kestrova::app
