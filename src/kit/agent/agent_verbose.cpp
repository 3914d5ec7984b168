/*
 * Supports verbose agent runs: it writes lines to standard error, saves each turn's screenshot
 * with an optional marked copy, and maps model coordinates to image pixels. An environment
 * variable decides whether turns are saved. The turn counter, coordinate space and annotator are
 * shared by the whole process behind one mutex, which is held for short reads and updates and for
 * the one-time cleanup of old turn files, but not while images are annotated or written.
 */
#include "kit/agent/agent_verbose.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace fs = std::filesystem;

namespace {

std::mutex& stateMutex() {
  static std::mutex m;
  return m;
}

// Read and changed only with stateMutex() held. `cleared` records that the cleanup has been
// attempted, and `turn` is the number last handed out.
struct State {
  bool cleared = false;
  std::int64_t turn = 0;
  ModelCoordinateSpace activeSpace = ModelCoordinateSpace::imagePixels();
  std::shared_ptr<TurnImageAnnotating> annotator;
};

State& state() {
  static State s;
  return s;
}

// Our own folder: created 0700 when missing; refused when it is a link, not a folder, or
// not ours.
bool prepareFolder(const fs::path& folder) {
  // An existing folder is no failure here; the checks below decide whether it can be used. lstat
  // looks at a link itself rather than its target, so a link fails the folder test.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
  if ((info.st_mode & 0777) != 0700) ::chmod(folder.c_str(), 0700);
  return true;
}

// Has to accept what turnName() produces, or old files would stay behind: turn-007.png and
// turn-1000-marked.png match, turn-07.png does not.
bool isTurnFileName(const std::string& name) {
  static const std::regex pattern("turn-[0-9]{3,}(-marked)?\\.png");
  return std::regex_match(name, pattern);
}

// Removes only regular files named like turn files; links and anything else stay.
void removeTurnFiles(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (isTurnFileName(path.filename().string())) ::unlink(path.c_str());
  }
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // O_NOFOLLOW makes the open fail when the file name is a link, and O_TRUNC replaces an earlier
  // file of the same number.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t written = 0;
  // A write may take only part of the bytes, so the loop goes on from where it stopped. An
  // interrupted call is repeated; another error ends the loop and leaves a shorter file.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    written += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Pads to at least three digits: 7 gives turn-007.png, 1000 gives turn-1000.png.
std::string turnName(std::int64_t n, bool marked) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, marked ? "turn-%03lld-marked.png" : "turn-%03lld.png", static_cast<long long>(n));
  return buffer;
}

}  // namespace

// Unset, empty or "0" gives 0, "full" or "2" gives 2, and other text, such as "1" or "yes", gives
// 1.
int AgentVerbose::level() {
  const char* value = std::getenv("KESTROVA_AGENT_VERBOSE");
  if (!value) return 0;
  const std::string_view text(value);
  if (text == "full" || text == "2") return 2;
  if (text.empty() || text == "0") return 0;
  return 1;
}

ModelCoordinateSpace AgentVerbose::activeSpace() {
  std::lock_guard lock(stateMutex());
  return state().activeSpace;
}

void AgentVerbose::setActiveSpace(ModelCoordinateSpace space) {
  std::lock_guard lock(stateMutex());
  state().activeSpace = space;
}

// With a downsampled size of 1000x500 and an image of 2000x1000, (100, 50) becomes (200, 100). A
// normalized (0.5, 0.25) on an 800x600 image becomes (400, 150). Points in other spaces are
// returned unchanged, and a downsampled side of zero uses the factor 1 to avoid dividing by zero.
Point AgentVerbose::mapToImage(Point point, Size imageSize) {
  const ModelCoordinateSpace space = activeSpace();
  if (const auto* down = std::get_if<ModelCoordinateSpace::DownsampledPixels>(&space.value)) {
    const double fx = down->size.width > 0 ? imageSize.width / down->size.width : 1;
    const double fy = down->size.height > 0 ? imageSize.height / down->size.height : 1;
    return {point.x * fx, point.y * fy};
  }
  if (std::holds_alternative<ModelCoordinateSpace::NormalizedUnit>(space.value)) {
    return {point.x * imageSize.width, point.y * imageSize.height};
  }
  return point;
}

void AgentVerbose::emit(std::string_view line) {
  std::string text(line);
  if (text.empty() || text.back() != '\n') text += '\n';
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
}

fs::path AgentVerbose::dumpDir() {
  // A relative path is ignored, as it would depend on the working directory. The fallback name
  // carries the user id, which keeps users apart in a shared temporary folder.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return fs::path(runtime) / "kestrova-agent-turns";
  }
  return fs::temp_directory_path() / ("kestrova-agent-turns-" + std::to_string(::getuid()));
}

// An image 1600 wide gets lines of 4 and circles of radius 20; the minimums apply below widths of
// 800 and 640.
double AgentVerbose::lineWidth(double imageWidth) { return std::max(imageWidth / 400.0, 2.0); }
double AgentVerbose::circleRadius(double imageWidth) { return std::max(imageWidth / 80.0, 8.0); }

std::optional<AgentVerbose::SavedTurn> AgentVerbose::saveTurn(const std::vector<std::uint8_t>& png,
                                                              const std::vector<Mark>& marks) {
  if (level() <= 0 || png.empty()) return std::nullopt;
  const fs::path folder = dumpDir();
  std::int64_t n = 0;
  {
    std::lock_guard lock(stateMutex());
    // Old files are removed only before the first saved turn, so later turns add to the folder.
    // The flag is set even if the folder was refused, so the cleanup is not tried again.
    if (!state().cleared) {
      if (prepareFolder(folder)) removeTurnFiles(folder);
      state().cleared = true;
    }
    // Taking the number under the lock gives concurrent callers different file names, so the
    // writes below need no lock.
    n = ++state().turn;
  }
  // A folder that is a link or someone else's is never written into.
  struct stat info {};
  const bool usable = ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
  const fs::path raw = folder / turnName(n, false);
  if (usable) writeFile(raw, png);
  std::optional<std::string> marked;
  if (!marks.empty()) {
    // annotate() locks the same non-recursive mutex, so it must be called after the block above
    // has released it.
    if (auto bytes = annotate(png, marks)) {
      const fs::path path = folder / turnName(n, true);
      if (usable) writeFile(path, *bytes);
      marked = path.string();
    }
  }
  return SavedTurn{raw.string(), marked};
}

std::optional<std::vector<std::uint8_t>> AgentVerbose::annotate(const std::vector<std::uint8_t>& png,
                                                                 const std::vector<Mark>& marks) {
  std::shared_ptr<TurnImageAnnotating> annotator;
  {
    std::lock_guard lock(stateMutex());
    // The copied pointer keeps the annotator alive if another thread replaces it meanwhile, and
    // lets the slow drawing run without the lock.
    annotator = state().annotator;
  }
  if (!annotator) return std::nullopt;
  return annotator->annotate(png, marks);
}

void AgentVerbose::setAnnotator(std::shared_ptr<TurnImageAnnotating> annotator) {
  std::lock_guard lock(stateMutex());
  state().annotator = std::move(annotator);
}

// The annotator stays installed. The next saved turn cleans the folder again and is number 1.
void AgentVerbose::resetForTesting() {
  std::lock_guard lock(stateMutex());
  state().cleared = false;
  state().turn = 0;
  state().activeSpace = ModelCoordinateSpace::imagePixels();
}

}  // namespace kestrova
