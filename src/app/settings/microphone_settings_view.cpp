/*
 * Draws the microphone rows from two sources, the settings model and the view's own test model,
 * and sends edits back to them. Each observed change, pick in the list and press of the test
 * button ends in refresh(), which rewrites the widgets from what the models hold at that moment.
 * The picker's row numbers have a meaning only against shown_, the list last drawn, so the two are
 * replaced together.
 */
#include "app/settings/microphone_settings_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/panels/panel_style.h"
#include "app/settings/pane_building.h"
#include "app/settings/pane_executor.h"

namespace kestrova::app {

namespace {

using panel_style::text;

// The level bar counts in thousandths of the full scale.
constexpr int kLevelSteps = 1000;

}  // namespace

MicrophoneSettingsView::MicrophoneSettingsView(SettingsModel& settings, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      test_(MicrophoneTestModel::make({paneMainExecutor(settings), paneClock(settings), settings.inputDevices})),
      selection_(microphoneSelection(settings)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* pickerRow = new QHBoxLayout;
  pickerRow->addWidget(new QLabel(text(microphone_test::kPickerLabel)));
  picker_ = new QComboBox;
  picker_->setAccessibleName(text(microphone_test::kPickerLabel));
  pickerRow->addWidget(picker_, 1);
  layout->addLayout(pickerRow);

  auto* controls = new QHBoxLayout;
  refreshButton_ = new QPushButton(text(microphone_test::kRefresh));
  testButton_ = new QPushButton(text(microphone_test::kTest));
  level_ = new QProgressBar;
  level_->setRange(0, kLevelSteps);
  level_->setTextVisible(false);
  level_->setFixedWidth(microphone_test::kLevelBarWidth);
  level_->setAccessibleName(text(microphone_test::kLevelAccessibleName));
  controls->addWidget(refreshButton_, 0, Qt::AlignVCenter);
  controls->addWidget(testButton_, 0, Qt::AlignVCenter);
  controls->addWidget(level_, 0, Qt::AlignVCenter);
  controls->addStretch(1);
  layout->addLayout(controls);

  status_ = captionLabel();
  layout->addWidget(status_);
  hint_ = captionLabel(microphone_test::kPermissionHint);
  layout->addWidget(hint_);

  // activated reports a user's pick, not an index set by code, so refresh() cannot come back here.
  // The row is checked against shown_ before it is used as an index; the redraw then shows the
  // device the configuration really holds.
  connect(picker_, &QComboBox::activated, this, [this](int row) {
    if (row >= 0 && row < static_cast<int>(shown_.entries.size())) selection_.set(shown_.entries[row].tag);
    refresh();
  });
  connect(refreshButton_, &QPushButton::clicked, this, [this] { test_->refresh(); });
  connect(testButton_, &QPushButton::clicked, this, [this] {
    test_->pressTestButton(settings_);
    refresh();
  });

  const auto redraw = [this] { refresh(); };
  // The callbacks capture this, so their handles live in the view. The destructor body stops the
  // test while the child widgets still exist, so a redraw it sets off still finds them.
  observations_.push_back(settings_.observe(SettingsProperty::config, redraw));
  observations_.push_back(settings_.observe(SettingsProperty::granted, redraw));
  for (const auto property : {MicrophoneTestModel::Property::devices, MicrophoneTestModel::Property::status,
                              MicrophoneTestModel::Property::level, MicrophoneTestModel::Property::testing}) {
    observations_.push_back(test_->observe(property, redraw));
  }
  refresh();
}

// A test still running goes on without the view and ends its capture by itself.
MicrophoneSettingsView::~MicrophoneSettingsView() { test_->stop(); }

// Level changes pass through here too, so the list is rebuilt only when the picker differs from
// the one drawn.
void MicrophoneSettingsView::refresh() {
  const MicrophonePicker picker = MicrophonePicker::of(test_->devices(), settings_.config().speechToText.inputDeviceUID);
  if (picker != shown_) {
    const QSignalBlocker blocker(picker_);
    picker_->clear();
    for (const auto& entry : picker.entries) picker_->addItem(QString::fromStdString(entry.title));
    shown_ = picker;
  }
  {
    // Set on each refresh, even with an unchanged list: a pick moves the box by itself, and
    // filling an empty box selects its first row.
    const QSignalBlocker blocker(picker_);
    picker_->setCurrentIndex(static_cast<int>(shown_.selected));
  }
  // The device cannot be switched while a test runs.
  picker_->setEnabled(!test_->testing());

  const MicrophoneTestButton button = microphoneTestButton(test_->testing(), settings_);
  testButton_->setText(text(button.title));
  testButton_->setEnabled(button.enabled);
  // The cast truncates: a level of 0.5 gives 500, and 0.0009 gives 0.
  level_->setValue(static_cast<int>(test_->level() * kLevelSteps));
  status_->setText(QString::fromStdString(test_->status()));
  hint_->setVisible(showsMicrophonePermissionHint(settings_));
}

// A spontaneous show, such as restoring a minimised window, does not list the devices again.
void MicrophoneSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) test_->refresh();
}

void MicrophoneSettingsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Minimising the window is a spontaneous hide: the test goes on.
  if (!event->spontaneous()) test_->stop();
}

}  // namespace kestrova::app
