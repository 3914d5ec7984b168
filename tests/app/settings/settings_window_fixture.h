#pragma once
// The whole settings window as a person meets it, offscreen: every feature registered, the
// model manager model published from the catalog of the configuration (built-in models
// ready, the others not downloaded), and a walk over what a pane shows that lists every
// control drawn narrower than its content or beyond what holds it.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <functional>
#include <memory>

#include "app/model_manager/model_manager_model.h"
#include "app/settings/settings_view.h"
#include "kit/config/configuration.h"
#include "kit/model_inventory/model_catalog.h"
#include "kit/model_inventory/model_manager_renderer.h"
#include "kit/settings/settings_navigation.h"
#include "widget_fit.h"

namespace kestrova::testing {

// The view state the controller would publish for `configuration` with an empty models folder.
inline void publishCatalog(app::ModelManagerModel& models, const Configuration& configuration) {
  std::vector<ModelInfo> infos;
  for (auto& descriptor : ModelCatalog::descriptors(configuration)) {
    ModelStatus status = FeatureModelResolver::diskStatus(descriptor, "/nonexistent/kestrova-models");
    infos.push_back(ModelInfo{std::move(descriptor), std::move(status), 0});
  }
  models.apply(ModelManagerRenderer::render(infos, configuration, 0), configuration);
}

// Every fault of fit in what `content` shows inside `scroll` now: those of the widget
// walk (testing::fitProblems of the content) and a horizontal scroll bar.
inline QStringList fitProblems(QScrollArea* scroll) {
  QStringList problems;
  QWidget* content = scroll->widget();
  if (scroll->horizontalScrollBar()->isVisible() || content->width() > scroll->viewport()->width()) {
    problems << QString("horizontal scroll: content %1 wide in %2").arg(content->width()).arg(scroll->viewport()->width());
  }
  problems << fitProblems(content);
  return problems;
}

// The settings window at its default size with every pane's feature registered.
struct SettingsWindowUnderTest {
  explicit SettingsWindowUnderTest(SettingsModel& settings, const Configuration& configuration)
      : window(std::make_unique<app::SettingsWindow>(settings, models, navigation, nullptr, nullptr)) {
    publishCatalog(models, configuration);
    window->show();
    QApplication::processEvents();
  }

  // Shows `pane` and lays it out.
  QScrollArea* show(SettingsPane pane) {
    navigation.setSelection(pane);
    QApplication::processEvents();
    window->view()->pane(pane);
    auto* scroll = qobject_cast<QScrollArea*>(window->view()->pane(pane)->parentWidget()->parentWidget());
    settle();
    return scroll;
  }
  static void settle() {
    // Layouts finish over a few posted requests.
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
  }

  app::ModelManagerModel models;
  SettingsNavigationModel navigation;
  std::unique_ptr<app::SettingsWindow> window;
};

}  // namespace kestrova::testing
