/*
 * Shows the settings panes beside a sidebar, with the navigation model holding the selection. A
 * click in the sidebar writes the pane into that model, and its observer calls showSelection(),
 * which sets the row, the title and the stack page. Panes are made on first display, wrapped in a
 * scroll area and kept for the next visit. When the registered features change, the rows are
 * rebuilt before the selection is shown, because the row is looked up by position. The sidebar's
 * signals are blocked while code changes it, so redrawing does not alter the selection.
 */
#include "app/settings/settings_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model_manager/modality_section.h"
#include "app/model_manager/model_manager_controller.h"
#include "app/panels/panel_style.h"
#include "app/panels/panel_window.h"
#include "app/settings/dictation_settings_view.h"
#include "app/settings/model_panes.h"
#include "app/settings/settings_panes.h"
#include "app/settings/vision_settings_view.h"
#include "app/support/unasked_window.h"
#include "app/support/wheel_guard.h"
#include "app/support/widget_text.h"
#include "kit/settings/settings_rules.h"

namespace kestrova::app {

namespace {

using panel_style::text;

// The desktop's icon for each pane's symbol.
QIcon paneIcon(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::general: return QIcon::fromTheme("preferences-system");
    case SettingsPane::gestures: return QIcon::fromTheme("preferences-system-windows");
    case SettingsPane::dictation: return QIcon::fromTheme("audio-input-microphone");
    case SettingsPane::vision: return QIcon::fromTheme("system-search");
    case SettingsPane::agent: return QIcon::fromTheme("system-run");
    case SettingsPane::models: return QIcon::fromTheme("package-x-generic");
  }
  return {};
}

// Each sidebar item carries its pane's raw value under this role, so a click is read from the item
// itself and not from the row number.
constexpr int kPaneRole = Qt::UserRole + 1;

}  // namespace

// The two buttons take toolbar_ as their parent, so toolbar_ must stay declared ahead of them in
// the class: members are initialised in declaration order.
SettingsView::SettingsView(SettingsModel& settings, ModelManagerModel& models, SettingsNavigationModel& navigation,
                           std::function<void()> onModelsAppear, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      models_(models),
      navigation_(navigation),
      onModelsAppear_(std::move(onModelsAppear)),
      sidebar_(new QListWidget(this)),
      title_(new QLabel(this)),
      stack_(new QStackedWidget(this)),
      toolbar_(new QWidget(this)),
      refresh_(new QPushButton(widgetText("Refresh"), toolbar_)),
      reveal_(new QPushButton(widgetText("Reveal in file manager"), toolbar_)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  sidebar_->setMinimumWidth(175);
  sidebar_->setMaximumWidth(220);
  sidebar_->setFixedWidth(195);
  sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(sidebar_);

  auto* detail = new QVBoxLayout();
  detail->setContentsMargins(0, 8, 0, 0);
  auto* top = new QHBoxLayout();
  top->setContentsMargins(20, 0, 12, 0);
  panel_style::title(title_);
  top->addWidget(title_, 1, Qt::AlignVCenter);
  auto* tools = new QHBoxLayout(toolbar_);
  tools->setContentsMargins(0, 0, 0, 0);
  tools->addWidget(refresh_);
  tools->addWidget(reveal_);
  top->addWidget(toolbar_, 0, Qt::AlignVCenter);
  detail->addLayout(top);
  detail->addWidget(stack_, 1);
  layout->addLayout(detail, 1);

  connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
    // The row is -1 when no row is current; the stored selection is left alone then.
    if (row < 0) return;
    const auto pane = fromRawValue<SettingsPane>(sidebar_->item(row)->data(kPaneRole).toString().toStdString());
    if (pane) navigation_.setSelection(*pane);
  });
  connect(refresh_, &QPushButton::clicked, this, [this] {
    if (models_.onRefresh) models_.onRefresh(nullptr);
  });
  connect(reveal_, &QPushButton::clicked, this, [this] {
    if (models_.onReveal) models_.onReveal();
  });
  registeredObservation_ = settings_.observe(SettingsProperty::registered, [this] {
    rebuildSidebar();
    showSelection();
  });
  navigationObservation_ = navigation_.observe([this] { showSelection(); });
  rebuildSidebar();
  showSelection();
}

QWidget* SettingsView::detail() const {
  auto* scroll = qobject_cast<QScrollArea*>(stack_->currentWidget());
  return scroll ? scroll->widget() : nullptr;
}

// Looks up without creating, unlike paneWidget(), so asking for a pane does not build it.
QWidget* SettingsView::pane(SettingsPane pane) const {
  const auto found = panes_.find(pane);
  if (found == panes_.end()) return nullptr;
  auto* scroll = qobject_cast<QScrollArea*>(found->second);
  return scroll ? scroll->widget() : nullptr;
}

