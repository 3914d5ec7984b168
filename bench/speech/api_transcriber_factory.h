#pragma once
// The benchmark's engines without an edition: the two API backends as HTTP engines at
// the configured endpoint (the stored key, else OPENAI_API_KEY), every other backend as
// the engine that hears nothing. The full edition's factory takes its place once it
// exists. Callable from any thread.
#include "kit/stt/transcribing.h"

namespace kestrova::bench {

TranscriberFactory apiTranscriberFactory();

}  // namespace kestrova::bench
