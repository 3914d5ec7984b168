#pragma once
// The two small views the rewrite review and the Rewrite Lab share: the one-line label
// that states how a rewrite ended (a theme icon and the status text, coloured by tone),
// and the word difference of a source and a proposal (added words green and bold, dropped
// words red and struck through, drawn from character formats only).
//
// Main thread only.
#include <string>

#include <QWidget>

#include "kit/dictation_settings/transcript_processing_result.h"

class QLabel;

namespace kestrova::app {

class StyledTextLabel;

class TranscriptProcessingStatusLabel : public QWidget {
 public:
  explicit TranscriptProcessingStatusLabel(QWidget* parent = nullptr);
  void setStatus(const TranscriptProcessingResult::Status& status);
  QString text() const;

 private:
  QLabel* icon_;
  QLabel* text_;
};

class TranscriptWordDiffText : public QWidget {
 public:
  explicit TranscriptWordDiffText(QWidget* parent = nullptr);
  void setTexts(const std::string& original, const std::string& proposed);
  StyledTextLabel* label() const { return label_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();
  StyledTextLabel* label_;
};

}  // namespace kestrova::app
