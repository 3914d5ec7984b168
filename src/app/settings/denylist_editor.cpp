/*
 * Shows the denylist from the settings configuration as a column of rows and turns clicks, menu
 * picks and typed text into add and remove calls on the settings model. Those calls do not touch
 * the rows: the change comes back through the configuration observation to refresh(), which has
 * rebuild() replace the rows and menu entries. shown_ is a copy of the list last drawn and decides
 * whether a configuration change concerns this editor.
 */
#include "app/settings/denylist_editor.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/panels/panel_style.h"
#include "app/support/menu_button.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

namespace {

using panel_style::text;

// Fixes the format because a QLabel left on automatic detection would render a value that looks
// like markup.
QLabel* plainLabel(const std::string& value, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text(value));
  return label;
}

}  // namespace

DenylistEditor::DenylistEditor(SettingsModel& settings, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      list_(new QVBoxLayout),
      add_(new MenuButton(this)),
      menu_(new QMenu(add_)),
      field_(new QLineEdit(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(6);
  layout->addLayout(list_);

  auto* addRow = new QHBoxLayout;
  addRow->setContentsMargins(0, 0, 0, 0);
  add_->setText(widgetText("Add running app\u2026"));
  add_->setMenu(menu_);
  add_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  field_->setPlaceholderText(text("or an application class, e.g. firefox"));
  addRow->addWidget(add_, 0, Qt::AlignVCenter);
  addRow->addWidget(field_, 1, Qt::AlignVCenter);
  layout->addLayout(addRow);

  // The field is emptied whether or not the text was added.
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    // Copied out first, because clearing the field would leave nothing to add.
    const std::string typed = field_->text().toStdString();
    field_->clear();
    settings_.addVisionDenylist(typed);
  });
  observation_ = settings_.observe(SettingsProperty::config, [this] { refresh(); });
  // Called directly, since refresh() would compare an empty denylist with the still empty shown_,
  // find no difference and leave out the placeholder and the menu.
  rebuild();
}

// The running applications can change without a configuration change, so each showing reads them
// again.
void DenylistEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  rebuild();
}

void DenylistEditor::refresh() {
  if (settings_.config().windowSearch.sensitiveBundleDenylist != shown_) rebuild();
}

void DenylistEditor::rebuild() {
  shown_ = settings_.config().windowSearch.sensitiveBundleDenylist;
  const DesktopApplications desktop =
      settings_.desktopApplications ? settings_.desktopApplications->read() : DesktopApplications{};

  // A row's button may be the one whose click led here: the old rows go once it returns.
  while (QLayoutItem* item = list_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // deleteLater() waits for the event loop, so the old row is hidden to keep it from being
      // drawn beside the new ones until then.
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  rows_.clear();
  empty_ = nullptr;
  if (shown_.empty()) {
    empty_ = new QLabel(text("No apps excluded."), this);
    panel_style::caption(empty_);
    panel_style::secondary(empty_);
    list_->addWidget(empty_);
  }
  for (const std::string& identity : shown_) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* name = plainLabel(applicationDisplayName(desktop, identity), row);
    panel_style::callout(name);
    QLabel* id = plainLabel(identity, row);
    panel_style::caption(id);
    panel_style::secondary(id);
    auto* remove = new QToolButton(row);
    remove->setAutoRaise(true);
    remove->setIcon(QIcon::fromTheme("list-remove", style()->standardIcon(QStyle::SP_DialogDiscardButton)));
    remove->setToolTip(panel_style::plainToolTip("Remove " + identity));
    remove->setAccessibleName(text("Remove " + identity));
    // The name above its identity, both wrapping: a long class never widens the pane.
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    for (QLabel* label : {name, id}) {
      label->setWordWrap(true);
      names->addWidget(label);
    }
    layout->addLayout(names, 1);
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    // The identity is captured by value: the loop variable refers into shown_, which the next
    // rebuild replaces.
    connect(remove, &QToolButton::clicked, this, [this, identity] { settings_.removeVisionDenylist(identity); });
    list_->addWidget(row);
    rows_.push_back({name, id, remove});
  }

  // actions() returns a separate list, so entries can be taken out of the menu during the loop.
  // Deletion is deferred because the entry just triggered may have led here.
  for (QAction* item : menu_->actions()) {
    menu_->removeAction(item);
    item->deleteLater();
  }
  for (const AddableApplication& application : addableApplications(desktop.running, shown_)) {
    QAction* item = menu_->addAction(widgetText(menuTitle(application)));
    connect(item, &QAction::triggered, this,
            [this, identity = application.bundleID] { settings_.addVisionDenylist(identity); });
  }
}

}  // namespace kestrova::app
