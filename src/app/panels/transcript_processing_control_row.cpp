/*
 * Builds one form row from a fixed-width label, a control and a trailing stretch that keeps the
 * control from drifting right.
 */
#include "app/panels/transcript_processing_control_row.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/panels/panel_style.h"

namespace kestrova::app {

TranscriptProcessingControlRow::TranscriptProcessingControlRow(const QString& label, int labelWidth,
                                                               QWidget* control, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label, this)), control_(control) {
  panel_style::callout(label_);
  panel_style::semibold(label_);
  label_->setFixedWidth(labelWidth);
  label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // As the label's buddy, the control receives the focus when a mnemonic in the label is pressed.
  label_->setBuddy(control);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  layout->addWidget(label_);
  layout->addWidget(control);
  layout->addStretch(1);
}

}  // namespace kestrova::app
