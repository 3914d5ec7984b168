// `make run` on a machine without a display (scripts/run), as a first launch meets it: its
// private desktop has a Hyper key, so the default move chord drags the sample window once
// the welcome is dismissed, and every command the script prints works as printed: the
// welcome's Continue, the drag, the screenshot and the VNC server.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;

constexpr std::uint32_t kHyperL = 0xffed, kAltL = 0xffe9;

// The text after `label` on the line of the script's output that has it.
std::optional<std::string> printed(const std::string& out, const std::string& label) {
  const auto at = out.find(label);
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + label.size();
  return out.substr(from, out.find('\n', from) - from);
}

// Whether the key's first level (no Shift) is this keysym.
bool firstLevelIs(xcb_connection_t* c, std::uint8_t keycode, std::uint32_t keysym) {
  xcb_get_keyboard_mapping_reply_t* map =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, keycode, 1), nullptr);
  const bool is = map && xcb_get_keyboard_mapping_keysyms_length(map) > 0 &&
                  xcb_get_keyboard_mapping_keysyms(map)[0] == keysym;
  std::free(map);
  return is;
}

// The greeting of a VNC server on this machine's loopback at `port`.
std::string vncGreeting(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string greeting(12, '\0');
  timeval timeout{5, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::recv(s, greeting.data(), greeting.size(), MSG_WAITALL) != static_cast<ssize_t>(greeting.size()))
    greeting.clear();
  ::close(s);
  return greeting;
}

int runShell(const std::string& command) {
  return ChildProcess::spawn({"sh", "-c", command}).wait(std::chrono::seconds(30)).value_or(-2);
}

TEST(MakeRunE2E, ThePrivateDesktopHasAHyperKeyAndEveryCommandItPrintsWorks) {
  DesktopHome home;
  // A first launch: the welcome comes, and the engine waits for it.
  fs::remove(home.dir.path() / "config" / "kestrova" / "preferences.json");
  ProgramProcess run("/bin/bash", {KESTROVA_SOURCE_DIR "/scripts/run", KESTROVA_PROGRAM},
                     home.environment("", {"TMPDIR=" + home.dir.path().string()}), home.dir.path().string());
  // The log's path is the last line it prints.
  ASSERT_TRUE(waitFor([&] { return run.out().find("Kestrova's log: ") != std::string::npos; },
                      std::chrono::seconds(30)))
      << run.out() << run.err();
  const std::string out = run.out();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(out, match, std::regex("private Xvfb session on (:[0-9]+) "))) << out;
  const std::string display = match[1];
  EXPECT_NE(out.find("Caps Lock is the Hyper key here"), std::string::npos) << out;
  ASSERT_TRUE(std::regex_search(out, match, std::regex("VNC viewer at localhost:([0-9]+) "))) << out;
  const int vncPort = std::stoi(match[1]);
  const auto pressContinue = printed(out, "press it: ");
  const auto drag = printed(out, "drag the sample window: ");
  const auto screenshot = printed(out, "take a screenshot: ");
  ASSERT_TRUE(pressContinue && drag && screenshot) << out;
  ASSERT_TRUE(std::regex_search(out, match, std::regex("Kestrova's log: ([^ ]+) "))) << out;
  const fs::path log = match[1].str();
  EXPECT_EQ(log.parent_path(), home.dir.path()) << "the log goes where temporary files go";
  EXPECT_EQ(runShell(*pressContinue), 0) << *pressContinue << "\n" << run.err();
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true;
  })) << "the engine did not start after the welcome's Continue\n" << run.err();

  WindowTree tree(display);
  std::optional<xcb_window_t> sample;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& found : tree.viewable("Xmessage"))
      if (tree.title(found.window) == "Sample window") sample = found.window;
    return sample.has_value();
  })) << "no sample window";
  const auto frame = [&] { return outerFrameOf(tree.connection(), *sample); };

  // The commands as printed.
  const auto beforeDrag = frame();
  EXPECT_EQ(runShell(*drag), 0) << *drag;
  EXPECT_TRUE(waitFor([&] { return frame().x == beforeDrag.x + 200 && frame().y == beforeDrag.y + 100; }))
      << *drag << " left the window at " << frame().x << "," << frame().y << " from " << beforeDrag.x << ","
      << beforeDrag.y;
  TempDir shots;
  EXPECT_EQ(runShell("cd '" + shots.path().string() + "' && " + *screenshot), 0) << *screenshot;
  std::ifstream png(shots.path() / "shot.png", std::ios::binary);
  std::string magic(8, '\0');
  png.read(magic.data(), 8);
  EXPECT_EQ(magic, std::string("\x89PNG\r\n\x1a\n", 8)) << *screenshot;
  EXPECT_EQ(vncGreeting(vncPort).substr(0, 4), "RFB ");

  // The chord as a keyboard presses it: Alt and the key the script named Hyper, which
  // types Hyper without Shift.
  XTestInput input(display);
  RelativePointer pointer(display);
  const std::uint8_t hyper = input.keycodeFor(kHyperL), alt = input.keycodeFor(kAltL);
  EXPECT_TRUE(firstLevelIs(input.connection(), hyper, kHyperL)) << "Hyper needs Shift on key " << int(hyper);
  const auto start = frame();
  pointer.travelTo(start.x + start.width / 2, start.y + start.height / 2);
  input.press(alt);
  input.press(hyper);
  input.sync();
  EXPECT_TRUE(waitFor([&] {
    pointer.moveBy(2, 0);
    pointer.sync();
    return frame().x != start.x;
  })) << "Alt+Hyper did not drag the sample window\n" << run.err();
  input.release(hyper);
  input.release(alt);
  input.sync();

  // The terminal holds the script's instructions alone; the program's lines, its timings
  // among them, are in the log.
  if (logsToStandardError()) {
    EXPECT_TRUE(waitFor([&] { return readFile(log).find("kestrova[perf]") != std::string::npos; }))
        << readFile(log);
  }
  for (const std::string& terminal : {run.out(), run.err()}) {
    EXPECT_EQ(terminal.find("[perf]"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("kestrova["), std::string::npos) << terminal;
  }

  // Ending the script ends its whole desktop.
  run.signal(SIGTERM);
  EXPECT_TRUE(run.wait().has_value());
  EXPECT_TRUE(waitFor([&] { return !fs::exists("/tmp/.X" + display.substr(1) + "-lock"); }))
      << "the private X server outlived the script";
}

}  // namespace
}  // namespace kestrova
