#pragma once
// The editors of the spoken-command phrase lists: one PhraseListEditor per list, and the
// SpokenCommandGrammarEditor that groups the lists by category behind a tab bar, with
// each category's command shape and fixed examples.
//
// The lists live in the configuration; the editors show what it holds and send every
// change through the settings model's funnel. A phrase row is committed as one edit when
// the user presses Return, when its field loses focus (also to another window) and when
// the row goes off screen (another category, pane or window); typing alone sends
// nothing, and a redraw never replaces the text of a row being typed in. Text typed into
// a list that becomes locked before it is committed is dropped.
//
// Main thread only; both hold the settings model by reference and must not outlive it.
// The embedding pane calls refresh() after every configuration change.
#include <QWidget>

#include <array>
#include <vector>

#include "kit/settings/spoken_command_grammar.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace kestrova::app {

class PhraseListEditor final : public QWidget {
 public:
  PhraseListEditor(SettingsModel& settings, const SpokenCommandPhraseField& field, QWidget* parent = nullptr);
  ~PhraseListEditor() override;
  void refresh();
  // Commits every row the user changed and has not committed yet.
  void commitPendingRows();

  const SpokenCommandPhraseField& field() const { return field_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* countLabel() const { return count_; }
  // Shown while the list is empty.
  QLabel* emptyLabel() const { return empty_; }
  // One field per stored phrase, in order, and its remove button.
  std::vector<QLineEdit*> rowFields() const;
  std::vector<QToolButton*> removeButtons() const;
  QLineEdit* newPhraseField() const { return newPhrase_; }
  QToolButton* addButton() const { return add_; }
  // The lock reason when locked, else the list's caption.
  QLabel* footer() const { return footer_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  struct Row {
    QWidget* widget;
    QLineEdit* edit;
    QToolButton* remove;
  };
  void addRow();
  void commitRow(QLineEdit* edit);
  void removeRow(QToolButton* button);
  void submitNewPhrase();
  void updateAddButton();

  SettingsModel& settings_;
  SpokenCommandPhraseField field_;
  QLabel* title_;
  QLabel* count_;
  QLabel* empty_;
  QVBoxLayout* rows_;
  std::vector<Row> rowWidgets_;
  QLineEdit* newPhrase_;
  QToolButton* add_;
  QLabel* footer_;
};

class SpokenCommandGrammarEditor final : public QWidget {
 public:
  explicit SpokenCommandGrammarEditor(SettingsModel& settings, QWidget* parent = nullptr);
  void refresh();

  SpokenCommandGrammarCategory category() const;
  // One checkable button per category, in a row that wraps where the pane is narrow.
  QButtonGroup* categoryPicker() const { return picker_; }
  // The list editors of a category, in order (all exist; the chosen category's show).
  const std::vector<PhraseListEditor*>& listEditors(SpokenCommandGrammarCategory category) const {
    return editors_[static_cast<std::size_t>(category)];
  }
  // The page of a category: its description, "Say", "What happens", lists and examples.
  QWidget* page(SpokenCommandGrammarCategory category) const;

 private:
  QWidget* makePage(SettingsModel& settings, SpokenCommandGrammarCategory category);

  QButtonGroup* picker_;
  std::vector<QWidget*> pages_;
  std::array<std::vector<PhraseListEditor*>, kSpokenCommandGrammarCategories.size()> editors_;
};

}  // namespace kestrova::app
