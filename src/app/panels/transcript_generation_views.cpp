/*
 * Shows the outcome of a rewrite as an icon with a line of text, and the difference between two
 * texts as coloured words. The status label turns a status into message, symbol and tone through
 * TranscriptProcessingStatusPresentation. The difference view has the chooser compute the styled
 * runs, draws them in a StyledTextLabel and keeps its own minimum height in step with the wrapped
 * text.
 */
#include "app/panels/transcript_generation_views.h"

#include <cmath>

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

#include "app/panels/panel_style.h"
#include "app/panels/transcript_chooser_view.h"
#include "kit/review/transcript_chooser.h"

namespace kestrova::app {

namespace {

// The status symbols as theme icons; none where the theme lacks them.
QIcon statusIcon(const std::string& symbol) {
  if (symbol == "wand.and.stars") return QIcon::fromTheme("tools-wizard", QIcon::fromTheme("emblem-default"));
  if (symbol == "pause.circle") return QIcon::fromTheme("media-playback-pause");
  if (symbol == "exclamationmark.triangle") return QIcon::fromTheme("dialog-warning");
  return QIcon::fromTheme("dialog-information");
}

}  // namespace

TranscriptProcessingStatusLabel::TranscriptProcessingStatusLabel(QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // Plain text format keeps Qt from reading markup into a status message.
  text_->setTextFormat(Qt::PlainText);
  row->addWidget(icon_);
  row->addWidget(text_);
}

void TranscriptProcessingStatusLabel::setStatus(const TranscriptProcessingResult::Status& status) {
  const auto presentation = TranscriptProcessingStatusPresentation::status(status);
  text_->setText(QString::fromStdString(presentation.message));
  const QIcon icon = statusIcon(presentation.systemImage);
  icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(14, 14));
  icon_->setVisible(!icon.isNull());
  // Starts from the inherited palette each time, so the colour of an earlier status does not
  // linger under the new tone.
  text_->setPalette(palette());
  switch (presentation.tone) {
    case TranscriptProcessingStatusPresentation::Tone::positive: {
      QPalette green = text_->palette();
      green.setColor(QPalette::WindowText, QColor(0x1E, 0x8E, 0x3E));
      text_->setPalette(green);
      break;
    }
    case TranscriptProcessingStatusPresentation::Tone::neutral:
      panel_style::secondary(text_);
      break;
    case TranscriptProcessingStatusPresentation::Tone::warning:
      panel_style::warning(text_);
      break;
  }
}

QString TranscriptProcessingStatusLabel::text() const { return text_->text(); }

TranscriptWordDiffText::TranscriptWordDiffText(QWidget* parent) : QWidget(parent), label_(new StyledTextLabel(this)) {
  label_->setTinted(false);
}

void TranscriptWordDiffText::setTexts(const std::string& original, const std::string& proposed) {
  label_->setStyledText(TranscriptChooser::diffAttributed(original, proposed, false, WordDiff::Options{}));
  fit();
}

void TranscriptWordDiffText::resizeEvent(QResizeEvent*) { fit(); }

// Rounds up so the last line is not cut: a text height of 33.2 gives 34. The height depends on the
// width alone, so the resize that a new minimum height may cause comes to rest.
void TranscriptWordDiffText::fit() {
  const int height = static_cast<int>(std::ceil(label_->heightForTextWidth(width())));
  label_->setGeometry(0, 0, width(), height);
  setMinimumHeight(height);
}

}  // namespace kestrova::app
