// The real program on a private X server with openbox: the diagnostic switches, the main
// road, configuration changes sent to the running coordinator (through the test control
// socket that stands in for the menu), a failed save, termination by SIGTERM, the reset
// request with the welcome alert, the notice of a configuration file that did not read,
// and a launch without accessibility that starts the engine once the permission appears.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/x11/window_access.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using kestrova::testing::controlRequest;
using kestrova::testing::OpenboxSession;
using kestrova::testing::RelativePointer;
using kestrova::testing::TempDir;
using kestrova::testing::TestWindow;
using kestrova::testing::UnservedDisplay;
using kestrova::testing::XTestInput;
using kestrova::testing::XvfbOptions;
using kestrova::testing::XvfbServer;
using kestrova::testing::readFile;
using kestrova::testing::waitFor;
using kestrova::testing::writeFile;
using nlohmann::json;

constexpr uint32_t kHyperL = 0xffed, kAltL = 0xffe9, kReturn = 0xff0d;
constexpr uint32_t kOtherProcess = 4242;
constexpr const char* kHasOnboarded = "com.tarq.kestrova.hasOnboarded";

// How long a launch may take to get through: on a loaded machine the program's start is
// many X round trips, each waiting for Xvfb, openbox and the program to be scheduled.
constexpr std::chrono::seconds kLaunch{30};

// Log lines reach standard error only where no journal is listening.
bool logsToStandardError() { return !fs::exists("/run/systemd/journal/socket"); }

// The program with its standard output and error in files, and its exit status kept.
class Program : public kestrova::testing::ProgramProcess {
 public:
  Program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          const fs::path& folder, bool ownProcessGroup = false)
      : ProgramProcess(KESTROVA_PROGRAM, arguments, environment, folder.string(), ownProcessGroup) {}
};

