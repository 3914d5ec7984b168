#pragma once
// The agent feature of the full edition: its descriptor, whose runtime is the
// AgentRuntime over the live seams of the X desktop.
#include <optional>
#include <string>

#include "app/shell/app_feature_context.h"
#include "kit/agent_runtime/agent_runtime_seams.h"
#include "kit/features/feature_descriptor.h"

namespace kestrova {

// The agent's seams on the X display `display` (empty: $DISPLAY): XTest actions, the
// monitor capture, the settle, the frontmost application, window search's client list and
// raise, the PNG tile cropper, curl for API planners, the context's on-device transports
// and the Qt confirmation dialog on the context's main thread. Around each run the
// executor and the audit observer on the context's input tap take the run's log and
// stop, and a subscription of the tap keeps it delivering while the run lasts. Nothing
// when no X display with XTEST is reachable. Main thread.
std::optional<AgentRuntimeSeams> x11AgentSeams(const AppFeatureContext& context, const std::string& display = {});

// agent: on while the agent switch is on; needs accessibility and screen recording. Its
// runtime is a new AgentRuntime over x11AgentSeams; none (the host reports the start as
// failed) when the display cannot be reached. The context is copied. Main thread only, as
// the feature host calls it.
FeatureDescriptor agentFeatureDescriptor(const AppFeatureContext& context);

}  // namespace kestrova
