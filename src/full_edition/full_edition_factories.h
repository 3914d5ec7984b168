#pragma once
// The full edition's three factories: no inference transport (Linux has no on-device
// model runtime; remote models use their own clients), the speech engines of
// speech_engines.h, and a feature provider that registers dictation, window search and the
// agent.
#include "app/shell/edition_factories.h"

namespace kestrova {

EditionFactories fullEditionFactories();

}  // namespace kestrova
