#pragma once
// Stub of the record the delegate hands to the edition's feature provider. The feature
// context issue adds its fields (the dictation indicator, the model-status sink, the
// dictation capture, the event hub, the maintenance clock, both factories, the
// transcript post-processor and the delegate's callbacks).
namespace kestrova {

struct AppFeatureContext {};

}  // namespace kestrova
