/*
 * Drives a sound server by running pactl as a child process for each command and parsing the text
 * it prints; microphone samples take a separate path, written straight into a FIFO.
 * PulseHarness::start brings the server up and moves it into the harness, and the other harness
 * methods then go through pactl(), which blocks until the command ends. Pipe sources are loaded
 * first and their FIFO opened second, and the resulting PipeFeed belongs to the caller.
 */
#include "pulse_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "x_harness.h"

namespace kestrova::testing {

// Opening a FIFO write-only blocks until some process has it open for reading, so the path needs a
// reader first.
PipeFeed::PipeFeed(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("cannot open the pipe source's FIFO " + path);
}

PipeFeed::~PipeFeed() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor doesn't close the descriptor that now belongs
// here.
PipeFeed::PipeFeed(PipeFeed&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PipeFeed& PipeFeed::operator=(PipeFeed&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void PipeFeed::write(std::span<const float> samples) {
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size_bytes();
  // A pipe may take only part of the data, even ending inside a sample. With 3840 bytes to send
  // and 1000 taken, the next round sends 2840 from byte 1000 on.
  while (left > 0) {
    const ssize_t written = ::write(fd_, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error("cannot feed the pipe source");
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
}

// The constructor is private and gets a running server from here, which is why the other methods
// use server_ unchecked.
std::optional<PulseHarness> PulseHarness::start(const std::vector<std::string>& script) {
  auto server = PulseServer::start(script);
  if (!server) return std::nullopt;
  return PulseHarness(std::move(*server));
}

PulseHarness::PulseHarness(PulseServer server) : server_(std::move(server)) {}

std::string PulseHarness::pactl(const std::vector<std::string>& arguments) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The child writes its output to the pipe, kept open under its own number. Through
  // /dev/fd, as the shell's ">&N" takes single digits only and a test may hold more files.
  std::vector<std::string> argv{"sh", "-c", "exec \"$@\" >/dev/fd/" + std::to_string(fds[1]), "sh", "pactl",
                                "--server=" + address()};
  // The second "sh" becomes $0, so "$@" starts at pactl. Arguments reach it as separate words the
  // shell never parses, quotes and spaces intact.
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess child = ChildProcess::spawn(argv, {}, fds[1]);
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  // End of file comes once no write end is open, hence the parent closes its own right after the
  // spawn. Reading precedes the wait because a child with more output than the pipe holds would
  // block and not exit.
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  const auto status = child.wait(std::chrono::seconds(10));
  // An empty status, from a wait that ran out, also differs from 0 and throws.
  if (status != 0) {
    std::string command;
    for (const auto& argument : arguments) command += " " + argument;
    throw std::runtime_error("pactl" + command + " failed");
  }
  return output;
}

std::uint32_t PulseHarness::loadModule(const std::string& name, const std::string& arguments) {
  return static_cast<std::uint32_t>(std::stoul(pactl({"load-module", name, arguments})));
}

void PulseHarness::unloadModule(std::uint32_t index) { pactl({"unload-module", std::to_string(index)}); }

std::uint32_t PulseHarness::addBluetoothSink(const std::string& name, const std::string& address, int rate,
                                             int channels) {
  // The double quotes keep the property list one module argument; the single quotes keep the
  // two-word description one value.
  return loadModule("module-null-sink", "sink_name=" + name + " rate=" + std::to_string(rate) +
                                            " channels=" + std::to_string(channels) +
                                            " sink_properties=\"device.bus=bluetooth api.bluez5.address=" +
                                            address + " device.description='Kestrova Headset'\"");
}

std::uint32_t PulseHarness::addPipeSource(const std::string& name, const std::string& description, int rate,
                                          int channels, PipeFeed& feed, const std::string& properties) {
  // The count only grows, so a path isn't reused after its module is unloaded; the first is
  // feed-1.
  const std::string path = (server_->folder() / ("feed-" + std::to_string(++fifoCount_))).string();
  const std::uint32_t module = loadModule(
      "module-pipe-source", "source_name=" + name + " file=" + path + " format=float32le rate=" +
                                std::to_string(rate) + " channels=" + std::to_string(channels) +
                                " source_properties=\"device.description='" + description + "' " + properties + "\"");
  // Assigning closes whatever descriptor `feed` held before.
  feed = PipeFeed(path);
  return module;
}

std::optional<std::uint32_t> PulseHarness::indexOf(const std::string& kind, const std::string& name) {
  std::istringstream lines(pactl({"list", "short", kind}));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::uint32_t index = 0;
    std::string objectName;
    // The name must match whole. The index is the sink's or source's own, not the module index
    // that unloadModule takes.
    if (fields >> index >> objectName && objectName == name) return index;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> PulseHarness::sinkIndex(const std::string& name) { return indexOf("sinks", name); }

std::optional<std::uint32_t> PulseHarness::sourceIndex(const std::string& name) { return indexOf("sources", name); }

std::vector<std::uint32_t> PulseHarness::sinkVolume(const std::string& name) {
  // "Volume: front-left: 19661 /  30% / -31.37 dB,   front-right: 19661 /  30% / ..."
  const std::string text = pactl({"get-sink-volume", name});
  const std::string firstLine = text.substr(0, text.find('\n'));
  // Digits count only when a space and slash follow: 19661 matches, while 30 is followed by a
  // percent sign.
  static const std::regex channel(R"((\d+) /)");
  std::vector<std::uint32_t> volume;
  for (auto it = std::sregex_iterator(firstLine.begin(), firstLine.end(), channel); it != std::sregex_iterator();
       ++it) {
    volume.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1])));
  }
  return volume;
}

// Takes the raw units sinkVolume returns, where 65536 is 100%, so a volume read earlier can be put
// back.
void PulseHarness::setSinkVolume(const std::string& name, const std::vector<std::uint32_t>& volume) {
  std::vector<std::string> arguments{"set-sink-volume", name};
  for (auto value : volume) arguments.push_back(std::to_string(value));
  pactl(arguments);
}

std::vector<std::string> PulseHarness::sourceOutputs() {
  std::vector<std::string> outputs;
  std::istringstream lines(pactl({"list", "short", "source-outputs"}));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) outputs.push_back(line);
  }
  return outputs;
}

}  // namespace kestrova::testing
