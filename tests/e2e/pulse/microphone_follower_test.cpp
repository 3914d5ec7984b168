// The sound server's microphones followed as they come and go, against servers the tests
// start, stop and start again themselves.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "notifications.h"
#include "platform/pulse/microphone_follower.h"

namespace kestrova::pulse {
namespace {

using Server = MicrophoneAvailability::Server;
using testing::waitFor;

// Every reading the follower told, in order.
class Told {
 public:
  MicrophoneFollower::Handler handler() {
    return [this](const MicrophoneAvailability& now) {
      std::lock_guard lock(mutex_);
      told_.push_back(now);
    };
  }
  // Waits until the last reading told holds `predicate`.
  bool reaches(const std::function<bool(const MicrophoneAvailability&)>& predicate) {
    return waitFor([&] {
      std::lock_guard lock(mutex_);
      return !told_.empty() && predicate(told_.back());
    });
  }
  MicrophoneAvailability last() {
    std::lock_guard lock(mutex_);
    return told_.empty() ? MicrophoneAvailability{} : told_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<MicrophoneAvailability> told_;
};

std::vector<std::string> uids(const MicrophoneAvailability& now) {
  std::vector<std::string> found;
  for (const auto& device : now.microphones) found.push_back(device.uid);
  return found;
}

// A microphone plugged in, made the default, unplugged; a monitor as the default source is
// no microphone.
TEST(MicrophoneFollower, TellsMicrophonesAsTheyComeAndGoAndWhichIsTheDefault) {
  KESTROVA_START_SOUND_SERVER(server, {"load-module module-null-sink sink_name=speakers"});
  Told told;
  auto follower = MicrophoneFollower::start(Connection::make(server->address()), told.handler());
  ASSERT_TRUE(told.reaches([](const auto& now) { return now.server == Server::running; }));
  EXPECT_EQ(uids(told.last()), std::vector<std::string>{"kestrova-test-mic"}) << "the sink's monitor is no microphone";
  EXPECT_EQ(told.last().defaultInput, "kestrova-test-mic");

  const auto usb = server->loadModule("module-null-source", "source_name=usb-mic description=\"USB Mic\"");
  EXPECT_TRUE(told.reaches([](const auto& now) { return now.microphones.size() == 2; })) << uids(told.last()).size();
  EXPECT_EQ(told.last().recordsFrom("usb-mic")->name, "USB Mic");
  server->pactl({"set-default-source", "usb-mic"});
  EXPECT_TRUE(told.reaches([](const auto& now) { return now.defaultInput == "usb-mic"; }));
  server->unloadModule(usb);
  EXPECT_TRUE(told.reaches([](const auto& now) { return now.microphones.size() == 1; }));
  EXPECT_NE(told.last().defaultInput, "usb-mic");

  server->pactl({"set-default-source", "speakers.monitor"});
  EXPECT_TRUE(told.reaches([](const auto& now) { return !now.defaultInput; }));
  EXPECT_EQ(told.last().missing(std::nullopt), "no microphone is connected");
  EXPECT_EQ(follower->current(), told.last());
}

// The server stops under the program and starts again later on the same socket, as at a
// login where the tray comes up first: the follower sees it come without being asked.
TEST(MicrophoneFollower, SeesTheServerGoAndAServerStartedLater) {
  KESTROVA_START_SOUND_SERVER(server);
  server->server().stop();
  Told told;
  auto follower = MicrophoneFollower::start(Connection::make(server->address()), told.handler());
  ASSERT_TRUE(told.reaches([](const auto& now) { return now.server == Server::notRunning; }));
  EXPECT_EQ(told.last().missing(std::nullopt), "the sound server is not running");

  server->server().restart();
  EXPECT_TRUE(told.reaches([](const auto& now) { return now.defaultInput == "kestrova-test-mic"; }))
      << "the server that started was never seen";

  server->server().stop();
  EXPECT_TRUE(told.reaches([](const auto& now) { return now.server == Server::notRunning; }));
  server->server().restart();
  EXPECT_TRUE(told.reaches([](const auto& now) { return now.server == Server::running; }))
      << "the server that came back was never seen";
}

// Idle, following costs nothing: once the server came back (its socket made again in the
// watched folder), the follower reads the server only for what changes there. It once spun
// on the end of its own old watch and kept the server busy for good.
TEST(MicrophoneFollower, ReadsTheServerOnlyForItsChangesAfterItCameBack) {
  KESTROVA_START_SOUND_SERVER(server);
  Told told;
  auto follower = MicrophoneFollower::start(Connection::make(server->address()), told.handler());
  ASSERT_TRUE(told.reaches([](const auto& now) { return now.server == Server::running; }));
  server->server().stop();
  ASSERT_TRUE(told.reaches([](const auto& now) { return now.server == Server::notRunning; }));
  server->server().restart();
  ASSERT_TRUE(told.reaches([](const auto& now) { return now.server == Server::running; }));

  const std::uint64_t before = follower->readings();
  const auto usb = server->loadModule("module-null-source", "source_name=usb-mic");
  ASSERT_TRUE(told.reaches([](const auto& now) { return now.microphones.size() == 2; }));
  server->unloadModule(usb);
  ASSERT_TRUE(told.reaches([](const auto& now) { return now.microphones.size() == 1; }));
  // A source added and removed: a few events each, however the server groups them.
  EXPECT_LE(follower->readings() - before, 12u) << "the follower reads the server while nothing changes";
}

TEST(MicrophoneFollower, FindsTheSocketWhereAClientLooksForIt) {
  struct Case {
    const char* name;
    std::string address;
    const char* pulseServer;
    const char* runtimePath;
    const char* xdgRuntimeDir;
    std::optional<std::string> socket;
  };
  const std::vector<Case> cases = {
      {"an address of its own", "unix:/run/a/native", "unix:/run/b/native", nullptr, "/run/user/1", "/run/a/native"},
      {"PULSE_SERVER", "", "unix:/run/b/native", "/run/c", "/run/user/1", "/run/b/native"},
      {"PULSE_SERVER, a plain path of a list", "", "/run/b/native tcp:host:4713", nullptr, nullptr, "/run/b/native"},
      {"PULSE_SERVER over the network", "", "tcp:host:4713", nullptr, "/run/user/1", std::nullopt},
      {"PULSE_RUNTIME_PATH", "", nullptr, "/run/c", "/run/user/1", "/run/c/native"},
      {"the runtime folder", "", "", nullptr, "/run/user/1", "/run/user/1/pulse/native"},
      {"nothing says", "", nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = MicrophoneFollower::socketPlace(c.address, c.pulseServer, c.runtimePath, c.xdgRuntimeDir);
    EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.socket) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::pulse
