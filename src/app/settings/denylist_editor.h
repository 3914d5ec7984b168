#pragma once
// The editor of window search's denylist, the applications whose windows are never
// captured: one row per listed identity (its name, the identity and a remove button),
// then the "Add running app…" menu of the regular applications running now and a field
// for typing an identity. The editor stores nothing but the typed text: every change goes
// through the settings model, and the rows and the menu are rebuilt from what it holds.
//
// The editor follows the settings model on its own. The desktop is read
// (SettingsModel::desktopApplications, once per rebuild) when the editor is built, when
// it is shown and when the denylist changes. Its names and
// identities come from other programs and are shown as plain text.
//
// Main thread only. The embedding pane places the editor in one of its sections.
#include <QWidget>

#include <string>
#include <vector>

#include "kit/settings/settings_model.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kestrova::app {

class DenylistEditor final : public QWidget {
 public:
  explicit DenylistEditor(SettingsModel& settings, QWidget* parent = nullptr);

  // Rebuilds the rows and the menu when the denylist differs from the one they show.
  void refresh();
  // Rebuilds them at once, reading the desktop again.
  void rebuild();

  struct Row {
    QLabel* name;
    QLabel* identity;
    QToolButton* remove;
  };
  // For tests: "No apps excluded." (null while the list has entries), the rows in the
  // stored order, the add menu with its button, and the typed-identity field.
  QLabel* emptyLabel() const { return empty_; }
  const std::vector<Row>& rows() const { return rows_; }
  QPushButton* addButton() const { return add_; }
  QMenu* addMenu() const { return menu_; }
  QLineEdit* manualField() const { return field_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  SettingsModel& settings_;
  std::vector<std::string> shown_;
  QVBoxLayout* list_;
  QLabel* empty_ = nullptr;
  std::vector<Row> rows_;
  QPushButton* add_;
  QMenu* menu_;
  QLineEdit* field_;
  SettingsModel::Observation observation_;
};

}  // namespace kestrova::app