std::optional<json> state(const fs::path& socket) {
  auto j = json::parse(controlRequest(socket, "state"), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

// Private folders and environment of one launch.
struct Home {
  TempDir dir;
  fs::path config() const { return dir.path() / "config"; }
  fs::path socket() const { return dir.path() / "control"; }
  fs::path runtime() const {
    const auto path = dir.path() / "runtime";
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  fs::path configFile() const { return config() / "kestrova" / "config.json"; }
  fs::path preferencesFile() const { return config() / "kestrova" / "preferences.json"; }
  std::vector<std::string> environment(const std::string& display) const {
    return {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + config().string(),
            "XDG_DATA_HOME=" + (dir.path() / "data").string(), "KESTROVA_TEST_CONTROL_SOCKET=" + socket().string(),
            "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime().string()};
  }
  void onboarded() const {
    fs::create_directories(preferencesFile().parent_path());
    writeFile(preferencesFile(), json{{kHasOnboarded, true}}.dump());
  }
};

TEST(ShellE2E, CheckAnswersFromTheX11ProbesAndBuildInfoPrintsTheFile) {
  TempDir dir;
  XvfbServer normal;
  XvfbServer noXTest(XvfbOptions{.disabledExtensions = {"XTEST"}});
  const UnservedDisplay nobody;
  const struct {
    std::vector<std::string> arguments;
    std::string display;
    std::string expected;
    int status;
  } cases[] = {
      {{"--check"}, normal.display(), "accessibility: granted\n", 0},
      {{"--buildinfo", "--check"}, normal.display(), "accessibility: granted\n", 0},
      {{"--check"}, noXTest.display(), "accessibility: NOT granted\n", 1},
      {{"--check"}, nobody.display(), "accessibility: NOT granted\n", 1},
      {{"--check"}, "", "accessibility: NOT granted\n", 1},
  };
  for (const auto& c : cases) {
    Program program(c.arguments, {"DISPLAY=" + c.display, "XDG_DATA_HOME=" + dir.path().string()}, dir.path());
    ASSERT_EQ(program.wait(), c.status) << c.display;
    EXPECT_EQ(program.out(), c.expected) << c.display;
  }

  // Help and the version answer without starting (no display is needed, no folder is
  // made); an unknown option prints the usage to standard error and exits 2.
  {
    TempDir quiet;
    const struct {
      std::vector<std::string> arguments;
      int status;
      std::string outStart, errStart;
    } answers[] = {
        {{"--help"}, 0, "Usage: kestrova", ""},
        {{"-h"}, 0, "Usage: kestrova", ""},
        {{"--version"}, 0, "Kestrova ", ""},
        {{"--bogus"}, 2, "", "Usage: kestrova"},
    };
    for (const auto& a : answers) {
      Program program(a.arguments, {"DISPLAY=", "XDG_DATA_HOME=" + quiet.path().string()}, quiet.path());
      ASSERT_EQ(program.wait(), a.status) << a.arguments[0];
      EXPECT_EQ(program.out().rfind(a.outStart, 0), 0u) << a.arguments[0] << ": " << program.out();
      EXPECT_EQ(program.err().rfind(a.errStart, 0), 0u) << a.arguments[0] << ": " << program.err();
      if (a.outStart.empty()) { EXPECT_EQ(program.out(), ""); }
    }
    EXPECT_FALSE(fs::exists(quiet.path() / "kestrova")) << "nothing was started";
  }

  const fs::path buildInfo = fs::path(KESTROVA_PROGRAM).parent_path() / "build-info.json";
  const auto stored = json::parse(readFile(buildInfo));
  EXPECT_TRUE(stored.at("git_dirty").is_boolean());
  EXPECT_TRUE(stored.at("config").is_string());
  EXPECT_TRUE(stored.at("git_sha").is_string());
  EXPECT_EQ(stored.at("built_at").get<std::string>().back(), 'Z');
  Program program({"--buildinfo"}, {"DISPLAY="}, dir.path());
  ASSERT_EQ(program.wait(), 0);
  EXPECT_EQ(program.out(), readFile(buildInfo) + "\n");

  // A copy of the program with no build-info.json beside it (and none installed).
  TempDir bare;
  fs::create_directories(bare / "bin");
  fs::copy_file(KESTROVA_PROGRAM, bare / "bin" / "kestrova");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open((bare / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    const std::string path = (bare / "bin" / "kestrova").string();
    ::execl(path.c_str(), path.c_str(), "--buildinfo", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(bare / "out"), "{}\n");
  EXPECT_TRUE(fs::is_directory(dir.path() / "kestrova" / "models")) << "the models folder is made first";
}

class RunningProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<XvfbServer>();
    windowManager = std::make_unique<OpenboxSession>(server->display());
    input = std::make_unique<XTestInput>(server->display());
    controller = x11::XWindowController::open({server->display(), nullptr, 0});
  }
  void TearDown() override {
    if (!input) return;  // the X server or the window manager did not come up
    for (uint32_t keysym : {kHyperL, kAltL}) input->release(input->keycodeFor(keysym));
    input->sync();
  }

  std::unique_ptr<Program> launch(const Home& home, std::vector<std::string> extra = {}) {
    auto env = home.environment(server->display());
    env.insert(env.end(), extra.begin(), extra.end());
    return std::make_unique<Program>(std::vector<std::string>{}, env, home.dir.path());
  }
  bool becomesActive(const Home& home) {
    return waitFor([&] {
      const auto s = state(home.socket());
      return s && s->at("mode") == "active" && s->at("engine") == true;
    }, kLaunch);
  }

  // Holds the move chord and drags the pointer: first until the window follows, then by
  // (dx, dy) from there. Returns the window's offset during the second part, once it
  // matches the drag or the wait ends.
  std::pair<int, int> dragWithMoveChord(TestWindow& window, int dx, int dy) {
    const auto start = window.outerFrame();
    int x = start.x + start.width / 2, y = start.y + start.height / 2;
    input->movePointer(x, y);
    input->sync();
    input->press(input->keycodeFor(kHyperL));
    input->press(input->keycodeFor(kAltL));
    input->sync();
    // A point at a time until the window follows: on a loaded machine the chord and the
    // first drain can take seconds to reach the window, so the walk is bounded by time, not
    // by a count of steps (after 200 points it goes back and forth by a point).
    bool following = false;
    const auto until = std::chrono::steady_clock::now() + kLaunch;
    for (int step = 0; !following && std::chrono::steady_clock::now() < until; ++step) {
      x += step < 200 || step % 2 == 0 ? 1 : -1;
      input->movePointer(x, y);
      input->sync();
      following = waitFor([&] { return window.outerFrame().x != start.x; }, std::chrono::milliseconds(20));
    }
    std::pair<int, int> moved{0, 0};
    if (following) {
      // Until the window has caught up with the pointer: two reads a little apart agree.
      auto previous = window.outerFrame();
      waitFor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const auto now = window.outerFrame();
        return std::exchange(previous, now) == now;
      });
      const auto engaged = window.outerFrame();
      for (int i = 1; i <= 10; ++i) input->movePointer(x + dx * i / 10, y + dy * i / 10);
      input->sync();
      waitFor([&] {
        const auto now = window.outerFrame();
        return now.x - engaged.x == dx && now.y - engaged.y == dy;
      });
      const auto end = window.outerFrame();
      moved = {end.x - engaged.x, end.y - engaged.y};
    }
    for (uint32_t keysym : {kAltL, kHyperL}) input->release(input->keycodeFor(keysym));
    input->sync();
    return moved;
  }

  std::unique_ptr<TestWindow> window() {
    return std::make_unique<TestWindow>(
        server->display(),
        testing::TestWindowOptions{.x = 200, .y = 150, .width = 400, .height = 300, .pid = kOtherProcess}, true);
  }

  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<OpenboxSession> windowManager;
  std::unique_ptr<XTestInput> input;
  std::shared_ptr<x11::XWindowController> controller;
};

TEST_F(RunningProgram, ConfigurationChangesAreSavedAndAppliedAndSigtermShutsDownInOrder) {
  Home home;
  home.onboarded();
  auto program = launch(home);
  ASSERT_TRUE(becomesActive(home)) << program->err();
  // With a copy running, a start that asks for help or the version answers as ever and
  // hands nothing over.
  for (const char* option : {"--help", "--version"}) {
    TempDir own;  // its output files apart from the running copy's
    Program asking({option}, home.environment(server->display()), own.path());
    EXPECT_EQ(asking.wait(), 0) << option;
    EXPECT_EQ(asking.out().find("already running"), std::string::npos) << asking.out();
    EXPECT_FALSE(asking.out().empty()) << option;
  }
  auto w = window();
  // The window manager activates the new window: another application's window is frontmost.
  EXPECT_TRUE(waitFor([&] {
    const auto s = state(home.socket());
    return s && s->at("lastExternalFrontmostWindow") == w->id();
  }, kLaunch));

  // The main road.
  EXPECT_EQ(dragWithMoveChord(*w, 120, 40), std::make_pair(120, 40));

  // Move turned off through the coordinator: saved, and the chord no longer moves.
  ASSERT_EQ(controlRequest(home.socket(), R"(config {"moveEnabled":false})"), "ok");
  ASSERT_TRUE(waitFor([&] {
    const auto saved = json::parse(readFile(home.configFile()), nullptr, false);
    return saved.is_object() && saved.value("moveEnabled", true) == false;
  }));
  EXPECT_EQ(state(home.socket())->at("configuration").at("moveEnabled"), false);
  const auto before = w->outerFrame();
  input->movePointer(before.x + 200, before.y + 150);
  input->press(input->keycodeFor(kHyperL));
  input->press(input->keycodeFor(kAltL));
  for (int i = 1; i <= 20; ++i) input->movePointer(before.x + 200 + 5 * i, before.y + 150 + 2 * i);
  for (uint32_t keysym : {kAltL, kHyperL}) input->release(input->keycodeFor(keysym));
  input->sync();
  EXPECT_FALSE(waitFor([&] { return !(w->outerFrame() == before); }, std::chrono::seconds(1)));
  // Turned on again, the chord moves the window again.
  ASSERT_EQ(controlRequest(home.socket(), R"(config {"moveEnabled":true})"), "ok");
  EXPECT_EQ(dragWithMoveChord(*w, -60, 30), std::make_pair(-60, 30));

  // A save that fails: logged and told once, the running configuration keeps the change,
  // the next change is saved again. A folder stands where the file belongs.
  const auto saveNotices = [&] {
    int open = 0;
    for (const auto& record : controller->listableWindows()) {
      if (record.title.starts_with("Your settings could not be saved")) ++open;
    }
    return open;
  };
  fs::remove(home.configFile());
  fs::create_directories(home.configFile() / "occupied");
  ASSERT_EQ(controlRequest(home.socket(), R"(config {"resizeEnabled":false})"), "ok");
  EXPECT_EQ(state(home.socket())->at("configuration").at("resizeEnabled"), false);
  EXPECT_EQ(state(home.socket())->at("mode"), "active");
  ASSERT_TRUE(waitFor([&] { return saveNotices() == 1; }, kLaunch));
  // More failures in a row tell nothing new.
  for (const char* change : {R"(config {"snap":{"gap":4}})", R"(config {"snap":{"gap":6}})"}) {
    ASSERT_EQ(controlRequest(home.socket(), change), "ok");
  }
  EXPECT_FALSE(waitFor([&] { return saveNotices() > 1; }, std::chrono::seconds(1)));
  fs::remove_all(home.configFile());
  ASSERT_EQ(controlRequest(home.socket(), R"(config {"snap":{"enabled":false}})"), "ok");
  ASSERT_TRUE(waitFor([&] { return fs::is_regular_file(home.configFile()); }));
  const auto saved = json::parse(readFile(home.configFile()));
  EXPECT_EQ(saved.at("resizeEnabled"), false);
  EXPECT_EQ(saved.at("snap").at("enabled"), false);
  // After a save that worked, a new failure is told again.
  fs::remove(home.configFile());
  fs::create_directories(home.configFile() / "occupied");
  ASSERT_EQ(controlRequest(home.socket(), R"(config {"snap":{"enabled":true}})"), "ok");
  EXPECT_TRUE(waitFor([&] { return saveNotices() == 2; }, kLaunch));
  fs::remove_all(home.configFile());

  program->signal(SIGTERM);
  ASSERT_EQ(program->wait(), 0);
  EXPECT_FALSE(fs::exists(home.socket()));
  if (logsToStandardError()) {
    const std::string log = program->err();
    EXPECT_NE(log.find("failed to save config: "), std::string::npos) << log;
    const std::vector<std::string> order{"launched (version ", "termination signal received", "terminating",
                                         "engine stopped", "terminated"};
    std::size_t last = 0;
    for (const auto& line : order) {
      const auto at = log.find(line, last);
      ASSERT_NE(at, std::string::npos) << line << "\n" << log;
      last = at + line.size();
    }
  }
}

TEST_F(RunningProgram, ResetWipesConfigurationAndPreferencesAndTheWelcomeIsShownOnce) {
  Home home;
  fs::create_directories(home.configFile().parent_path());
  writeFile(home.configFile(), R"({"moveEnabled": false})");
  writeFile(home.preferencesFile(),
            json{{kHasOnboarded, true}, {"com.tarq.kestrova.transcriptChooser.removeFillerWords", false}}.dump());

  {
    auto program = launch(home, {"KESTROVA_RESET=1"});
    // The welcome alert holds the rest of the launch until it is answered.
    Rect welcome;
    ASSERT_TRUE(waitFor([&] {
      for (const auto& record : controller->listableWindows()) {
        if (record.title == "Kestrova (Window)") welcome = record.frame;
      }
      return welcome.size.width > 0;
    }, kLaunch)) << program->err();
    EXPECT_FALSE(fs::exists(home.configFile()));
    EXPECT_EQ(state(home.socket()), std::nullopt);
    // It came by itself: it takes the keyboard once the user clicks it.
    RelativePointer pointer(server->display());
    pointer.travelTo(static_cast<int>(welcome.origin.x) + 30,
                     static_cast<int>(welcome.origin.y + welcome.size.height / 2));
    xcb_test_fake_input(input->connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(input->connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    input->sync();
    ASSERT_TRUE(waitFor([&] {
      input->tap(input->keycodeFor(kReturn));
      input->sync();
      return state(home.socket()).has_value();
    }, kLaunch));
    ASSERT_TRUE(becomesActive(home));
    EXPECT_EQ(state(home.socket())->at("configuration").at("moveEnabled"), true) << "defaults after the reset";
    EXPECT_TRUE(state(home.socket())->at("lastExternalFrontmostWindow").is_null())
        << "the program's own alert is never taken for the user's application; taken: "
        << state(home.socket())->at("lastExternalFrontmostWindow") << ", listed: " << [&] {
             std::string all;  // each listed window: id=title/class/pid
             for (const auto& record : controller->listableWindows()) all += std::to_string(record.id) + "=" + record.title + "/" + record.applicationClass + "/" + std::to_string(record.processIdentifier) + ";";
             return all;
           }();
    const auto preferences = json::parse(readFile(home.preferencesFile()));
    EXPECT_EQ(preferences, (json{{kHasOnboarded, true}}));
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(), 0);
    if (logsToStandardError()) {
      EXPECT_NE(program->err().find("KESTROVA_RESET=1 \u2014 wiped persisted config and app preferences"),
                std::string::npos);
    }
  }
  // Next launch: no alert, the launch runs through; a reset value other than "1" wipes
  // nothing.
  ASSERT_EQ(controlRequest(home.socket(), ""), "");
  auto program = launch(home, {"KESTROVA_RESET=true"});
  ASSERT_TRUE(becomesActive(home)) << program->err();
  ASSERT_EQ(controlRequest(home.socket(), R"(config {"moveEnabled":false})"), "ok");
  program->signal(SIGTERM);
  ASSERT_EQ(program->wait(), 0);
  EXPECT_TRUE(fs::exists(home.configFile()));
}

// A config.json that does not read: the program starts on the defaults and says so at
// once, in a notice that holds nothing up, and the file is already kept aside, byte for
// byte, before anything is saved.
TEST_F(RunningProgram, ABrokenConfigurationIsKeptAsideAtOnceAndTheNoticeSaysSo) {
  Home home;
  home.onboarded();
  fs::create_directories(home.configFile().parent_path());
  const std::string broken = "{\n  \"moveEnabled\": true,,\n  \"resizeEnabled\": false\n}\n";
  writeFile(home.configFile(), broken);
  const auto copies = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(home.configFile().parent_path())) {
      if (entry.path().filename().string().starts_with("config.json.bak-")) found.push_back(entry.path());
    }
    return found;
  };
  const auto noticeOpen = [&] {
    for (const auto& record : controller->listableWindows()) {
      if (record.title.starts_with("Your settings could not be read")) return true;
    }
    return false;
  };

  const auto listed = [&] {
    std::string all;
    for (const auto& record : controller->listableWindows()) all += record.title + "/" + record.applicationClass + ";";
    return all;
  };
  auto program = launch(home);
  ASSERT_TRUE(waitFor(noticeOpen, kLaunch)) << listed() << "\n" << program->err();
  EXPECT_EQ(readFile(home.configFile()), broken) << "nothing was saved";
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_EQ(readFile(copies()[0]), broken);
  // The launch ran on behind the notice: the coordinator and the menu answer while it is
  // open, on the defaults.
  ASSERT_TRUE(becomesActive(home)) << program->err();
  EXPECT_TRUE(noticeOpen());
  EXPECT_EQ(state(home.socket())->at("configuration").at("resizeEnabled"), true);
  EXPECT_NE(controlRequest(home.socket(), "menu"), "");
  ASSERT_EQ(controlRequest(home.socket(), R"(config {"moveEnabled":false})"), "ok");
  ASSERT_TRUE(waitFor([&] { return readFile(home.configFile()) != broken; }));
  EXPECT_EQ(copies().size(), 1u) << "the save made no second copy";
  EXPECT_EQ(readFile(copies()[0]), broken);

  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(), 0) << program->err();
}

