#pragma once
// The one QApplication of the panel tests, on the offscreen platform, made on first use; and
// the review tests' small preset catalog, installed before any test reads the catalog:
// "Faithful cleanup" (light), "Tidy" (balanced), "Pirate voice" (transformative).
#include <QApplication>

#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "test_support.h"

namespace kestrova::testing {

inline const bool kPanelsTestCatalogInstalled = [] {
  TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR
                                                 "/tests/kit/review/data/TranscriptRewritePresets.json");
  return true;
}();

inline QApplication& offscreenApplication() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_app_panels";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace kestrova::testing
