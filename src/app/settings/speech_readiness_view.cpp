/*
 * Draws a button and a line of detail from a SpeechReadinessCheck: a click starts the check, and a
 * change to its detail or checking property redraws both widgets through refresh().
 */
#include "app/settings/speech_readiness_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/panels/panel_style.h"
#include "app/settings/pane_executor.h"

namespace kestrova::app {

using panel_style::text;

SpeechReadinessView::SpeechReadinessView(SettingsModel& settings, QWidget* parent)
    : QWidget(parent),
      check_(SpeechReadinessCheck::make(settings, paneMainExecutor(settings), paneClock(settings),
                                        std::string(speech_readiness::kStartingDetail))) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  button_ = new QPushButton(text(speech_readiness::kButton));
  layout->addWidget(button_, 0, Qt::AlignLeft);
  detail_ = new QLabel;
  detail_->setWordWrap(true);
  // Plain text, so an answer that looks like markup is shown as written.
  detail_->setTextFormat(Qt::PlainText);
  panel_style::caption(detail_);
  panel_style::secondary(detail_);
  layout->addWidget(detail_);

  connect(button_, &QPushButton::clicked, this, [this] {
    check_->check();
    // Redrawn at once, so the button follows canCheck() without waiting for an observer.
    refresh();
  });
  const auto redraw = [this] { refresh(); };
  observations_.push_back(check_->observe(SpeechReadinessCheck::Property::detail, redraw));
  // Both properties lead to the same redraw, as refresh() sets the button and the text together.
  observations_.push_back(check_->observe(SpeechReadinessCheck::Property::checking, redraw));
  refresh();
}

void SpeechReadinessView::refresh() {
  button_->setEnabled(check_->canCheck());
  detail_->setText(QString::fromStdString(check_->detail()));
}

}  // namespace kestrova::app
