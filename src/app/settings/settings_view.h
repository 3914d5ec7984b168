#pragma once
// The settings window: a sidebar of the panes the registered features allow and the
// selected pane beside it, titled; with the models pane present, "Refresh" and "Reveal
// in file manager" above every pane. A selection whose pane is hidden shows General,
// with no sidebar row highlighted, and is kept.
//
// The window is a normal managed window of class "kestrova": its content is 760 by 620
// points at first, 760 to 4000 wide and 520 to 4000 high; every pane fits 760 without a
// horizontal scroll bar. Closing it only hides it and tells `onClose`.
//
// Main thread only.
#include <QWidget>

#include <functional>
#include <map>

#include "kit/models/model_modality.h"
#include "kit/settings/settings_model.h"
#include "kit/settings/settings_navigation.h"

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace kestrova::app {

class ModelManagerModel;

class SettingsView final : public QWidget {
 public:
  SettingsView(SettingsModel& settings, ModelManagerModel& models, SettingsNavigationModel& navigation,
               std::function<void()> onModelsAppear, QWidget* parent = nullptr);

  QListWidget* sidebar() const { return sidebar_; }
  QLabel* title() const { return title_; }
  // The pane on display.
  QWidget* detail() const;
  QWidget* toolbar() const { return toolbar_; }
  QPushButton* refreshButton() const { return refresh_; }
  QPushButton* revealButton() const { return reveal_; }
  // The pane widget of a pane, made on first display; null before.
  QWidget* pane(SettingsPane pane) const;
  // Scrolls the pane on display to its section of the model role and gives that section
  // the keyboard focus; nothing when the pane has no such section.
  void revealSection(ModelModality modality);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildSidebar();
  void showSelection();
  QWidget* paneWidget(SettingsPane pane);

  SettingsModel& settings_;
  ModelManagerModel& models_;
  SettingsNavigationModel& navigation_;
  std::function<void()> onModelsAppear_;
  QListWidget* sidebar_;
  QLabel* title_;
  QStackedWidget* stack_;
  QWidget* toolbar_;
  QPushButton* refresh_;
  QPushButton* reveal_;
  std::map<SettingsPane, QWidget*> panes_;
  SettingsModel::Observation registeredObservation_;
  SettingsNavigationModel::Observation navigationObservation_;
};

class SettingsWindow final : public QWidget {
 public:
  SettingsWindow(SettingsModel& settings, ModelManagerModel& models, SettingsNavigationModel& navigation,
                 std::function<void()> onModelsAppear, std::function<void()> onClose);
  SettingsView* view() const { return view_; }
  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  SettingsView* view_;
  std::function<void()> onClose_;
};

}  // namespace kestrova::app
