#pragma once
// The one QApplication of the panel tests, on the offscreen platform, made on first use; and
// the review tests' small preset catalog, installed before any test reads the catalog:
// "Faithful cleanup" (light), "Tidy" (balanced), "Pirate voice" (transformative).
#include <QApplication>

#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "offscreen_application.h"
#include "test_support.h"

namespace kestrova::testing {

inline const bool kPanelsTestCatalogInstalled = [] {
  TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR
                                                 "/tests/kit/review/data/TranscriptRewritePresets.json");
  return true;
}();

}  // namespace kestrova::testing
