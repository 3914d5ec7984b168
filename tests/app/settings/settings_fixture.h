#pragma once
// What the settings widget tests share: one offscreen application in a pinned German
// locale (decimal comma, "." grouping), and a settings model whose funnel validates like
// the window controller's.
#include <QApplication>
#include <QLocale>

#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "settings_funnel.h"
#include "offscreen_application.h"
#include "test_support.h"

namespace kestrova::app {

inline QApplication& application() {
  static QApplication& app = []() -> QApplication& {
    QApplication& created = testing::offscreenApplication();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Validation matches the rewrite prompts against the preset catalog.
    TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR
                                                   "/tests/kit/review/data/TranscriptRewritePresets.json");
    return created;
  }();
  return app;
}

// A base that makes the application before the settings defaults are read (they read the
// preset catalog).
struct ApplicationFirst {
  ApplicationFirst() { application(); }
};

// The funnel, made once the application is.
struct Funnel : private ApplicationFirst, testing::FunnelledSettings {};

}  // namespace kestrova::app
