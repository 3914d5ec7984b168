/*
 * Turns settings into rows that can be edited, and edits back into settings. A number is written
 * in the current locale, changed as text and parsed when editing ends; a modifier's side is picked
 * from a checkable menu; a permission shows either its granted mark or a button that asks for it.
 * After an edit, the numeric field and the modifier menu read their value again, so they show what
 * was kept and not what was entered. Formatting and parsing both start from the default locale, so
 * a text written by one can be read by the other.
 */
#include "app/settings/settings_controls.h"

#include <QActionGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>

#include <cmath>

#include "app/panels/panel_style.h"
#include "app/support/flow_layout.h"
#include "app/support/menu_button.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

namespace {

using panel_style::text;

// Adds one option to those the locale already has: 1234567 is written without separators. The
// locale is made anew on each call, so a changed default takes effect at the next one.
QLocale ungrouped() {
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  return locale;
}

}  // namespace

QString formatNumber(long long value) { return ungrouped().toString(value); }

// Writes the largest number of digits, then cuts trailing zeros. With digits 0 to 2, 2.5 becomes
// "2.50" and then "2.5"; with 1 to 2, 3 becomes "3.00" and then "3.0".
QString formatNumber(double value, FractionDigits digits) {
  const QLocale locale = ungrouped();
  QString out = locale.toString(value, 'f', std::max(digits.maximum, digits.minimum));
  const QString point = locale.decimalPoint();
  const auto at = out.indexOf(point);
  // Without a decimal point there is no fraction to trim, and zeros at the end belong to the
  // number itself.
  if (at < 0) return out;
  qsizetype keep = out.size();
  while (keep > at + point.size() + digits.minimum && out.at(keep - 1) == locale.zeroDigit().at(0)) --keep;
  // For 100 with digits 0 to 2, "100.00" has its point at 3; the loop stops at 4, just past the
  // point, and this line drops it to give "100".
  if (keep == at + point.size()) keep = at;  // no fraction left: no separator either
  return out.left(keep);
}

// Uses the plain locale, so group separators are accepted on input although they are never
// written. Empty text and fractions give no value.
std::optional<long long> parseInteger(const QString& typed) {
  bool ok = false;
  const long long value = QLocale().toLongLong(typed.trimmed(), &ok);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<double> parseFloating(const QString& typed) {
  bool ok = false;
  const double value = QLocale().toDouble(typed.trimmed(), &ok);
  // Finiteness is checked apart from ok, so an infinity or NaN that does parse is refused as well.
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Leaves the field empty: formatted() is pure virtual here, so the derived constructor makes the
// first refresh() once its binding exists.
NumericFieldBase::NumericFieldBase(const std::string& label, const std::optional<std::string>& unit, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), unit_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addStretch(1);
  row->addWidget(edit_, 0, Qt::AlignVCenter);
  row->addWidget(unit_, 0, Qt::AlignVCenter);
  setFixedWidth(kWidth);

  edit_->setFixedWidth(kFieldWidth);
  edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edit_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  edit_->setAccessibleName(text(label));
  unit_->setFixedWidth(kUnitWidth);
  unit_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  unit_->setText(unit ? text(*unit) : QString());
  panel_style::secondary(unit_);

  connect(edit_, &QLineEdit::editingFinished, this, [this] { commit(); });
}

void NumericFieldBase::refresh() {
  // Focus alone does not hold a refresh back: a focused field that the user has not changed still
  // follows the setting.
  if (edit_->hasFocus() && edit_->isModified()) return;
  showCurrent();
}

void NumericFieldBase::showCurrent() {
  const QSignalBlocker blocker(edit_);
  const QString shown = formatted();
  // Equal text is not set again, which leaves the cursor where it is. The modified flag is cleared
  // either way.
  if (edit_->text() != shown) edit_->setText(shown);
  edit_->setModified(false);
}

// The order matters. The text is copied first, and the flag cleared before the write, so a
// refresh() set off by the write is not held back by the typing check. The result of write() is
// not needed: showCurrent() puts the bound value back after a refusal too.
void NumericFieldBase::commit() {
  const QString typed = edit_->text();
  edit_->setModified(false);
  write(typed);
  showCurrent();
}

ModifierSideMenu::ModifierSideMenu(const ModifierEditorRow& row, Binding<ModSide> state, QWidget* parent)
    : QWidget(parent), row_(row), state_(std::move(state)), button_(new MenuButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  // A button with its menu's arrow beside the key's name: it reads as a menu, and a click
  // opens it.
  button_->setToolTip(text(modifierMenuToolTip(row_)));
  button_->setAccessibleName(text(row_.name()));

  // setMenu() does not take ownership, so the button is made the menu's parent.
  auto* menu = new QMenu(button_);
  menu->setTitle(widgetText(row_.name()));
  menu->addSection(widgetText(row_.name()));
  auto* group = new QActionGroup(menu);
  group->setExclusive(true);
  for (const auto& [title, side] : modifierMenuItems(row_)) {
    QAction* action = menu->addAction(widgetText(text(title)));
    action->setCheckable(true);
    // The side is stored as its raw text, which refresh() compares to find the action to check.
    action->setData(QString::fromUtf8(rawValue(side).data(), static_cast<qsizetype>(rawValue(side).size())));
    group->addAction(action);
    // triggered comes from a user's choice, not from setChecked(), so the refresh() inside cannot
    // set off another write.
    connect(action, &QAction::triggered, this, [this, side = side] {
      state_.set(side);
      refresh();
    });
  }
  button_->setMenu(menu);
  refresh();
}

void ModifierSideMenu::refresh() {
  const ModSide side = state_.get();
  button_->setText(widgetText(modifierMenuLabel(row_, side)));
  QFont font = button_->font();
  font.setWeight(modifierMenuHighlighted(side) ? QFont::DemiBold : QFont::Normal);
  button_->setFont(font);
  QPalette palette = button_->palette();
  // Colours come from this widget's palette, since the button's own was overwritten by earlier
  // refreshes. The qualified call is needed because the local palette hides the method.
  const QColor colour = modifierMenuHighlighted(side) ? QWidget::palette().color(QPalette::Highlight)
                                                      : QWidget::palette().color(QPalette::PlaceholderText);
  palette.setColor(QPalette::ButtonText, colour);
  palette.setColor(QPalette::WindowText, colour);
  button_->setPalette(palette);
  for (QAction* action : button_->menu()->actions()) {
    // The section title is an action too, but not a checkable one.
    if (!action->isCheckable()) continue;
    // With its signals blocked, an action does not tell its group of the change, so the loop sets
    // each checkable action itself.
    const QSignalBlocker blocker(action);
    action->setChecked(action->data().toString().toStdString() == rawValue(side));
  }
}

ModifierEditor::ModifierEditor(const SideBinding& side, QWidget* parent) : QWidget(parent) {
  // The five menus wrap onto a second line where the pane is narrow.
  auto* layout = new FlowLayout(this, 4);
  // menus_ has five slots and refresh() calls through all of them, so the list must hold exactly
  // five rows.
  const auto& rows = modifierEditorRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    menus_[i] = new ModifierSideMenu(rows[i], side(rows[i].kind), this);
    layout->addWidget(menus_[i]);
  }
}

