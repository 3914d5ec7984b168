/*
 * Builds the window-search feature from the settings and the feature context, and runs its two
 * hotkeys next to the search runtime. The descriptor creates the X11 drivers, hands them as seams
 * to the runtime, and wraps that runtime in a feature object which also owns the keyboard tap. A
 * key event travels from the tap into the hotkey recogniser under a mutex and leaves as actions,
 * which are passed to the text or voice callback once the mutex is free. Start readies the drivers
 * before it listens for keys; stop silences the tap before it gives up the hotkeys and stops the
 * runtime.
 */
#include "full_edition/window_search_feature.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "kit/features/feature_id.h"
#include "kit/http/curl_http_transport.h"
#include "kit/http/openai_compatible_client.h"
#include "kit/http/openai_inference_transport.h"
#include "kit/inference/describe_adapter.h"
#include "kit/inference/orchestrator_describer.h"
#include "kit/support/log.h"
#include "platform/tesseract/tesseract_recognizer.h"
#include "platform/x11/window_capture.h"
#include "platform/x11/window_enumerator.h"
#include "platform/x11/window_focuser.h"

namespace kestrova {

namespace {

// A describe model reads an image and writes a paragraph: slow on a local machine.
constexpr double kDescribeTimeoutSeconds = 120;

const Logger& logger() { return Log::category("window.search"); }

// Handles the voice actions; handle() sends openTextQuery elsewhere, so its case only completes
// the switch. Whatever is not a press, release or discard ends up as cancel.
MicActivationPolicy::Trigger voiceTrigger(SearchHotkeys::Action action) {
  using Trigger = MicActivationPolicy::Trigger;
  switch (action) {
    case SearchHotkeys::Action::voiceDown: return Trigger::keyDown;
    case SearchHotkeys::Action::voiceUp: return Trigger::keyUp;
    case SearchHotkeys::Action::voiceDiscard: return Trigger::keyDiscard;
    case SearchHotkeys::Action::openTextQuery:
    case SearchHotkeys::Action::voiceCancel: break;
  }
  return Trigger::cancel;
}

}  // namespace

std::shared_ptr<WindowDescribing> makeWindowSearchDescriber(const WindowSearchConfiguration& configuration,
                                                            std::shared_ptr<HTTPTransport> http) {
  using Backend = WindowSearchConfiguration::DescribeBackend;
  const Backend backend = configuration.describeBackend;
  if (backend != Backend::localAPI && backend != Backend::remoteAPI) return nullptr;
  const APIEndpointConfig& api = configuration.api;
  if (!api.isConfigured()) return nullptr;
  // One flag decides three things: whether the host check below applies, whether runtimeKey is
  // asked with true (remote) or false (local), and which name the transport carries.
  const bool local = backend == Backend::localAPI;
  if (local && !api.isOnThisComputer()) return nullptr;
  // Without a transport from the caller, each call makes a new one, owned by the describer that
  // comes out of it.
  if (!http) http = std::make_shared<CurlHTTPTransport>();
  OpenAICompatibleClient client(api.baseURL, api.runtimeKey(!local), kDescribeTimeoutSeconds, std::move(http));
  const std::string label = configuration.describeModelLabel().value_or("API");
  auto transport = std::make_shared<OpenAIInferenceTransport>(std::move(client), api.model,
                                                              local ? "local-describe" : "remote-describe");
  return std::make_shared<OrchestratorDescriber>(std::move(transport), std::make_shared<DescribeAdapter>(),
                                                 configuration.vlmMaxTokens, label);
}

WindowSearchDrivers WindowSearchDrivers::x11(const std::string& display) {
  // Held in locals because prepare below captures the same two objects that go into the drivers:
  // what it readies is what the searches use. The captured pointers also keep them alive after the
  // drivers have been moved from.
  auto capturer = std::make_shared<x11::XWindowCapturer>(display);
  auto recognizer = std::make_shared<tesseract::TesseractRecognizer>();
  WindowSearchDrivers drivers;
  drivers.enumerator = std::make_shared<x11::XWindowEnumerator>(display);
  drivers.capturer = capturer;
  drivers.recognizer = recognizer;
  drivers.focuser = std::make_shared<x11::XWindowFocuser>(display);
  drivers.prepare = [capturer, recognizer] {
    // A failed capture is logged and not reported to the caller, so the recogniser is still
    // prepared and start goes on.
    if (!capturer->prepare()) logger().error("windows cannot be captured: searches read titles only");
    recognizer->prepareInBackground();
  };
  return drivers;
}

WindowSearchRuntimeSeams windowSearchRuntimeSeams(const AppFeatureContext& context, WindowSearchDrivers drivers,
                                                  std::shared_ptr<HTTPTransport> http) {
  WindowSearchRuntimeSeams seams;
  seams.enumerator = std::move(drivers.enumerator);
  seams.capturer = std::move(drivers.capturer);
  seams.recognizer = std::move(drivers.recognizer);
  seams.focuser = std::move(drivers.focuser);
  // The transport is captured as it is, null included; makeWindowSearchDescriber deals with null
  // at each call. The describer follows the configuration passed to that call, not the one the
  // runtime was made with.
  seams.makeDescriber = [http](const WindowSearchConfiguration& configuration) {
    return makeWindowSearchDescriber(configuration, http);
  };
  seams.ownProcess = static_cast<std::int32_t>(getpid());
  seams.onEvent = context.onSearchEvent;
  seams.chooseHit = context.chooseHit;
  seams.reacquire = context.reacquire;
  return seams;
}

// Starts nothing: the tap, the reservation and the clash watch wait for start(). Both hotkeys are
// stored twice, inside hotkeys_ to recognise key events and as plain values to reserve, watch and
// compare with a later configuration; apply() has to keep the two in step.
WindowSearchFeatureRuntime::WindowSearchFeatureRuntime(std::shared_ptr<WindowSearchRuntime> runtime,
                                                       std::shared_ptr<EventTapping> tap,
                                                       const Configuration& configuration,
                                                       std::function<void()> onTextHotkey,
                                                       std::function<void(MicActivationPolicy::Trigger)> onVoiceTrigger,
                                                       std::function<void()> prepareDrivers,
                                                       std::shared_ptr<KeyboardHolding> keyboardHold,
                                                       std::shared_ptr<HotkeyClashWatching> clashes)
    : runtime_(std::move(runtime)),
      tap_(std::move(tap)),
      onTextHotkey_(std::move(onTextHotkey)),
      onVoiceTrigger_(std::move(onVoiceTrigger)),
      prepareDrivers_(std::move(prepareDrivers)),
      keyboardHold_(std::move(keyboardHold)),
      clashes_(std::move(clashes)),
      hotkeys_(configuration.windowSearch.textSearchHotkey, configuration.windowSearch.voiceSearchHotkey),
      textHotkey_(configuration.windowSearch.textSearchHotkey),
      voiceHotkey_(configuration.windowSearch.voiceSearchHotkey) {}

// The tap's handler holds a bare pointer to this object, so the tap has to be stopped before the
// members go. After an explicit stop() the same steps run a second time here.
WindowSearchFeatureRuntime::~WindowSearchFeatureRuntime() { stop(); }

// False only when the search runtime itself does not start, and then nothing else has been
// touched. A tap that fails is logged and start still succeeds, since searches can also come in
// through search().
bool WindowSearchFeatureRuntime::start() {
  if (!runtime_->start()) return false;
  // The capture redirection must stand before the first search: windows redirected only
  // then would still show what covered them.
  if (prepareDrivers_) prepareDrivers_();
  if (tap_ && !tap_->start([this](const InputEvent& event) { handle(event); }))
    logger().error("the search hotkeys are not read: the input source is unavailable");
  // Key events may already arrive before this point. They are processed, but watchClashesLocked
  // does nothing until running_ is set, and the call below then covers both hotkeys.
  std::lock_guard lock(mutex_);
  running_ = true;
  if (keyboardHold_) keyboardHold_->reserve(textHotkey_);
  watchClashesLocked();
  return true;
}

void WindowSearchFeatureRuntime::watchClashesLocked() {
  if (clashes_ && running_) clashes_->watchForClashes({textHotkey_, voiceHotkey_});
}

void WindowSearchFeatureRuntime::stop() {
  // Called without mutex_: handle() takes that mutex on the tap's thread, so a tap that waits here
  // for a running handler would deadlock if it were held.
  if (tap_) tap_->stop();
  {
    std::lock_guard lock(mutex_);
    // Cleared before the watch is emptied, so that a later apply() neither watches nor reserves
    // the hotkeys again.
    running_ = false;
  }
  // Hotkeys nobody reads clash with nothing.
  if (clashes_) clashes_->watchForClashes({});
  if (keyboardHold_) {
    // The reservation and the hold are separate: the first is withdrawn for future presses, the
    // second lets go of a keyboard that an earlier press may still be holding.
    keyboardHold_->reserve(std::nullopt);
    keyboardHold_->release();
  }
  runtime_->stop();
}

void WindowSearchFeatureRuntime::apply(const Configuration& configuration) {
  {
    std::lock_guard lock(mutex_);
    hotkeys_.follow(configuration.windowSearch.textSearchHotkey, configuration.windowSearch.voiceSearchHotkey);
    // Compared before the fields are overwritten, or no change would ever be seen. If only the
    // voice hotkey differs, both are checked again, as the watch takes the whole list; a change to
    // other search settings causes no check.
    const bool changed = textHotkey_ != configuration.windowSearch.textSearchHotkey ||
                         voiceHotkey_ != configuration.windowSearch.voiceSearchHotkey;
    textHotkey_ = configuration.windowSearch.textSearchHotkey;
    voiceHotkey_ = configuration.windowSearch.voiceSearchHotkey;
    // Reserved only while running; a stopped runtime is applied to as well.
    if (keyboardHold_ && running_) keyboardHold_->reserve(textHotkey_);
    if (changed) watchClashesLocked();
  }
  // Outside the lock, so key events are not held up while the runtime takes in the new settings.
  runtime_->apply(configuration);
}

// One event can yield several actions. They are collected under the lock, which keeps apply() from
// swapping the hotkeys midway, and carried out in order after it is released, so a callback may
// call back into this object without deadlock.
void WindowSearchFeatureRuntime::handle(const InputEvent& event) {
  std::vector<SearchHotkeys::Action> actions;
  {
    std::lock_guard lock(mutex_);
    actions = hotkeys_.process(event);
    const bool opens = std::find(actions.begin(), actions.end(), SearchHotkeys::Action::openTextQuery) != actions.end();
    // Keys typed from here on wait for the panel (a reserved hotkey's press took the hold
    // already; one of modifiers alone takes it now). Asked before the check below, which
    // waits for the server, so that the hold is not late by it.
    if (opens && keyboardHold_) keyboardHold_->holdNow();
    // A hotkey in use is checked again: a program started since may have taken it.
    if (opens || std::find(actions.begin(), actions.end(), SearchHotkeys::Action::voiceDown) != actions.end())
      watchClashesLocked();
  }
  for (const SearchHotkeys::Action action : actions) {
    // The text action is consumed here even when its callback is empty; it never falls through to
    // the voice callback, where it would turn into a cancel.
    if (action == SearchHotkeys::Action::openTextQuery) {
      if (onTextHotkey_) onTextHotkey_();
    } else if (onVoiceTrigger_) {
      onVoiceTrigger_(voiceTrigger(action));
    }
  }
}

FeatureDescriptor windowSearchFeatureDescriptor(const AppFeatureContext& context) {
  FeatureDescriptor descriptor;
  descriptor.id = FeatureID::windowSearch;
  descriptor.requiredPermissions = requiredPermissions(FeatureID::windowSearch);
  descriptor.isEnabled = [](const Configuration& configuration) { return configuration.windowSearch.enabled; };
  descriptor.makeRuntime = [context](const Configuration& configuration) -> std::shared_ptr<FeatureRuntime> {
    WindowSearchDrivers drivers = WindowSearchDrivers::x11();
    // Copied out first, because the drivers are moved into the seams on the next statement and the
    // seams have no place for prepare.
    auto prepare = drivers.prepare;
    auto runtime = std::make_shared<WindowSearchRuntime>(windowSearchRuntimeSeams(context, std::move(drivers)),
                                                         configuration);
    // Without a factory the tap is null: the feature still starts and searches, but no hotkey is
    // read.
    std::shared_ptr<EventTapping> tap =
        context.eventTapFactory ? context.eventTapFactory(EventKinds::keyboard) : nullptr;
    return std::make_shared<WindowSearchFeatureRuntime>(std::move(runtime), std::move(tap), configuration,
                                                        context.onTextHotkey, context.onVoiceTrigger,
                                                        std::move(prepare), context.keyboardHold,
                                                        context.hotkeyClashes);
  };
  return descriptor;
}

}  // namespace kestrova
