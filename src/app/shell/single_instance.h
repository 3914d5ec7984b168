#pragma once
// One running copy per user and display. The launch claims the display's instance
// socket before anything else starts: the first copy keeps it and answers on it from
// a thread of its own for the rest of its life; a later start tells the running copy
// (which logs it), prints one line and ends. A later start with automation URLs hands
// them to the running copy instead and ends quietly.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/xdg/instance_channel.h"

namespace kestrova::app {

struct SingleInstance {
  SingleInstance() = delete;

  struct Outcome {
    // This process is the running copy: its server, to keep for the life of the process.
    std::unique_ptr<xdg::InstanceServer> server;
    // The start ends with this status instead: 0 when the running copy took the start
    // over, 1 when it could not be asked or the files are unusable.
    std::optional<int> exitStatus;
  };

  // Claims `display` in the user's runtime folder (`runtimeDir` is $XDG_RUNTIME_DIR).
  // Writes the second start's line to `out` and every failure to `err`. A second start
  // with `urls` sends each to the running copy ("openURL") in place of the activation
  // and writes no line. Call while the process has a single thread.
  static Outcome claim(const std::string& display, const char* runtimeDir, std::FILE* out, std::FILE* err,
                       const std::vector<std::string>& urls = {});

  // The running copy's answer to one request. Runs on the instance thread.
  static xdg::InstanceReply handle(const xdg::InstanceRequest& request);

  // Where the URLs other starts send go: called on the instance thread, so it must only
  // hand them on. URLs that came before a receiver was set are given to it when it is
  // set, in order; an empty receiver collects them again. Any thread.
  static void setURLReceiver(std::function<void(const std::string& url)> receiver);

  static constexpr const char* kAlreadyRunning = "Kestrova is already running.";
};

}  // namespace kestrova::app
