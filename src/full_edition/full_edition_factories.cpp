/*
 * Bundles what sets the full edition apart for the app shell: its inference transport, its
 * transcriber factory, its feature provider and its descriptive text. The provider turns the
 * shell's context into feature descriptors, and the text is put together anew at each call.
 */
#include "full_edition/full_edition_factories.h"

#include "app/shell/app_feature_context.h"
#include "full_edition/agent_feature.h"
#include "full_edition/speech_engines.h"
#include "full_edition/speech_feature.h"
#include "full_edition/window_search_feature.h"
#include "kit/config/configuration.h"
#include "kit/keys/key_names.h"

namespace kestrova {

namespace {

// The features and their default keys; which of them a new configuration leaves off.
std::string fullEditionSummary() {
  // Key names come from the default configuration, so the text follows a change of the defaults
  // but does not show keys the user has set.
  const Configuration& defaults = Configuration::default_();
  return "Kestrova, a tray utility for an X11 desktop:\n"
         "  - moves and resizes the window under the pointer while you hold " +
         KeyNames::of(defaults.moveChord.modifiers) + "\n    (move) or " + KeyNames::of(defaults.resizeChord.modifiers) +
         " (resize), and snaps it to a zone at a screen edge;\n"
         "  - dictation: hold " +
         KeyNames::of(defaults.speechToText.hotkey.modifiers) +
         ", speak and let go, and the text goes into the\n"
         "    window you were in (PocketSphinx on this computer, US English, or a\n"
         "    transcription server);\n"
         "  - window search: brings a window to the front by the words it shows;\n"
         "  - an experimental agent carries out a goal on the screen with a vision model.\n"
         "Dictation, window search and the agent are off until turned on in the tray\n"
         "menu or the settings window; the search hotkeys are off until given keys in\n"
         "the settings' Search pane.\n";
}

}  // namespace

EditionFactories fullEditionFactories() {
  // The values are matched by position, so their order must stay that of the fields in
  // EditionFactories.
  return EditionFactories{
      noInferenceTransport(),
      fullEditionTranscriberFactory(),
      [](const AppFeatureContext& context) {
        // The dictation and agent entries are descriptors only: their runtimes come into being
        // when makeRuntime is called on them.
        return std::vector<FeatureDescriptor>{speechFeatureDescriptor(context), windowSearchFeatureDescriptor(context),
                                              agentFeatureDescriptor(context)};
      },
      fullEditionSummary(),
  };
}

}  // namespace kestrova
