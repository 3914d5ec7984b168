/*
 * Builds the General and Gestures panes and keeps their controls in step with the settings model.
 * A change made by the user goes out through a model callback or a binding, after which refresh()
 * redraws the pane from the model, so a control falls back when its value was not taken. The same
 * refresh() runs when the observed property changes and once at the end of construction. Redraws
 * go through the quiet helpers because the controls' handlers write to the model.
 */
#include "app/settings/settings_panes.h"
#include "app/settings/pane_building.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "app/panels/panel_style.h"
#include "app/settings/settings_controls.h"
#include "app/support/widget_text.h"
#include "kit/diagnostics/build_info.h"
#include "kit/settings/settings_rules.h"

namespace kestrova::app {

namespace {

using panel_style::text;

// The warning: an orange caption after a warning sign.
QWidget* warningRow(const std::string_view message, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* icon = new QLabel(row);
  auto* label = new QLabel(text(message), row);
  panel_style::caption(label);
  panel_style::warning(label);
  // Measured after the caption style is applied, so the icon is as tall as the text beside it. The
  // style's own warning icon is used when the theme has none.
  const int size = label->fontMetrics().height();
  icon->setPixmap(QIcon::fromTheme("dialog-warning", row->style()->standardIcon(QStyle::SP_MessageBoxWarning))
                      .pixmap(size, size));
  layout->addWidget(icon, 0, Qt::AlignVCenter);
  layout->addWidget(label, 1, Qt::AlignVCenter);
  return row;
}

// In the order of the anchor combo box's items: row 0 is bottomRight and row 1 is nearestCorner.
// The handler turns a row into an anchor through this array, so a new entry must go at the same
// position in both.
constexpr std::array<Anchor, 2> kAnchors = {Anchor::bottomRight, Anchor::nearestCorner};

}  // namespace

GeneralSettingsView::GeneralSettingsView(SettingsModel& settings, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      startAtLogin_(new QCheckBox(widgetText("Start at login"))),
      openConfigFile_(new QPushButton(widgetText("Open config file\u2026"))),
      version_(new QLabel(text(versionRowText(AppIdentity::displayName(), AppIdentity::version())))),
      about_(new QPushButton(widgetText("About " + AppIdentity::displayName() + "\u2026"))) {
  auto* layout = paneLayout(this);
  QFormLayout* system = groupedSection(layout, "System");
  system->addRow(startAtLogin_);
  system->addRow(openConfigFile_);
  QFormLayout* about = groupedSection(layout, "About");
  version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  about->addRow(widgetText("Version"), version_);
  about->addRow(about_);
  layout->addStretch(1);

  // The toggle only asks; it shows what the model holds after the controller's re-sync,
  // so a refused registration leaves it off.
  connect(startAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
    // With no callback set the model stays as it was, and refresh() puts the box back to the
    // model's value.
    if (settings_.onSetStartsAtLogin) settings_.onSetStartsAtLogin(on);
    refresh();
  });
  connect(openConfigFile_, &QPushButton::clicked, this, [this] {
    if (settings_.onOpenConfigFile) settings_.onOpenConfigFile();
  });
  connect(about_, &QPushButton::clicked, this, [this] {
    if (settings_.onShowAbout) settings_.onShowAbout();
  });
  observation_ = settings_.observe(SettingsProperty::startsAtLogin, [this] { refresh(); });
  refresh();
}

void GeneralSettingsView::refresh() {
  ++redraws_;
  // A plain setChecked() would emit toggled and send the model's own value back to it as a
  // request.
  setCheckedQuietly(startAtLogin_, settings_.startsAtLogin());
}

// Fields directly in Configuration are bound by member pointer; those inside snap need a function
// that returns a reference to the nested field. The chord editors ask the model for a modifier's
// side through functions that hold the model by reference, so the model must outlive the pane.
GesturesSettingsView::GesturesSettingsView(SettingsModel& settings, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      move_(settings.bind(&Configuration::moveEnabled)),
      resize_(settings.bind(&Configuration::resizeEnabled)),
      snap_(settings.bind([](Configuration& c) -> bool& { return c.snap.enabled; })),
      anchorBinding_(settings.bind(&Configuration::resizeAnchor)),
      sideFraction_(settings.bind([](Configuration& c) -> SideFraction& { return c.snap.sideFraction; })),
      moveEnabled_(new QCheckBox(widgetText("Move windows (drag with a chord)"))),
      resizeEnabled_(new QCheckBox(widgetText("Resize windows"))),
      moveChord_(new ModifierEditor(
          [&settings](Modifier kind) { return settings.chordModifierSide(&Configuration::moveChord, kind); })),
      resizeChord_(new ModifierEditor(
          [&settings](Modifier kind) { return settings.chordModifierSide(&Configuration::resizeChord, kind); })),
      warning_(warningRow(kChordConflictWarning, nullptr)),
      anchor_(new QComboBox),
      snapEnabled_(new QCheckBox(widgetText("Snap to screen zones"))),
      sideSplit_(new QComboBox) {
  // An edge trigger asks whether the set of zone kinds holds its kind, presented as a yes-or-no
  // binding. Position i means the same kind in kZoneKindDragTriggerCases, zones_ and triggers_;
  // the two arrays have three places, so the list must not grow alone.
  const auto zones = [](Configuration& c) -> std::set<ZoneKind>& { return c.snap.zones; };
  for (std::size_t i = 0; i < kZoneKindDragTriggerCases.size(); ++i) {
    zones_[i] = settings.contains(zones, kZoneKindDragTriggerCases[i]);
  }

  auto* layout = paneLayout(this);
  QFormLayout* gestures = groupedSection(layout, "Window gestures");
  gestures->addRow(moveEnabled_);
  gestures->addRow(widgetText("Move chord"), moveChord_);
  gestures->addRow(resizeEnabled_);
  gestures->addRow(widgetText("Resize chord"), resizeChord_);
  gestures->addRow(warning_);
  anchor_->addItem("Bottom-right");
  anchor_->addItem("Nearest corner");
  gestures->addRow(widgetText("Resize anchor"), anchor_);

  QFormLayout* snapping = groupedSection(layout, "Snapping");
  snapping->addRow(snapEnabled_);
  auto* triggers = new QWidget;
  auto* triggerRow = new QHBoxLayout(triggers);
  triggerRow->setContentsMargins(0, 0, 0, 0);
  for (std::size_t i = 0; i < triggers_.size(); ++i) {
    triggers_[i] = new QPushButton(text(capitalisedTitle(rawValue(kZoneKindDragTriggerCases[i]))), triggers);
    triggers_[i]->setCheckable(true);
    triggerRow->addWidget(triggers_[i]);
    connect(triggers_[i], &QPushButton::toggled, this, [this, i](bool on) {
      zones_[i].set(on);
      refresh();
    });
  }
  triggerRow->addStretch(1);
  snapping->addRow(widgetText("Edge triggers"), triggers);
  // Filled in the order of kAllSideFractions, since the handler reads the row as an index into it.
  // Adding the first item makes it current and emits currentIndexChanged, which reaches no handler
  // yet; connected earlier, it would write the first fraction into the configuration.
  for (const SideFraction fraction : kAllSideFractions) sideSplit_->addItem(text(capitalisedTitle(rawValue(fraction))));
  snapping->addRow(widgetText("Side split"), sideSplit_);
  snapping->addRow(captionLabel(
      "The physical screen edge triggers snapping. When Maximize is enabled, it takes precedence over Top Half at "
      "the top edge."));
  layout->addStretch(1);

  // Each control writes one field and then shows what the configuration holds.
  const auto toggle = [this](QCheckBox* box, Binding<bool>& binding) {
    // The captured reference is to a member of the pane, so it stays valid after this lambda
    // returns; a local binding passed here would dangle.
    connect(box, &QCheckBox::toggled, this, [this, &binding](bool on) {
      binding.set(on);
      refresh();
    });
  };
  toggle(moveEnabled_, move_);
  toggle(resizeEnabled_, resize_);
  toggle(snapEnabled_, snap_);
  connect(anchor_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The index is -1 when no item is current, and nothing is written then. Row 1, for example,
    // stores Anchor::nearestCorner.
    if (index >= 0 && index < static_cast<int>(kAnchors.size())) anchorBinding_.set(kAnchors[index]);
    refresh();
  });
  connect(sideSplit_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(kAllSideFractions.size())) sideFraction_.set(kAllSideFractions[index]);
    refresh();
  });
  observation_ = settings_.observe(SettingsProperty::config, [this] { refresh(); });
  refresh();
}

void GesturesSettingsView::refresh() {
  ++redraws_;
  const Configuration& config = settings_.config();
  setCheckedQuietly(moveEnabled_, config.moveEnabled);
  setCheckedQuietly(resizeEnabled_, config.resizeEnabled);
  moveChord_->refresh();
  resizeChord_->refresh();
  // Worked out from the whole configuration, not from the control that changed, which is one
  // reason a change redraws the pane in full.
  warning_->setVisible(showsChordConflictWarning(config));
  selectQuietly(anchor_, kAnchors, config.resizeAnchor);
  setCheckedQuietly(snapEnabled_, config.snap.enabled);
  for (std::size_t i = 0; i < triggers_.size(); ++i) setCheckedQuietly(triggers_[i], zones_[i].get());
  selectQuietly(sideSplit_, kAllSideFractions, config.snap.sideFraction);
}

}  // namespace kestrova::app