void ModifierEditor::refresh() {
  for (ModifierSideMenu* menu : menus_) menu->refresh();
}

PermissionRow::PermissionRow(const std::string& title, Permission permission, SettingsModel& settings,
                             QWidget* parent)
    : QWidget(parent),
      permission_(permission),
      settings_(settings),
      granted_(new QWidget(this)),
      grant_(new QPushButton(widgetText(text(kPermissionGrantButton)), this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(text(title), this), 0, Qt::AlignVCenter);
  layout->addStretch(1);
  layout->addWidget(granted_, 0, Qt::AlignVCenter);
  layout->addWidget(grant_, 0, Qt::AlignVCenter);

  // "Granted" with a check mark, in green, at the callout size.
  auto* grantedLayout = new QHBoxLayout(granted_);
  grantedLayout->setContentsMargins(0, 0, 0, 0);
  grantedLayout->setSpacing(4);
  auto* icon = new QLabel(granted_);
  auto* label = new QLabel(text(kPermissionGranted), granted_);
  panel_style::callout(label);
  // Measured after the callout font is set, so the icon matches the height of the text beside it.
  const int size = label->fontMetrics().height();
  icon->setPixmap(QIcon::fromTheme("emblem-ok-symbolic", style()->standardIcon(QStyle::SP_DialogApplyButton))
                      .pixmap(size, size));
  grantedLayout->addWidget(icon);
  grantedLayout->addWidget(label);
  QPalette palette = granted_->palette();
  palette.setColor(QPalette::WindowText, QColor(0x28, 0xa7, 0x45));
  label->setPalette(palette);

  // A click only passes the request on. The row changes when the grants do, through the
  // observation below.
  connect(grant_, &QPushButton::clicked, this, [this] {
    if (settings_.onRequestPermission) settings_.onRequestPermission(permission_);
  });
  observation_ = settings_.observe(SettingsProperty::granted, [this] { refresh(); });
  refresh();
}

void PermissionRow::refresh() {
  const bool granted = settings_.isGranted(permission_);
  granted_->setVisible(granted);
  grant_->setVisible(!granted);
}

}  // namespace kestrova::app
