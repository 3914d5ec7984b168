#pragma once
// What the file-reading fuzz targets share: a private folder in memory for the files they
// hand to the readers, a log that keeps what the readers wrote, and the check that ends
// the run when a promise is broken.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "kit/support/log.h"

namespace kestrova::fuzzing {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// A folder of this process, on a memory file system when there is one (so that the
// readers' and writers' flushes cost nothing), removed when the process ends.
inline const std::filesystem::path& scratchFolder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::error_code error;
      const std::filesystem::path base =
          std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                           : std::filesystem::temp_directory_path();
      std::string pattern = (base / "kestrova-fuzz-XXXXXX").string();
      require(::mkdtemp(pattern.data()) != nullptr);
      path = pattern;
    }
    ~Folder() {
      std::error_code error;
      std::filesystem::remove_all(path, error);
    }
  };
  static const Folder folder;
  return folder.path;
}

// Replaces the folder's contents with one file holding the bytes.
inline std::filesystem::path freshFile(std::string_view name, std::string_view bytes) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(scratchFolder(), error))
    std::filesystem::remove_all(entry.path(), error);
  const std::filesystem::path path = scratchFolder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  require(static_cast<bool>(out));
  return path;
}

inline std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The contents of the one copy that a writer kept aside of the named file
// ("<name>.bak-<time>"); none when there is no such copy or more than one.
inline std::optional<std::string> keptAside(std::string_view name) {
  std::optional<std::string> found;
  int copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratchFolder())) {
    if (!entry.path().filename().string().starts_with(std::string(name) + ".bak-")) continue;
    found = contents(entry.path());
    ++copies;
  }
  if (copies != 1) return std::nullopt;
  return found;
}

// The process-wide log, kept in memory (and off standard error) for the whole run.
inline CapturingLogSink& capturedLog() {
  static const auto sink = [] {
    auto value = std::make_shared<CapturingLogSink>(LogLevel::notice);
    setLogSink(value);
    return value;
  }();
  return *sink;
}

}  // namespace kestrova::fuzzing
