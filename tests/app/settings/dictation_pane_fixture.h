#pragma once
// What the Dictation pane's widget tests share: typing into fields as a user does, the
// stored speech-to-text settings in their JSON form, and a shown pane over a funnel.
#include <QApplication>
#include <QLineEdit>

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/model_manager/model_manager_controller.h"
#include "app/settings/dictation_settings_view.h"
#include "app/settings/spoken_command_grammar_editor.h"
#include "settings_fixture.h"

namespace kestrova::app {

// Types a whole text and finishes the field (Return or leaving it).
inline void commit(QLineEdit* edit, const QString& typed) {
  edit->setText(typed);
  edit->setModified(true);
  emit edit->editingFinished();
}

// Types into a focused field as a user does, without finishing it.
inline void type(QLineEdit* edit, const QString& typed) {
  QApplication::setActiveWindow(edit->window());
  edit->setFocus();
  edit->setText(typed);
  edit->setModified(true);
  emit edit->textEdited(typed);
}

inline nlohmann::json stt(const Funnel& funnel) { return nlohmann::json(funnel.stored)["speechToText"]; }

struct Pane {
  Funnel funnel;
  ModelManagerModel models;
  std::unique_ptr<DictationSettingsView> view;
  // `setUp` changes the stored configuration before the pane is made (not validated).
  explicit Pane(const std::function<void(Configuration&)>& setUp = nullptr) {
    if (setUp) {
      setUp(funnel.stored);
      funnel.model.setConfig(funnel.stored);
    }
    view = std::make_unique<DictationSettingsView>(funnel.model, models);
    view->show();
  }
  QWidget* section(DictationPaneSection s) const { return view->section(s); }
  PhraseListEditor* list(SpokenCommandGrammarCategory category, std::size_t index = 0) const {
    return view->phraseEditor()->listEditors(category).at(index);
  }
};

}  // namespace kestrova::app