// A modal alert runs an event loop of its own: SIGTERM while the welcome holds the launch
// ends the whole program the ordinary way, not only the alert, and the launch stops there
// (the welcome comes again at the next start).
TEST_F(RunningProgram, SigtermWhileAModalAlertIsOpenEndsTheProgramCleanly) {
  Home home;
  auto program = launch(home);
  ASSERT_TRUE(waitFor([&] {
    for (const auto& record : controller->listableWindows()) {
      if (record.title == "Kestrova (Window)") return true;
    }
    return false;
  }, kLaunch)) << program->err();

  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(), 0) << program->err();
  if (logsToStandardError()) {
    const std::string log = program->err();
    EXPECT_NE(log.find("kestrova[app] info: terminated"), std::string::npos) << log;
    EXPECT_EQ(log.find("launched (version"), std::string::npos) << log;
  }
  EXPECT_FALSE(fs::exists(home.preferencesFile()));
}

// The ways a user closes a window without its buttons: the title bar's X (the window
// manager sends the window WM_DELETE_WINDOW) and a pager's or taskbar's close, asked of the
// window manager through the root window (_NET_CLOSE_WINDOW). Sent as such clients send
// it, waiting until the server has it.
enum class CloseRequest { deleteWindow, netCloseWindow };

void requestClose(const std::string& display, xcb_window_t window, CloseRequest how) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(connection), 0);
  const auto atom = [&](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return found;
  };
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  if (how == CloseRequest::deleteWindow) {
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  } else {
    message.type = atom("_NET_CLOSE_WINDOW");
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2;  // asked by a pager
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
  }
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
}

