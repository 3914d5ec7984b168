/*
 * Builds a form with a combo box of catalog entries and a text field for other ids, both editing
 * one id kept behind a read/write binding. User input goes through write(), which stores the id
 * and then calls refresh(). That reads the id back and sets both controls from it, so what shows
 * is what was stored and not what was typed or picked.
 */
#include "app/model_manager/catalog_model_picker.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "app/model_manager/model_view_widgets.h"

namespace kestrova::app {
namespace {

using model_views::qs;

}  // namespace

CatalogModelPicker::CatalogModelPicker(const QString& title, Binding repoID, ModelModality modality,
                                       const QString& caption, QWidget* parent)
    : QWidget(parent), repoID_(std::move(repoID)), catalog_(CatalogModelChoices::catalog(modality)) {
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);

  title_ = new QLabel(title, this);
  title_->setTextFormat(Qt::PlainText);
  picker_ = new QComboBox(this);
  for (const auto& option : catalog_) picker_->addItem(qs(option.label()), qs(option.repoID));
  picker_->addItem(QStringLiteral("Custom\u2026"), qs(CatalogModelChoices::kCustomTag));
  title_->setBuddy(picker_);
  form->addRow(title_, picker_);
  // activated fires only when the user picks an entry, so the setCurrentIndex() in refresh()
  // cannot come back here as a write.
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    write(CatalogModelChoices::storedID(picker_->itemData(index).toString().toStdString()));
  });

  field_ = new QLineEdit(this);
  field_->setPlaceholderText(QStringLiteral("Hugging Face repo id, e.g. org/Model-MLX-6bit"));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSize(12);
  field_->setFont(mono);
  form->addRow(field_);
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { write(text.toStdString()); });

  if (!caption.isEmpty()) {
    caption_ = new QLabel(caption, this);
    caption_->setTextFormat(Qt::PlainText);
    caption_->setWordWrap(true);
    QFont font = caption_->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    caption_->setFont(font);
    caption_->setForegroundRole(QPalette::PlaceholderText);
    form->addRow(caption_);
  }
  refresh();
}

void CatalogModelPicker::refresh() {
  const std::string stored = repoID_.read ? repoID_.read() : std::string();
  const std::string tag = CatalogModelChoices::selection(catalog_, stored);
  {
    // Blocked so that code outside listening to the picker does not take a refresh for a choice by
    // the user.
    const QSignalBlocker blocker(picker_);
    picker_->setCurrentIndex(picker_->findData(qs(tag)));
  }
  const bool custom = tag == CatalogModelChoices::kCustomTag;
  field_->setVisible(custom);
  // While the user types, the stored id normally equals the field already, and skipping setText()
  // keeps the cursor in place.
  if (custom && field_->text() != qs(stored)) {
    const QSignalBlocker blocker(field_);
    field_->setText(qs(stored));
  }
}

void CatalogModelPicker::write(const std::string& repoID) {
  if (repoID_.write) repoID_.write(repoID);
  refresh();
}

}  // namespace kestrova::app
