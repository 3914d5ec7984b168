#pragma once
// The floating window in which the user picks one of several diverging engine transcripts:
// heading, subtitle, consensus summary, the four cleanup and diff checkboxes with the
// phrase-length stepper, the rewrite controls of this dictation, the candidate list and
// Insert / Cancel. It stays on top, has a title and a close box, takes the keyboard when
// shown (the caller gives focus back afterwards) and is centred on the pointer's screen.
// It is a dialog that belongs to no other window, as the search panels are (PanelWindow):
// tiling managers float it at its size.
//
// present() shows one panel per call and returns it; the completion runs exactly once on
// the main thread, with the result on Insert (or Return, a double click, Ctrl+Return in an
// editor) and with nothing on Cancel, Escape or the close box. The panel then hides and
// deletes itself later; callers keep at most a QPointer. The chooser preferences are read
// from the preferences file when the panel is built and written on every change; the
// rewrite settings are only returned.
//
// Main thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "kit/review/transcript_chooser_panel_model.h"
#include "kit/support/preferences_store.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace kestrova::app {

class TranscriptChooserView;
class TranscriptProcessingChooserControlsView;

class TranscriptChooserPanel : public QWidget {
 public:
  using Request = TranscriptChooserPanelModel::Request;
  using Completion = std::function<void(std::optional<TranscriptChooserResult>)>;

  // Shows the panel for `request`. An empty group list shows nothing: the completion runs
  // at once with nothing and no panel is returned.
  static QPointer<TranscriptChooserPanel> present(
      Request request, Completion completion,
      std::filesystem::path preferencesFile = PreferencesStore::defaultFileURL());

  ~TranscriptChooserPanel() override;
  void setVisible(bool visible) override;

  TranscriptChooserPanelModel& model() const { return *model_; }
  TranscriptChooserView* list() const { return list_; }
  QScrollArea* listScrollArea() const { return scroll_; }
  QLabel* subtitle() const { return subtitle_; }
  QLabel* summary() const { return summary_; }
  QCheckBox* collapseCheckBox() const { return collapse_; }
  QCheckBox* fillersCheckBox() const { return fillers_; }
  QCheckBox* spacingCheckBox() const { return spacing_; }
  QCheckBox* numbersCheckBox() const { return numbers_; }
  QSpinBox* lengthStepper() const { return stepper_; }
  QLabel* lengthLabel() const { return lengthLabel_; }
  TranscriptProcessingChooserControlsView* rewriteControls() const { return rewriteControls_; }
  QPushButton* insertButton() const { return insert_; }
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TranscriptChooserPanel(Request request, Completion completion, const std::filesystem::path& preferencesFile);
  void build();
  void place();
  void toggleCollapse(bool on);
  void changeCollapseLength(int length);
  void restyleIf(bool restyled);
  void resolve(std::optional<TranscriptChooserResult> result);

  PreferencesStore store_;
  Completion completion_;
  std::unique_ptr<TranscriptChooserPanelModel> model_;
  TranscriptChooserView* list_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* summary_ = nullptr;
  QCheckBox* collapse_ = nullptr;
  QCheckBox* fillers_ = nullptr;
  QCheckBox* spacing_ = nullptr;
  QCheckBox* numbers_ = nullptr;
  QSpinBox* stepper_ = nullptr;
  QLabel* lengthLabel_ = nullptr;
  TranscriptProcessingChooserControlsView* rewriteControls_ = nullptr;
  QPushButton* insert_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace kestrova::app
