// The full edition on a private desktop: it names itself, without a sound server or
// without a microphone it still starts, says why dictation cannot record, and
// moves windows, at idle its threads sleep, and ended soon after its launch it ends
// cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "desktop_fixture.h"
#include "pulse_harness.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;

// Whether the menu as drawn (or one of its submenus) has a row of that text.
bool menuHas(const json& items, const std::string& text) {
  for (const auto& item : items) {
    if (item.value("text", "") == text) return true;
    if (item.contains("submenu") && menuHas(item.at("submenu"), text)) return true;
  }
  return false;
}

TEST(FullEditionE2E, EachEditionNamesItselfInItsBuildDescription) {
  const struct {
    const char* program;
    const char* name;
  } editions[] = {{KESTROVA_PROGRAM, "Kestrova"}, {KESTROVA_WINDOW_PROGRAM, "Kestrova (Window)"}};
  TempDir home;
  for (const auto& edition : editions) {
    ProgramProcess program(edition.program, {"--buildinfo"},
                           {"DISPLAY=", "XDG_DATA_HOME=" + (home.path() / "data").string()}, home.path().string());
    ASSERT_EQ(program.wait(), 0) << edition.name;
    const json info = json::parse(program.out(), nullptr, false);
    ASSERT_TRUE(info.is_object()) << program.out();
    EXPECT_EQ(info.value("displayName", ""), edition.name);
    EXPECT_TRUE(info.at("git_sha").is_string()) << edition.name;
  }
}

class WithoutMicrophone : public ::testing::TestWithParam<const char*> {};

TEST_P(WithoutMicrophone, DictationSaysWhyItCannotRecordAndWindowsStillMove) {
  // No server at all, or a server whose only source is gone.
  const bool withServer = std::string(GetParam()) == "no source";
  std::optional<PulseHarness> pulse =
      withServer ? PulseHarness::start({"unload-module module-null-source"}) : std::nullopt;
  if (withServer && !pulse) GTEST_SKIP() << PulseServer::skipReason();
  const std::string address = pulse ? pulse->address() : "unix:/nonexistent/kestrova-no-sound-server";
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  DesktopHome home;
  writeFile(home.dir.path() / "config" / "kestrova" / "config.json",
            json{{"speechToText", {{"enabled", true}}}}.dump());
  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(server.display(), {"PULSE_SERVER=" + address}),
                         home.dir.path().string());
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true;
  })) << program.err();
  std::optional<json> menu;
  EXPECT_TRUE(waitFor([&] {
    menu = controlJson(home.control(), "menu");
    // Said in this system's words: there is no permission to grant.
    return menu && menuHas(*menu, withServer ? "\u26a0 No microphone is connected"
                                             : "\u26a0 The sound server is not running");
  })) << (menu ? menu->dump() : "no menu") << "\n" << program.err();

  XTestInput input(server.display());
  RelativePointer pointer(server.display());
  TestWindow window(server.display(), {.x = 100, .y = 120, .width = 200, .height = 200, .pid = 4242}, true);
  EXPECT_TRUE(moveChordDragFollows(input, pointer, window, 200)) << "the move chord drags the window\n" << program.err();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.err();
}

// How often a thread that a tick of the maintenance clock wakes may wake for one tick.
constexpr long kWakesOfOneTick = 4;

// One thread's name ("main" for the main thread, which Linux names after the program) and
// its context switches so far: those it made by going to sleep, and those forced on it
// while it ran.
struct ThreadReading {
  std::string name;
  long slept = 0;
  long forced = 0;
};
using ProcessReading = std::map<std::string, ThreadReading>;  // by thread id

ProcessReading contextSwitches(pid_t pid) {
  ProcessReading out;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    ThreadReading thread;
    const auto count = [&] { return std::stol(line.substr(line.find(':') + 1)); };
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) thread.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) thread.slept = count();
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) thread.forced = count();
    }
    const std::string id = task.path().filename().string();
    if (id == std::to_string(pid)) thread.name = "main";
    out[id] = thread;
  }
  return out;
}

// How often a thread woke between two readings (a new thread counts from its start): as
// often as it went to sleep again. A switch forced on it while it ran is the machine's
// load, not a wake, but one that never sleeps shows only those: it counts as woken once.
long wakes(const ProcessReading& before, const std::string& id, const ThreadReading& now) {
  const auto earlier = before.find(id);
  const ThreadReading start = earlier == before.end() ? ThreadReading{} : earlier->second;
  return std::max(now.slept - start.slept, now.forced > start.forced ? 1L : 0L);
}

// The threads that woke between two readings, as "name: wakes".
std::vector<std::string> woken(const ProcessReading& before, const ProcessReading& after) {
  std::vector<std::string> out;
  for (const auto& [id, thread] : after) {
    if (const long count = wakes(before, id, thread); count > 0) out.push_back(thread.name + ": " + std::to_string(count));
  }
  return out;
}

// Dictation, window search and the agent on in the home's configuration.
void turnEveryFeatureOn(const DesktopHome& home) {
  writeFile(home.dir.path() / "config" / "kestrova" / "config.json",
            json{{"speechToText", {{"enabled", true}}}, {"windowSearch", {{"enabled", true}}}, {"agent", {{"enabled", true}}}}
                .dump());
}

