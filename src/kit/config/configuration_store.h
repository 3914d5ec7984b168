#pragma once
// Keeps the one Configuration in its JSON file ($XDG_CONFIG_HOME/kestrova/config.json).
// Loading never fails: a missing file, an unreadable one or a link to nothing gives a new
// configuration (Configuration::newOnThisDesktop), and what a file leaves out or that cannot
// be read takes that configuration's values;
// out-of-range values are brought into range, and each one is named in the log and in the
// read report. Saving replaces the file atomically through a private temporary file in the
// same folder; the new file keeps the mode (and group) of the one it replaces, and a new
// file is the owner's alone (0600). A file that has another name of its own (a hard link)
// is written in place instead, as editors write such a file, so that every name keeps the
// settings; room for the text is taken first, and a write that fails half way puts the
// bytes back. Such a write passes through states that do not read (the new text over the
// old one's tail), so the text is first kept whole beside the file
// ("config.json.last-good", flushed to disk) until the file holds it whole: a load that
// finds a file that does not read with that copy beside it puts the copy back, keeps the
// file as it was left aside and reports it (restoredAfterCutSave).
//
// The file the user edits is the truth. The store remembers the bytes it last read from or
// wrote to the file; bytes that differ were written by someone else (an editor, a dotfiles
// checkout). readChange() reads such a change as the load reads the file at start, and a
// save builds on it: the settings the program changed are laid over the file as it is now,
// never the file replaced by what the program read earlier. A file the user may not write
// in place (read-only, or another user's) is never replaced: the save fails.
//
// An edit never meets a save unseen. A save replaces the file only while it still is the
// file it read, with the same bytes, and no other program has it open for writing (a read
// lease on the file tells, where the file system grants one; it is held only across calls
// that return at once, so that a writer never waits on this program, also when it is
// stopped or ended right then). The new file and the old are
// swapped, not renamed over: an edit that lands between the save's last look and the swap
// is found in the file taken out, which goes back under the name, and the save builds on it
// anew. While another program writes the file (an editor writing in place, a writer that
// pauses half way), the save waits: the change stays in use, and the store writes it, laid
// over the finished edit, at the next readChange() once that write is complete (the watch
// of the file asks for one when the writer closes it). readChange() does not read a file
// that is being written.
//
// A file that did not load completely (not JSON, not an object, or values that had to be
// replaced by defaults) is kept aside by the load itself, at once: the bytes read are
// written to "config.json.bak-<UTC time>" (mode 0600, flushed), so no later crash, edit or
// save loses them, and the copy's location is logged. A load that cannot write the copy
// leaves it to the next save, which keeps the file aside first or does not replace it.
// A change made while the program runs that cannot be read at all leaves the settings in
// use as they were; the next save keeps that file aside before it replaces it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/config/configuration.h"
#include "kit/support/clock.h"
#include "kit/support/error.h"

namespace kestrova {

// One setting that a read had to bring into range. `stored` and `used` are the value as
// the file holds it and as it is used, for numbers, switches and lists of numbers; text
// is not repeated (both none).
struct AdjustedSetting {
  std::string key;  // dotted: "minimumWindowSize", "snap.gap", "speechToText.appProfiles[1].name"
  std::optional<std::string> stored;
  std::optional<std::string> used;

  // "minimumWindowSize [-50, -20] → [40, 40]", or the key alone.
  std::string description() const;
  bool operator==(const AdjustedSetting&) const = default;
};

// What one read of the configuration file could not take as the file holds it.
struct ConfigurationReadReport {
  // Dotted keys of the stored values that could not be read; "" for the whole file.
  std::vector<std::string> discardedKeys;
  std::vector<AdjustedSetting> adjusted;
  // Where the file is kept as it was read; none when no copy was made.
  std::optional<std::filesystem::path> keptAside;
  // Read after a change made while the program runs. A whole file that could not be read
  // then left the settings in use as they were (at start it gives the defaults).
  bool whileRunning = false;
  // At start: a save that was cut short had left the file incomplete, and the settings it
  // was saving were put back from the copy it kept beside the file; `keptAside` is the
  // file as that save left it, when it was kept.
  bool restoredAfterCutSave = false;

