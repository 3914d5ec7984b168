/*
 * Shows window search results as a list beside a detail pane and answers the caller through a
 * one-shot promise with a picked window, a retry or a cancel. present() moves the work to the main
 * thread, and build() ends any earlier presentation before it prepares the row content and creates
 * the widgets. Clicks, Return, Escape and closing all lead to finish(), which takes the pending
 * promise, drops the window and then resolves. The callbacks hold weak references to the panel, so
 * an open window does not keep it alive.
 */
#include "app/panels/window_picker_panel.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "app/panels/panel_placement.h"
#include "app/panels/panel_style.h"
#include "app/panels/panel_window.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

namespace {
QString qt(const std::string& text) { return panel_style::text(text); }
}  // namespace

// Supplies only the number of rows. data() stays empty because the delegate is given a pointer to
// the prepared content and does not need text from the model.
class WindowPickerPanel::RowsModel final : public QAbstractListModel {
 public:
  RowsModel(int count, QObject* parent) : QAbstractListModel(parent), count_(count) {}
  // A flat list: a valid parent is a row, and rows have no children.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : count_; }
  QVariant data(const QModelIndex&, int) const override { return {}; }

 private:
  int count_;
};

// The panel has to be owned by a shared_ptr, since present() and build() rely on weak_from_this().
std::shared_ptr<WindowPickerPanel> WindowPickerPanel::make(std::shared_ptr<MainExecutor> main) {
  return std::shared_ptr<WindowPickerPanel>(new WindowPickerPanel(std::move(main)));
}

WindowPickerPanel::WindowPickerPanel(std::shared_ptr<MainExecutor> main) : main_(std::move(main)) {}

// A caller still waiting gets a cancel. finish() has then cleared panel_, so the delete acts on
// null and does nothing.
WindowPickerPanel::~WindowPickerPanel() {
  if (onResolve_) finish(WindowPickerOutcome::cancel());
  delete panel_.data();
}

// Returns at once, with the answer following later. With no rows it resolves to cancel without
// reaching build(), so a picker that is already up stays as it is.
OneShotPromise<WindowPickerOutcome> WindowPickerPanel::present(WindowSearchPickerViewState state,
                                                              WindowSearchThumbnails thumbnails,
                                                              WindowSearchInput input) {
  OneShotPromise<WindowPickerOutcome> answer;
  auto run = [weak = weak_from_this(), state = std::move(state), thumbnails = std::move(thumbnails), input,
              answer]() mutable {
    // The queued call may run after the panel is gone; it still answers, so the caller is not left
    // waiting.
    auto self = weak.lock();
    if (!self || state.rows.empty()) {
      answer.resolve(WindowPickerOutcome::cancel());
      return;
    }
    self->build(std::move(state), thumbnails, input, answer);
  };
  if (main_->isMainThread()) {
    run();
  } else {
    main_->post(std::move(run));
  }
  return answer;
}

// Only the height is held to the frame. A 1920 by 1080 frame gives 1267 by 799. A 1280 by 720
// frame gives 1100 by 640: the width rises from 845 to its minimum, and the height rises from 533
// to 680 but is then cut to 720 - 80.
QSize WindowPickerPanel::contentSize(const AppSurfacePlacement::Rect& visibleFrame) {
  const double width = std::clamp(std::round(visibleFrame.width * 0.66), 1100.0, 1700.0);
  const double height = std::min(std::max(std::round(visibleFrame.height * 0.74), 680.0), visibleFrame.height - 80);
  return QSize(static_cast<int>(width), static_cast<int>(std::max(height, 0.0)));
}

QString WindowPickerPanel::windowTitle(const std::string& query) {
  return QStringLiteral("Results for \u201c") + (query.empty() ? QStringLiteral("(empty query)") : qt(query)) +
         QStringLiteral("\u201d");
}

QString WindowPickerPanel::retryTitle(WindowSearchInput input) {
  return input == WindowSearchInput::voice ? QStringLiteral("Speak again") : QStringLiteral("Search again");
}

