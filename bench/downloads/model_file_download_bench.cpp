// A 256 MB model file fetched from a loopback server into a temporary folder: the
// throughput of the streaming downloader (goal: at least 200 MB/s) and how much its
// resident memory grows while the body flows (goal: under 16 MB).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kit/downloads/live_model_file_downloader.h"

namespace kestrova {
namespace {

// Serves a made-up body from a server thread in this same process and pulls it four times through
// the downloader's shared transport. The body is one small piece sent over and over, so the
// server's own buffer stays small beside the memory growth being measured. Each pass writes the
// file into a folder named after the process id and deletes it again outside the timed section.
constexpr size_t kFileBytes = size_t{256} << 20;
constexpr size_t kPieceBytes = size_t{1} << 20;

// The process's resident or peak resident memory in bytes, from /proc/self/status.
long long statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a field from matching a longer name that begins the same way. stoll skips
    // the padding and stops at the unit, so "VmRSS:  2048 kB" gives 2048 * 1024 = 2097152.
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

class FileServer {
 public:
  FileServer() : piece_(kPieceBytes, 'm') {
    server_.set_tcp_nodelay(true);
    server_.Get("/model.gguf", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kFileBytes, "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // One call hands over at most the length of piece_, which keeps
                                 // the read inside the buffer; httplib calls again with a higher
                                 // offset until the full length is sent.
                                 const size_t n = std::min({length, kPieceBytes, kFileBytes - offset});
                                 return sink.write(piece_.data(), n);
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FileServer() {
    // join() waits for listen_after_bind() to return, and stop() is what makes it return, so
    // stop() has to come first.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/model.gguf"; }

 private:
  std::string piece_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

void BM_DownloadModelFile(benchmark::State& state) {
  FileServer server;
  const auto folder = std::filesystem::temp_directory_path() / ("kestrova-download-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  HTTPRequest request;
  request.url = server.url();
  long long reports = 0;
  const ModelDownloadProgressReporter reporter([&](const ModelDownloadProgress&) { ++reports; });
  const long long residentBefore = statusBytes("VmRSS");
  for (auto _ : state) {
    LiveModelFileDownloader::download(request, folder / "model.gguf", kFileBytes, true,
                                      LiveModelFileDownloader::sharedTransport(), reporter);
    state.PauseTiming();
    std::filesystem::remove(folder / "model.gguf");
    state.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
  // Uses the peak, not the final size, so memory that was freed again still counts: 40 MB before
  // and 52 MB at the peak gives 12.
  state.counters["rss_growth_MB"] = static_cast<double>(statusBytes("VmHWM") - residentBefore) / (1 << 20);
  state.counters["reports_per_file"] = static_cast<double>(reports) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DownloadModelFile)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
}  // namespace kestrova