// A new user closes the welcome instead of pressing its button: it goes at once, under
// each manager and by each request, every time, and the launch runs on as after its
// Continue, with the program running.
TEST(ShellE2E, ClosingTheWelcomeByTheWindowManagerEndsItAndTheLaunchRunsOn) {
  using kestrova::testing::WindowManagerKind;
  using kestrova::testing::WindowManagerSession;
  for (const WindowManagerKind manager : {WindowManagerKind::openbox, WindowManagerKind::fluxbox}) {
    XvfbServer server;
    WindowManagerSession session(server.display(), manager);
    auto controller = x11::XWindowController::open({server.display(), nullptr, 0});
    ASSERT_TRUE(controller);
    const auto welcome = [&]() -> std::optional<uint32_t> {
      for (const auto& record : controller->listableWindows()) {
        if (record.title == "Kestrova (Window)") return record.id;
      }
      return std::nullopt;
    };
    for (const CloseRequest how : {CloseRequest::deleteWindow, CloseRequest::netCloseWindow}) {
      // A fault that drops one close in a few fails here: each way is tried on fresh starts.
      for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(std::string(kestrova::testing::programOf(manager)) +
                     (how == CloseRequest::deleteWindow ? " WM_DELETE_WINDOW" : " _NET_CLOSE_WINDOW") + " round " +
                     std::to_string(round));
        Home home;
        Program program({}, home.environment(server.display()), home.dir.path());
        std::optional<uint32_t> shown;
        ASSERT_TRUE(waitFor([&] { return (shown = welcome()).has_value(); }, kLaunch)) << program.err();
        // The user reads it a moment before closing it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        requestClose(server.display(), static_cast<xcb_window_t>(*shown), how);
        EXPECT_TRUE(waitFor([&] { return !welcome().has_value(); }, kLaunch)) << "the welcome is still open";
        EXPECT_TRUE(waitFor([&] {
          const auto s = state(home.socket());
          return s && s->at("mode") == "active";
        }, kLaunch)) << program.err();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0) << program.err();
      }
    }
  }
}

