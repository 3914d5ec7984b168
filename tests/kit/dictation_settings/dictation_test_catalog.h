#pragma once
// The dictation settings tests read the rewrite presets from one small fixed catalog
// (two presets: "rewrite.tidy" and the default "rewrite.faithful-cleanup").
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "test_support.h"

namespace kestrova::testing {

inline bool installDictationTestCatalog() {
  static const bool installed = [] {
    TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR
                                                   "/tests/kit/transcript/data/TranscriptRewritePresets.json");
    return true;
  }();
  return installed;
}

}  // namespace kestrova::testing