// The program started with every feature on, once its engine runs; the state it then
// reported, or nothing when it never came up.
std::optional<json> startWithEveryFeatureOn(std::optional<ProgramProcess>& program, const DesktopHome& home,
                                            const std::string& display, const PulseHarness& pulse) {
  turnEveryFeatureOn(home);
  program.emplace(KESTROVA_PROGRAM, std::vector<std::string>{},
                  home.environment(display, {"PULSE_SERVER=" + pulse.address()}), home.dir.path().string());
  std::optional<json> state;
  if (waitFor([&] {
        state = controlJson(home.control(), "state");
        return state && state->at("engine") == true;
      }, std::chrono::seconds(30))) {
    return state;
  }
  return std::nullopt;
}

// Waits for one whole second in which no thread of the process wakes (the start's own
// work, or the last input's, has ended); the reading at its end, or nothing when the
// process never settled within a minute.
std::optional<ProcessReading> settled(pid_t pid) {
  auto reading = contextSwitches(pid);
  if (!waitFor([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto next = contextSwitches(pid);
        return woken(std::exchange(reading, next), reading).empty();
      }, std::chrono::seconds(60))) {
    return std::nullopt;
  }
  return reading;
}

// At idle, with dictation, window search and the agent on, no thread of the program wakes
// for 30 s but for the shared maintenance clock, whose tick comes once a minute: it wakes
// the clock's own thread and the queue of its one subscriber, the dictation runtime,
// whose idle sweep reads the engines' last use there; nothing of a tick reaches the main
// thread. No queue polls, no cache is trimmed on a timer, and every other timer the
// program keeps is longer.
TEST(FullEditionE2E, AtIdleNoThreadWakes) {
  auto pulse = PulseHarness::start();
  if (!pulse) GTEST_SKIP() << PulseServer::skipReason();
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  DesktopHome home;
  std::optional<ProgramProcess> started;
  const std::optional<json> state = startWithEveryFeatureOn(started, home, server.display(), *pulse);
  ProgramProcess& program = *started;
  ASSERT_TRUE(state) << program.err();
  // Quiet only counts with every runtime there to keep quiet.
  const json& running = state->at("runningFeatures");
  for (const char* feature : {"speechToText", "windowSearch", "agent"}) {
    EXPECT_NE(std::find(running.begin(), running.end(), feature), running.end())
        << feature << " is not running: " << running.dump() << "\n" << program.err();
  }
  // The start's own work (the engines' preparation, the text recognizer's model) ends
  // first.
  const auto settledReading = settled(program.pid());
  ASSERT_TRUE(settledReading) << "the program never settled\n" << program.err();
  const auto& reading = *settledReading;
  // Every other thread has a name of its own, so that a wake says whose it is.
  for (const auto& [id, thread] : reading) {
    EXPECT_NE(thread.name, "kestrova") << "thread " << id << " carries the program's name";
  }

  std::this_thread::sleep_for(std::chrono::seconds(30));  // the idle time observed, not a wait for an event
  const auto after = contextSwitches(program.pid());
  // A tick came when the clock's thread woke.
  const bool ticked = std::any_of(after.begin(), after.end(), [&](const auto& thread) {
    return thread.second.name == "maintenance" && wakes(reading, thread.first, thread.second) > 0;
  });
  std::vector<std::string> unexpected;
  for (const auto& [id, thread] : after) {
    const long count = wakes(reading, id, thread);
    const bool tick = ticked && (thread.name == "maintenance" || thread.name == "kestrova.stt");
    if (count > (tick ? kWakesOfOneTick : 0)) unexpected.push_back(thread.name + ": " + std::to_string(count));
  }
  EXPECT_EQ(unexpected, std::vector<std::string>{}) << "all: " << ::testing::PrintToString(woken(reading, after));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.err();
}

