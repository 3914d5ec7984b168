#pragma once
// Small fixtures shared by the test executables.
#include <filesystem>
#include <memory>
#include <string>

#include "kit/support/log.h"

namespace kestrova::testing {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Installs a capturing log sink for the life of the object and restores the previous one.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(LogLevel minimum = LogLevel::debug);
  ~ScopedLogCapture();
  CapturingLogSink& sink() { return *sink_; }
  CapturingLogSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<CapturingLogSink> sink_;
  std::shared_ptr<LogSink> previous_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);

}  // namespace kestrova::testing