void WindowPickerPanel::build(WindowSearchPickerViewState state, const WindowSearchThumbnails& thumbnails,
                              WindowSearchInput input, OneShotPromise<WindowPickerOutcome> resolver) {
  // Must come before onResolve_ is set; in the other order the new promise would be cancelled
  // instead of the earlier one.
  finish(WindowPickerOutcome::cancel());
  onResolve_ = resolver;
  // Numbers this presentation, so that a late notice from an earlier promise cannot close a newer
  // picker.
  const std::uint64_t presentation = ++presentation_;
  // The search that asked may stop waiting (it was cancelled) and answer its own copy: the
  // picker then has nobody to answer and goes.
  resolver.onResolved([weak = weak_from_this(), main = std::weak_ptr<MainExecutor>(main_), presentation](const auto&) {
    auto executor = main.lock();
    if (!executor) return;
    // finish() resolves this same promise, so the notice also arrives after a normal answer. By
    // then onResolve_ is empty or belongs to a later presentation, and the posted check does
    // nothing.
    executor->post([weak, presentation] {
      auto self = weak.lock();
      if (self && self->presentation_ == presentation && self->onResolve_) self->finish(WindowPickerOutcome::cancel());
    });
  });

  // Everything a row shows is prepared once for this presentation.
  content_ = {};
  content_.rows = std::move(state.rows);
  seenTexts_.clear();
  // One time for all rows, so their relative ages agree with each other.
  const auto now = std::chrono::system_clock::now();
  const QFont snippetFont = [] {
    QFont font;
    font.setPointSizeF(12);
    return font;
  }();
  for (const PickerRow& row : content_.rows) {
    // A missing or undecodable thumbnail is still added, as a null pixmap: thumbnails, snippets
    // and seenTexts_ share their indexes with rows.
    QPixmap image;
    if (const auto found = thumbnails.find(row.windowID); found != thumbnails.end()) {
      if (!image.loadFromData(found->second.data(), static_cast<uint>(found->second.size()))) image = QPixmap();
    }
    content_.thumbnails.push_back(image);
    content_.snippets.push_back(highlightedDocument(row.snippetSegments, QStringLiteral(" "), snippetFont));
    seenTexts_.push_back(qt(relativeSeen(row.detail.lastSeen, now)));
  }
  selection_ = WindowSearchPickerSelection::make(static_cast<std::int64_t>(content_.rows.size()), 0);

  auto* window = new PanelWindow;
  window->setWindowTitle(windowTitle(state.query));
  window->setMinimumSize(kMinimumWidth, kMinimumHeight);
  std::weak_ptr<WindowPickerPanel> weak = weak_from_this();
  // Wraps a member function in a callback that does nothing once the panel is gone.
  const auto call = [weak](void (WindowPickerPanel::*action)()) {
    return [weak, action] {
      if (auto self = weak.lock()) (self.get()->*action)();
    };
  };
  window->onClose = [weak] {
    if (auto self = weak.lock()) self->finish(WindowPickerOutcome::cancel());
  };
  window->onEscape = window->onClose;
  window->onReturn = call(&WindowPickerPanel::commit);

  auto* list = new QListView;
  list->setModel(new RowsModel(static_cast<int>(content_.rows.size()), list));
  list->setItemDelegate(new WindowPickerRowDelegate(&content_, list));
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setUniformItemSizes(true);
  list->setFrameShape(QFrame::NoFrame);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setMinimumWidth(kListMinimum);
  QObject::connect(list, &QAbstractItemView::doubleClicked, list, [weak](const QModelIndex& index) {
    if (auto self = weak.lock()) self->rowDoubleClicked(index.row());
  });
  // Has to follow setModel(), which gives the view a new selection model.
  QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged, list,
                   [weak](const QModelIndex&, const QModelIndex&) {
                     if (auto self = weak.lock()) self->selectionChanged();
                   });

  auto* detail = new WindowPickerDetailPane;
  detail->setMinimumWidth(kDetailMinimum);

  auto* split = new QSplitter(Qt::Horizontal);
  split->setChildrenCollapsible(false);
  split->setHandleWidth(1);
  split->addWidget(list);
  split->addWidget(detail);
  // The list keeps its width when the panel is resized; the detail pane takes the rest.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);

  auto* bar = new QWidget;
  bar->setFixedHeight(kButtonBarHeight);
  auto* buttons = new QHBoxLayout(bar);
  buttons->setContentsMargins(16, 0, 16, 0);
  buttons->setSpacing(8);
  auto* cancel = new QPushButton(widgetText("Cancel"));
  auto* retry = new QPushButton(widgetText(retryTitle(input)));
  auto* commitButton = new QPushButton(widgetText("Bring to front"));
  for (QPushButton* button : {cancel, retry, commitButton}) {
    button->setAutoDefault(false);
    // Clicking a button leaves the keyboard focus in the list, while Tab still reaches the
    // buttons.
    button->setFocusPolicy(Qt::TabFocus);
  }
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  buttons->addWidget(retry);
  buttons->addWidget(commitButton);
  QObject::connect(cancel, &QPushButton::clicked, window, window->onClose);
  QObject::connect(retry, &QPushButton::clicked, window, [weak] {
    if (auto self = weak.lock()) self->finish(WindowPickerOutcome::retry());
  });
  QObject::connect(commitButton, &QPushButton::clicked, window, call(&WindowPickerPanel::commit));

  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(split, 1);
  layout->addWidget(separator);
  layout->addWidget(bar);

  // On the pointer's screen, centred; beside the search's overlay while that is up.
  const QRect screen = panel_placement::visibleFrame(AppSurfacePlacement::PointerIntent{});
  window->resize(contentSize({0, 0, static_cast<double>(screen.width()), static_cast<double>(screen.height())}));
  QRect visible = screen;
  // Both an unset callback and an empty result mean that the whole screen can be used.
  if (const auto taken = keepClearOf_ ? keepClearOf_() : std::nullopt) {
    const int margins = 2 * static_cast<int>(kMargin);
    visible = panel_placement::clearOf(screen, *taken, QSize(kMinimumWidth + margins, kMinimumHeight + margins));
  }
  panel_placement::placeCentred(window, visible, kMargin);
  // Read after placement, so the split is worked out from the size the window really has.
  const QRect geometry = window->geometry();

  const int width = geometry.width();
  const int handle = split->handleWidth();
  const int wanted = static_cast<int>(std::lround(width * kInitialListShare));
  // The list gets its share of the width, reduced where needed to leave the detail pane its
  // minimum. If both minimums do not fit, the list's wins and the detail pane takes what is left,
  // down to 0.
  const int listWidth = std::max(std::min(wanted, std::max(width - handle - kDetailMinimum, kListMinimum)), kListMinimum);
  split->setSizes({listWidth, std::max(width - handle - listWidth, 0)});

  // Stored before the first row is made current, because selectionChanged() and refreshDetail()
  // return early while these pointers are null.
  panel_ = window;
  list_ = list;
  split_ = split;
  detailPane_ = detail;
  commit_ = commitButton;
  retry_ = retry;
  cancel_ = cancel;

  list->setCurrentIndex(list->model()->index(0, 0));
  refreshDetail();

  window->show();
  window->raise();
  window->activateWindow();
  list->setFocus();
}

