/*
 * Builds a settings form and keeps it in step with the settings model. A choice in a picker is
 * written to the model through a binding, and refresh() then reads the model again to set the
 * pickers, the help texts, the numeric fields and their enabled state. The diagnostics rows take a
 * separate path through showDiagnostics(), so a new snapshot leaves the input widgets alone. The
 * help and diagnostics widgets hold labels that are refilled on each show().
 */
#include "app/settings/bluetooth_delay_settings_view.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include "app/panels/panel_style.h"
#include "app/settings/pane_building.h"
#include "app/settings/settings_controls.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

namespace {

using panel_style::text;
using Delay = BluetoothAudioDelayConfiguration;

// The dimmest text colour the palette offers, for the option lines under the help.
void tertiary(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  widget->setPalette(palette);
}

// Item i of the box stands for cases[i]. The handlers below turn a row back into a value by
// indexing the same array, so the items must not be sorted or filtered. The box has no parent
// until it is added to a form.
template <class Enum, std::size_t N>
QComboBox* picker(const std::array<Enum, N>& cases) {
  auto* box = new QComboBox;
  for (const Enum value : cases) box->addItem(text(displayName(value)));
  return box;
}

}  // namespace

BluetoothDelayOptionHelpView::BluetoothDelayOptionHelpView(QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(2, 0, 0, 0);
  layout_->setSpacing(5);
}

void BluetoothDelayOptionHelpView::show(const BluetoothDelayOptionHelp& help) {
  const std::vector<std::string> lines = help.lines();
  while (lines_.size() < lines.size()) {
    QLabel* label = plainCaption({}, this);
    // The style goes by position and is given once, at creation: the first label holds the
    // selected option's help and is more prominent than the option lines after it.
    if (lines_.empty()) {
      panel_style::secondary(label);
    } else {
      tertiary(label);
    }
    layout_->addWidget(label);
    lines_.push_back(label);
  }
  // Going from four lines to three hides the fourth label, which keeps its old text unseen. The
  // layout gives hidden labels no space.
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    lines_[i]->setVisible(i < lines.size());
    if (i < lines.size()) lines_[i]->setText(QString::fromStdString(lines[i]));
  }
}

BluetoothAudioDelayDiagnosticsView::BluetoothAudioDelayDiagnosticsView(QWidget* parent) : QWidget(parent) {
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  form->setLabelAlignment(Qt::AlignLeft);
  for (std::size_t i = 0; i < 8; ++i) {
    labels_[i] = new QLabel(this);
    values_[i] = new QLabel(this);
    // Values are shown literally, so a value that happens to contain markup is not rendered as
    // rich text.
    values_[i]->setTextFormat(Qt::PlainText);
    panel_style::caption(labels_[i]);
    panel_style::caption(values_[i]);
    form->addRow(labels_[i], values_[i]);
  }
}

// Row i of the result goes into the i-th label pair without a bounds check, so
// bluetoothDiagnosticsRows() may return at most eight rows. Adding a ninth means enlarging both
// arrays and the constructor's loop.
void BluetoothAudioDelayDiagnosticsView::show(const BluetoothAudioDelayDiagnostics& diagnostics) {
  const auto rows = bluetoothDiagnosticsRows(diagnostics);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BluetoothDiagnosticsRow& row = rows[i];
    labels_[i]->setText(QString::fromStdString(row.label));
    QLabel* value = values_[i];
    const QString full = QString::fromStdString(row.value);
    if (row.truncatesMiddle) {
      // One line, shortened in the middle to the width the row has.
      const int width = std::max(value->width(), 120);
      value->setText(value->fontMetrics().elidedText(full, Qt::ElideMiddle, width));
      value->setToolTip(panel_style::plainToolTip(row.value));
    } else {
      value->setWordWrap(true);
      value->setText(full);
    }
    // An empty palette drops the colours of the previous snapshot. Without it a row that was a
    // warning could carry traces of that into its normal state; the caption style and the tone are
    // then applied afresh.
    value->setPalette(QPalette());
    panel_style::caption(value);
    if (row.tone == BluetoothDiagnosticsRow::Tone::warning) {
      panel_style::warning(value);
    } else {
      panel_style::secondary(value);
    }
  }
}

