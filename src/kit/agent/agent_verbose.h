#pragma once
// Diagnostic dump of computer-use agent turns, switched on by KESTROVA_AGENT_VERBOSE:
// progress lines to standard error and each turn's screenshot as a PNG file, with a copy
// on which the model's chosen points are marked with red crosshairs.
//
// The files live in the program's own folder "kestrova-agent-turns" under
// $XDG_RUNTIME_DIR (else a per-user folder in the temporary folder), created 0700 and
// never used when it is a symbolic link or someone else's; files are 0600. The first
// saved turn of a process removes the previous process's turn files and numbering
// starts again at 1.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/geometry/model_coordinate_space.h"
#include "kit/geometry/point.h"
#include "kit/geometry/size.h"

namespace kestrova {

struct AgentVerboseMark {
  Point point;  // image pixels, origin top-left, y down
  std::string label;
};

// Draws marks on a PNG; the application layer provides the implementation.
class TurnImageAnnotating {
 public:
  virtual ~TurnImageAnnotating() = default;
  // The marked image as PNG bytes, or nothing when the bytes are not an image.
  virtual std::optional<std::vector<std::uint8_t>> annotate(const std::vector<std::uint8_t>& png,
                                                            const std::vector<AgentVerboseMark>& marks) = 0;
};

struct AgentVerbose {
  using Mark = AgentVerboseMark;

  struct SavedTurn {
    std::string raw;
    std::optional<std::string> marked;
  };

  // 0 when unset, "" or "0"; 2 for exactly "full" or "2"; 1 for anything else. Read from
  // the environment on every call.
  static int level();
  static bool isOn() { return level() > 0; }

  static ModelCoordinateSpace activeSpace();
  static void setActiveSpace(ModelCoordinateSpace space);
  static Point mapToImage(Point point, Size imageSize);

  // Writes one line (a line feed added when missing) to standard error in one write.
  static void emit(std::string_view line);

  // The dump folder (not created by asking).
  static std::filesystem::path dumpDir();

  static std::optional<SavedTurn> saveTurn(const std::vector<std::uint8_t>& png, const std::vector<Mark>& marks);
  static std::optional<std::vector<std::uint8_t>> annotate(const std::vector<std::uint8_t>& png,
                                                           const std::vector<Mark>& marks);

  // Crosshair line width and circle radius for an image of this width.
  static double lineWidth(double imageWidth);
  static double circleRadius(double imageWidth);

  static void setAnnotator(std::shared_ptr<TurnImageAnnotating> annotator);
  // Forgets that the folder was emptied and restarts the numbering (tests only).
  static void resetForTesting();
};

}  // namespace kestrova
