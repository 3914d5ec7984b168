#pragma once
// The building blocks every settings pane lays itself out with, so all panes share one
// look: the pane's margins and spacing, titled grouped sections, captions, and writes to a widget
// that send no edit back (a refresh only shows what the model holds).
//
// Main thread only.
#include <QAbstractButton>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "app/panels/panel_style.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

// The pane's own vertical layout: 20-point sides, 16-point top and bottom, 14 between rows.
inline QVBoxLayout* paneLayout(QWidget* pane) {
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(14);
  return layout;
}

// A titled section of a grouped form, added at the end of the pane.
inline QFormLayout* groupedSection(QVBoxLayout* pane, const char* title) {
  auto* box = new QGroupBox(widgetText(title));
  auto* form = new QFormLayout(box);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  pane->addWidget(box);
  return form;
}

// A wrapped text in the caption font, shown as written, in the widget's own colour.
inline QLabel* plainCaption(std::string_view value = {}, QWidget* parent = nullptr) {
  auto* label = new QLabel(panel_style::text(value), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  panel_style::caption(label);
  return label;
}

// A caption as panes show them: a plain caption in the secondary colour.
inline QLabel* captionLabel(std::string_view value = {}, QWidget* parent = nullptr) {
  QLabel* label = plainCaption(value, parent);
  panel_style::secondary(label);
  return label;
}

// A section's footer: a caption added as the section's last row.
inline void addFooter(QFormLayout* form, const char* footer) { form->addRow(captionLabel(footer)); }

// Checks or clears a button without sending an edit.
inline void setCheckedQuietly(QAbstractButton* button, bool on) {
  const QSignalBlocker blocker(button);
  button->setChecked(on);
}

// Selects the item of `value` in a box listing `cases` in order, without sending an edit.
template <class Cases, class Enum>
void selectQuietly(QComboBox* box, const Cases& cases, Enum value) {
  const QSignalBlocker blocker(box);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i] == value) box->setCurrentIndex(static_cast<int>(i));
  }
}

}  // namespace kestrova::app
