#pragma once
// One row of the rewrite settings that lines up with a label column: the label, right-
// aligned in a column of a fixed width, then the control, then free space. Rows with the
// same label width stack into an aligned form.
//
// The row owns its label and takes the control as a child. Main thread only.
#include <QString>
#include <QWidget>

class QLabel;

namespace kestrova::app {

class TranscriptProcessingControlRow : public QWidget {
 public:
  // The gap between the label column and the control.
  static constexpr int kSpacing = 12;

  TranscriptProcessingControlRow(const QString& label, int labelWidth, QWidget* control, QWidget* parent = nullptr);

  QLabel* label() const { return label_; }
  QWidget* control() const { return control_; }

 private:
  QLabel* label_;
  QWidget* control_;
};

}  // namespace kestrova::app
