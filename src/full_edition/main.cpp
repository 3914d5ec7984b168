// Entry of the full edition: window move, resize and snap, and dictation with PocketSphinx
// on this computer or an OpenAI-compatible server.
#include "app/shell/app_launch.h"
#include "full_edition/full_edition_factories.h"
#include "kit/diagnostics/build_info.h"
#include "platform/journal/journal_log_sink.h"
#include "platform/memory/freed_memory.h"

int main(int argc, char** argv) {
  // Before anything is allocated: the heaps of the speech engine's threads then give back
  // what a take freed at their top.
  kestrova::memory::keepHeapTopsSmall();
  kestrova::journal::installDefaultLogSink();
  kestrova::AppBundle bundle = kestrova::AppBundle::main();
  bundle.name = "Kestrova";
  bundle.shortVersion = KESTROVA_VERSION;
  bundle.buildNumber = KESTROVA_BUILD_NUMBER;
  kestrova::AppBundle::installMain(std::move(bundle));
  return kestrova::app::AppLaunch::run(argc, argv, kestrova::fullEditionFactories());
}
