#pragma once
// A FileChangeWatching for tests: it watches what it is asked to, and reports what the test
// sends, on the test's thread (where the watch's own thread would).
#include <filesystem>
#include <memory>
#include <vector>

#include "kit/config/configuration_file_watch.h"

namespace kestrova::testing {

class FakeFileChangeWatch final : public FileChangeWatching {
 public:
  Watch watch(const std::vector<std::filesystem::path>& paths, Handler handler) override {
    asked.push_back(paths);
    auto live = std::make_shared<Handler>(std::move(handler));
    current = live;
    return live;
  }
  // Nothing once the watch has been dropped.
  void report(Change change) {
    if (auto live = current.lock()) (*live)(change);
  }

  // The files of each watch made, in order.
  std::vector<std::vector<std::filesystem::path>> asked;
  std::weak_ptr<Handler> current;
};

}  // namespace kestrova::testing