// Keys typed in other programs reach the main thread only while something there needs
// them: with dictation, window search and the agent on, 300 letters typed into an xterm
// wake it a few times at most (a tick of the maintenance clock), never once per key.
TEST(FullEditionE2E, KeysTypedElsewhereWakeNotTheMainThread) {
  auto pulse = PulseHarness::start();
  if (!pulse) GTEST_SKIP() << PulseServer::skipReason();
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  DesktopHome home;
  std::optional<ProgramProcess> started;
  const bool running = startWithEveryFeatureOn(started, home, server.display(), *pulse).has_value();
  ProgramProcess& program = *started;
  ASSERT_TRUE(running) << program.err();
  // An xterm whose shell writes what it is given to a file: the keys' own witness.
  const fs::path typed = home.dir.path() / "typed";
  auto xterm = ChildProcess::spawn({"xterm", "-e", "sh", "-c", "stty raw -echo; exec cat > '" + typed.string() + "'"},
                                   {"DISPLAY=" + server.display()});
  ASSERT_TRUE(waitFor([&] { return fs::exists(typed); }, std::chrono::seconds(30))) << "xterm's cat never started";
  XTestInput input(server.display());
  constexpr uint8_t kLetterA = 38;
  const auto typedCount = [&] {
    std::error_code error;
    const auto size = fs::file_size(typed, error);
    return error ? 0 : static_cast<long>(size);
  };
  // Once a key reaches it, the xterm has the focus.
  ASSERT_TRUE(waitFor([&] {
    input.tap(kLetterA);
    input.sync();
    return waitFor([&] { return typedCount() > 0; }, std::chrono::milliseconds(500));
  }, std::chrono::seconds(30))) << "no key reached the xterm";
  const auto settledReading = settled(program.pid());
  ASSERT_TRUE(settledReading) << "the program never settled\n" << program.err();
  const auto& reading = *settledReading;

  const long before = typedCount();
  for (int i = 0; i < 300; ++i) {
    input.tap(kLetterA);
    input.sync();
  }
  ASSERT_TRUE(waitFor([&] { return typedCount() >= before + 300; }, std::chrono::seconds(30)))
      << "the xterm got " << typedCount() - before << " of 300 keys";
  const auto after = contextSwitches(program.pid());
  const std::string main = std::to_string(program.pid());
  const long mainWakes = wakes(reading, main, after.at(main));
  EXPECT_LE(mainWakes, 2 * kWakesOfOneTick) << "all: " << ::testing::PrintToString(woken(reading, after));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.err();
}

// The X server going away at idle ends the program: without its display no hotkey, tray
// or window is left to serve. It says so once and ends within seconds with status 1,
// neither crashing on its way out nor staying with threads that poll a dead connection.
TEST(FullEditionE2E, AnXServerThatGoesAtIdleEndsTheProgramWithOneLine) {
  auto pulse = PulseHarness::start();
  if (!pulse) GTEST_SKIP() << PulseServer::skipReason();
  auto server = std::make_unique<XvfbServer>();
  DesktopHome home;
  turnEveryFeatureOn(home);
  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(server->display(), {"PULSE_SERVER=" + pulse->address()}),
                         home.dir.path().string());
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true;
  }, std::chrono::seconds(30))) << program.err();

  server.reset();
  const auto status = program.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status) << "the program stays without its X server\n" << program.err();
  EXPECT_EQ(*status, 1) << program.err();
  const std::string err = program.err();
  const std::string line = "the X server connection was lost; the program ends";
  const auto first = err.find(line);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(line, first + 1), std::string::npos) << "said more than once\n" << err;
}

// Ended by SIGTERM soon after its launch, while work it let go still runs (its own
// launch work, and work held running on purpose that logs and saves a preference without
// end), the program shuts down in order and ends with status 0: whatever it still runs
// finds the process's globals in place, each log line is written whole, and the
// preferences file is whole, with no temporary file left beside it.
TEST(FullEditionE2E, EndedSoonAfterLaunchItShutsDownCleanlyWhateverStillRuns) {
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  const struct {
    const char* moment;
    std::chrono::milliseconds after;
    bool linger;
  } moments[] = {
      {"as the launch ends", std::chrono::milliseconds(0), false},
      {"a moment after the launch", std::chrono::milliseconds(100), false},
      {"while work let go logs and saves", std::chrono::milliseconds(20), true},
  };
  for (const auto& m : moments) {
    DesktopHome home;
    ProgramProcess program(KESTROVA_PROGRAM, {},
                           home.environment(server.display(), {"KESTROVA_LOG_TO_STDERR=1",
                                                               "PULSE_SERVER=unix:/nonexistent/kestrova-no-sound"}),
                           home.dir.path().string());
    ASSERT_TRUE(waitFor([&] { return controlJson(home.control(), "state").has_value(); }, std::chrono::seconds(30)))
        << m.moment << "\n" << program.err();
    if (m.linger) {
      ASSERT_EQ(controlRequest(home.control(), "linger"), "ok");
      ASSERT_TRUE(program.logsSoon("lingering work, round 2")) << program.err();
    }
    std::this_thread::sleep_for(m.after);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << m.moment << "\n" << program.err();
    const std::string err = program.err();
    EXPECT_NE(err.find("kestrova[app] info: terminated\n"), std::string::npos) << m.moment << "\n" << err;
    EXPECT_EQ(err.find("globals were destroyed"), std::string::npos) << m.moment;
    EXPECT_EQ(err.back(), '\n') << m.moment << ": a line cut short";
    const fs::path folder = home.dir.path() / "config" / "kestrova";
    const json preferences = json::parse(readFile(folder / "preferences.json"), nullptr, false);
    ASSERT_TRUE(preferences.is_object()) << m.moment;
    EXPECT_EQ(preferences.value("com.tarq.kestrova.hasOnboarded", false), true) << m.moment;
    if (m.linger) {
      EXPECT_GE(preferences.value("com.tarq.kestrova.test.lingerRound", 0), 2) << m.moment;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << m.moment << ": left behind " << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FullEditionE2E, WithoutMicrophone, ::testing::Values("no sound server", "no source"),
                         [](const auto& info) { return std::string(info.param).find("server") != std::string::npos
                                                           ? std::string("NoSoundServer")
                                                           : std::string("NoSource"); });

}  // namespace
}  // namespace kestrova
