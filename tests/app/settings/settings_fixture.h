#pragma once
// What the settings widget tests share: one offscreen application in a pinned German
// locale (decimal comma, "." grouping), and a settings model whose funnel validates like
// the window controller's.
#include <QApplication>
#include <QLocale>

#include "kit/config/configuration.h"
#include "kit/settings/settings_model.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "test_support.h"

namespace kestrova::app {

inline QApplication& application() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_app_settings";
    static char* argv[] = {name, nullptr};
    auto* created = new QApplication(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Validation matches the rewrite prompts against the preset catalog.
    TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR
                                                   "/tests/kit/review/data/TranscriptRewritePresets.json");
    return created;
  }();
  return *app;
}

// A model whose funnel does what the controller's does: the mutation on the stored
// configuration, validated, synced back.
struct Funnel {
  QApplication& app = application();  // first: the defaults read the preset catalog
  Configuration stored = Configuration::default_();
  SettingsModel model{stored};
  int edits = 0;
  Funnel() {
    model.onUpdate = [this](const SettingsModel::Mutation& mutation) {
      ++edits;
      Configuration copy = stored;
      mutation(copy);
      stored = copy.validated();
      model.setConfig(stored);
    };
  }
};

}  // namespace kestrova::app
