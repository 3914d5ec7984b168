#pragma once
// The model manager's views of one model role: the section with its category tabs
// (ModalitySection), one row per model (ModelRowView) and the endpoint editor of the API
// categories (EndpointFields). They keep no model state beyond their dialogs and the
// editor's text fields: they draw the shared ModelManagerModel and reach the controller
// only through its callbacks (an unset callback makes its control do nothing).
//
// The model is owned by the controller and must outlive the views. Main thread only.
#include <QGroupBox>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model_manager/model_manager_model.h"
#include "app/model_manager/model_view_texts.h"

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace kestrova::app {

// One model: the selection button (name, detail line, technical line) and the trailing
// controls: while downloading the progress and "Cancel", else Download, Delete and
// "Remove…" as the row's actions allow. Delete and Remove ask first, in a window-modal
// message box.
class ModelRowView final : public QWidget {
 public:
  ModelRowView(ModelRow row, ModelManagerModel& model, QWidget* parent = nullptr);

  // Redraws for a new value of the row or a change of the downloads.
  void setRow(ModelRow row);
  const ModelRow& row() const { return row_; }

  // For tests and the section. Null when the control is not shown.
  QPushButton* selectButton() const { return select_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* detailLabel() const { return detail_; }
  QLabel* technicalLabel() const { return technical_; }
  // Why the model's last download failed; hidden when it did not.
  QLabel* failureLabel() const { return failure_; }
  QPushButton* downloadButton() const { return download_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* cancelButton() const { return cancel_; }
  // The bar of the fraction, or an indeterminate one (range 0...0) without a fraction.
  QProgressBar* progressBar() const { return progress_; }
  QLabel* percentLabel() const { return percent_; }
  QLabel* progressDetailLabel() const { return progressDetail_; }
  // The open confirmation, if any.
  QMessageBox* confirmation() const { return confirmation_.data(); }

 private:
  void render();
  void confirmDelete();
  void confirmForget(const std::string& repoID);

  ModelRow row_;
  ModelManagerModel& model_;
  QPushButton* select_ = nullptr;
  QLabel* mark_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* detail_ = nullptr;
  QLabel* technical_ = nullptr;
  QLabel* failure_ = nullptr;
  QHBoxLayout* line_ = nullptr;
  QWidget* trailing_ = nullptr;
  QPushButton* download_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* percent_ = nullptr;
  QLabel* progressDetail_ = nullptr;
  QPointer<QMessageBox> confirmation_;
};

// The endpoint of one role for the local or the remote API category. The fields load
// from the stored endpoint each time the editor is shown and whenever that endpoint
// changes later; edits stay here until "Save Endpoint" (Ctrl+Return).
class EndpointFields final : public QWidget {
 public:
  EndpointFields(ModelModality modality, BackendCategory category, ModelManagerModel& model,
                 QWidget* parent = nullptr);

  BackendCategory category() const { return category_; }
  const EndpointFieldValues& values() const { return values_; }
  // Fills the fields from the stored endpoint.
  void load();
  // Sends the endpoint through onSaveEndpoint.
  void save();

  // For tests. The local-only controls are null in the remote editor and the other way.
  QLabel* resolvedURLLabel() const { return resolved_; }
  QComboBox* schemeBox() const { return scheme_; }
  QLineEdit* portField() const { return port_; }
  QLineEdit* pathField() const { return path_; }
  QLineEdit* baseURLField() const { return baseURL_; }
  QLineEdit* modelIDField() const { return modelID_; }
  QLineEdit* apiKeyField() const { return apiKey_; }
  QLabel* keyNoteLabel() const { return keyNote_; }
  // "No address set — nothing is sent", beside the address while the stored endpoint has
  // none; hidden otherwise.
  QLabel* noAddressLabel() const { return noAddress_; }
  // Whether the stored endpoint answered its last probe (endpointStatusText); hidden
  // while there is nothing to say.
  QLabel* statusLabel() const { return status_; }
  QPushButton* saveButton() const { return save_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  APIEndpointConfig stored() const;
  void addNoAddressNote(QFormLayout* form);
  void showValues();
  void showKeyNote();
  void showStatus();

  ModelModality modality_;
  BackendCategory category_;
  ModelManagerModel& model_;
  EndpointFieldValues values_;
  APIEndpointConfig lastStored_;
  ModelManagerModel::Observation observation_;
  ModelManagerModel::Observation statusObservation_;
  QFormLayout* form_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* resolved_ = nullptr;
  QComboBox* scheme_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* path_ = nullptr;
  QLineEdit* baseURL_ = nullptr;
  QLineEdit* modelID_ = nullptr;
  QLineEdit* apiKey_ = nullptr;
  QLabel* keyNote_ = nullptr;
  QLabel* noAddress_ = nullptr;
  QPushButton* save_ = nullptr;
};

// The section of one role, titled by the embedding pane: the category tabs and the
// state's choice note, then the endpoint editor (API tabs) or the rows of the shown category, the hub browse block
// (transcript processing, on-device tab), and the status line. Shows nothing while the
// view state has no editor state for the role. Follows the model on its own.
class ModalitySection final : public QGroupBox {
 public:
  // Opens the hub browser over `parent` with the repository ids already in the catalog
  // and the add action; returns the open sheet (closing it is the sheet's).
  using BrowserPresenter = std::function<QWidget*(QWidget* parent, std::set<std::string> existingRepoIDs,
                                                  std::function<void(const TextModelSpec&)> onAdd)>;

  ModalitySection(ModelManagerModel& model, ModelModality modality, const QString& header,
                  QWidget* parent = nullptr);

  ModelModality modality() const { return modality_; }
  // The header as given ("Planner backend & model"); the box shows it as written.
  const QString& header() const { return header_; }
  // Replaces how the browse button opens the hub browser (tests).
  void setBrowserPresenter(BrowserPresenter presenter) { presenter_ = std::move(presenter); }

  // For tests. Null or empty when not shown.
  std::vector<QPushButton*> tabButtons() const { return tabs_; }
  EndpointFields* endpointFields() const { return endpoint_; }
  std::vector<ModelRowView*> rowViews() const { return rows_; }
  QLabel* emptyLabel() const { return empty_; }
  QWidget* browseBlock() const { return browse_; }
  QPushButton* browseButton() const { return browseButton_; }
  QLabel* statusLabel() const { return status_; }
  // The note under the tabs (Hyper Mode for speech); hidden when the state has none.
  QLabel* choiceNoteLabel() const { return choiceNote_; }
  // The open hub browser, if any.
  QWidget* browser() const { return browser_.data(); }

 private:
  void render();
  void renderTabs(const EndpointEditorState& state, BackendCategory shown);
  void renderContent(BackendCategory shown);
  void openBrowser();

  ModelManagerModel& model_;
  ModelModality modality_;
  QString header_;
  BrowserPresenter presenter_;
  std::vector<ModelManagerModel::Observation> observations_;
  QWidget* body_ = nullptr;
  QWidget* tabRow_ = nullptr;
  std::vector<QPushButton*> tabs_;
  std::vector<BackendCategory> tabCategories_;
  QVBoxLayout* contentLayout_ = nullptr;
  EndpointFields* endpoint_ = nullptr;
  QWidget* rowsBox_ = nullptr;
  std::vector<ModelRowView*> rows_;
  QLabel* empty_ = nullptr;
  QWidget* browse_ = nullptr;
  QPushButton* browseButton_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* choiceNote_ = nullptr;
  QPointer<QWidget> browser_;
};

}  // namespace kestrova::app