  bool wholeFileUnread() const;
  bool isClean() const { return discardedKeys.empty() && adjusted.empty() && !restoredAfterCutSave; }
  bool operator==(const ConfigurationReadReport&) const = default;
};

// A change of the file made outside the program, as the store read it.
struct ConfigurationFileChange {
  // What to run on from now on: the file's configuration, with the settings the program
  // changed and could not save yet laid over it. None when the file could not be read at
  // all: the settings in use stay.
  std::optional<Configuration> configuration;
  ConfigurationReadReport report;
};

// What became of a change that waited for another program's write to the file, at Quit.
struct WaitingChangeAtQuit {
  enum class Outcome {
    saved,              // in the file (or no change waited)
    stillBeingWritten,  // the other program's write still went on: not saved
    failed,             // the save failed for a cause of its own (a full disk, ...): not saved
  };
  Outcome outcome = Outcome::saved;
  // failed: the save's error, as its text says it.
  std::string reason;

  bool saved() const { return outcome == Outcome::saved; }
  bool operator==(const WaitingChangeAtQuit&) const = default;
};

class ConfigurationStoring {
 public:
  virtual ~ConfigurationStoring() = default;
  virtual Configuration load() = 0;
  virtual void save(const Configuration& configuration) = 0;
  virtual void reset() noexcept = 0;

  // Reads the file again when it no longer holds what this store last read or wrote; none
  // when it does (the store's own save, or no change) or when there is no file to read.
  // `inUse` is the configuration the program runs on. A store without a file never
  // changes.
  virtual std::optional<ConfigurationFileChange> readChange(const Configuration& inUse) {
    (void)inUse;
    return std::nullopt;
  }
  // The outside change that the last save found in the file and built on, once; none
  // when that save found the file as the store had left it.
  virtual std::optional<ConfigurationFileChange> takeChangeFoundBySave() { return std::nullopt; }
  // At Quit: a change that waits for another program's write to the file is saved, laid
  // over that write, once it is complete, waiting for it at most `wait`; when the write
  // still goes on then, or the save fails, the change is not saved (logged), and the
  // outcome tells the caller why, who tells the user. Saved when no change waits.
  virtual WaitingChangeAtQuit saveWaitingChange(const Configuration& inUse, Duration wait) {
    (void)inUse;
    (void)wait;
    return {};
  }
};

// A failed file operation of the store. code() is the errno of the cause (0 when none).
class ConfigurationFileError : public Error {
 public:
  enum class Kind { folderNotCreated, fileWriteUnknown, backupFailed, notWritable };
  ConfigurationFileError(Kind kind, std::string message, int code = 0);
  Kind kind() const { return kind_; }
  int code() const { return code_; }

 private:
  Kind kind_;
  int code_;
};

// The programs that have `file` open for writing now, as "nano (pid 4242)", among this
// user's own processes; this process is left out. Each descriptor is looked at through
// /proc alone (its link and its flags, mount and inode), never through the file it names,
// so that a file system that does not answer holds nothing up; the look ends after
// `limit` with the programs found so far.
std::vector<std::string> programsWriting(const std::filesystem::path& file,
                                         std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

// A stop from the terminal (Ctrl+Z) is about to stop this process: the store's lease on the
// file, held now while a load or a save reads it, is let go first, so that a writer never
// waits for the stopped program, and the read it was held for is done again. The store
// takes SIGTSTP itself to this end where the program leaves that signal at its default; a
// program that handles the stop signals itself calls this from its handler before it stops.
// Safe in a signal handler.
void letConfigurationLeaseGoBeforeStop() noexcept;

class LookedAtFile;  // configuration_store.cpp

// The store over one file. Its operations may be called from any thread, one at a time
// or at once (a mutex orders them); the program calls them on the main thread.
class FileConfigurationStore final : public ConfigurationStoring {
 public:
  explicit FileConfigurationStore(std::optional<std::filesystem::path> fileURL = std::nullopt);

  // $XDG_CONFIG_HOME/kestrova/config.json when XDG_CONFIG_HOME is an absolute path, else
  // ~/.config/kestrova/config.json; read anew on every call.
  static std::filesystem::path defaultFileURL();

  const std::filesystem::path& fileURL() const { return fileURL_; }

  Configuration load() override;
  // Writes `configuration`; when the file changed outside since this store last read or
  // wrote it, the file is read first (as readChange would) and the settings that
  // `configuration` changes against what the store knew are written over it. A store that
  // has neither loaded nor saved writes `configuration` as it is. While another program
  // writes the file, nothing is written yet (isSaveWaiting()): see the top of this file.
  // Throws ConfigurationFileError (kind notWritable for a file the user may not write in
  // place: its owner-write bit is off, or another user owns it; this holds for root too),
  // or NonFiniteNumberError when a number cannot be written; nothing is written then and
  // no temporary file stays behind.
  void save(const Configuration& configuration) override;
  void reset() noexcept override;
  std::optional<ConfigurationFileChange> readChange(const Configuration& inUse) override;
  std::optional<ConfigurationFileChange> takeChangeFoundBySave() override;
  WaitingChangeAtQuit saveWaitingChange(const Configuration& inUse, Duration wait) override;
  // A save waits for another program's write to the file to complete.
  bool isSaveWaiting() const;

  // What the last load could not take as the file held it.
  ConfigurationReadReport lastReadReport() const;
  // What the last load could not keep (dotted keys; "" for the whole file), and whether
  // the file is still to be kept aside before the next save.
  std::vector<std::string> lastDiscardedKeys() const;
  bool isBackupPending() const;
  // Where the file that the last load could not read completely is kept; none after a
  // load that read it whole, or while the copy is still to be made.
  std::optional<std::filesystem::path> keptAside() const;

  // Tests only: runs `hook` once, in the next save, after its last look at the file and
  // right before it puts its own file under the name (or writes into the file, for a file
  // with another name of its own).
  void runBeforeSwapForTesting(std::function<void()> hook);
  // Tests only: runs `hook` once, in the next save that writes into the file in place,
  // after the new text is written and before the file is cut to its length.
  void runBeforeTruncateForTesting(std::function<void()> hook);

 private:
  // Takes in a change of the file since the store last read or wrote it; none when there
  // is none. Holds mutex_.
  std::optional<ConfigurationFileChange> takeInChangeLocked(const Configuration& inUse, const LookedAtFile& found);
  // The save; holds mutex_.
  void saveLocked(Configuration configuration);
  // Keeps the file aside now: `contents` as read, or the file itself under a second name
  // when it could not be read. On failure the next save keeps it aside. Holds mutex_.
  void keepAsideLocked(std::optional<std::string> contents);

  std::filesystem::path fileURL_;
  mutable std::mutex mutex_;
  ConfigurationReadReport lastLoad_;
  bool backupPending_ = false;
  std::optional<std::filesystem::path> keptAside_;
  // The bytes the copy at keptAside_ holds; none for a second name of an unreadable file.
  std::optional<std::string> keptContents_;
  // The bytes the file held when this store last read or wrote it; none when there was no
  // file it could read.
  std::optional<std::string> knownContents_;
  // The configuration those bytes gave (the defaults for bytes that gave nothing); none
  // before the first load or save.
  std::optional<Configuration> knownConfiguration_;
  std::optional<ConfigurationFileChange> changeFoundBySave_;
  // A save waits for another program's write to the file to complete.
  bool savePending_ = false;
  std::function<void()> beforeSwap_;
  std::function<void()> beforeTruncate_;
  // Edits that land during a save make it build on them again, this many times at most
  // before it waits for the next change of the file.
  static constexpr int kSaveRounds = 8;
};

}  // namespace kestrova
