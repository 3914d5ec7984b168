#pragma once
// The results picker of a window search: the ranked hits as rows beside a detail pane for
// the selected one, and a bar to bring the selected window to the front, search again or
// cancel. Each present answers exactly once: pick (the chosen row's window), retry or
// cancel. Escape, "Cancel" and the close button cancel; Return and "Bring to front" pick
// the selected row (row 0 on opening); a double click picks its row.
//
// The shell owns one for the life of the process. present may be called from any thread;
// everything else, and all of the panel's work, runs on the main thread. Destroying the
// picker answers cancel to a presentation still open. A presentation whose promise the
// caller resolves itself (a search cancelled while the picker waits) closes the picker.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include "app/panels/panel_window.h"
#include "app/panels/window_picker_views.h"
#include "kit/menu/app_surface_placement.h"
#include "kit/support/main_executor.h"
#include "kit/window_search/window_search_panel_seams.h"
#include "kit/window_search/window_search_picker_selection.h"

class QListView;
class QPushButton;
class QSplitter;
class QWidget;

namespace kestrova::app {

class WindowPickerPanel final : public WindowPickerPresenting,
                                public std::enable_shared_from_this<WindowPickerPanel> {
 public:
  static constexpr int kMinimumWidth = 632;
  static constexpr int kMinimumHeight = 260;
  static constexpr int kButtonBarHeight = 56;
  static constexpr int kListMinimum = 320;
  static constexpr int kDetailMinimum = 300;
  static constexpr double kInitialListShare = 0.6;
  static constexpr double kMargin = 24;

  static std::shared_ptr<WindowPickerPanel> make(std::shared_ptr<MainExecutor> main);
  ~WindowPickerPanel() override;
  WindowPickerPanel(const WindowPickerPanel&) = delete;
  WindowPickerPanel& operator=(const WindowPickerPanel&) = delete;

  OneShotPromise<WindowPickerOutcome> present(WindowSearchPickerViewState state, WindowSearchThumbnails thumbnails,
                                              WindowSearchInput input) override;
  // The open picker in front again, its list focused.
  std::optional<std::uint64_t> bringToFront() override;

  // Where another surface stands that the picker opens clear of (the trace overlay of
  // the search), in screen coordinates; none while it is not on screen. The picker is
  // then centred in the largest part of its screen beside it, where it fits.
  void keepClearOf(std::function<std::optional<QRect>()> taken) { keepClearOf_ = std::move(taken); }

  // The content size on a screen with this visible frame: 0.66 of its width within
  // 1100…1700, 0.74 of its height at least 680 and then at most the height less 80.
  static QSize contentSize(const AppSurfacePlacement::Rect& visibleFrame);
  // "Results for “…”", with "(empty query)" for an empty query.
  static QString windowTitle(const std::string& query);
  // "Speak again" for voice, "Search again" for text.
  static QString retryTitle(WindowSearchInput input);

  // The open panel and its parts; null while nothing is presented.
  QWidget* window() const;
  QListView* list() const;
  QSplitter* splitter() const;
  WindowPickerDetailPane* detailPane() const;
  QPushButton* commitButton() const;
  QPushButton* retryButton() const;
  QPushButton* cancelButton() const;
  const WindowSearchPickerSelection& selection() const { return selection_; }
  // Whether the row of this window shows a decoded thumbnail.
  bool showsThumbnail(std::uint32_t windowID) const;

 private:
  class RowsModel;

  explicit WindowPickerPanel(std::shared_ptr<MainExecutor> main);

  void build(WindowSearchPickerViewState state, const WindowSearchThumbnails& thumbnails, WindowSearchInput input,
             OneShotPromise<WindowPickerOutcome> resolver);
  void finish(WindowPickerOutcome outcome);
  void commit();
  void rowDoubleClicked(int row);
  void selectionChanged();
  void refreshDetail();

  std::shared_ptr<MainExecutor> main_;
  std::function<std::optional<QRect>()> keepClearOf_;
  WindowPickerRowContent content_;
  std::vector<QString> seenTexts_;
  WindowSearchPickerSelection selection_;
  std::optional<OneShotPromise<WindowPickerOutcome>> onResolve_;
  // Counts presentations: an answer given elsewhere (the search was cancelled) closes the
  // picker only while it still shows the presentation that was answered.
  std::uint64_t presentation_ = 0;
  QPointer<PanelWindow> panel_;
  QPointer<QListView> list_;
  QPointer<QSplitter> split_;
  QPointer<WindowPickerDetailPane> detailPane_;
  QPointer<QPushButton> commit_, retry_, cancel_;
};

}  // namespace kestrova::app
