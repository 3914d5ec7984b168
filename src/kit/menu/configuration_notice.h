#pragma once
// The notice at start when the configuration file did not load completely: what could
// not be read, that defaults stand in for it, and where the file is kept unchanged; and
// the notice when a change could not be saved. Each names its own buttons; the shell
// shows them without holding anything else up (the tray keeps working while one is open).
// Pure; any thread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/menu/coordinator_alerts.h"

namespace kestrova {

struct ConfigurationNotice {
  // The buttons in order: "OK" closes it, the other shows the kept copy in the file
  // manager.
  static constexpr std::size_t kOK = 0;
  static constexpr std::size_t kShowCopy = 1;

  // `discardedKeys` as the store reports them: "" for the whole file, else dotted keys.
  static AlertRequest request(const std::filesystem::path& keptAs, const std::vector<std::string>& discardedKeys);

  // A save of `file` failed for `reason` (the error's text): the changes hold until the
  // program ends, and each later change tries again. One "OK" button.
  static AlertRequest saveFailure(const std::filesystem::path& file, const std::string& reason);
};

}  // namespace kestrova
