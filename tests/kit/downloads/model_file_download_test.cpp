/*
 * Runs real transfers from a loopback HTTP server through the curl transport and checks the
 * resulting files, reports and errors. FilePeer serves complete, wrongly sized, cut off and held
 * back bodies and counts requests, so a test can also show that none was sent.
 * LiveModelFileDownloader is tried first with single destination files. GroundingModelDownloader
 * follows, which derives the place from a spec, skips a model already there and cleans up after a
 * failure. One test joins catalog plan, session and failure text over a transport that is offline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "kit/downloads/download_failure_text.h"
#include "kit/downloads/grounding_model_downloader.h"
#include "kit/downloads/model_download_catalog.h"
#include "kit/downloads/model_download_session.h"
#include "kit/downloads/live_model_file_downloader.h"
#include "kit/http/curl_http_transport.h"
#include "kit/http/transport_error.h"
#include "kit/support/task.h"
#include "loopback_server.h"
#include "test_support.h"

namespace kestrova {
namespace {

using Phase = ModelDownloadProgress::Phase;
using testing::Gate;
using testing::LoopbackServer;
using testing::TempDir;

// The alphabet over and over, so a body depends on its length alone: bytes(28) is a to z followed
// by ab. A shorter body is also a prefix of a longer one, which lets pieces be cut from it.
std::string bytes(size_t count) {
  std::string body(count, '\0');
  for (size_t i = 0; i < count; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

// A file that cannot be opened reads as an empty string.
std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders, then replaces what the file held before.
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Every entry below the folder, relative to it, directories included.
std::set<std::string> entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  // A folder that does not exist makes the iterator throw, so an empty result means an existing,
  // empty folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.insert(std::filesystem::relative(entry.path(), folder).string());
  }
  return names;
}

// Collects reports from the exchange's thread.
struct Reports {
  // Guards values while a transfer is running. The tests read values without it once the download
  // call has returned.
  std::mutex lock;
  std::vector<ModelDownloadProgress> values;
  std::function<void(const ModelDownloadProgress&)> also;

  // The reporter captures this object by pointer, so the object has to outlive the download that
  // reports to it.
  ModelDownloadProgressReporter reporter() {
    return ModelDownloadProgressReporter([this](const ModelDownloadProgress& progress) {
      {
        std::lock_guard guard(lock);
        values.push_back(progress);
      }
      // Called after the lock is released, so the hook may take its time, look at the folder or
      // request a stop without holding up readers of values.
      if (also) also(progress);
    });
  }
};

// A file peer: fixed bodies of every kind, a body that stops short of its length, a 404,
// and a body that holds back its second half until the test ends.
class FilePeer {
 public:
  static constexpr size_t kSize = 100'000;

  FilePeer() {
    auto& routes = server.routes();
    routes.Get("/file/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes(kSize), "application/octet-stream");
    });
    routes.Get("/file/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes(kSize - 1), "application/octet-stream");
    });
    routes.Get("/file/long", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes(kSize + 1), "application/octet-stream");
    });
    routes.Get("/file/chunked", [](const httplib::Request&, httplib::Response& res) {
      // A chunked answer has no announced length. The body goes out in ten pieces of 10'000 bytes;
      // the call with offset 100'000 then ends it.
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= kSize) {
          sink.done();
          return true;
        }
        const std::string piece = bytes(kSize).substr(offset, 10'000);
        return sink.write(piece.data(), piece.size());
      });
    });
    routes.Get("/file/truncated", [](const httplib::Request&, httplib::Response& res) {
      // Announces 100'000 bytes but sends 50'000, so the client can tell that the transfer is
      // incomplete.
      res.set_content_provider(kSize, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // closes the connection half-way
        const std::string half = bytes(kSize / 2);
        return sink.write(half.data(), half.size());
      });
    });
    routes.Get("/file/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    routes.Get("/file/held", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kSize, "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
        // The first call sends 50'000 bytes. The next one blocks on the gate and then gives up, so
        // this body never completes, and a test using it has to stop the download itself.
        if (offset > 0) {
          release.waitOpen();
          return false;
        }
        const std::string half = bytes(kSize / 2);
        return sink.write(half.data(), half.size());
      });
    });
    routes.Get("/redirect/(.*)/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string target = "/file/" + std::string(req.matches[2]);
      // /redirect/localhost/exact leads to /file/exact under the name localhost; another first
      // part leads to the address from server.url. The same server answers in both cases, and only
      // the host name differs.
      res.set_redirect(req.matches[1] == "localhost" ? server.localhostURL(target) : server.url(target), 302);
    });
    // Runs before the routes for each request, so a redirected download adds two to the count.
    // Returning Unhandled passes the request on to its route.
    routes.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard guard(lock);
      // Records the header of the /file/ request alone. The first request of a redirect carries
      // the key in any case and says nothing about what was forwarded.
      if (req.path.starts_with("/file/")) {
        finalAuthorization = req.has_header("Authorization") ? req.get_header_value("Authorization") : "";
      }
      ++requests;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // A handler may still be waiting in /file/held; opening the gate first lets it return so that
    // the server can stop.
    server.beforeStop([this] { release.open(); });
    server.start();
  }
  // Stops the server while the other members still exist. The gate, the mutex and the header text
  // are declared after server, so they are destroyed before it, yet the handlers use them.
  ~FilePeer() { server.stop(); }

  HTTPRequest request(const std::string& path) const {
    HTTPRequest request;
    request.url = server.url(path);
    return request;
  }

  LoopbackServer server;
  Gate release;
  std::mutex lock;
  // Written on a server thread; read it with lock held.
  std::string finalAuthorization;
  std::atomic<int> requests{0};
};

// Used where the tests call LiveModelFileDownloader directly. The grounding downloads pass no
// transport, apart from the offline test, which brings its own.
CurlHTTPTransport transport;

TEST(LiveModelFileDownloader, OnlyACompleteBodyReplacesTheDestination) {
  FilePeer peer;
  struct Case {
    const char* path;
    std::int64_t expectedBytes;
    bool verifyExactSize;
    const char* failure;  // the start of what() when the download fails
  };
  // The exact size is enforced only when it is asked for and a size is given. The body of 99'999
  // bytes passes against 100'000 without verification and fails with it; the body of 100'001
  // passes with an expected size of 0 and fails with 100'000. A transfer cut short fails even with
  // no size to compare.
  const Case cases[] = {
      {"/file/exact", FilePeer::kSize, true, nullptr},
      {"/file/chunked", FilePeer::kSize, true, nullptr},
      {"/file/short", FilePeer::kSize, false, nullptr},
      {"/file/long", 0, true, nullptr},
      {"/file/short", FilePeer::kSize, true, "Downloaded model file has 99999 bytes; expected 100000"},
      {"/file/long", FilePeer::kSize, true, "Downloaded model file has 100001 bytes; expected 100000"},
      {"/file/missing", 0, false, "Invalid model download response: "},
      {"/file/truncated", 0, false, "Transferred a partial file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " expecting " + std::to_string(c.expectedBytes));
    TempDir folder;
    const auto destination = folder / "owner/model.gguf";
    // An earlier model at the destination shows whether a failed download leaves it alone.
    write(destination, "the model before");
    const HTTPRequest request = peer.request(c.path);
    try {
      const HTTPResponse response = LiveModelFileDownloader::download(
          request, destination, c.expectedBytes, c.verifyExactSize, transport, ModelDownloadProgressReporter());
      EXPECT_FALSE(c.failure) << "succeeded";
      EXPECT_EQ(response.statusCode, 200);
      const std::string body = contents(destination);
      // The expected text is rebuilt from the received length, which suits the rows of 99'999,
      // 100'000 and 100'001 bytes alike. By itself this would accept an empty file, so the next
      // check sets a lower bound.
      EXPECT_EQ(body, bytes(body.size()));
      EXPECT_GE(body.size(), FilePeer::kSize - 1);
    } catch (const std::exception& e) {
      ASSERT_TRUE(c.failure) << e.what();
      EXPECT_TRUE(std::string_view(e.what()).starts_with(c.failure)) << e.what();
      EXPECT_EQ(contents(destination), "the model before");
    }
    // Holds after success and failure alike: no temporary file stays beside the model.
    EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"owner", "owner/model.gguf"}));
  }
}

TEST(LiveModelFileDownloader, ReportsEveryPieceAgainstTheBestKnownTotal) {
  FilePeer peer;
  struct Case {
    const char* path;
    std::int64_t expectedBytes;
    std::optional<std::int64_t> total;
  };
  // A given size wins over the length the server announces: with 200'000 expected, the body of
  // 100'000 bytes ends at the fraction 0.5. With 0 the announced length is the total. A chunked
  // body announces none, so its reports carry neither total nor fraction.
  const Case cases[] = {
      {"/file/chunked", 0, std::nullopt},
      {"/file/exact", 0, FilePeer::kSize},
      {"/file/exact", 2 * FilePeer::kSize, 2 * FilePeer::kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " expecting " + std::to_string(c.expectedBytes));
    TempDir folder;
    Reports reports;
    LiveModelFileDownloader::download(peer.request(c.path), folder / "model.gguf", c.expectedBytes, false, transport,
                                      reports.reporter());
    ASSERT_FALSE(reports.values.empty());
    std::int64_t previous = 0;
    for (const auto& progress : reports.values) {
      EXPECT_EQ(progress.phase, Phase::downloading);
      EXPECT_EQ(progress.totalBytes, c.total);
      ASSERT_TRUE(progress.completedBytes);
      // Strictly greater: a report that repeats the previous count would fail here.
      EXPECT_GT(*progress.completedBytes, previous);
      previous = *progress.completedBytes;
      if (c.total) {
        EXPECT_DOUBLE_EQ(progress.fractionCompleted.value_or(-1), double(previous) / double(*c.total));
      } else {
        EXPECT_FALSE(progress.fractionCompleted);
      }
    }
    EXPECT_EQ(previous, FilePeer::kSize);
  }
}

TEST(LiveModelFileDownloader, ARedirectToAnotherHostDropsTheKey) {
  FilePeer peer;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    TempDir folder;
    HTTPRequest request = peer.request("/redirect/" + host + "/exact");
    request.headers.set("Authorization", "Bearer secret");
    LiveModelFileDownloader::download(request, folder / "model.gguf", 0, false, transport,
                                      ModelDownloadProgressReporter());
    std::lock_guard guard(peer.lock);
    // The original request goes to server.url, and the key survives a redirect to 127.0.0.1. A
    // redirect to localhost reaches the same server but counts as another host, so the key must
    // not arrive.
    EXPECT_EQ(peer.finalAuthorization, host == "localhost" ? "" : "Bearer secret");
  }
}

TEST(LiveModelFileDownloader, AStopBeforeOrDuringTheTransferLeavesNoTemporaryFile) {
  FilePeer peer;
  // The temporary name is a dot, the file name, a random UUID in capitals and .incomplete. The
  // fixed 4 marks UUID version 4.
  const std::regex temporaryName(R"(\.model\.gguf\.[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}\.incomplete)");
  for (const bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "before" : "during");
    TempDir folder;
    std::stop_source stop;
    if (stopFirst) stop.request_stop();
    Reports reports;
    std::set<std::string> seenWhileFlowing;
    reports.also = [&](const ModelDownloadProgress&) {
      // Keeps the folder's state from the first report, while bytes are still arriving. Later
      // reports do not overwrite it.
      if (seenWhileFlowing.empty()) seenWhileFlowing = entries(folder.path());
      stop.request_stop();
    };
    const int requestsBefore = peer.requests;
    // The held body cannot finish by itself, so Cancelled has to come from the stop. It is thrown
    // whether the stop was requested before the call or from inside a report.
    EXPECT_THROW(LiveModelFileDownloader::download(peer.request("/file/held"), folder / "model.gguf", 0, false,
                                                   transport, reports.reporter(), stop.get_token()),
                 Cancelled);
    EXPECT_TRUE(entries(folder.path()).empty());
    if (stopFirst) {
      EXPECT_TRUE(reports.values.empty());
      // A token stopped beforehand ends the call before the server is contacted.
      EXPECT_EQ(peer.requests, requestsBefore);
    } else {
      // One entry during the transfer: the temporary file is there and the destination is not, as
      // the final name appears only after the last byte.
      ASSERT_EQ(seenWhileFlowing.size(), 1u);
      EXPECT_TRUE(std::regex_match(*seenWhileFlowing.begin(), temporaryName)) << *seenWhileFlowing.begin();
    }
  }
}

TEST(LiveModelFileDownloader, FileSystemFailuresComeBeforeAnyRequestOrAfterTheLastByte) {
  FilePeer peer;
  TempDir folder;
  write(folder / "plain", "a file, not a folder");
  // The parent of the destination is a plain file, so the folder for the model cannot be made.
  EXPECT_THROW(LiveModelFileDownloader::download(peer.request("/file/exact"), folder / "plain/model.gguf", 0, false,
                                                 transport, ModelDownloadProgressReporter()),
               std::filesystem::filesystem_error);

  // The temporary name adds 49 characters, beyond what the file system allows in a name.
  const auto longName = folder / std::string(230, 'm');
  // The name itself has 230 characters, which common file systems accept up to 255. With the 49
  // added it has 279, so creating the temporary file is the step that fails.
  try {
    LiveModelFileDownloader::download(peer.request("/file/exact"), longName, 0, false, transport,
                                      ModelDownloadProgressReporter());
    FAIL() << "no error";
  } catch (const LiveModelFileDownloadError& e) {
    EXPECT_EQ(e.kind(), LiveModelFileDownloadError::Kind::cannotCreateTemporaryFile);
    EXPECT_TRUE(std::string_view(e.what()).starts_with("Could not create temporary model file at " +
                                                       folder.path().string() + "/.mmm"))
        << e.what();
  }
  // Both failures above happened before the network was used.
  EXPECT_EQ(peer.requests, 0);

  // A folder in the way of the final rename.
  write(folder / "model.gguf/kept", "x");
  // The body arrives in full here and the rename fails, because a file cannot replace a folder.
  // The temporary file still has to go, and the folder keeps its content, as the entries below
  // show.
  EXPECT_THROW(LiveModelFileDownloader::download(peer.request("/file/exact"), folder / "model.gguf", 0, false,
                                                 transport, ModelDownloadProgressReporter()),
               std::filesystem::filesystem_error);
  EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"plain", "model.gguf", "model.gguf/kept"}));
}

// Grounding downloads

GroundingModelSpec groundingSpec(const FilePeer& peer, const std::string& path, std::int64_t approxBytes) {
  // The model's place follows from this spec: folder owner-repo, file model.gguf, below whichever
  // models folder the caller passes.
  return GroundingModelSpec::make(std::nullopt, "owner/repo", "model.gguf", "Test grounding", approxBytes, true,
                                  BackendCategory::native, "owner-repo",
                                  peer.server.url(path));
}

TEST(GroundingModelDownloader, AnIncompleteOrUnsupportedSpecAnswersFalseWithoutTouchingAnything) {
  FilePeer peer;
  const GroundingModelSpec good = groundingSpec(peer, "/file/exact", FilePeer::kSize);
  // Four copies of a spec that could be downloaded, each then spoiled in a single field, so a
  // false answer can be traced to that field.
  std::vector<GroundingModelSpec> specs(4, good);
  specs[0].runtimeSupported = false;
  specs[1].downloadURL.reset();
  specs[2].diskKey.reset();
  specs[3].fileName.reset();
  TempDir root;
  const auto models = root / "models";
  for (const auto& spec : specs) {
    Reports reports;
    EXPECT_FALSE(GroundingModelDownloader::prepare(spec, models, reports.reporter()));
    EXPECT_TRUE(reports.values.empty());
  }
  Reports reports;
  EXPECT_FALSE(GroundingModelDownloader::prepare("owner/not-in-the-catalog", models, reports.reporter()));
  EXPECT_TRUE(reports.values.empty());
  // The models folder was never created by the test, so its absence shows that the refusals came
  // before any folder was made.
  EXPECT_FALSE(std::filesystem::exists(models));
  EXPECT_EQ(peer.requests, 0);
}

TEST(GroundingModelDownloader, DownloadsUnlessTheFileItselfIsThere) {
  FilePeer peer;
  const GroundingModelSpec spec = groundingSpec(peer, "/file/exact", FilePeer::kSize);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before;
    bool downloads;
  };
  // The size decides whether a model counts as present: 50'000 of about 100'000 bytes is enough
  // and 10 bytes is not. A partial file does not count even at full size, because its name is not
  // the model's.
  const Case cases[] = {
      {"empty folder", {}, true},
      {"model present", {{"owner-repo/model.gguf", bytes(FilePeer::kSize / 2)}}, false},
      {"only a leftover partial", {{"owner-repo/model.gguf.partial", bytes(FilePeer::kSize)}}, true},
      {"a smaller model file", {{"owner-repo/model.gguf", bytes(10)}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir models;
    for (const auto& [name, body] : c.before) write(models / name, body);
    Reports reports;
    const int requestsBefore = peer.requests;
    EXPECT_TRUE(GroundingModelDownloader::prepare(spec, models.path(), reports.reporter()));
    // Expected for each row, so a leftover partial is removed by a successful download as well.
    EXPECT_EQ(entries(models.path()), (std::set<std::string>{"owner-repo", "owner-repo/model.gguf"}));
    if (!c.downloads) {
      EXPECT_TRUE(reports.values.empty());
      EXPECT_EQ(peer.requests, requestsBefore);
      continue;
    }
    EXPECT_EQ(contents(models / "owner-repo/model.gguf"), bytes(FilePeer::kSize));
    // One resolving report, at least one downloading report and one verifying report. The loop
    // below checks those between the first and the last.
    ASSERT_GE(reports.values.size(), 3u);
    EXPECT_EQ(reports.values.front(), ModelDownloadProgress(Phase::resolving));
    EXPECT_EQ(reports.values.back(), ModelDownloadProgress(Phase::verifying, 1.0));
    for (size_t i = 1; i + 1 < reports.values.size(); ++i) {
      EXPECT_EQ(reports.values[i].phase, Phase::downloading);
      EXPECT_EQ(reports.values[i].totalBytes, FilePeer::kSize);
    }
  }
}

// A failure tells what failed; a stop answers false. Neither leaves a partial file, nor
// the model's folder when the download made it; a folder that was there stays.
TEST(GroundingModelDownloader, AFailedOrStoppedDownloadLeavesNoPartialFilesAndNoFolderItMade) {
  FilePeer peer;
  const struct {
    const char* path;
    const char* failure;  // none for the stopped download
  } cases[] = {{"/file/missing", "HTTP 404"}, {"/file/truncated", ""}, {"/file/held", nullptr}};
  for (const auto& c : cases) {
    for (const bool folderWasThere : {true, false}) {
      SCOPED_TRACE(std::string(c.path) + (folderWasThere ? " into a folder that was there" : " into a new folder"));
      TempDir models;
      // The old partial file gives the cleanup something it did not create: the file has to go
      // while the folder stays.
      if (folderWasThere) write(models / "owner-repo/model.gguf.partial", "left from before");
      std::stop_source stop;
      Reports reports;
      reports.also = [&](const ModelDownloadProgress& progress) {
        // Stops the held download once bytes are flowing. The resolving report that comes earlier
        // must not trigger it, or the transfer would never begin.
        if (progress.phase == Phase::downloading && !c.failure) stop.request_stop();
      };
      const auto prepare = [&] {
        return GroundingModelDownloader::prepare(groundingSpec(peer, c.path, FilePeer::kSize), models.path(),
                                                 reports.reporter(), stop.get_token());
      };
      if (c.failure) {
        try {
          prepare();
          ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
          EXPECT_NE(std::string(error.what()).find(c.failure), std::string::npos) << error.what();
        }
      } else {
        EXPECT_FALSE(prepare());
      }
      EXPECT_EQ(entries(models.path()),
                folderWasThere ? std::set<std::string>{"owner-repo"} : std::set<std::string>{});
      ASSERT_FALSE(reports.values.empty());
      // Verifying follows a complete body, so it must not be the last thing reported here.
      EXPECT_NE(reports.values.back().phase, Phase::verifying);
    }
  }
}

// Stands in for a computer without a network: every request fails as the transfer
// library fails when no name can be resolved.
class OfflineTransport final : public HTTPBodyTransport {
 public:
  // Code 6 is curl's CURLE_COULDNT_RESOLVE_HOST. The sink is left untouched, so the failure comes
  // before any status or byte.
  void stream(const HTTPRequest&, HTTPBodySink&, std::stop_token) override { throw curlError(6); }
};

// The download as the model manager runs it: its plan, the session and the row's reading
// of the failure.
TEST(GroundingModelDownloader, AnOfflineDownloadSaysSoAndLeavesNoFolder) {
  TempDir models;
  OfflineTransport offline;
  ModelDownloadFactories factories;
  // The folder chosen by the plan is ignored in favour of the temporary one, which keeps the test
  // away from the real models folder.
  factories.groundingDownloader = [&](const GroundingModelSpec& spec, const std::filesystem::path&,
                                      const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
    return GroundingModelDownloader::prepare(spec, models.path(), reporter, stop, &offline);
  };
  auto plan = ModelDownloadCatalog::prepare(GroundingModelCatalog::modelID(GroundingModelCatalog::defaultLocateAnythingModel),
                                            Configuration::default_(), factories);
  ASSERT_TRUE(plan.has_value());
  auto loop = std::make_shared<ManualRunLoop>();
  std::optional<bool> done;
  auto session = ModelDownloadSession::run(loop, {}, plan->prepare, {}, [&](bool ok) { done = ok; });
  // The preparation runs on another thread, and its answer is delivered only while this loop is
  // pumped.
  while (!done) {
    loop->runUntilIdle();
    std::this_thread::yield();
  }
  EXPECT_EQ(done, false);
  // The error thrown by the transport has to pass through the downloader and the session with its
  // wording intact; otherwise the text would fall back to "Download failed: " and the raw reason.
  EXPECT_EQ(downloadFailureText(session->failure(), "huggingface.co"),
            "No network connection (could not reach huggingface.co).");
  EXPECT_EQ(entries(models.path()), std::set<std::string>{});
}

// A catalog row names its folder and file; neither, nor a link on the disk, may take the
// file out of the models folder.
TEST(GroundingModelDownloader, AFileWithNoPlaceInTheModelsFolderIsRefused) {
  namespace fs = std::filesystem;
  FilePeer peer;
  TempDir root;
  const fs::path models = root / "models";
  const fs::path outside = root / "outside";
  fs::create_directories(models);
  fs::create_directories(outside);
  // Going by its text, linked/model.gguf lies inside the models folder, but the link leads
  // outside. Comparing path strings is not enough to notice this.
  fs::create_directory_symlink(outside, models / "linked");
  // Either part can break the rule: by climbing out, by being absolute, by naming the models
  // folder itself as with a single dot, or by passing through the link.
  const std::pair<std::string, std::string> rows[] = {
      {"../x", "model.gguf"},           {"owner-repo", "../x"},
      {"..", "model.gguf"},             {".", "model.gguf"},
      {outside.string(), "model.gguf"}, {"owner-repo", (outside / "model.gguf").string()},
      {"owner-repo/../..", "x"},        {"linked", "model.gguf"},
      {"", "model.gguf"},               {"owner-repo", ""},
  };
  for (const auto& [diskKey, fileName] : rows) {
    SCOPED_TRACE(diskKey + " | " + fileName);
    GroundingModelSpec spec = groundingSpec(peer, "/file/exact", FilePeer::kSize);
    spec.diskKey = diskKey;
    spec.fileName = fileName;
    // The lookup and the download have to agree, so both are asked about the same spec.
    EXPECT_EQ(GroundingModelDownloader::localModelURL(spec, models), std::nullopt);
    Reports reports;
    EXPECT_FALSE(GroundingModelDownloader::prepare(spec, models, reports.reporter()));
    EXPECT_TRUE(reports.values.empty());
  }
  EXPECT_EQ(peer.requests, 0);
  EXPECT_TRUE(fs::is_empty(outside));
  // A refusal that came after owner-repo had been created would raise this count.
  EXPECT_EQ(std::distance(fs::directory_iterator(models), fs::directory_iterator()), 1) << "only the link";
  // An ordinary spec still gets its path although neither folder nor file exists yet, so the
  // refusals above are not due to missing files.
  EXPECT_EQ(GroundingModelDownloader::localModelURL(groundingSpec(peer, "/file/exact", 1), models),
            models / "owner-repo" / "model.gguf");
}

// Root writes anywhere, so this runs as an unprivileged user: a folder the download may not
// write to fails it before any request, and nothing is left behind.
TEST(GroundingModelDownloader, AFolderThatCannotBeWrittenFailsBeforeAnyRequest) {
  namespace fs = std::filesystem;
  if (testing::ranInUnprivilegedChild()) return;
  FilePeer peer;
  TempDir root;
  const fs::path models = root / "models";
  fs::create_directories(models / "owner-repo");
  // Reading and entering stay allowed, so the folders can be listed and walked while creating
  // anything in them fails.
  const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec;
  fs::permissions(models, readOnly);
  fs::permissions(models / "owner-repo", readOnly);
  // Gives the permissions back on each way out of the test. It is declared after root and so
  // destroyed first, which makes the folders writable again before root goes.
  struct Restore {
    fs::path models;
    ~Restore() {
      fs::permissions(models, fs::perms::owner_all);
      fs::permissions(models / "owner-repo", fs::perms::owner_all);
    }
  } restore{models};

  // new-repo fails because its folder cannot be made inside models; owner-repo exists but does not
  // accept a new file.
  for (const char* diskKey : {"new-repo", "owner-repo"}) {
    SCOPED_TRACE(diskKey);
    GroundingModelSpec spec = groundingSpec(peer, "/file/exact", FilePeer::kSize);
    spec.diskKey = diskKey;
    Reports reports;
    EXPECT_ANY_THROW(GroundingModelDownloader::prepare(spec, models, reports.reporter()));
  }
  // Called directly, the downloader finds the parent folder in place and fails on the temporary
  // file, with its own error type.
  EXPECT_THROW(LiveModelFileDownloader::download(peer.request("/file/exact"), models / "owner-repo" / "model.gguf", 0,
                                                 false, transport, ModelDownloadProgressReporter()),
               LiveModelFileDownloadError);
  EXPECT_EQ(peer.requests, 0);
  EXPECT_EQ(entries(models), (std::set<std::string>{"owner-repo"}));
}

}  // namespace
}  // namespace kestrova
