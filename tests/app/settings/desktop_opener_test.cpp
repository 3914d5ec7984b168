// Opening the configuration file, a folder or a link never fails without a word. The file
// opens in the user's editor (the rule itself: tests/platform/xdg/text_editor_launch_test)
// and the command starts as it was chosen, without a shell; a folder or a link opens with
// its handler; otherwise a dialog shows the path with a Copy button. The system is
// stubbed: no program starts.
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/support/desktop_opener.h"
#include "settings_fixture.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

struct FakeSystem {
  testing::TempDir desktop;                        // its folders of applications and associations
  std::map<std::string, std::string> handlers;     // MIME type → desktop file, as xdg-mime names it
  std::map<std::string, std::string> environment;  // variable → value
  std::set<std::string> programs = {"xdg-open"};
  std::vector<std::vector<std::string>> started;
  bool starts = true;

  DesktopOpener opener() {
    DesktopOpener::Seams seams;
    seams.defaultHandler = [this](const std::string& type) {
      const auto found = handlers.find(type);
      return found == handlers.end() ? std::string() : found->second;
    };
    seams.start = [this](const std::vector<std::string>& arguments) {
      started.push_back(arguments);
      return starts;
    };
    seams.environment = [this](const char* name) {
      const auto found = environment.find(name);
      return found == environment.end() ? std::string() : found->second;
    };
    seams.hasProgram = [this](const std::string& program) { return programs.count(program) > 0; };
    seams.directories = {desktop / "config", {}, desktop / "data", {}, {}};
    return DesktopOpener(std::move(seams));
  }
};

using Arguments = std::vector<std::vector<std::string>>;

// The desktop whose JSON default is not installed: the program does not hand the file to
// xdg-open (which shows it in a web browser) but to the text editor it chose.
TEST(DesktopOpener, TheSettingsFileOpensInTheChosenEditorElseItsPathShows) {
  application();
  const std::string file = "/home/me/.config/kestrova/config.json";
  const std::vector<std::string> types = {"application/json", "text/plain"};
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    std::set<std::string> programs;
    bool starts;
    Arguments started;
  } cases[] = {
      {"the text default", {}, {"xdg-open", "gvim", "xterm"}, true, {{"gvim", "-f", file}}},
      {"the editor variable in a terminal", {{"EDITOR", "vim -N"}}, {"xdg-open", "xterm", "vim"}, true,
       {{"xterm", "-e", "vim", "-N", file}}},
      {"nothing fits", {{"EDITOR", "vim"}}, {"xdg-open", "vim"}, true, {}},
      {"the editor does not start", {}, {"gvim"}, false, {{"gvim", "-f", file}}},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    std::filesystem::create_directories(system.desktop / "config");
    testing::writeFile(system.desktop / "config/mimeapps.list",
                       "[Default Applications]\napplication/json=org.gnome.TextEditor.desktop\ntext/plain=gvim.desktop\n");
    std::filesystem::create_directories(system.desktop / "data/applications");
    testing::writeFile(system.desktop / "data/applications/gvim.desktop",
                       "[Desktop Entry]\nType=Application\nName=gvim\nExec=gvim -f %F\n");
    system.handlers = {{"application/json", "org.gnome.TextEditor.desktop"}};
    system.environment = c.environment;
    system.programs = c.programs;
    system.starts = c.starts;
    QMessageBox* dialog = system.opener().openFile(file, types);
    EXPECT_EQ(system.started, c.started) << c.name;
    EXPECT_EQ(dialog != nullptr, !c.starts || c.started.empty()) << c.name << ": the dialog shows exactly when nothing opened";
    if (dialog) {
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_TRUE(dialog->text().contains(QString::fromStdString(file))) << dialog->text().toStdString();
      dialog->close();
    }
  }
}

TEST(DesktopOpener, FoldersAndAddressesAskForTheirOwnHandler) {
  application();
  FakeSystem system;
  system.handlers = {{"inode/directory", "nautilus.desktop"}};
  EXPECT_EQ(system.opener().openFolder("/home/me/models"), nullptr);
  QMessageBox* address = system.opener().openAddress("https://kestrova.org");
  ASSERT_NE(address, nullptr) << "no browser: the address shows";
  EXPECT_TRUE(address->text().contains("https://kestrova.org"));
  address->close();
  system.handlers["x-scheme-handler/https"] = "firefox.desktop";
  EXPECT_EQ(system.opener().openAddress("https://kestrova.org"), nullptr);
  EXPECT_EQ(system.started, (Arguments{{"xdg-open", "/home/me/models"}, {"xdg-open", "https://kestrova.org"}}));
}

}  // namespace
}  // namespace kestrova::app