// Gives the native window id, or nothing when no picker is up.
std::optional<std::uint64_t> WindowPickerPanel::bringToFront() {
  PanelWindow* window = panel_.data();
  if (!window) return std::nullopt;
  window->bringToFront();
  if (list_) list_->setFocus();
  return static_cast<std::uint64_t>(window->winId());
}

// Safe to call with nothing pending. The promise is taken out first, so a nested call cannot
// answer twice, and resolved last, so whoever reacts to it finds the picker already closed.
void WindowPickerPanel::finish(WindowPickerOutcome outcome) {
  std::optional<OneShotPromise<WindowPickerOutcome>> resolver;
  resolver.swap(onResolve_);
  if (PanelWindow* window = panel_.data()) window->dismiss();
  // Cleared by hand, so the panel counts as closed at once, whenever the widgets themselves are
  // destroyed.
  panel_.clear();
  list_.clear();
  split_.clear();
  detailPane_.clear();
  commit_.clear();
  retry_.clear();
  cancel_.clear();
  if (resolver) resolver->resolve(outcome);
}

// Goes by the list's current row at this moment; without one, the picker closes as cancelled.
void WindowPickerPanel::commit() {
  const PickerRow* row = nullptr;
  if (list_ && list_->currentIndex().isValid()) {
    row = WindowSearchPickerSelection::make(selection_.rowCount, list_->currentIndex().row()).row(content_.rows);
  }
  finish(row ? WindowPickerOutcome::pick(row->windowID) : WindowPickerOutcome::cancel());
}

// Picks the clicked row itself, whatever selection_ holds. A click that arrives after finish() is
// ignored, since list_ is null.
void WindowPickerPanel::rowDoubleClicked(int row) {
  if (!list_ || row < 0 || static_cast<std::size_t>(row) >= content_.rows.size()) return;
  finish(WindowPickerOutcome::pick(content_.rows[static_cast<std::size_t>(row)].windowID));
}

void WindowPickerPanel::selectionChanged() {
  if (!list_) return;
  const QModelIndex current = list_->currentIndex();
  // When the list has no current row, the selection falls back to the first.
  selection_ = WindowSearchPickerSelection::make(selection_.rowCount, current.isValid() ? current.row() : 0);
  refreshDetail();
}

void WindowPickerPanel::refreshDetail() {
  if (!detailPane_) return;
  const PickerRow* row = selection_.row(content_.rows);
  if (row == nullptr) {
    detailPane_->configure(nullptr, {}, {});
    return;
  }
  // seenTexts_ is read with the same index that produced the row, which relies on both lists
  // having equal length.
  detailPane_->configure(&row->detail, WindowPickerRowView::title(row->appName, row->title),
                         seenTexts_[static_cast<std::size_t>(*selection_.selectedIndex)]);
}

// These accessors return null while no picker is up.
QWidget* WindowPickerPanel::window() const { return panel_.data(); }
QListView* WindowPickerPanel::list() const { return list_.data(); }
QSplitter* WindowPickerPanel::splitter() const { return split_.data(); }
WindowPickerDetailPane* WindowPickerPanel::detailPane() const { return detailPane_.data(); }
QPushButton* WindowPickerPanel::commitButton() const { return commit_.data(); }
QPushButton* WindowPickerPanel::retryButton() const { return retry_.data(); }
QPushButton* WindowPickerPanel::cancelButton() const { return cancel_.data(); }

// False both for an unknown window and for a row without an image; if an id occurs twice, the
// first row decides. finish() keeps content_, so this still describes the last presentation after
// it closes.
bool WindowPickerPanel::showsThumbnail(std::uint32_t windowID) const {
  for (std::size_t i = 0; i < content_.rows.size(); ++i) {
    if (content_.rows[i].windowID == windowID) return !content_.thumbnails[i].isNull();
  }
  return false;
}

}  // namespace kestrova::app
