#pragma once
// Follows the sound server's microphones for as long as the program runs: whether a server
// runs, which microphones it has and which one is the default input, whenever the server
// itself starts, stops or comes back (a login where the tray comes up before the sound
// server, a server restarted, a microphone plugged in or out).
//
// While a server runs, its own events tell every change (a source added, changed or
// removed, a new default, the connection lost): each is read afresh on the follower's
// thread and told when what is known changed. While none runs, the follower watches the
// folder where the server makes its socket (inotify) and asks again when something appears
// there, and a few times in the seconds after (a socket may be made before it listens);
// where the socket's place is not known (a server named by a network address) it asks
// again every few seconds. It never wakes otherwise.
//
// Threads: one thread of its own makes every reading and calls `onChange`. start() and the
// destructor run on any other thread; the destructor waits for that thread, and so for a
// call of onChange in progress.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/stt/microphone_availability.h"
#include "platform/pulse/connection.h"

namespace kestrova::pulse {

class MicrophoneFollower {
 public:
  using Handler = std::function<void(const MicrophoneAvailability&)>;

  // How often the follower asks again while no server runs and its socket's place is not
  // known.
  static constexpr std::chrono::seconds retryInterval{5};

  // Follows the server of `connection`; `onChange` gets the first reading and each change.
  static std::unique_ptr<MicrophoneFollower> start(std::shared_ptr<Connection> connection, Handler onChange);
  ~MicrophoneFollower();
  MicrophoneFollower(const MicrophoneFollower&) = delete;
  MicrophoneFollower& operator=(const MicrophoneFollower&) = delete;

  // What was read last (Server::unknown before the first reading).
  MicrophoneAvailability current() const;
  // How many times the server was read so far: what following it costs.
  std::uint64_t readings() const;

  // Where the server of `address` makes its socket ("unix:PATH" or a plain path; empty: the
  // default server, named by `pulseServer` (PULSE_SERVER) when set, else found in the
  // runtime folder `runtimePath` (PULSE_RUNTIME_PATH) or `xdgRuntimeDir`/pulse); none for a
  // server named by a network address or when nothing says where.
  static std::optional<std::filesystem::path> socketPlace(const std::string& address, const char* pulseServer,
                                                          const char* runtimePath, const char* xdgRuntimeDir);

  struct State;

 private:
  explicit MicrophoneFollower(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::pulse
