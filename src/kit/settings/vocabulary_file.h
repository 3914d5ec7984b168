#pragma once
// The vocabulary file as the settings window moves it: the open and save dialogs behind
// a seam, and the bounded read and the replacing write of the file itself.
//
// The functions are plain file operations, callable from any thread; the editor calls
// them on the main thread, which the read's bound keeps from hanging.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

inline constexpr std::string_view kVocabularyFileProposedName = "kestrova-vocabulary.json";

// The dialogs the vocabulary editor opens. The app implements it with the toolkit's file
// dialogs (JSON files only, one at a time); tests with a fake. Called on the main thread;
// a call may block in a modal dialog. Owned by the editor that uses it.
class VocabularyFileDialogs {
 public:
  struct Choice {
    enum class Outcome { chosen, dismissed, failed };
    Outcome outcome = Outcome::dismissed;
    std::filesystem::path path;  // when chosen
  };

  virtual ~VocabularyFileDialogs() = default;
  // The file to import.
  virtual Choice chooseFileToImport() = 0;
  // Where to export, proposing a file name.
  virtual Choice chooseExportDestination(std::string_view proposedName) = 0;
};

// The bytes of a vocabulary file to import, or none. Only a regular file is read (a
// FIFO, a device or a folder is refused without blocking); one the file system reports
// larger than `limit` is not read; otherwise at most limit + 1 bytes are read, so a file
// that grows after the size check comes back over the limit and is refused by the reader.
std::optional<std::string> readVocabularyFileBytes(const std::filesystem::path& path, std::size_t limit);

// Writes an exported file: the bytes go to a private temporary file beside `path`, which
// then replaces it, so a failed write leaves an existing file as it was. False on any
// failure.
bool writeVocabularyFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrova
