#pragma once
// The notice when the configuration file did not read as it stands, at start or after a
// change made while the program runs: what could not be read and that defaults stand in
// for it, which values were out of range and what is used instead, where the file is kept
// unchanged, and, for a change that could not be read at all, that the settings in use
// stay. And the notices when a change could not be saved, also at Quit. Each names its own buttons; the
// shell shows them without holding anything else up (the tray keeps working while one is
// open). Pure; any thread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/config/configuration_store.h"
#include "kit/menu/coordinator_alerts.h"

namespace kestrova {

struct ConfigurationNotice {
  // The buttons in order: "OK" closes it, the other, there only when a copy was kept,
  // shows the kept copy in the file manager.
  static constexpr std::size_t kOK = 0;
  static constexpr std::size_t kShowCopy = 1;

  // Nothing for a read that took the whole file as it stands.
  static std::optional<AlertRequest> request(const ConfigurationReadReport& report);

  // A save of `file` failed for `reason` (the error's text): the changes hold until the
  // program ends, and each later change tries again. One "OK" button.
  static AlertRequest saveFailure(const std::filesystem::path& file, const std::string& reason);

  // At Quit, a change made in the program waited for another program's write to `file`
  // and was not saved, for the cause `what` gives: that write was still going on after
  // `waited` seconds (`writers` names the programs that have the file open for writing,
  // "nano (pid 4242)", when they are known), or the save failed for a cause of its own,
  // which the text names instead. The program ends once the window is closed, and the text
  // says so. One "OK" button.
  static AlertRequest changeLostAtQuit(const std::filesystem::path& file, const WaitingChangeAtQuit& what,
                                       const std::vector<std::string>& writers, int waited);
};

}  // namespace kestrova
