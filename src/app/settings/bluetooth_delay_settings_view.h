#pragma once
// The rows of the Dictation pane's "Bluetooth audio delay" section: the route match and
// activity check pickers, each with its option help, the meter's two numeric fields with
// their captions (enabled only for the meter checks, keeping their values), and the live
// diagnostics block. Keeps no state: it redraws from the settings model when the
// configuration or the diagnostics snapshot changes, and writes through the model.
//
// Main thread only; holds the settings model by reference and must not outlive it.
#include <QWidget>

#include <array>
#include <vector>

#include "kit/settings/bluetooth_delay_settings.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QVBoxLayout;

namespace kestrova::app {

class NumericFieldBase;

// The help under a picker: the selected option's help, then every option's line.
class BluetoothDelayOptionHelpView final : public QWidget {
 public:
  explicit BluetoothDelayOptionHelpView(QWidget* parent = nullptr);
  void show(const BluetoothDelayOptionHelp& help);
  const std::vector<QLabel*>& lines() const { return lines_; }

 private:
  QVBoxLayout* layout_;
  std::vector<QLabel*> lines_;
};

// Eight read-only label/value rows in the caption font.
class BluetoothAudioDelayDiagnosticsView final : public QWidget {
 public:
  explicit BluetoothAudioDelayDiagnosticsView(QWidget* parent = nullptr);
  void show(const BluetoothAudioDelayDiagnostics& diagnostics);
  QLabel* value(std::size_t row) const { return values_[row]; }

 private:
  std::array<QLabel*, 8> labels_{};
  std::array<QLabel*, 8> values_{};
};

class BluetoothDelaySettingsView final : public QWidget {
 public:
  explicit BluetoothDelaySettingsView(SettingsModel& settings, QWidget* parent = nullptr);
  void refresh();

  QComboBox* routeMatch() const { return routeMatch_; }
  QComboBox* activityCheck() const { return activityCheck_; }
  BluetoothDelayOptionHelpView* routeHelp() const { return routeHelp_; }
  BluetoothDelayOptionHelpView* activityHelp() const { return activityHelp_; }
  NumericFieldBase* activeWindow() const { return activeWindow_; }
  NumericFieldBase* rmsFloor() const { return rmsFloor_; }
  // The two numeric rows and their captions, in order.
  const std::array<QWidget*, 4>& meterRows() const { return meterRows_; }
  BluetoothAudioDelayDiagnosticsView* diagnostics() const { return diagnostics_; }

 private:
  void showDiagnostics();

  SettingsModel& settings_;
  BluetoothDelayBindings bindings_;
  QComboBox* routeMatch_;
  QComboBox* activityCheck_;
  BluetoothDelayOptionHelpView* routeHelp_;
  BluetoothDelayOptionHelpView* activityHelp_;
  NumericFieldBase* activeWindow_;
  NumericFieldBase* rmsFloor_;
  std::array<QWidget*, 4> meterRows_{};
  BluetoothAudioDelayDiagnosticsView* diagnostics_;
  SettingsModel::Observation configObservation_;
  SettingsModel::Observation diagnosticsObservation_;
};

}  // namespace kestrova::app
