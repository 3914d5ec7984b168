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
#include "app/support/unasked_window.h"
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
  // What the editor's watcher reports, in order.
  std::vector<xdg::StartReport> reports{{xdg::StartReport::Kind::running, 0, 4242, 3000}};
  std::vector<xdg::StartWatch> watches;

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
    seams.launch = [this](const std::vector<std::string>& arguments, const xdg::StartWatch& watch,
                          std::function<void(const xdg::StartReport&)> reported) {
      started.push_back(arguments);
      watches.push_back(watch);
      for (const auto& report : reports) reported(report);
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

// The dialog that shows the path; null when none shows.
QMessageBox* locationDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "locationDialog" && widget->isVisible()) return qobject_cast<QMessageBox*>(widget);
  }
  return nullptr;
}

// The desktop whose JSON default is not installed: the program does not hand the file to
// xdg-open (which shows it in a web browser) but to the text editor it chose. What became
// of the editor is told only when a failure is known: it ended with one (whenever that
// comes; later on, an end by a signal is the user closing its window), never ran, or a
// terminal that runs its command ended at once and no process has the file. A terminal
// that handed its command to its server counts as opened. Told news comes up without the
// keyboard.
TEST(DesktopOpener, TheSettingsFileOpensInTheChosenEditorElseItsPathShows) {
  application();
  const std::string file = "/home/me/.config/kestrova/config.json";
  const std::vector<std::string> types = {"application/json", "text/plain"};
  using Kind = xdg::StartReport::Kind;
  using Reports = std::vector<xdg::StartReport>;
  const xdg::StartReport running{Kind::running, 0, 7, 3000};
  const xdg::StartReport handedOn{Kind::exited, 0, 7, 400};
  const xdg::StartReport fileOpen{Kind::fileOpen, 0, 99, 900};
  const xdg::StartReport fileNotOpen{Kind::fileNotOpen, 0, 0, 1400};
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    std::set<std::string> programs;
    Reports reports;
    Arguments started;
    long long look;     // how long the file is looked for once the program ended; 0: not looked for
    const char* shown;  // what the dialog says of the editor; none when no dialog shows
  } cases[] = {
      {"the text default", {}, {"xdg-open", "gvim", "xterm"}, {running}, {{"gvim", "-f", file}}, 0, nullptr},
      {"the editor variable in a terminal", {{"EDITOR", "vim -N"}}, {"xdg-open", "xterm", "vim"}, {running},
       {{"xterm", "-e", "vim", "-N", file}}, 1000, nullptr},
      {"a terminal that handed a wrapper to its server, the file then seen",
       {{"EDITOR", "sensible-editor"}, {"TERMINAL", "gnome-terminal"}}, {"gnome-terminal", "sensible-editor"},
       {handedOn, fileOpen}, {{"gnome-terminal", "--", "sensible-editor", file}}, 15000, nullptr},
      {"a terminal that handed its editor to its server, the file not seen",
       {{"EDITOR", "vim -N"}, {"TERMINAL", "gnome-terminal"}}, {"gnome-terminal", "vim"}, {handedOn, fileNotOpen},
       {{"gnome-terminal", "--", "vim", "-N", file}}, 15000, nullptr},
      {"a terminal that ended with its editor", {{"VISUAL", "emacsclient -c"}}, {"emacsclient", "xterm"},
       {handedOn, fileNotOpen}, {{"xterm", "-e", "emacsclient", "-c", file}}, 1000,
       "emacsclient ended at once in its terminal"},
      {"a terminal whose editor forked", {{"VISUAL", "mousepad"}}, {"mousepad", "xterm"}, {handedOn, fileOpen},
       {{"xterm", "-e", "mousepad", file}}, 1000, nullptr},
      {"a terminal that waits ends with its editor's failure, late",
       {{"VISUAL", "emacsclient -c"}, {"TERMINAL", "x-terminal-emulator"}}, {"emacsclient", "x-terminal-emulator"},
       {running, {Kind::exited, 1, 7, 5400}}, {{"x-terminal-emulator", "-e", "emacsclient", "-c", file}}, 1000,
       "emacsclient in x-terminal-emulator ended with status 1, 5 s after its start"},
      {"a terminal that waits ends well, late", {{"EDITOR", "vim"}}, {"vim", "xterm"},
       {running, {Kind::exited, 0, 7, 60000}}, {{"xterm", "-e", "vim", file}}, 1000, nullptr},
      {"a terminal that waits is closed with its editor in it", {{"EDITOR", "vim"}, {"TERMINAL", "x-terminal-emulator"}},
       {"vim", "x-terminal-emulator"}, {running, {Kind::exited, 129, 7, 60000}},
       {{"x-terminal-emulator", "-e", "vim", file}}, 1000, nullptr},
      {"a terminal is ended by a signal, late", {{"EDITOR", "vim"}}, {"vim", "xterm"},
       {running, {Kind::killed, 15, 7, 60000}}, {{"xterm", "-e", "vim", file}}, 1000, nullptr},
      {"a client that hands the file to its editor", {}, {"gvim"}, {handedOn}, {{"gvim", "-f", file}}, 0, nullptr},
      {"nothing fits", {{"EDITOR", "vim"}}, {"xdg-open", "vim"}, {}, {}, 0, "No application"},
      {"the editor ends at once with a failure", {}, {"gvim"}, {{Kind::exited, 1, 7, 300}}, {{"gvim", "-f", file}}, 0,
       "gvim ended with status 1"},
      {"a terminal that cannot reach its server", {{"EDITOR", "vim"}, {"TERMINAL", "gnome-terminal"}},
       {"gnome-terminal", "vim"}, {{Kind::exited, 1, 7, 300}}, {{"gnome-terminal", "--", "vim", file}}, 15000,
       "gnome-terminal ended with status 1"},
      {"the editor is killed at once", {}, {"gvim"}, {{Kind::killed, 9, 7, 300}}, {{"gvim", "-f", file}}, 0,
       "gvim ended by signal 9"},
      {"the editor does not start", {}, {"gvim"}, {{Kind::notStarted, ENOENT, 0, 0}}, {{"gvim", "-f", file}}, 0,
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
    system.reports = c.reports;
    system.opener().openFile(file, types);
    QCoreApplication::processEvents();
    EXPECT_EQ(system.started, c.started) << c.name;
    if (!system.watches.empty()) {
      const xdg::StartWatch& watch = system.watches.front();
      EXPECT_TRUE(watch.followToEnd) << c.name;
      EXPECT_EQ(watch.lookFor.empty() ? 0 : watch.lookBound.count(), c.look) << c.name;
      if (!watch.lookFor.empty()) {
        EXPECT_EQ(watch.lookFor, file) << c.name;
      }
    }
    QMessageBox* dialog = locationDialog();
    EXPECT_EQ(dialog != nullptr, c.shown != nullptr) << c.name << ": the dialog shows exactly when a failure is known";
    if (dialog) {
      EXPECT_TRUE(dialog->text().contains(QString::fromStdString(file))) << dialog->text().toStdString();
      EXPECT_TRUE(dialog->text().contains(c.shown ? c.shown : "")) << dialog->text().toStdString();
      EXPECT_EQ(isUnasked(*dialog), !system.started.empty())
          << c.name << ": news of an editor comes up without the keyboard; the answer to the click takes it";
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
