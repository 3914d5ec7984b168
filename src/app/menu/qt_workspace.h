#pragma once
// Folders and files shown in the desktop's file manager: the freedesktop FileManager1
// call on the session bus, else the folder opened by its default handler, else a dialog
// with the folder's path (DesktopOpener).
#include <filesystem>

#include "kit/menu/coordinator_alerts.h"

namespace kestrova::app {

class QtWorkspace final : public WorkspaceOpening {
 public:
  void showFolder(const std::filesystem::path& folder) override;
  void revealFile(const std::filesystem::path& file) override;
};

}  // namespace kestrova::app
