/*
 * Answers questions about microphones, and watches a capture's source, by running short bodies on
 * the shared connection. Each body writes its answer into a local of the caller, and since
 * Connection::run() may run it a second time on a fresh context, it has to overwrite or reset what
 * the first run left. The route observer keeps a snapshot of the source; server events, filtered
 * on the connection's thread, schedule a check on the caller's queue that reads a new snapshot and
 * notifies only when the two differ.
 */
#include "platform/pulse/audio_input_device_monitor.h"

#include "platform/pulse/change_watch.h"
#include "platform/pulse/server_state.h"

namespace kestrova::pulse {
namespace {

// The default source when it is a microphone.
std::optional<SourceState> defaultInput(Connection::Call& call) {
  const auto defaults = readDefaults(call);
  if (!defaults) return std::nullopt;
  auto source = readSource(call, defaults->source);
  if (!source || source->monitor) return std::nullopt;
  return source;
}

}  // namespace

std::vector<AudioInputDevice> AudioInputDeviceMonitor::devices() {
  std::vector<AudioInputDevice> devices;
  connection_->run([&](Connection::Call& call) {
    // Without this, a second run of the body would list the sources of the first one twice.
    devices.clear();
    const auto sources = readSources(call);
    if (!sources) return;
    for (const auto& source : *sources) {
      if (!isMicrophone(source)) continue;
      // The description is dereferenced unchecked, so isMicrophone() has to turn away sources
      // without one.
      devices.push_back({source.name, *source.description, source.index});
    }
  });
  sortByName(devices);
  return devices;
}

std::uint32_t AudioInputDeviceMonitor::resolve(const std::optional<std::string>& uid) {
  std::optional<std::uint32_t> found;
  // A server that goes as it is asked (killed) answers nothing: that is no server, never a
  // microphone that went.
  bool answered = false;
  const bool asked = connection_->run([&](Connection::Call& call) {
    // An index found on a context that then failed must not outlive it: the server reached next
    // may number its sources differently.
    found.reset();
    answered = false;
    if (!uid) {
      const auto defaults = readDefaults(call);
      if (!defaults) return;
      answered = true;
      if (const auto source = readSource(call, defaults->source); source && !source->monitor) found = source->index;
      return;
    }
    const auto sources = readSources(call);
    if (!sources) return;
    answered = true;
    for (const auto& source : *sources) {
      if (isMicrophone(source) && source.name == *uid) found = source.index;
    }
  });
  // Both flags are needed: run() returns true when the context is still good, even if the reads
  // gave nothing, for instance at the deadline.
  if (!asked || !answered) throw InputError::noServer();
  if (!found) throw InputError::unavailable();
  return *found;
}

bool AudioInputDeviceMonitor::isBluetooth(std::uint32_t deviceID) {
  bool bluetooth = false;
  connection_->run([&](Connection::Call& call) {
    const auto source = readSource(call, deviceID);
    bluetooth = source && source->bluetooth;
  });
  return bluetooth;
}

bool AudioInputDeviceMonitor::isDefaultInputBluetooth() {
  bool bluetooth = false;
  connection_->run([&](Connection::Call& call) {
    const auto source = defaultInput(call);
    bluetooth = source && source->bluetooth;
  });
  return bluetooth;
}

std::unique_ptr<CaptureRouteObserving> AudioInputDeviceMonitor::observeRoute(std::uint32_t deviceID,
                                                                              bool followsDefault,
                                                                              std::shared_ptr<SerialQueue> queue,
                                                                              std::function<void()> onChange) {
  return std::make_unique<CaptureRouteObserver>(connection_, deviceID, followsDefault, std::move(queue),
                                                std::move(onChange));
}

std::optional<std::string> AudioInputDeviceMonitor::deviceName(Connection& connection, std::uint32_t deviceID) {
  std::optional<std::string> name;
  connection.run([&](Connection::Call& call) {
    if (const auto source = readSource(call, deviceID)) name = source->description;
  });
  return name;
}

namespace {

// What a capture's route looks like: the source (by id and name) and its rate, and the
// default source when the capture follows it.
struct RouteSnapshot {
  std::optional<std::string> source;
  std::uint32_t rate = 0;
  std::optional<std::string> defaultSource;

  bool operator==(const RouteSnapshot&) const = default;
};

// `name` guards against a reused index: if source 3 was "a" and is "b" after a server restart,
// `source` stays empty and the route counts as changed. The first read passes none and takes
// whatever has the index.
RouteSnapshot readRoute(Connection& connection, std::uint32_t deviceID, const std::optional<std::string>& name,
                        bool followsDefault) {
  RouteSnapshot snapshot;
  connection.run([&](Connection::Call& call) {
    snapshot = {};
    const auto source = readSource(call, deviceID);
    if (source && (!name || source->name == *name)) {
      snapshot.source = source->name;
      snapshot.rate = source->rate;
    }
    if (followsDefault) {
      if (const auto defaults = readDefaults(call)) snapshot.defaultSource = defaults->source;
    }
  });
  return snapshot;
}

}  // namespace

CaptureRouteObserver::CaptureRouteObserver(std::shared_ptr<Connection> connection, std::uint32_t deviceID,
                                           bool followsDefault, std::shared_ptr<SerialQueue> queue,
                                           std::function<void()> onChange) {
  const RouteSnapshot first = readRoute(*connection, deviceID, std::nullopt, followsDefault);
  // Runs on the connection's own thread, where run() refuses calls, so it looks only at the event.
  // Events of other sources pass too; the comparison in the check drops them.
  auto relevant = [followsDefault](const ServerEvent& event) {
    using Facility = ServerEvent::Facility;
    return event.facility == Facility::source || event.facility == Facility::connection ||
           (followsDefault && event.facility == Facility::server);
  };
  auto check = [connection, deviceID, followsDefault, name = first.source, last = first,
                onChange = std::move(onChange)]() mutable -> std::function<void()> {
    const RouteSnapshot now = readRoute(*connection, deviceID, name, followsDefault);
    if (now == last) return nullptr;
    // Stored before notifying, so a rate going from 44100 to 48000 is reported once and a later
    // event with the same state gives nothing.
    last = now;
    // Returned rather than called, so that ChangeWatch can still drop it if cancel() came during
    // the read.
    return onChange;
  };
  // The watch holds the queue weakly: the caller must keep it alive for checks to run.
  watch_ = ChangeWatch::start(connection, queue, std::move(relevant), std::move(check));
}

CaptureRouteObserver::~CaptureRouteObserver() { cancel(); }

// May be called repeatedly, and from within `onChange`, as the watch's gate is recursive.
void CaptureRouteObserver::cancel() { watch_->cancel(); }

}  // namespace kestrova::pulse
