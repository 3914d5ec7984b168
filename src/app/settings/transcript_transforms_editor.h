#pragma once
// The vocabulary editor: the spoken-punctuation switch, the text style, the replacement
// and snippet rules, a live preview and the Apply, Import and Export buttons with their
// status line, over the kit's TranscriptTransformsEditorModel. It edits a draft that is
// taken from its binding each time the editor is shown and written back only by Apply.
//
// It has no frame of its own: the embedding pane or form places it in a section.
// Main thread only.
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "kit/settings/transcript_transforms_editor_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kestrova::app {

// The toolkit's open and save dialogs: JSON files only, one file at a time, the save
// dialog proposing the given name. Modal over `parent`'s window only, never over the tray
// menu or the program's other windows.
class QtVocabularyFileDialogs final : public VocabularyFileDialogs {
 public:
  explicit QtVocabularyFileDialogs(QWidget* parent) : parent_(parent) {}
  Choice chooseFileToImport() override;
  Choice chooseExportDestination(std::string_view proposedName) override;

 private:
  QWidget* parent_;
};

class TranscriptTransformsEditor final : public QWidget {
 public:
  using RuleList = TranscriptTransformsEditorModel::RuleList;

  // Dialogs default to the toolkit's.
  explicit TranscriptTransformsEditor(Binding<TranscriptTransformConfiguration> configuration,
                                      std::unique_ptr<VocabularyFileDialogs> dialogs = nullptr,
                                      QWidget* parent = nullptr);

  TranscriptTransformsEditorModel& model() { return *model_; }
  QCheckBox* spokenPunctuation() const { return spokenPunctuation_; }
  QComboBox* style() const { return style_; }
  // The rows of a list, in list order.
  struct RuleRow {
    QLineEdit* trigger;
    QPlainTextEdit* replacement;
    QToolButton* remove;
  };
  const std::vector<RuleRow>& rows(RuleList list) const { return lists_[index(list)].rows; }
  QPushButton* addButton(RuleList list) const { return lists_[index(list)].add; }
  QPlainTextEdit* previewInput() const { return previewInput_; }
  QLabel* previewOutput() const { return previewOutput_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* importButton() const { return import_; }
  QPushButton* exportButton() const { return export_; }
  QLabel* status() const { return status_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct ListView {
    QVBoxLayout* rowsLayout = nullptr;
    QPushButton* add = nullptr;
    std::vector<RuleRow> rows;
  };
  static std::size_t index(RuleList list) { return list == RuleList::replacements ? 0 : 1; }
  QWidget* makeList(RuleList list, const char* title, const char* singular);
  // Rebuilds every control from the draft.
  void reload();
  void rebuildRows(RuleList list);
  void refreshPreview();
  void refreshStatus();

  std::unique_ptr<TranscriptTransformsEditorModel> model_;
  QCheckBox* spokenPunctuation_;
  QComboBox* style_;
  std::array<ListView, 2> lists_;
  std::array<const char*, 2> titles_{};
  std::array<const char*, 2> singulars_{};
  QPlainTextEdit* previewInput_;
  QLabel* previewOutput_;
  QPushButton* apply_;
  QPushButton* import_;
  QPushButton* export_;
  QLabel* status_;
};

}  // namespace kestrova::app
