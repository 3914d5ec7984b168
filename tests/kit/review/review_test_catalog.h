#pragma once
// The review tests read the rewrite presets from one small fixed catalog: "Faithful
// cleanup" (cleanup, light; the default), "Pirate voice" (character, transformative) and
// "Tidy" (structure, balanced). It is installed before any test runs, since the default
// settings value reads the catalog on first use.
#include <stdexcept>
#include <string>
#include <string_view>

#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "test_support.h"

namespace kestrova::testing {

inline const bool kReviewTestCatalogInstalled = [] {
  TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR "/tests/kit/review/data/TranscriptRewritePresets.json");
  return true;
}();

inline const TranscriptRewritePreset& reviewTestBuiltin(std::string_view id) {
  for (const auto& preset : TranscriptRewritePresetLibrary::builtins()) {
    if (preset.id == id) return preset;
  }
  throw std::logic_error("no built-in preset " + std::string(id));
}

}  // namespace kestrova::testing
