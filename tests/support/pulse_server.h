#pragma once
// Sound servers for tests that need one, each private to the test: a PulseAudio daemon
// under its own runtime folder (never the desktop's), and a socket that accepts
// connections and never answers (a stalled server).
//
// A test that needs a daemon calls PulseServer::start(): the PulseAudio daemon, or where
// only PipeWire is installed, pipewire with its pulse server (and its session manager when
// there is one). Where neither is installed it gets no server and skips with
// skipReason(), except under CI (the CI variable set), where that is a failure.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::testing {

class PulseServer {
 public:
  // A daemon with one source, "kestrova-test-mic", that is the default source; `script`
  // lines (pulse commands such as "load-module module-null-sink sink_name=out") are run
  // after it. No value when no daemon program is installed; throws when one is but fails
  // to come up.
  static std::optional<PulseServer> start(const std::vector<std::string>& script = {});
  // Ends the daemon and starts it again on the same address with the same script, as a
  // sound server restarted under its clients. Returns once it accepts connections.
  void restart();
  // Ends the daemon under its clients, as a sound server that crashed or was stopped.
  void stop();
  // Why start() gave no server, for GTEST_SKIP; fails the test under CI instead.
  static std::string skipReason();

  PulseServer(PulseServer&& other) noexcept;
  PulseServer& operator=(PulseServer&&) = delete;
  ~PulseServer();

  // The address for PULSE_SERVER or pa_context_connect, "unix:<socket>".
  const std::string& address() const { return address_; }
  // The server's private folder, removed with it; a place for the test's FIFOs.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  PulseServer() = default;
  void launch();

  std::filesystem::path folder_;
  std::filesystem::path socket_;
  std::string address_;
  std::vector<std::string> script_;
  bool pipewire_ = false;
  std::vector<pid_t> pids_;  // the daemon, or pipewire and its helpers
};

// A Unix socket that accepts every connection and never reads or writes; what a sound
// server that has stalled looks like to a client.
class StalledSocket {
 public:
  StalledSocket();
  ~StalledSocket();
  StalledSocket(const StalledSocket&) = delete;
  StalledSocket& operator=(const StalledSocket&) = delete;
  // "unix:<socket>"
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path folder_;
  std::string address_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
};

}  // namespace kestrova::testing
