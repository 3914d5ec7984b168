#pragma once
// What every panel check on X11 starts from: the review tests' small preset catalog, a
// private X server with openbox, the Qt application on it and XTest input.
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "qt_on_x11.h"
#include "test_support.h"

namespace kestrova::testing {

struct PanelsOnX11 {
  explicit PanelsOnX11(XvfbOptions screen = {}) : desktop("test_e2e_panels", std::move(screen)) {}

  const bool catalogInstalled = [] {
    TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR
                                                   "/tests/kit/review/data/TranscriptRewritePresets.json");
    return true;
  }();
  QtOnX11 desktop;
  XvfbServer& server = desktop.server;
  XTestInput input{server.display()};
};

}  // namespace kestrova::testing
