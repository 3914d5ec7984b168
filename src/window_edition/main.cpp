// Entry of the window edition: window move, resize and snap; no model transport, no
// speech engine and no optional features.
#include "app/shell/app_launch.h"
#include "kit/diagnostics/build_info.h"
#include "platform/journal/journal_log_sink.h"

int main(int argc, char** argv) {
  kestrova::journal::installDefaultLogSink();
  kestrova::AppBundle bundle = kestrova::AppBundle::main();
  bundle.name = "Kestrova (Window)";
  bundle.shortVersion = KESTROVA_VERSION;
  bundle.buildNumber = KESTROVA_BUILD_NUMBER;
  kestrova::AppBundle::installMain(std::move(bundle));
  return kestrova::app::AppLaunch::run(argc, argv, kestrova::windowEditionFactories());
}
