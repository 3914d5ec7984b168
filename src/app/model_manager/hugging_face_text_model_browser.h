#pragma once
// The sheet in which the user searches the public model hub for text models the local
// runtime can run and adds compatible ones to the custom text-model catalog. It shows its
// browser model's state and turns clicks into searches and additions; it validates,
// stores and downloads nothing itself. Closing it ("Done", Escape or its presenter)
// stops any search.
//
// The sheet owns its browser model; the presenter owns the sheet (or lets it delete
// itself on close). Main thread only.
#include <QDialog>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/model_manager/hugging_face_text_model_browser_model.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kestrova::app {

class HuggingFaceTextModelBrowser final : public QDialog {
 public:
  using AddAction = std::function<void(const TextModelSpec&)>;

  // `existingRepoIDs`: the ids already in the custom catalog. `onAdd` adds one model.
  HuggingFaceTextModelBrowser(std::set<std::string> existingRepoIDs, AddAction onAdd,
                              std::shared_ptr<HuggingFaceTextModelBrowserModel> model, QWidget* parent = nullptr);
  ~HuggingFaceTextModelBrowser() override;

  // Opens a window-modal sheet over `parent` that searches the public hub and deletes
  // itself when closed.
  static HuggingFaceTextModelBrowser* present(QWidget* parent, std::set<std::string> existingRepoIDs, AddAction onAdd);

  // The presenter's newer view of the catalog.
  void setExistingRepoIDs(std::set<std::string> ids);
  HuggingFaceTextModelBrowserModel& model() const { return *model_; }

  // For tests.
  QLineEdit* queryField() const { return query_; }
  QComboBox* sortBox() const { return sort_; }
  // "Search", or "Stop" while a search runs.
  QPushButton* searchButton() const { return search_; }
  QPushButton* doneButton() const { return done_; }
  QWidget* progressRow() const { return progress_; }
  QLabel* errorLabel() const { return error_; }
  QWidget* placeholder() const { return placeholder_; }
  // One row per result, in order.
  const std::vector<QWidget*>& rows() const { return rows_; }

  void done(int result) override;

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void renderStatus();
  void renderResults();
  QWidget* makeRow(const HuggingFaceTextModelCandidate& candidate);

  std::set<std::string> existingRepoIDs_;
  std::set<std::string> addedRepoIDs_;
  AddAction onAdd_;
  std::shared_ptr<HuggingFaceTextModelBrowserModel> model_;
  std::vector<HuggingFaceTextModelBrowserModel::Observation> observations_;
  QLineEdit* query_ = nullptr;
  QComboBox* sort_ = nullptr;
  QPushButton* search_ = nullptr;
  QPushButton* done_ = nullptr;
  QWidget* progress_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QWidget* placeholder_ = nullptr;
  std::vector<QWidget*> rows_;
};

}  // namespace kestrova::app
