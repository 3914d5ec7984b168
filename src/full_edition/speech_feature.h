#pragma once
// The dictation feature of the full edition: its descriptor, whose runtime is the
// SttRuntime built from the feature context, and the wiring of the runtime's outputs.
#include "app/shell/app_feature_context.h"
#include "kit/features/feature_descriptor.h"
#include "kit/stt_runtime/stt_runtime.h"

namespace kestrova {

// speechToText: on while the dictation switch is on; needs accessibility and the
// microphone. Its runtime is a new SttRuntime over a new keyboard subscription of the
// shared tap, dictation's microphone lease, the context's transcriber factory and
// post-processor, the inserter of the configuration's insertion strategy, a new
// maintenance subscription and the context's audio-state snapshot and input selection,
// with every output wired (wireSttRuntime). The context is copied.
// Main thread only, as the feature host calls it.
FeatureDescriptor speechFeatureDescriptor(const AppFeatureContext& context);

// Sets every output of `runtime` before it starts: the live snapshot, microphone level,
// race and rewrite flag go to the indicator and the model statuses to the status sink,
// each posted to the main thread in order; an insertion failure flashes a notice there;
// the rest are the context's entries of the same names, which hop to the main thread
// themselves.
void wireSttRuntime(SttRuntime& runtime, const AppFeatureContext& context);

}  // namespace kestrova
