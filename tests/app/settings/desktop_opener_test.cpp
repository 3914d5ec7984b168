// Opening the configuration file, a folder or a link never fails without a word. The file
// opens in the user's editor (the rule itself: tests/platform/xdg/text_editor_launch_test)
// and the command starts as it was chosen, without a shell; a folder or a link opens with
// its handler; otherwise a dialog shows the path with a Copy button. The system is
// stubbed: no program starts.
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <cerrno>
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
  // What became of an editor in its first moments.
  xdg::StartReport launched{xdg::StartReport::Kind::running, 0, 4242};
  // Whether the editor a terminal ran is running once the settle time is up.
  bool editorRuns = true;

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
    seams.launch = [this](const std::vector<std::string>& arguments,
                          std::function<void(const xdg::StartReport&)> settled) {
      started.push_back(arguments);
      settled(launched);
    };
    seams.isRunning = [this](const std::vector<std::string>&) { return editorRuns; };
    seams.editorSettle = std::chrono::milliseconds(0);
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

// The dialog that shows the path; null when none shows.
QMessageBox* locationDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "locationDialog" && widget->isVisible()) return qobject_cast<QMessageBox*>(widget);
  }
  return nullptr;
}

// The desktop whose JSON default is not installed: the program does not hand the file to
// xdg-open (which shows it in a web browser) but to the text editor it chose. An editor
// that ends at once with a failure, or never runs, opened nothing: the path shows.
TEST(DesktopOpener, TheSettingsFileOpensInTheChosenEditorElseItsPathShows) {
  application();
  const std::string file = "/home/me/.config/kestrova/config.json";
  const std::vector<std::string> types = {"application/json", "text/plain"};
  using Kind = xdg::StartReport::Kind;
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    std::set<std::string> programs;
    xdg::StartReport launched;
    bool editorRuns;
    Arguments started;
    const char* shown;  // what the dialog says of the editor; none when no dialog shows
  } cases[] = {
      {"the text default", {}, {"xdg-open", "gvim", "xterm"}, {Kind::running, 0, 7}, true, {{"gvim", "-f", file}},
       nullptr},
      {"the editor variable in a terminal", {{"EDITOR", "vim -N"}}, {"xdg-open", "xterm", "vim"},
       {Kind::running, 0, 7}, false, {{"xterm", "-e", "vim", "-N", file}}, nullptr},
      {"a terminal that hands its editor to its server", {{"EDITOR", "vim -N"}, {"TERMINAL", "gnome-terminal"}},
       {"gnome-terminal", "vim"}, {Kind::exited, 0, 7}, true, {{"gnome-terminal", "--", "vim", "-N", file}}, nullptr},
      {"a terminal that ended with its editor", {{"VISUAL", "emacsclient -c"}}, {"emacsclient", "xterm"},
       {Kind::exited, 0, 7}, false, {{"xterm", "-e", "emacsclient", "-c", file}},
       "emacsclient ended at once in its terminal"},
      {"a client that hands the file to its editor", {}, {"gvim"}, {Kind::exited, 0, 7}, false, {{"gvim", "-f", file}},
       nullptr},
      {"nothing fits", {{"EDITOR", "vim"}}, {"xdg-open", "vim"}, {}, true, {}, "No application"},
      {"the editor ends at once with a failure", {}, {"gvim"}, {Kind::exited, 1, 7}, true, {{"gvim", "-f", file}},
       "gvim ended with status 1"},
      {"a terminal that cannot reach its server", {{"EDITOR", "vim"}, {"TERMINAL", "gnome-terminal"}},
       {"gnome-terminal", "vim"}, {Kind::exited, 1, 7}, true, {{"gnome-terminal", "--", "vim", file}},
       "gnome-terminal ended with status 1"},
      {"the editor is killed at once", {}, {"gvim"}, {Kind::killed, 9, 7}, true, {{"gvim", "-f", file}},
       "gvim ended by signal 9"},
      {"the editor does not start", {}, {"gvim"}, {Kind::notStarted, ENOENT, 0}, true, {{"gvim", "-f", file}},
       "gvim could not be started"},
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
    system.launched = c.launched;
    system.editorRuns = c.editorRuns;
    system.opener().openFile(file, types);
    QCoreApplication::processEvents();
    EXPECT_EQ(system.started, c.started) << c.name;
    QMessageBox* dialog = locationDialog();
    EXPECT_EQ(dialog != nullptr, c.shown != nullptr) << c.name << ": the dialog shows exactly when nothing opened";
    if (dialog) {
      EXPECT_TRUE(dialog->text().contains(QString::fromStdString(file))) << dialog->text().toStdString();
      EXPECT_TRUE(dialog->text().contains(c.shown ? c.shown : "")) << dialog->text().toStdString();
      delete dialog;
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