void SettingsView::revealSection(ModelModality modality) {
  auto* scroll = qobject_cast<QScrollArea*>(stack_->currentWidget());
  QWidget* content = scroll ? scroll->widget() : nullptr;
  if (!content) return;
  ModalitySection* section = nullptr;
  // The toolkit's own cast takes any group box for a section (the section declares no
  // type of its own to the toolkit), so each is asked for what it is.
  for (auto* box : content->findChildren<QGroupBox*>()) {
    auto* candidate = dynamic_cast<ModalitySection*>(box);
    // isHidden() is true for a section hidden explicitly, not merely for one whose window is not
    // shown yet, so a section can be found before the window appears. With several matches the
    // last one is taken.
    if (candidate && candidate->modality() == modality && !candidate->isHidden()) section = candidate;
  }
  if (!section) return;
  // The pane may not be laid out yet when the window has only just been shown.
  const auto scrollTo = [scroll = QPointer<QScrollArea>(scroll), section = QPointer<ModalitySection>(section)] {
    // The QPointers turn null if either widget is deleted before the delayed call. The layout is
    // activated next, since mapTo() would otherwise read positions from before the pending layout.
    if (!scroll || !section) return;
    if (QLayout* layout = scroll->widget()->layout()) layout->activate();
    scroll->verticalScrollBar()->setValue(section->mapTo(scroll->widget(), QPoint(0, 0)).y());
  };
  // Once now and once from the event loop, so a scroll range that was too short at first is
  // corrected. The timer is tied to this view and does not fire after it is gone.
  scrollTo();
  QTimer::singleShot(0, this, scrollTo);
  section->setFocus(Qt::OtherFocusReason);
  if (!section->tabButtons().empty()) section->tabButtons().front()->setFocus(Qt::OtherFocusReason);
}

void SettingsView::rebuildSidebar() {
  // clear() and the new items can move the current row; unblocked, a move would run the sidebar
  // handler and overwrite the stored selection.
  const QSignalBlocker blocker(sidebar_);
  sidebar_->clear();
  for (const SettingsPane pane : visiblePanes(settings_.registered())) {
    auto* item = new QListWidgetItem(paneIcon(pane), text(kestrova::title(pane)), sidebar_);
    item->setData(kPaneRole, text(rawValue(pane)));
  }
  toolbar_->setVisible(hasModelsPane(settings_.registered()));
}

void SettingsView::showSelection() {
  const auto& registered = settings_.registered();
  const SettingsPane shown = navigation_.displayedPane(registered);
  const auto highlighted = navigation_.highlightedPane(registered);
  {
    const QSignalBlocker blocker(sidebar_);
    // The row is a position in visiblePanes(), the order in which rebuildSidebar() fills the list.
    // With general, gestures and models visible and models highlighted, row becomes 2; with
    // nothing highlighted it stays -1, which leaves no row current.
    int row = -1;
    if (highlighted) {
      const auto panes = visiblePanes(registered);
      for (std::size_t i = 0; i < panes.size(); ++i) {
        if (panes[i] == *highlighted) row = static_cast<int>(i);
      }
    }
    sidebar_->setCurrentRow(row);
    if (row < 0) sidebar_->clearSelection();
  }
  title_->setText(text(kestrova::title(shown)));
  stack_->setCurrentWidget(paneWidget(shown));
}

// Returns the cached scroll area or builds one. The stack owns the scroll area, which owns the
// pane, so panes_ holds plain pointers and deletes nothing.
QWidget* SettingsView::paneWidget(SettingsPane pane) {
  if (const auto found = panes_.find(pane); found != panes_.end()) return found->second;
  QWidget* content = nullptr;
  switch (pane) {
    case SettingsPane::general: content = new GeneralSettingsView(settings_); break;
    case SettingsPane::gestures: content = new GesturesSettingsView(settings_); break;
    case SettingsPane::dictation: content = new DictationSettingsView(settings_, models_); break;
    case SettingsPane::agent: content = new AgentSettingsView(settings_, models_); break;
    case SettingsPane::models: content = new ModelsSettingsView(settings_, models_); break;
    case SettingsPane::vision: content = new VisionSettingsView(settings_, models_); break;
  }
  auto* scroll = new QScrollArea;
  // The pane follows the viewport's width instead of keeping its size hint.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  scroll->setWidget(content);
  stack_->addWidget(scroll);
  panes_[pane] = scroll;
  return scroll;
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The test is whether the models pane is available, not whether it is the one shown, so the
  // callback also runs when the window opens on General.
  if (hasModelsPane(settings_.registered()) && onModelsAppear_) onModelsAppear_();
}

SettingsWindow::SettingsWindow(SettingsModel& settings, ModelManagerModel& models,
                               SettingsNavigationModel& navigation, std::function<void()> onModelsAppear,
                               std::function<void()> onClose)
    : QWidget(nullptr, kFloatingWindowFlags), onClose_(std::move(onClose)) {
  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) guardWheelFocus(*application);
  setWindowTitle(text(SettingsWindowSize::kTitle));
  setObjectName("settingsWindow");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new SettingsView(settings, models, navigation, std::move(onModelsAppear), this);
  layout->addWidget(view_);
  setMinimumSize(SettingsWindowSize::kWidth, SettingsWindowSize::kMinimumHeight);
  setMaximumSize(SettingsWindowSize::kMaximumWidth, SettingsWindowSize::kMaximumHeight);
  resize(SettingsWindowSize::kWidth, SettingsWindowSize::kDefaultHeight);
}

void SettingsWindow::setVisible(bool visible) {
  // show() and hide() end up here too. The owner is dropped after the base call, when the window
  // has been shown and has its native handle.
  QWidget::setVisible(visible);
  if (visible) dropLeaderOwner(*this);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  // Accepting makes Qt hide the window once this handler returns, so onClose_ runs before it is
  // hidden. Nothing here sets WA_DeleteOnClose, so the object stays and can be shown again.
  event->accept();
  if (onClose_) onClose_();
}

}  // namespace kestrova::app
