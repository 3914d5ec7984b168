/*
 * Checks login start on Linux through an XDG desktop entry file. LoginItem switches an
 * AutostartEntry on and off, and the entry's state is read from the file, so the tests compare
 * calls with what is on disk. Each case works in a temporary folder of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "kit/support/login_item.h"
#include "platform/xdg/autostart_entry.h"
#include "test_support.h"

namespace kestrova {
namespace {

using Status = LoginItemService::Status;

TEST(AutostartEntry, TurningOnWritesTheEntryAndTurningOffRemovesIt) {
  testing::TempDir dir;
  // Nothing here makes config/autostart: turning on has to create the folders too.
  const auto file = dir / "config/autostart/kestrova.desktop";
  xdg::AutostartEntry entry(file, "/opt/kestrova/bin/kestrova");
  EXPECT_EQ(entry.status(), Status::notRegistered);

  LoginItem::setEnabled(entry, true);
  EXPECT_TRUE(LoginItem::isEnabled(entry));
  const std::string text = testing::readFile(file);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/kestrova/bin/kestrova\"\n"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);  // no temporary left

  LoginItem::setEnabled(entry, false);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(LoginItem::isEnabled(entry));
}

TEST(AutostartEntry, ReadsTheStateTheSessionWouldHonour) {
  // Enabled takes an Exec key in the [Desktop Entry] group with neither Hidden=true nor
  // X-GNOME-Autostart-enabled=false there; an empty file has no Exec and so counts as not
  // registered.
  const std::pair<std::string, Status> cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=kestrova\n", Status::enabled},
      {"[Desktop Entry]\nExec=kestrova\nHidden=true\n", Status::notRegistered},
      {"[Desktop Entry]\nExec=kestrova\nX-GNOME-Autostart-enabled=false\n", Status::notRegistered},
      // Keys of another group do not count.
      {"[Desktop Entry]\nExec=kestrova\n[Desktop Action x]\nHidden=true\n", Status::enabled},
      {"[Desktop Entry]\nType=Application\n", Status::notRegistered},
      {"", Status::notRegistered},
  };
  for (const auto& [text, status] : cases) {
    testing::TempDir dir;
    testing::writeFile(dir / "kestrova.desktop", text);
    EXPECT_EQ(xdg::AutostartEntry(dir / "kestrova.desktop", "kestrova").status(), status) << text;
  }
}

TEST(AutostartEntry, QuotesTheExecutableAndRefusesLineBreaks) {
  const std::string text = xdg::AutostartEntry::entryText("/home/a b/$x\"y\\z`");
  EXPECT_NE(text.find("\nExec=\"/home/a b/\\\\$x\\\\\"y\\\\\\\\z\\\\`\"\n"), std::string::npos) << text;
  // A line break would end Exec early and make the rest a key of its own, here one that turns the
  // entry off.
  EXPECT_THROW(xdg::AutostartEntry::entryText("/tmp/k\nHidden=true"), std::invalid_argument);

  // Refused as a failed change: logged, nothing written.
  testing::ScopedLogCapture capture;
  testing::TempDir dir;
  // The constructor accepts the bad path; the refusal comes only when the entry is turned on.
  xdg::AutostartEntry entry(dir / "autostart/kestrova.desktop", "/tmp/k\nX-Injected=1");
  LoginItem::setEnabled(entry, true);
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart/kestrova.desktop"));
  EXPECT_TRUE(capture->contains("login item update failed: "));
}

}  // namespace
}  // namespace kestrova
