// One walk of a models folder for every configured disk key, against asking the disk
// locator key by key, over a folder of a few hundred model directories.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>
#include <string>

#include "kit/models/model_disk_locator.h"
#include "kit/models/model_disk_snapshot.h"

namespace {

namespace fs = std::filesystem;

struct ModelsFolder {
  fs::path root;
  std::set<std::string> keys;

  ModelsFolder() {
    root = fs::temp_directory_path() / ("kestrova-bench-models-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // 300 repositories of 20 files each under a hub layout, plus a hidden cache.
    for (int repo = 0; repo < 300; ++repo) {
      const std::string name = "model" + std::to_string(repo);
      if (repo % 10 == 0) keys.insert(name);
      const fs::path blobs = root / "hub" / ("models--owner--" + name) / "blobs";
      fs::create_directories(blobs);
      for (int file = 0; file < 20; ++file) std::ofstream(blobs / std::to_string(file)) << std::string(64, 'x');
    }
    fs::create_directories(root / ".cache");
    std::ofstream(root / ".cache" / "lock") << "x";
  }
  ~ModelsFolder() { fs::remove_all(root); }
};

ModelsFolder& folder() {
  static ModelsFolder f;
  return f;
}

void BM_SnapshotOneWalk(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) benchmark::DoNotOptimize(kestrova::ModelDiskSnapshot::capture(f.keys, f.root));
  state.SetLabel(std::to_string(f.keys.size()) + " keys");
}
BENCHMARK(BM_SnapshotOneWalk)->Unit(benchmark::kMillisecond);

void BM_LocatorKeyByKey(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    for (const auto& key : f.keys) {
      benchmark::DoNotOptimize(kestrova::ModelDiskLocator::sizeBytes(key, f.root));
      benchmark::DoNotOptimize(kestrova::ModelDiskLocator::hasIncompleteBlob(key, f.root));
    }
  }
  state.SetLabel(std::to_string(f.keys.size()) + " keys");
}
BENCHMARK(BM_LocatorKeyByKey)->Unit(benchmark::kMillisecond);

}  // namespace