// The widgets are created first, then the handlers and observations are attached, and the first
// draw comes last, because refresh() uses all the pickers, help views and fields without null
// checks.
BluetoothDelaySettingsView::BluetoothDelaySettingsView(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), bindings_(bluetoothDelayBindings(settings)) {
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  routeMatch_ = picker(Delay::allRouteMatches);
  form->addRow(widgetText(text(bluetooth_delay::kRouteMatchLabel)), routeMatch_);
  routeHelp_ = new BluetoothDelayOptionHelpView;
  form->addRow(routeHelp_);
  activityCheck_ = picker(Delay::allActivityDetections);
  form->addRow(widgetText(text(bluetooth_delay::kActivityCheckLabel)), activityCheck_);
  activityHelp_ = new BluetoothDelayOptionHelpView;
  form->addRow(activityHelp_);

  const std::string windowLabel(bluetooth_delay::kActiveWindowLabel);
  activeWindow_ = new NumericSettingField<long long>(windowLabel, bindings_.meteredActiveWindowMilliseconds, "ms");
  form->addRow(widgetText(text(windowLabel)), activeWindow_);
  auto* windowCaption = captionLabel(bluetooth_delay::kActiveWindowCaption);
  form->addRow(windowCaption);
  const std::string floorLabel(bluetooth_delay::kRMSFloorLabel);
  const int digits = bluetooth_delay::kRMSFloorFractionDigits;
  rmsFloor_ = new NumericSettingField<double>(floorLabel, bindings_.meteredRMSFloor, "RMS", {digits, digits});
  form->addRow(widgetText(text(floorLabel)), rmsFloor_);
  auto* floorCaption = captionLabel(bluetooth_delay::kRMSFloorCaption);
  form->addRow(floorCaption);
  // Holds the fields and captions but not the text labels in front of the fields. The form layout
  // creates those itself, and refresh() looks them up.
  meterRows_ = {activeWindow_, windowCaption, rmsFloor_, floorCaption};

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  form->addRow(divider);
  diagnostics_ = new BluetoothAudioDelayDiagnosticsView;
  form->addRow(diagnostics_);

  // The function picks the one setting inside the configuration that this binding reads and
  // writes.
  auto routeBinding = settings_.bind([](Configuration& c) -> Delay::RouteMatch& {
    return c.speechToText.bluetoothAudioDelay.routeMatch;
  });
  // QComboBox emits activated for a choice by the user, not for a selection made in code, so
  // refresh() setting the picker does not write back to the model. The row is checked before it
  // indexes the array, and the refresh leaves the picker on the value the model really holds.
  connect(routeMatch_, &QComboBox::activated, this, [this, routeBinding](int row) {
    if (row >= 0 && row < static_cast<int>(Delay::allRouteMatches.size())) routeBinding.set(Delay::allRouteMatches[row]);
    refresh();
  });
  auto activityBinding = settings_.bind([](Configuration& c) -> Delay::ActivityDetection& {
    return c.speechToText.bluetoothAudioDelay.activityDetection;
  });
  // Besides storing the choice, the refresh here decides whether the meter's rows are enabled, as
  // that depends on the activity check.
  connect(activityCheck_, &QComboBox::activated, this, [this, activityBinding](int row) {
    if (row >= 0 && row < static_cast<int>(Delay::allActivityDetections.size())) {
      activityBinding.set(Delay::allActivityDetections[row]);
    }
    refresh();
  });

  // Two observations, so that frequent diagnostics do not run refresh() and disturb a numeric
  // field while someone types in it.
  configObservation_ = settings_.observe(SettingsProperty::config, [this] { refresh(); });
  diagnosticsObservation_ =
      settings_.observe(SettingsProperty::bluetoothAudioDelayDiagnostics, [this] { showDiagnostics(); });
  // Drawn once by hand, so the view shows the current settings without waiting for a change.
  refresh();
  showDiagnostics();
}

// Runs in one direction, from the model to the widgets, and can be repeated at any time. It is
// public, so an owner can ask for a redraw as well.
void BluetoothDelaySettingsView::refresh() {
  const Delay& configuration = settings_.config().speechToText.bluetoothAudioDelay;
  selectQuietly(routeMatch_, Delay::allRouteMatches, configuration.routeMatch);
  selectQuietly(activityCheck_, Delay::allActivityDetections, configuration.activityDetection);
  routeHelp_->show(BluetoothDelayOptionHelp::of(configuration.routeMatch));
  activityHelp_->show(BluetoothDelayOptionHelp::of(configuration.activityDetection));
  activeWindow_->refresh();
  rmsFloor_->refresh();
  // Taken from the stored configuration, not from the picker. Disabled rows keep their numbers,
  // which are there again when a meter check is chosen.
  const bool enabled = meterRowsEnabled(configuration);
  for (QWidget* row : meterRows_) row->setEnabled(enabled);
  // A label of a form row is enabled with its field.
  auto* form = static_cast<QFormLayout*>(layout());
  // The captions are added as rows without a label, so just the two fields have one to look up.
  // The cast of layout() above holds because the constructor installs a QFormLayout on this
  // widget; a different layout type would break it.
  for (QWidget* field : {static_cast<QWidget*>(activeWindow_), static_cast<QWidget*>(rmsFloor_)}) {
    if (QWidget* label = form->labelForField(field)) label->setEnabled(enabled);
  }
}

void BluetoothDelaySettingsView::showDiagnostics() { diagnostics_->show(settings_.bluetoothAudioDelayDiagnostics()); }

}  // namespace kestrova::app
