/*
 * Shows either a start button, with a hint when one applies, or the practice block with
 * instruction, text field, status and finish button. What is visible is decided in refresh(),
 * which rereads the settings model each time; start() and finishPractice() act on the model
 * through ownership_ and then redraw. Observations of the configuration, the grants and the
 * practice state bring in changes made elsewhere, while typing updates the status line alone.
 */
#include "app/settings/dictation_practice_view.h"

#include <QHideEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/panels/panel_style.h"
#include "app/settings/pane_building.h"

namespace kestrova::app {

namespace {

using panel_style::text;

// Gives the field the focus once it is on screen (a hidden widget cannot take it).
class FocusOnShow final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The filter only watches: it returns false for each event, so the field still handles its own
    // Show.
    if (event->type() == QEvent::Show) {
      auto* widget = static_cast<QWidget*>(watched);
      // The zero timer puts the focus request off until the event loop runs again, after the Show
      // has been handled. With the widget as context, the call is dropped if the widget is
      // destroyed first.
      QTimer::singleShot(0, widget, [widget] { widget->setFocus(Qt::OtherFocusReason); });
    }
    return false;
  }
};

}  // namespace

DictationPracticeView::DictationPracticeView(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  intro_ = captionLabel(dictation_practice::kIntro);
  layout->addWidget(intro_);

  practice_ = new QWidget;
  auto* block = new QVBoxLayout(practice_);
  block->setContentsMargins(0, 0, 0, 0);
  instruction_ = new QLabel;
  instruction_->setWordWrap(true);
  instruction_->setTextFormat(Qt::PlainText);
  block->addWidget(instruction_);
  field_ = new QPlainTextEdit;
  field_->setMinimumHeight(dictation_practice::kFieldMinimumHeight);
  field_->setAccessibleName(text(dictation_practice::kFieldAccessibleName));
  // The field is the filter's parent, so both go together.
  field_->installEventFilter(new FocusOnShow(field_));
  block->addWidget(field_);
  status_ = captionLabel();
  block->addWidget(status_);
  finish_ = new QPushButton(text(dictation_practice::kFinish));
  block->addWidget(finish_, 0, Qt::AlignLeft);
  layout->addWidget(practice_);

  start_ = new QPushButton(text(dictation_practice::kStart));
  layout->addWidget(start_, 0, Qt::AlignLeft);
  hint_ = plainCaption(dictation_practice::kDisabledHint);
  layout->addWidget(hint_);

  connect(start_, &QPushButton::clicked, this, [this] { start(); });
  connect(finish_, &QPushButton::clicked, this, [this] { finishPractice(); });
  // Runs for dictated and typed text alike, and also when start() clears a field that held text.
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    status_->setText(text(practiceStatus(field_->toPlainText().toStdString())));
  });

  const auto redraw = [this] { refresh(); };
  observations_.push_back(settings_.observe(SettingsProperty::config, redraw));
  observations_.push_back(settings_.observe(SettingsProperty::granted, redraw));
  observations_.push_back(settings_.observe(SettingsProperty::practiceActive, redraw));
  refresh();
}

void DictationPracticeView::refresh() {
  const bool active = settings_.practiceActive();
  practice_->setVisible(active);
  start_->setVisible(!active);
  hint_->setVisible(!active && showsPracticeHint(settings_));
  start_->setEnabled(canStartPractice(settings_));
  instruction_->setText(QString::fromStdString(practiceInstruction(settings_.config().speechToText.hotkey)));
  status_->setText(text(practiceStatus(field_->toPlainText().toStdString())));
}

void DictationPracticeView::start() {
  ownership_.start(settings_);
  field_->clear();
  refresh();
  // Comes after refresh(), which is what makes the practice block visible once the practice is
  // active.
  field_->setFocus(Qt::OtherFocusReason);
}

void DictationPracticeView::finishPractice() {
  ownership_.finish(settings_);
  refresh();
}

void DictationPracticeView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Minimising the window is a spontaneous hide: the practice goes on.
  if (!event->spontaneous()) finishPractice();
}

}  // namespace kestrova::app
