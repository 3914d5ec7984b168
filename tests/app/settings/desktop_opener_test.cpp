// Opening the configuration file, a folder or a link never fails without a word: the
// desktop's handler, else an editor in a terminal, else a dialog with the path and a Copy
// button. The system is stubbed: no program starts.
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/support/desktop_opener.h"
#include "settings_fixture.h"

namespace kestrova::app {
namespace {

struct FakeSystem {
  std::map<std::string, std::string> handlers;     // MIME type → desktop file
  std::map<std::string, std::string> environment;  // variable → value
  std::set<std::string> programs = {"xdg-open"};
  std::vector<std::vector<std::string>> started;

  DesktopOpener opener() {
    DesktopOpener::Seams seams;
    seams.defaultHandler = [this](const std::string& type) {
      const auto found = handlers.find(type);
      return found == handlers.end() ? std::string() : found->second;
    };
    seams.start = [this](const std::vector<std::string>& arguments) {
      started.push_back(arguments);
      return true;
    };
    seams.environment = [this](const char* name) {
      const auto found = environment.find(name);
      return found == environment.end() ? std::string() : found->second;
    };
    seams.hasProgram = [this](const std::string& program) { return programs.count(program) > 0; };
    return DesktopOpener(std::move(seams));
  }
};

using Arguments = std::vector<std::vector<std::string>>;

TEST(DesktopOpener, AFileOpensWithItsHandlerElseAnEditorInATerminalElseItsPathShows) {
  application();
  const std::string file = "/home/me/.config/kestrova/config.json";
  const std::vector<std::string> types = {"application/json", "text/plain"};
  const struct {
    const char* name;
    std::map<std::string, std::string> handlers, environment;
    std::set<std::string> programs;
    Arguments started;
  } cases[] = {
      {"JSON handler", {{"application/json", "code.desktop"}}, {}, {"xdg-open"}, {{"xdg-open", file}}},
      {"text handler", {{"text/plain", "gedit.desktop"}}, {}, {"xdg-open"}, {{"xdg-open", file}}},
      {"no xdg-open", {{"text/plain", "gedit.desktop"}}, {}, {}, {}},
      {"editor in xterm", {}, {{"EDITOR", "vim"}}, {"xdg-open", "xterm"},
       {{"xterm", "-e", "sh", "-c", "vim \"$1\"", "sh", file}}},
      {"VISUAL first, TERMINAL first", {}, {{"VISUAL", "emacs -nw"}, {"EDITOR", "vi"}, {"TERMINAL", "foot"}},
       {"foot", "xterm"}, {{"foot", "-e", "sh", "-c", "emacs -nw \"$1\"", "sh", file}}},
      {"editor without a terminal", {}, {{"EDITOR", "vim"}}, {"xdg-open"}, {}},
      {"nothing at all", {}, {}, {"xdg-open", "xterm"}, {}},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.handlers = c.handlers;
    system.environment = c.environment;
    system.programs = c.programs;
    QMessageBox* dialog = system.opener().openFile(file, types);
    EXPECT_EQ(system.started, c.started) << c.name;
    EXPECT_EQ(dialog != nullptr, c.started.empty()) << c.name << ": the dialog shows exactly when nothing opened";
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
