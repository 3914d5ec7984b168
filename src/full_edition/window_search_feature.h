#pragma once
// The window-search feature of the full edition: its descriptor, whose runtime is the
// WindowSearchRuntime over the X11 window list, window capture and raise, Tesseract and
// (for the API backends) a describer over the OpenAI-compatible transport; the runtime's
// events, picker and retry go to the feature context, and the two search hotkeys are read
// from a subscription of the shared event tap.
#include <memory>
#include <mutex>
#include <string>

#include "app/shell/app_feature_context.h"
#include "kit/features/feature_descriptor.h"
#include "kit/features/window_search_controlling.h"
#include "kit/http/http_transport.h"
#include "kit/input/event_tapping.h"
#include "kit/input/hotkey_clash_watching.h"
#include "kit/input/keyboard_holding.h"
#include "kit/window_search_runtime/search_hotkeys.h"
#include "kit/window_search_runtime/window_search_runtime.h"

namespace kestrova {

// The describer of the settings: for localAPI and remoteAPI with a configured endpoint,
// an OrchestratorDescriber with the describe adapter over the OpenAI-compatible
// transport to `api` (its key: APIEndpointConfig::runtimeKey, the stored one, for
// remoteAPI else $OPENAI_API_KEY; it is only ever sent over https or to a loopback host),
// answering within vlmMaxTokens. None for every other backend (the on-device model does
// not run on Linux), for an endpoint without a URL or model, and for a localAPI endpoint
// whose host is not this computer. `http` none: the shared curl transport. Any thread.
std::shared_ptr<WindowDescribing> makeWindowSearchDescriber(const WindowSearchConfiguration& configuration,
                                                            std::shared_ptr<HTTPTransport> http = nullptr);

// The platform side of a search on the X display `display` (empty: $DISPLAY): the window
// list, the capturer (which redirects the windows once prepared), Tesseract and the
// raise. Each owns its own connection.
struct WindowSearchDrivers {
  std::shared_ptr<WindowEnumerating> enumerator;
  std::shared_ptr<WindowCapturing> capturer;
  std::shared_ptr<TextRecognizing> recognizer;
  std::shared_ptr<WindowFocusing> focuser;
  // Opens what the first search would otherwise wait for; any thread.
  std::function<void()> prepare;

  static WindowSearchDrivers x11(const std::string& display = {});
};

// The runtime's seams: the drivers, the describer factory above, and the context's
// search events, picker and retry.
WindowSearchRuntimeSeams windowSearchRuntimeSeams(const AppFeatureContext& context, WindowSearchDrivers drivers,
                                                  std::shared_ptr<HTTPTransport> http = nullptr);

// The window-search runtime as the feature host and the coordinator see it: the
// WindowSearchRuntime, and the search hotkeys of the latest configuration read from
// `tap` (the text hotkey opens the query panel through `onTextHotkey`, the voice
// hotkey's presses and releases go to `onVoiceTrigger`; both post to the main thread).
// The text hotkey is reserved on `keyboardHold` while the runtime runs, and the hold is
// taken as the hotkey opens the panel, which lets it go once it has the focus. Both
// hotkeys are watched on `clashes` while the runtime runs: checked at start, on every
// change and at every use, so a grab another program took meanwhile is found too.
// start/stop/apply on the main thread, as the feature host calls them; search, warm and
// cancel as WindowSearchControlling says.
class WindowSearchFeatureRuntime final : public WindowSearchControlling {
 public:
  WindowSearchFeatureRuntime(std::shared_ptr<WindowSearchRuntime> runtime, std::shared_ptr<EventTapping> tap,
                             const Configuration& configuration, std::function<void()> onTextHotkey,
                             std::function<void(MicActivationPolicy::Trigger)> onVoiceTrigger,
                             std::function<void()> prepareDrivers = {},
                             std::shared_ptr<KeyboardHolding> keyboardHold = nullptr,
                             std::shared_ptr<HotkeyClashWatching> clashes = nullptr);
  ~WindowSearchFeatureRuntime() override;

  bool start() override;
  void stop() override;
  void apply(const Configuration& configuration) override;
  bool search(const std::string& matching, WindowSearchInput input) override { return runtime_->search(matching, input); }
  void warm() override { runtime_->warm(); }
  void cancel() override { runtime_->cancel(); }

  const std::shared_ptr<WindowSearchRuntime>& runtime() const { return runtime_; }

 private:
  // On the tap's thread.
  void handle(const InputEvent& event);
  // Checks both hotkeys again; with mutex_ held.
  void watchClashesLocked();

  std::shared_ptr<WindowSearchRuntime> runtime_;
  std::shared_ptr<EventTapping> tap_;
  std::function<void()> onTextHotkey_;
  std::function<void(MicActivationPolicy::Trigger)> onVoiceTrigger_;
  std::function<void()> prepareDrivers_;
  std::shared_ptr<KeyboardHolding> keyboardHold_;
  std::shared_ptr<HotkeyClashWatching> clashes_;
  std::mutex mutex_;  // guards the four below
  SearchHotkeys hotkeys_;
  HotKey textHotkey_;
  HotKey voiceHotkey_;
  bool running_ = false;
};

// windowSearch: on while the feature's switch is on; needs the permissions of its
// feature id. Its runtime is a WindowSearchFeatureRuntime over the X11 drivers of
// $DISPLAY and a new keyboard subscription of the shared tap. The context is copied.
// Main thread only, as the feature host calls it.
FeatureDescriptor windowSearchFeatureDescriptor(const AppFeatureContext& context);

}  // namespace kestrova
