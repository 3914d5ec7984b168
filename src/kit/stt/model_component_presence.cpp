#include "kit/stt/model_component_presence.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace kestrova {

namespace {

namespace fs = std::filesystem;

bool leavesFolder(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Whether the component at `path` is usable: a folder with at least one entry (hidden
// ones count) or a regular file of at least one byte.
bool isPresent(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return false;
  if (fs::is_directory(status)) {
    fs::directory_iterator entries(path, error);
    return !error && entries != fs::directory_iterator();
  }
  if (fs::is_regular_file(status)) {
    const std::uintmax_t size = fs::file_size(path, error);
    return !error && size > 0;
  }
  return false;
}

}  // namespace

std::vector<std::string> ModelComponentPresence::missing(const std::set<std::string>& requiredPaths,
                                                         const fs::path& folder) noexcept {
  std::vector<std::string> absent;
  try {
    for (const auto& required : requiredPaths) {
      const bool usable = !required.starts_with('/') && !leavesFolder(required) && isPresent(folder / required);
      if (!usable) absent.push_back(required);
    }
    std::sort(absent.begin(), absent.end());
  } catch (...) {
    // Only allocation can fail here; what was found so far is the best answer left.
  }
  return absent;
}

}  // namespace kestrova
