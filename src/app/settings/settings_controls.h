#pragma once
// The controls every settings pane shares: a number with a unit, the modifiers of a
// chord or hotkey, and the grant state of one permission. None keeps a value of its
// own: each shows what its binding reads and writes only through it, so every edit ends
// in the settings model's funnel.
//
// A control redraws when its pane calls refresh() (the permission row on its own, when
// the grants change). A refresh sends no edit: the widgets' signals are blocked while it
// writes them.
//
// Main thread only.
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "kit/settings/settings_model.h"
#include "kit/settings/settings_rules.h"

class QLabel;
class QPushButton;

namespace kestrova::app {

// The row of a numeric setting: a 96-point field and a 54-point unit column (kept
// without a unit), 8 points apart, 158 points wide in all, aligned to the trailing edge.
// The number follows the current locale without grouping. Typed text is taken on
// Return or when the focus leaves; text that does not parse, a value the type cannot
// hold, NaN and infinities write nothing and the current value shows again. Clamping is
// the configuration's validation's, never the field's.
class NumericFieldBase : public QWidget {
 public:
  static constexpr int kWidth = 158;
  static constexpr int kFieldWidth = 96;
  static constexpr int kUnitWidth = 54;

  // Shows the bound value, unless the user is typing in the field.
  void refresh();
  QLineEdit* lineEdit() const { return edit_; }
  QLabel* unitLabel() const { return unit_; }

 protected:
  NumericFieldBase(const std::string& label, const std::optional<std::string>& unit, QWidget* parent);
  virtual QString formatted() const = 0;
  // Writes a typed text; false when it is refused.
  virtual bool write(const QString& text) = 0;

 private:
  void commit();
  void showCurrent();

  QLineEdit* edit_;
  QLabel* unit_;
};

// How a floating-point field writes its fraction.
struct FractionDigits {
  int minimum = 0;
  int maximum = 2;
};

// The locale's text of a number, without grouping; the fraction digits trimmed down to
// the minimum.
QString formatNumber(long long value);
QString formatNumber(double value, FractionDigits digits);
// The number a text gives in the current locale; none when it does not parse, is not
// finite or (for integers) does not fit in 64 bits.
std::optional<long long> parseInteger(const QString& text);
std::optional<double> parseFloating(const QString& text);

template <class T>
class NumericSettingField final : public NumericFieldBase {
  static_assert(std::is_arithmetic_v<T>);

 public:
  NumericSettingField(const std::string& label, Binding<T> value, std::optional<std::string> unit,
                      FractionDigits digits = {}, QWidget* parent = nullptr)
      : NumericFieldBase(label, unit, parent), value_(std::move(value)), digits_(digits) {
    refresh();
  }

 protected:
  QString formatted() const override {
    if constexpr (std::is_integral_v<T>) {
      return formatNumber(static_cast<long long>(value_.get()));
    } else {
      return formatNumber(static_cast<double>(value_.get()), digits_);
    }
  }
  bool write(const QString& text) override {
    if constexpr (std::is_integral_v<T>) {
      const auto parsed = parseInteger(text);
      if (!parsed || !std::in_range<T>(*parsed)) return false;
      value_.set(static_cast<T>(*parsed));
    } else {
      const auto parsed = parseFloating(text);
      if (!parsed || *parsed < -static_cast<double>(std::numeric_limits<T>::max()) ||
          *parsed > static_cast<double>(std::numeric_limits<T>::max())) {
        return false;
      }
      value_.set(static_cast<T>(*parsed));
    }
    return true;
  }

 private:
  Binding<T> value_;
  FractionDigits digits_;
};

// One modifier of a chord or hotkey: a menu button labelled with the key's name and its
// side ("Left Alt"; semibold in the accent colour unless off), whose menu offers the sides.
class ModifierSideMenu final : public QWidget {
 public:
  ModifierSideMenu(const ModifierEditorRow& row, Binding<ModSide> state, QWidget* parent = nullptr);
  void refresh();
  QPushButton* button() const { return button_; }

 private:
  ModifierEditorRow row_;
  Binding<ModSide> state_;
  QPushButton* button_;
};

// The modifiers of one chord or hotkey, Ctrl, Alt, Shift, Super and Hyper in a row that
// wraps where the pane is narrow.
class ModifierEditor final : public QWidget {
 public:
  using SideBinding = std::function<Binding<ModSide>(Modifier kind)>;
  explicit ModifierEditor(const SideBinding& side, QWidget* parent = nullptr);
  void refresh();
  ModifierSideMenu* menu(std::size_t row) const { return menus_[row]; }

 private:
  std::array<ModifierSideMenu*, 5> menus_{};
};

// A permission: its title, then "Granted" with a check mark, or a "Grant…" button that
// asks the settings model's onRequestPermission. Redraws when the grants change.
class PermissionRow final : public QWidget {
 public:
  PermissionRow(const std::string& title, Permission permission, SettingsModel& settings, QWidget* parent = nullptr);
  void refresh();
  // "Granted" with its check mark.
  QWidget* grantedLabel() const { return granted_; }
  QPushButton* grantButton() const { return grant_; }

 private:
  Permission permission_;
  SettingsModel& settings_;
  QWidget* granted_;
  QPushButton* grant_;
  SettingsModel::Observation observation_;
};

}  // namespace kestrova::app
