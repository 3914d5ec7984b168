/*
 * Builds the window edition's bundle of launch factories, with a help summary whose chord names
 * are computed from the default configuration.
 */
#include "app/shell/edition_factories.h"

#include "app/shell/app_feature_context.h"
#include "kit/config/configuration.h"
#include "kit/keys/key_names.h"

namespace kestrova {

namespace {

// The moves and snaps, with the default chords.
std::string windowEditionSummary() {
  const Configuration& defaults = Configuration::default_();
  // The header's 80-column limit leaves 22 columns for the move chord's name (49 before it, 9
  // after) and 16 for the resize chord's (64 after it).
  return "Kestrova (Window), a tray utility for an X11 desktop, moves and resizes the\n"
         "window under the pointer while you hold a chord (" +
         KeyNames::of(defaults.moveChord.modifiers) + " to move,\n" + KeyNames::of(defaults.resizeChord.modifiers) +
         " to resize, by default) and snaps it to a zone at a screen edge.\n";
}

}  // namespace

EditionFactories windowEditionFactories() {
  return EditionFactories{
      noInferenceTransport(),
      [](SpeechToTextConfiguration::Backend, const APIEndpointConfig&, const std::optional<std::string>&) {
        // All three arguments are ignored, so asking for another backend changes nothing; each
        // call makes a new transcriber.
        return std::make_shared<NoTranscriber>(SpeechToTextConfiguration::Backend::appleSpeechAnalyzer);
      },
      [](const AppFeatureContext&) { return std::vector<FeatureDescriptor>{}; },
      windowEditionSummary(),
  };
}

}  // namespace kestrova
