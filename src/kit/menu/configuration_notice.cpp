#include "kit/menu/configuration_notice.h"

#include <algorithm>

namespace kestrova {

AlertRequest ConfigurationNotice::request(const std::filesystem::path& keptAs,
                                          const std::vector<std::string>& discardedKeys) {
  const bool whole = discardedKeys.empty() || std::find(discardedKeys.begin(), discardedKeys.end(), "") !=
                                                  discardedKeys.end();
  const std::string copy = "The file is kept unchanged as \u201c" + keptAs.filename().string() + "\u201d in " +
                           keptAs.parent_path().string() + ".";
  AlertRequest alert;
  alert.style = AlertRequest::Style::warning;
  alert.buttons = {"OK", "Show Kept Copy"};
  if (whole) {
    alert.messageText = "Your settings could not be read";
    alert.informativeText =
        "config.json could not be read, so Kestrova is using the default settings. " + copy +
        " To get your settings back, repair that copy and put it in place of config.json while Kestrova is not "
        "running; a change made in Settings now replaces config.json.";
  } else {
    std::string keys;
    for (const auto& key : discardedKeys) keys += (keys.empty() ? "" : ", ") + key;
    alert.messageText = "Some settings could not be read";
    alert.informativeText = "These settings in config.json could not be read, so their defaults are in use: " + keys +
                            ". " + copy + " Everything else was read as it is.";
  }
  return alert;
}

AlertRequest ConfigurationNotice::saveFailure(const std::filesystem::path& file, const std::string& reason) {
  AlertRequest alert;
  alert.style = AlertRequest::Style::warning;
  alert.buttons = {"OK"};
  alert.messageText = "Your settings could not be saved";
  alert.informativeText = reason + "\n\nYour changes are in use until Kestrova quits, but they are not in " +
                          file.string() +
                          ". Each further change tries to save them again; you are told again only if saving fails "
                          "after it has worked.";
  return alert;
}

}  // namespace kestrova
