#pragma once
// Start at login on a freedesktop desktop: the autostart entry
// $XDG_CONFIG_HOME/autostart/kestrova.desktop, which the session starts at login. The
// entry counts as enabled while it exists and is neither hidden nor switched off.
#include <filesystem>
#include <string>

#include "kit/support/login_item.h"

namespace kestrova::xdg {

class AutostartEntry final : public LoginItemService {
 public:
  // $XDG_CONFIG_HOME/autostart/kestrova.desktop when XDG_CONFIG_HOME is an absolute
  // path, else ~/.config/autostart/kestrova.desktop.
  static std::filesystem::path defaultFile();
  // The running executable (/proc/self/exe).
  static std::filesystem::path currentExecutable();

  AutostartEntry(std::filesystem::path file, std::filesystem::path executable);

  Status status() const override;
  // Writes the entry through a temporary file and a rename, creating its folder.
  void register_() override;
  // Removes the entry; a missing entry is fine.
  void unregister() override;

  // The entry's text. The executable is quoted as the desktop-entry format asks; a path
  // holding a control character (which could add lines to the entry) is refused with
  // std::invalid_argument.
  static std::string entryText(const std::filesystem::path& executable);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::filesystem::path executable_;
};

}  // namespace kestrova::xdg
