#include "test_support.h"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kestrova::testing {

std::string sourceDir() { return KESTROVA_TREE_SOURCE_DIR; }
std::string binaryDir() { return KESTROVA_TREE_BINARY_DIR; }

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) previous_ = old;
  value ? ::setenv(name, value, 1) : ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
  previous_ ? ::setenv(name_.c_str(), previous_->c_str(), 1) : ::unsetenv(name_.c_str());
}

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("kestrova-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedLogCapture::ScopedLogCapture(LogLevel minimum)
    : sink_(std::make_shared<CapturingLogSink>(minimum)), previous_(setLogSink(sink_)) {}

ScopedLogCapture::~ScopedLogCapture() { setLogSink(previous_); }

bool underCI() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string_view(ci) != "0" && std::string_view(ci) != "false";
}

ScopedCommaDecimalLocale::ScopedCommaDecimalLocale() {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  previous_ = previous ? previous : "C";
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name) && std::string_view(std::localeconv()->decimal_point) == ",") {
      active_ = true;
      return;
    }
  }
  std::setlocale(LC_NUMERIC, previous_.c_str());
  if (underCI()) {
    ADD_FAILURE() << "no locale with a decimal comma is installed; scripts/install-deps generates de_DE.UTF-8";
  }
}

ScopedCommaDecimalLocale::~ScopedCommaDecimalLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

}  // namespace kestrova::testing
