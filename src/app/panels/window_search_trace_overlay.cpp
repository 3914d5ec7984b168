/*
 * Shows the stages of a search as text lines in a small frameless window and works out when that
 * window appears, moves and goes away. Each state handed to update() first cancels a pending hide,
 * then refills the labels, re-places the window if its height changed, and ends in one of two
 * ways: a running search shows the window with Cancel, a finished one schedules hide() through the
 * lease. The labels are children of the window and are reused by index from one state to the next.
 * Mouse transparency is switched together with the Cancel button, so clicks are taken while there
 * is something to click.
 */
#include "app/panels/window_search_trace_overlay.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <cmath>

#include "app/panels/panel_style.h"
#include "app/overlay/overlay_window.h"
#include "app/placement/qt_surface_screens.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

namespace {

const QColor kGreen(52, 199, 89);
const QColor kOrange(255, 149, 0);

QColor white(double alpha) {
  QColor colour(Qt::white);
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// QLabel draws its text in the WindowText role. The palette is changed as a copy and set back, so
// the widget's other colours stay as they were.
void colourText(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

}  // namespace

// The native window under the overlay. Whether it is translucent is settled at construction,
// because Qt needs the translucent attribute before the native window is created; a compositing
// manager that starts or stops later does not change the drawing.
class WindowSearchTraceOverlay::Window final : public QWidget {
 public:
  explicit Window(bool translucent)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
        translucent_(translucent) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    if (translucent_) {
      setAttribute(Qt::WA_TranslucentBackground);
      setAttribute(Qt::WA_NoSystemBackground);
    }
  }
  bool translucent() const { return translucent_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Without compositing, alpha has nothing to blend with, so the whole rectangle is filled solid
    // and gets no rounded corners.
    if (!translucent_) {
      painter.fillRect(rect(), QColor(24, 24, 24));
      return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // Source mode replaces the pixels, alpha included. A transparent fill in the usual SourceOver
    // mode would change nothing, and repeated paints would darken the translucent panel.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 168));  // black at 0.66
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
  }

 private:
  bool translucent_;
};

WindowSearchTraceOverlay::WindowSearchTraceOverlay(std::shared_ptr<MainExecutor> main)
    : window_(std::make_unique<Window>(compositingManagerRunning())),
      lease_(TransientPresentationLease::make(std::move(main))) {
  // The height is a placeholder: the first update() sets the real one, since lastHeight_ starts at
  // -1 and contentHeight() is at least 58.
  window_->resize(kWidth, 120);
  title_ = new QLabel(window_.get());
  title_->setTextFormat(Qt::PlainText);
  QFont headingFont = title_->font();
  headingFont.setPointSizeF(14);
  headingFont.setWeight(QFont::DemiBold);
  title_->setFont(headingFont);
  colourText(title_, Qt::white);
  // The heading ends at x = 16 + 364 = 380, 8 short of Cancel at 388. Cancel ends at 388 + 76 =
  // 464, which leaves the same margin of 16 on the right. A change to kWidth has to be carried
  // into these numbers by hand.
  title_->setGeometry(16, 16, 364, 22);

  cancel_ = new QPushButton(widgetText("Cancel"), window_.get());
  QFont small = cancel_->font();
  small.setPointSizeF(11);
  cancel_->setFont(small);
  cancel_->setFocusPolicy(Qt::NoFocus);
  cancel_->setGeometry(388, 14, 76, 26);
  cancel_->hide();
  // onCancel_ is read at the time of the click, so setOnCancel() may be called or changed after
  // construction, and an empty callback is simply skipped.
  QObject::connect(cancel_, &QPushButton::clicked, cancel_, [this] {
    if (onCancel_) onCancel_();
  });
  setIgnoresMouse(true);
  window_->hide();
}

// The delayed hide captures this, so it is cancelled before the members it uses are destroyed.
WindowSearchTraceOverlay::~WindowSearchTraceOverlay() { lease_->cancel(); }

QString WindowSearchTraceOverlay::heading(const std::string& query) {
  QString out = QStringLiteral("Window search");
  if (!query.empty()) out += QStringLiteral("  \u00b7  \u201c") + panel_style::text(query) + QStringLiteral("\u201d");
  return out;
}

// A status that matches none of the three keeps the dim white set first. An empty detail or
// elapsed time drops out with its separator: glyph "*", title "Scan", detail "12 windows" and time
// "0.3 s" give "*  Scan  ·  12 windows   0.3 s", and without the detail "*  Scan   0.3 s".
WindowSearchTraceOverlay::RowText WindowSearchTraceOverlay::rowText(const WindowSearchTraceViewState::Row& row) {
  QColor colour = white(0.4);
  if (row.status == "done") colour = kGreen;
  if (row.status == "active") colour = white(0.95);
  if (row.status == "failed") colour = kOrange;
  QString text = panel_style::text(row.glyph) + QStringLiteral("  ") + panel_style::text(row.title);
  if (!row.detail.empty()) text += QStringLiteral("  \u00b7  ") + panel_style::text(row.detail);
  if (!row.elapsedText.empty()) text += QStringLiteral("   ") + panel_style::text(row.elapsedText);
  return {text, colour};
}

void WindowSearchTraceOverlay::update(const WindowSearchTraceViewState& state) {
  // Cancelled before anything else, so that the hide left over from a finished search cannot close
  // the panel under a new one. A repeated finished state therefore starts the full delay again.
  lease_->cancel();
  // Truncated at the tail, as a row is: a long query would otherwise be cut off mid-glyph.
  title_->setText(title_->fontMetrics().elidedText(heading(state.query), Qt::ElideRight, title_->width()));

  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(12);
  // Labels are added until there is one per row and are kept afterwards. After five rows and then
  // three, the last two are hidden below and wait for a longer state.
  while (rows_.size() < state.rows.size()) {
    auto* label = new QLabel(window_.get());
    label->setTextFormat(Qt::PlainText);
    label->setFont(mono);
    label->setWordWrap(false);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    rows_.push_back(label);
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    QLabel* label = rows_[i];
    if (i >= state.rows.size()) {
      label->hide();
      continue;
    }
    const RowText line = rowText(state.rows[i]);
    // Row tops are 44, 64, 84 and so on, and 448 is the width of 480 less 16 on each side. Three
    // rows end at 104 while contentHeight(3) is 118, so 14 remain below the last one. The row step
    // of 20 must agree with contentHeight().
    label->setGeometry(16, 44 + 20 * static_cast<int>(i), 448, 20);
    label->setText(label->fontMetrics().elidedText(line.text, Qt::ElideRight, 448));
    label->setToolTip(panel_style::plainLineToolTip(line.text.toStdString()));
    colourText(label, line.colour);
    label->show();
  }

  const int height = contentHeight(state.rows.size());
  // The window is placed again when the number of rows changes, not on every update, so it does
  // not follow the pointer while the stages merely change their text.
  if (std::abs(height - lastHeight_) > 0.5) {
    lastHeight_ = height;
    // Its own screen while it is visible, else the pointer's.
    const QtSurfaceScreens screens;
    AppSurfacePlacement::Intent intent = AppSurfacePlacement::PointerIntent{};
    // QtSurfaceScreens::window() also answers for a hidden widget, so isVisible has to be tested
    // before the window's own screen is preferred.
    if (auto own = QtSurfaceScreens::window(window_.get()); own && own->isVisible) {
      intent = AppSurfacePlacement::VisibleWindowIntent{*own};
    }
    const auto visible = AppSurfacePlacement::visibleFrame(intent, screens);
    const auto frame = SurfaceFramePlacement::frame({static_cast<double>(kWidth), static_cast<double>(height)}, visible,
                                                    SurfaceFramePlacement::topCenter(kInset), screens.pointerLocation(),
                                                    kMargin);
    // Placement works with y growing upward. The frame is turned back about the same flip line
    // that the screens were read with; another line would shift the panel vertically.
    window_->setGeometry(QtSurfaceScreens::toQt(frame, QtSurfaceScreens::flipLine()));
  }

  // Cancel and the mouse go at once, while the text stays readable until the lease fires. A
  // finished state does not open a hidden window, so there is nothing to schedule then.
  if (state.isFinished) {
    cancel_->hide();
    setIgnoresMouse(true);
    if (window_->isVisible()) lease_->schedule(kHideDelaySeconds, [this] { hide(); });
    return;
  }
  cancel_->show();
  setIgnoresMouse(false);
  if (!window_->isVisible()) window_->show();
  // Raised on every running update, since a window that bypasses the window manager gets no
  // restacking from it.
  window_->raise();
}

// Reached both from callers and from the lease. Cancelling first means that a direct call leaves
// no second hide behind to hit a later search.
void WindowSearchTraceOverlay::hide() {
  lease_->cancel();
  cancel_->hide();
  setIgnoresMouse(true);
  if (window_->isVisible()) window_->hide();
}

// Two switches are needed. The attribute governs Qt's own event delivery and is what
// ignoresMouse() reads back; the window flag lets clicks reach the windows of other programs
// underneath. Before the native window exists there is no handle, and the attribute alone is set.
void WindowSearchTraceOverlay::setIgnoresMouse(bool ignores) {
  window_->setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
  // The X window's input shape follows the flag while it is mapped.
  if (QWindow* handle = window_->windowHandle()) handle->setFlag(Qt::WindowTransparentForInput, ignores);
}

QWidget* WindowSearchTraceOverlay::window() const { return window_.get(); }

// The rectangle is in Qt's y-down coordinates, not in placement's. A hidden window gives no value
// rather than its last frame.
std::optional<QRect> WindowSearchTraceOverlay::frameOnScreen() const {
  if (!window_->isVisible()) return std::nullopt;
  return window_->frameGeometry();
}

bool WindowSearchTraceOverlay::ignoresMouse() const { return window_->testAttribute(Qt::WA_TransparentForMouseEvents); }

bool WindowSearchTraceOverlay::drawsOpaque() const { return !window_->translucent(); }

}  // namespace kestrova::app