// The program's standard error is a pipe that takes nothing (a terminal stopped with
// Ctrl+S stalls the same way): it starts, answers its control socket, saves a change and
// ends at SIGTERM all the same, and the lines it logged meanwhile come once the pipe is
// read.
TEST_F(RunningProgram, AStalledLogOutputHoldsNothingUp) {
  Home home;
  home.onboarded();
  const fs::path log = home.dir.path() / "stderr.txt";  // where the program's standard error goes
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  const int reading = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int filling = ::open(log.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  ASSERT_GE(filling, 0);
  const std::string filler(4096, '-');
  while (::write(filling, filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN) << "the pipe is full";
  auto program = launch(home, {"KESTROVA_LOG_TO_STDERR=1"});
  ASSERT_TRUE(becomesActive(home)) << "the program is held up by its log";
  ASSERT_EQ(controlRequest(home.socket(), R"(config {"moveEnabled":false})"), "ok");
  EXPECT_TRUE(waitFor([&] {
    const auto saved = json::parse(readFile(home.configFile()), nullptr, false);
    return saved.is_object() && saved.value("moveEnabled", true) == false;
  }));

  // The pipe is read again: the lines logged while it took nothing come.
  std::string text;
  EXPECT_TRUE(waitFor([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(reading, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text.find("kestrova[app] info: launched (version") != std::string::npos;
  }, kLaunch)) << text.substr(text.find_first_not_of('-') == std::string::npos ? text.size() : text.find_first_not_of('-'));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(), 0);
  ::close(filling);
  ::close(reading);
}

// Whether a SIGTERM sent to the process waits to be taken by one of its threads; two that
// wait at once would be one.
bool sigtermPending(pid_t pid) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("ShdPnd:");
  if (at == std::string::npos) return false;
  const unsigned long long pending = std::stoull(status.substr(at + 7), nullptr, 16);
  return (pending >> (SIGTERM - 1)) & 1;
}

// The first SIGTERM asks for the orderly end, which here never comes: the main thread is
// held for good. A second one ends the process at once, by the signal.
TEST_F(RunningProgram, ASecondSigtermEndsAProgramWhoseMainThreadIsStuck) {
  Home home;
  home.onboarded();
  auto program = launch(home);
  ASSERT_TRUE(becomesActive(home)) << program->err();
  ASSERT_EQ(controlRequest(home.socket().string(), "hang"), "ok") << program->err();

  program->signal(SIGTERM);
  ASSERT_TRUE(waitFor([&] { return !sigtermPending(program->pid()); })) << "the first signal was never taken";
  ASSERT_FALSE(program->wait(std::chrono::milliseconds(0)).has_value()) << "the first signal asks, it does not end";
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(std::chrono::seconds(1)), -1) << "the second signal did not end the program\n"
                                                        << program->err();
}

// The signals that the program's disposition mask shows ignored and caught.
struct Dispositions {
  unsigned long long ignored = 0, caught = 0;
  bool ignores(int signal) const { return (ignored >> (signal - 1)) & 1; }
  bool catches(int signal) const { return (caught >> (signal - 1)) & 1; }
};
Dispositions dispositions(pid_t pid) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  const auto field = [&](const char* name) {
    const auto at = status.find(name);
    return at == std::string::npos ? 0ull : std::stoull(status.substr(at + std::strlen(name)), nullptr, 16);
  };
  return {field("SigIgn:"), field("SigCgt:")};
}

// The coordinator's mode, or "" when nothing answers.
std::string modeOf(const Home& home) {
  const auto s = state(home.socket());
  return s ? s->at("mode").get<std::string>() : "";
}

// Started as a shell starts it: under nohup, SIGHUP was ignored when the program started
// and stays ignored; in the background of a non-interactive shell, so does SIGINT (the
// Ctrl-C meant for the foreground job). The signals it catches keep their rule: the first
// asks for the orderly end, a second ends it at once.
TEST_F(RunningProgram, SignalsIgnoredAtStartStayIgnored) {
  // The test's own dispositions do not leak into the shells it starts.
  const std::string defaults = "--default-signal=HUP,INT,TERM";
  {
    Home home;
    home.onboarded();
    testing::ProgramProcess program("/usr/bin/env", {defaults, "nohup", KESTROVA_PROGRAM},
                                    home.environment(server->display()), home.dir.path().string());
    ASSERT_TRUE(becomesActive(home)) << program.err();
    const auto started = dispositions(program.pid());
    EXPECT_TRUE(started.ignores(SIGHUP));
    EXPECT_TRUE(started.catches(SIGTERM) && started.catches(SIGINT));
    program.signal(SIGHUP);
    EXPECT_EQ(modeOf(home), "active") << "a hang-up reaches nothing under nohup";

    // The first SIGTERM leaves SIGHUP ignored; a second SIGTERM still ends at once.
    ASSERT_EQ(controlRequest(home.socket(), "hang"), "ok");
    program.signal(SIGTERM);
    ASSERT_TRUE(waitFor([&] { return !sigtermPending(program.pid()); }));
    EXPECT_TRUE(dispositions(program.pid()).ignores(SIGHUP));
    program.signal(SIGHUP);
    ASSERT_FALSE(program.wait(std::chrono::milliseconds(0)).has_value());
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::seconds(1)), -1) << program.err();
  }
  {
    // sh ends at once and leaves the program to its nearest reaper: this test.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Home home;
    home.onboarded();
    const fs::path pidFile = home.dir.path() / "background.pid";
    testing::ProgramProcess shell("/usr/bin/env",
                                  {defaults, "sh", "-c", "\"$0\" & echo $! > \"$1\"", KESTROVA_PROGRAM, pidFile.string()},
                                  home.environment(server->display()), home.dir.path().string());
    ASSERT_EQ(shell.wait(), 0);
    const pid_t pid = std::stoi(readFile(pidFile));
    const auto exited = [pid](std::chrono::milliseconds deadline) -> std::optional<int> {
      std::optional<int> status;
      waitFor([&] {
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status.has_value();
      }, deadline);
      return status;
    };
    const bool active = becomesActive(home);
    if (active) {
      const auto started = dispositions(pid);
      EXPECT_TRUE(started.ignores(SIGINT));
      EXPECT_TRUE(started.catches(SIGHUP) && started.catches(SIGTERM));
      ::kill(pid, SIGINT);
      EXPECT_EQ(modeOf(home), "active") << "a Ctrl-C for the foreground job passes it by";
      ::kill(pid, SIGHUP);  // caught: the orderly end
    }
    std::optional<int> status = exited(std::chrono::seconds(20));
    if (!status) {
      ::kill(pid, SIGKILL);
      exited(std::chrono::seconds(5));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(active) << shell.err();
    EXPECT_EQ(status, 0) << shell.err();
    if (logsToStandardError()) {
      const std::string log = shell.err();
      EXPECT_NE(log.find("SIGINT was ignored when the program started; it stays ignored"), std::string::npos) << log;
      EXPECT_NE(log.find("termination signal received"), std::string::npos) << log;
    }
  }
}

// Ctrl+Z stops the program and fg lets it go on, as often as the user likes: the program's
// own handler of the stop, which puts it off while the program holds the X server, stops it
// as ever otherwise, and the display goes on serving everyone meanwhile.
TEST_F(RunningProgram, CtrlZStopsTheProgramAndFgLetsItGoOn) {
  Home home;
  home.onboarded();
  // A group of its own, as a shell's job is: a stop sent to an orphaned group is dropped.
  auto program = std::make_unique<Program>(std::vector<std::string>{}, home.environment(server->display()),
                                           home.dir.path(), true);
  ASSERT_TRUE(becomesActive(home)) << program->err();
  EXPECT_TRUE(dispositions(program->pid()).catches(SIGTSTP));
  xcb_connection_t* observer = xcb_connect(server->display().c_str(), nullptr);
  for (int round = 1; round <= 2; ++round) {
    program->signal(SIGTSTP);
    ASSERT_TRUE(waitFor([&] { return testing::processStopped(program->pid()); }, kLaunch)) << "stop " << round;
    EXPECT_TRUE(testing::serverAnswers(observer, std::chrono::seconds(10)));
    program->signal(SIGCONT);
    EXPECT_TRUE(waitFor([&] { return modeOf(home) == "active"; }, kLaunch)) << "after stop " << round;
  }
  xcb_disconnect(observer);
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(), 0) << program->err();
}

