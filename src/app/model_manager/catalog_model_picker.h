#pragma once
// A settings control that edits one stored model repository id for one role: a pop-up of
// the role's curated catalog entries (MLX models, each marked " — not available on Linux"
// and still selectable, so a configuration keeps its choice) and "Custom…", a text field for any other repository shown while the
// stored id is not a catalog entry, and an optional caption.
//
// The control owns no value: it reads and writes the stored id only through the binding
// it is given, and shows again what the binding reads after each write and on
// refresh(). Its rows sit in a form layout without margins so that it takes the look of
// the form it is placed in. Main thread only.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/model_manager/model_view_texts.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace kestrova::app {

class CatalogModelPicker final : public QWidget {
 public:
  struct Binding {
    std::function<std::string()> read;
    std::function<void(const std::string&)> write;
  };

  CatalogModelPicker(const QString& title, Binding repoID, ModelModality modality, const QString& caption = {},
                     QWidget* parent = nullptr);

  // Shows what the binding reads now, without writing.
  void refresh();

  // For tests and the embedding pane.
  QLabel* titleLabel() const { return title_; }
  QComboBox* picker() const { return picker_; }
  // Shown only while the stored id is custom.
  QLineEdit* customField() const { return field_; }
  // Null when the caption is empty.
  QLabel* captionLabel() const { return caption_; }

 private:
  void write(const std::string& repoID);

  Binding repoID_;
  std::vector<CatalogModelOption> catalog_;
  QLabel* title_ = nullptr;
  QComboBox* picker_ = nullptr;
  QLineEdit* field_ = nullptr;
  QLabel* caption_ = nullptr;
};

}  // namespace kestrova::app
