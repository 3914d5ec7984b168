/*
 * Assembles the agent's runtime from X11, HTTP and Qt parts and wraps it in a feature descriptor.
 * The descriptor's makeRuntime builds a fresh set of seams and moves it into a new AgentRuntime.
 * The executor, the audit observer and the tap hold are shared with the beginRun and endRun
 * closures, which attach a run's log and stop token and detach them again.
 */
#include "full_edition/agent_feature.h"

#include <mutex>
#include <utility>

#include "app/agent/agent_confirmation_dialog.h"
#include "kit/agent_runtime/agent_runtime.h"
#include "kit/features/feature_id.h"
#include "kit/http/curl_http_transport.h"
#include "platform/image/png_tiles.h"
#include "platform/x11/agent_action_executor.h"
#include "platform/x11/frontmost_application.h"
#include "platform/x11/screen_capture.h"
#include "platform/x11/window_enumerator.h"
#include "platform/x11/window_focuser.h"

namespace kestrova {
namespace {

constexpr const char* kOwnIdentity = "kestrova";

// Keeps the shared input tap delivering while a run lasts: the tap runs only while some
// subscription does. Any thread.
class TapHold {
 public:
  explicit TapHold(std::function<std::shared_ptr<EventTapping>(EventKinds)> factory) : factory_(std::move(factory)) {}
  // A second begin without an end keeps the one subscription, as holds are not counted: the first
  // end releases it.
  void begin() {
    std::lock_guard lock(mutex_);
    if (subscription_ || !factory_) return;
    subscription_ = factory_(EventKinds::keyboardAndClicks);
    // The handler ignores its events, since the subscription matters only for being there. One
    // that fails to start is dropped, so a later begin tries again instead of taking it for a
    // running one.
    if (subscription_ && !subscription_->start([](const InputEvent&) {})) subscription_.reset();
  }
  void end() {
    std::lock_guard lock(mutex_);
    if (subscription_) subscription_->stop();
    subscription_.reset();
  }

 private:
  const std::function<std::shared_ptr<EventTapping>(EventKinds)> factory_;
  std::mutex mutex_;
  std::shared_ptr<EventTapping> subscription_;
};

}  // namespace

std::optional<AgentRuntimeSeams> x11AgentSeams(const AppFeatureContext& context, const std::string& display) {
  auto focuser = std::make_shared<x11::XWindowFocuser>(display);
  auto frontmost = std::make_shared<x11::XFrontmostApp>(display);
  x11::XActionExecutor::Options options;
  options.display = display;
  options.focuser = focuser;
  options.frontmost = frontmost;  // keyboard input reaches only the window the gate judged
  // Opened before the other seams are made, so a failure returns before any of them exists.
  auto executor = x11::XActionExecutor::open(std::move(options));
  if (!executor) return std::nullopt;

  AgentRuntimeSeams seams;
  seams.clock = systemClock();
  if (context.transportFactory) seams.localTransports = context.transportFactory;
  seams.http = std::make_shared<CurlHTTPTransport>();
  seams.observer = std::make_shared<x11::XScreenObserver>(display);
  seams.executor = executor;
  seams.settler = std::make_shared<x11::XStateSettler>(display);
  seams.frontmost = frontmost;
  seams.confirmer = std::make_shared<app::AgentConfirmationDialog>(context.main);
  seams.tiles = std::make_shared<image::PNGTileImaging>();
  seams.windows = std::make_shared<x11::XWindowEnumerator>(display);
  seams.focuser = focuser;
  seams.ownBundleID = kOwnIdentity;

  // Without an input tap there is no audit observer, and both closures below skip it.
  auto audit = context.inputTap ? std::make_shared<x11::InputAuditObserver>(context.inputTap, seams.clock) : nullptr;
  auto hold = std::make_shared<TapHold>(context.eventTapFactory);
  // The closures own their parts through shared pointers, which keeps them alive after this
  // function returns. The tap is held before the audit begins.
  seams.beginRun = [executor, audit, hold](const std::shared_ptr<InputAuditLog>& log, std::stop_token stop) {
    hold->begin();
    if (audit) audit->begin(log);
    executor->setAuditLog(log);
    executor->setStopToken(std::move(stop));
  };
  // The executor lets go of the log before the audit ends, and the tap hold goes last. An empty
  // stop token never reports a stop, so the finished run's stop cannot reach later use of the
  // executor.
  seams.endRun = [executor, audit, hold] {
    executor->setAuditLog(nullptr);
    executor->setStopToken({});
    if (audit) audit->end();
    hold->end();
  };
  return seams;
}

FeatureDescriptor agentFeatureDescriptor(const AppFeatureContext& context) {
  FeatureDescriptor descriptor;
  descriptor.id = FeatureID::agent;
  descriptor.requiredPermissions = requiredPermissions(FeatureID::agent);
  descriptor.isEnabled = [](const Configuration& configuration) { return configuration.agent.enabled; };
  descriptor.makeRuntime = [context](const Configuration& configuration) -> std::shared_ptr<FeatureRuntime> {
    auto seams = x11AgentSeams(context);
    if (!seams) return nullptr;
    return std::make_shared<AgentRuntime>(configuration, std::move(*seams));
  };
  return descriptor;
}

}  // namespace kestrova