// How often the program's main thread has gone to sleep and been woken since it began.
long mainThreadWakeUps(pid_t pid) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  const auto at = status.find("\nvoluntary_ctxt_switches:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 26));
}

// Keys typed in another program, Shift and Ctrl among them (a sentence's capitals, its
// shortcuts), leave the main thread asleep while the program shows no window: every
// modifier pressed or let go woke it once.
TEST_F(RunningProgram, KeysTypedInAnotherProgramLeaveTheMainThreadAsleep) {
  Home home;
  home.onboarded();
  // A system tray, so that no notice of a missing one shows.
  auto tray = testing::ChildProcess::spawn({"trayer", "--edge", "top", "--align", "right"},
                                           {"DISPLAY=" + server->display()});
  testing::WindowTree tree(server->display());
  ASSERT_TRUE(waitFor([&] { return tree.selectionOwned("_NET_SYSTEM_TRAY_S0"); }, kLaunch));
  Program program({}, home.environment(server->display()), home.dir.path());
  ASSERT_TRUE(becomesActive(home)) << program.err();
  const auto other = window();
  xcb_set_input_focus(input->connection(), XCB_INPUT_FOCUS_POINTER_ROOT, other->id(), XCB_CURRENT_TIME);
  input->sync();
  // Looked up first: a key the keyboard lacks is given a key code, which tells every client.
  constexpr uint32_t kShiftL = 0xffe1, kControlL = 0xffe3;
  const uint8_t shift = input->keycodeFor(kShiftL), control = input->keycodeFor(kControlL);
  const uint8_t letter = input->keycodeFor('t'), vowel = input->keycodeFor('e'), space = input->keycodeFor(' ');
  // The first key of this test's keyboard makes the server tell every client of its keymap.
  input->tap(space);
  input->sync();
  // Once the start's work is over: no wake-up for a while.
  long before = mainThreadWakeUps(program.pid());
  ASSERT_TRUE(waitFor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::exchange(before, mainThreadWakeUps(program.pid())) == before;
  }, kLaunch));
  // 50 times Shift+t, e, Ctrl+e, Space: 300 keys, 200 of them changes of the modifiers.
  for (int i = 0; i < 50; ++i) {
    input->press(shift);
    input->tap(letter);
    input->release(shift);
    input->tap(vowel);
    input->press(control);
    input->tap(vowel);
    input->release(control);
    input->tap(space);
    input->sync();
  }
  // The server has handled every key (sync); a moment for what it sent to reach the program.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(mainThreadWakeUps(program.pid()) - before, 10) << program.err();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.err();
}

// Without accessibility (no X server on $DISPLAY; Qt's windows go to another display),
// the program prompts once, polls, and starts the engine on the first tick after the
// server appears.
TEST_F(RunningProgram, WithoutAccessibilityItPromptsOncePollsAndStartsOnceGranted) {
  Home home;
  home.onboarded();
  UnservedDisplay later;
  auto env = home.environment(later.display());
  auto program = std::make_unique<Program>(std::vector<std::string>{"-display", server->display()}, env,
                                           home.dir.path());
  ASSERT_TRUE(waitFor([&] {
    const auto s = state(home.socket());
    return s && s->at("mode") == "needsPermission" && s->at("polling") == true;
  }, kLaunch)) << program->err();
  EXPECT_EQ(state(home.socket())->at("engine"), false);
  if (logsToStandardError()) {
    ASSERT_TRUE(program->logsSoon("send(tick) render", 1, kLaunch));
  }

  const auto appearing = later.serve();
  ASSERT_TRUE(waitFor([&] {
    const auto s = state(home.socket());
    return s && s->at("mode") == "active" && s->at("engine") == true && s->at("polling") == false;
  }, kLaunch)) << controlRequest(home.socket(), "state") << "\n" << program->err();

  program->signal(SIGTERM);
  ASSERT_EQ(program->wait(), 0);
  if (logsToStandardError()) {
    const std::string log = program->err();
    std::size_t prompts = 0;
    for (auto at = log.find("prompting for accessibility"); at != std::string::npos;
         at = log.find("prompting for accessibility", at + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, 1u) << log;
  }
}

}  // namespace
}  // namespace kestrova
