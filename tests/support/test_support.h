#pragma once
// Small fixtures shared by the test executables.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Sets an environment variable (unsets it for a null value) for the life of the object
// and then restores it. Tests only: the environment belongs to the whole process.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Whether the tests run under CI (the CI variable set and not "0" or "false"). There
// everything scripts/install-deps provides must be present: a test that misses it fails
// instead of skipping.
bool underCI();

// Where `program` is found on PATH, if it is.
std::optional<std::filesystem::path> onPath(const std::string& program);

// Runs a manual run loop until `done` holds, waiting for work that background threads post
// to it; false when `done` still fails after ten seconds without any work to run (bounded
// for a slow, loaded machine, never a timing assertion).
template <class Loop, class Condition>
bool settle(Loop& loop, Condition done) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (loop.runUntilIdle() == 0) {
      if (std::chrono::steady_clock::now() > bound) return false;
      std::this_thread::yield();
    }
  }
  return true;
}

// Switches the C library's number formatting (LC_NUMERIC) to an installed locale that
// writes a decimal comma, for the life of the object, and then back. When no such locale is
// installed, active() is false; under CI (underCI()) the test has then already
// failed, elsewhere the caller skips. scripts/install-deps generates de_DE.UTF-8.
// Tests only: LC_NUMERIC belongs to the whole process, so no other thread may format numbers
// meanwhile.
class ScopedCommaDecimalLocale {
 public:
  ScopedCommaDecimalLocale();
  ~ScopedCommaDecimalLocale();
  ScopedCommaDecimalLocale(const ScopedCommaDecimalLocale&) = delete;
  ScopedCommaDecimalLocale& operator=(const ScopedCommaDecimalLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

// Ends the current test as skipped (failed already under CI) when `locale` is not active.
#define KESTROVA_SKIP_UNLESS_ACTIVE(locale) \
  if (!(locale).active()) GTEST_SKIP() << "no locale with a decimal comma is installed (scripts/install-deps)"

// Permission failures cannot be had as root, whom no file permission stops, and the suite
// runs as root under CI. A test of such a failure starts with
//   if (testing::ranInUnprivilegedChild()) return;
// As root this runs the current test again in a child process of the same executable
// (that test alone), reports the child's outcome as this test's, and answers true. In the
// child the process first becomes the user "nobody" for good (supplementary groups, group
// and user) and answers false, as it does for any other user: the body runs there. The
// child can reach only what "nobody" may: it prepares its own files (in a TempDir).
bool ranInUnprivilegedChild();

// The lines of a text, split at each "\n" (a final newline gives a last, empty line).
std::vector<std::string> linesOf(const std::string& text);

// The checkout and build trees this suite was configured from. Tests name them through
// KESTROVA_SOURCE_DIR "/relative", KESTROVA_BINARY_DIR "/relative" and KESTROVA_TEST_DATA_DIR
// "/name", which expand to calls of these: the compile lines stay free of absolute paths, so
// every checkout shares one compiler cache.
std::string sourceDir();
std::string binaryDir();

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);

}  // namespace kestrova::testing
