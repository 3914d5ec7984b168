#pragma once
// The heads-up panel of a running window search near the top of the screen: a heading
// with the query, one line per stage (glyph, title, detail, elapsed time) coloured by its
// status, and a Cancel button while the search runs. A finished state hides it 0.8 s
// later unless another update comes first.
//
// The window is reused for the life of the overlay. It never takes focus, stays above
// everything, and is override-redirect, so it shows on every desktop and in no taskbar,
// pager or window list; it lets every click through except while a search runs (for
// Cancel). Without a compositing manager it is drawn opaque dark.
//
// The shell owns one for the life of the process. Main thread only; the delayed hide runs
// on the given main executor.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QRect>
#include <QString>

#include "kit/menu/transient_presentation_lease.h"
#include "kit/support/main_executor.h"
#include "kit/window_search/window_search_panel_seams.h"

class QLabel;
class QPushButton;
class QWidget;

namespace kestrova::app {

class WindowSearchTraceOverlay final : public WindowSearchTraceShowing {
 public:
  static constexpr int kWidth = 480;
  static constexpr double kHideDelaySeconds = 0.8;
  static constexpr double kInset = 8;
  static constexpr double kMargin = 8;

  // Builds the window, off screen. Needs the QApplication.
  explicit WindowSearchTraceOverlay(std::shared_ptr<MainExecutor> main);
  ~WindowSearchTraceOverlay() override;
  WindowSearchTraceOverlay(const WindowSearchTraceOverlay&) = delete;
  WindowSearchTraceOverlay& operator=(const WindowSearchTraceOverlay&) = delete;

  void update(const WindowSearchTraceViewState& state) override;
  void hide() override;
  void setOnCancel(std::function<void()> onCancel) override { onCancel_ = std::move(onCancel); }

  // "Window search", then "  ·  “query”" for a non-empty query.
  static QString heading(const std::string& query);
  // 58 for the heading band and the bottom margin, 20 per row.
  static int contentHeight(std::size_t rows) { return 58 + 20 * static_cast<int>(rows); }
  // One stage line and its colour: done green, active near-white, failed orange, any
  // other status dim white.
  struct RowText {
    QString text;
    QColor colour;
  };
  static RowText rowText(const WindowSearchTraceViewState::Row& row);

  QWidget* window() const;
  // Its frame in screen coordinates while it is on screen.
  std::optional<QRect> frameOnScreen() const;
  QLabel* headingLabel() const { return title_; }
  QPushButton* cancelButton() const { return cancel_; }
  // The row labels made so far, shown or not.
  const std::vector<QLabel*>& rowLabels() const { return rows_; }
  bool ignoresMouse() const;
  bool isHidePending() const { return lease_->isPending(); }
  bool drawsOpaque() const;

 private:
  class Window;

  void setIgnoresMouse(bool ignores);

  std::unique_ptr<Window> window_;
  QLabel* title_ = nullptr;        // owned by the window
  QPushButton* cancel_ = nullptr;  // owned by the window
  std::vector<QLabel*> rows_;      // owned by the window; only grows
  std::function<void()> onCancel_;
  std::shared_ptr<TransientPresentationLease> lease_;
  double lastHeight_ = -1;
};

}  // namespace kestrova::app
