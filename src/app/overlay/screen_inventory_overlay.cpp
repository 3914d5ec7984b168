/*
 * Draws a screen inventory as numbered outlines, tags and a header in one reused window, and hides
 * it again after a delay. `show` hands the snapshot to the window's `present`, which runs the
 * layout, places a pool of child views and, without a compositor, cuts the window to their shapes.
 * It then posts a hide on the main executor. A generation counter in a shared state ties each
 * posted hide to the `show` that posted it, and the state's window pointer is cleared when the
 * overlay goes away.
 */
#include "app/overlay/screen_inventory_overlay.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/overlay/overlay_window.h"
#include "app/placement/native_pixels.h"
#include "kit/inventory_views/screen_inventory_overlay_layout.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {
namespace L = ScreenInventoryOverlayLayout;

namespace {

QColor qColor(const OverlayColor& c) {
  QColor colour(c.red, c.green, c.blue);
  colour.setAlphaF(static_cast<float>(c.alpha));
  return colour;
}

// Converts native pixels to logical units and rounds outward, so no part of the rectangle is lost.
// At scale 2, a span from 5 to 11 becomes 2.5 to 5.5 and then 2 to 6, a width of 4.
QRect qRect(const Rect& r, double scale) {
  const double left = std::floor(r.minX() / scale), top = std::floor(r.minY() / scale);
  const double right = std::ceil(r.maxX() / scale), bottom = std::ceil(r.maxY() / scale);
  return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

// One rounded outline, stroked inside its bounds.
class OutlineView final : public QWidget {
 public:
  explicit OutlineView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void set(const QColor& colour, double lineWidth) {
    colour_ = colour;
    lineWidth_ = lineWidth;
    update();
  }
  // The stroke's ring as four strips, for shaping the window.
  void addRing(std::vector<QRect>& out) const {
    // `geometry()` is in the parent's coordinates, which the window's mask needs; `rect()` would
    // put each ring at the window's corner.
    const QRect r = geometry();
    // Rounded up and at least 1, but no thicker than the view. A 100×50 view with a 1.5 line gives
    // w = 2: two strips of 100×2 and two of 2×46. In a very small view the side strips can get a
    // negative height; `unite` drops those.
    const int w = std::min({std::max(1, int(std::ceil(lineWidth_))), r.width(), r.height()});
    out.emplace_back(r.left(), r.top(), r.width(), w);
    out.emplace_back(r.left(), r.bottom() - w + 1, r.width(), w);
    out.emplace_back(r.left(), r.top() + w, w, r.height() - 2 * w);
    out.emplace_back(r.right() - w + 1, r.top() + w, w, r.height() - 2 * w);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour_);
    pen.setWidthF(lineWidth_);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so moving the path in by half the line width keeps the outer
    // half of the stroke inside the widget.
    const double inset = lineWidth_ / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), L::kCornerRadius,
                            L::kCornerRadius);
  }

 private:
  QColor colour_;
  double lineWidth_ = 2;
};

// One line of plain text on a rounded coloured plate, cut at the tail when narrow.
class TagView final : public QWidget {
 public:
  TagView(QWidget* parent, const QFont& font) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(font);
  }
  void set(const QColor& background, const QString& text) {
    background_ = background;
    text_ = text;
    update();
  }
  const QString& text() const { return text_; }
  // Measures with this view's own font and rounds up, so the layout gets whole sizes that are not
  // smaller than the text.
  Size textSize(const QString& text) const {
    const QFontMetricsF metrics(font());
    return Size{std::ceil(metrics.horizontalAdvance(text)), std::ceil(metrics.height())};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background_);
    painter.drawRoundedRect(QRectF(rect()), L::kTagCornerRadius, L::kTagCornerRadius);
    const QRect inner = rect().adjusted(int(L::kTagTextInsetX), int(L::kTagTextInsetY), -int(L::kTagTextInsetX),
                                        -int(L::kTagTextInsetY));
    painter.setPen(Qt::white);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(text_, Qt::ElideRight, inner.width()));
  }

 private:
  QColor background_ = Qt::black;
  QString text_;
};

// The union of many rectangles, merged pairwise: adding them one by one to a region
// costs time in proportion to the square of their number.
QRegion unite(const std::vector<QRect>& rects) {
  std::vector<QRegion> parts;
  parts.reserve(rects.size());
  for (const QRect& r : rects)
    if (!r.isEmpty()) parts.emplace_back(r);
  // Each pass halves the list, so 5 regions become 3, then 2, then 1. Writing in place is sound
  // because `kept` does not run ahead of `i`; an odd last region is carried over as it is.
  while (parts.size() > 1) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < parts.size(); i += 2)
      parts[kept++] = i + 1 < parts.size() ? parts[i].united(parts[i + 1]) : std::move(parts[i]);
    parts.resize(kept);
  }
  return parts.empty() ? QRegion() : std::move(parts.front());
}

QFont tagFont(bool monospaced, int pointSize) {
  QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
  font.setPointSize(pointSize);
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

class ScreenInventoryOverlay::Window final : public QWidget {
 public:
  explicit Window(bool translucent) : QWidget(nullptr, overlayWindowFlags()), translucent_(translucent) {
    prepareOverlayWindow(*this, translucent_);
    header_ = new TagView(this, tagFont(false, 13));
    header_->set(qColor(OverlayColor{0, 0, 0, L::kHeaderAlpha}), QString());
  }

  // Lays the snapshot out and places the views for it. The layout's frames and line widths are
  // divided by `scale` before they reach the child widgets, and `shape_` is rebuilt from the final
  // geometries, so it must be filled after each view is placed.
  void present(const ScreenInventorySnapshot& snapshot) {
    const QRect frame = fromNativePixels(snapshot.displayBounds.standardized());
    const double width = snapshot.displayBounds.width();
    // Native pixels per logical unit: a display 3840 pixels wide that Qt sees as 1920 gives 2. An
    // empty display falls back to 1, which avoids dividing by zero.
    const double scale = frame.width() > 0 && width > 0 ? width / frame.width() : 1;
    setGeometry(frame);
    // Every view changes: one repaint of the whole window at the end, rather than one
    // clipped against the old shape per view moved.
    setUpdatesEnabled(false);

    const auto measureTag = [&](const std::string& text) { return tagSize(QString::fromStdString(text)); };
    const L::Layout layout = L::layout(
        snapshot, measureTag, [&](const std::string& text) { return header_->textSize(QString::fromStdString(text)); });

    // Outlines and tags grow together, so index k in both pools belongs to the same item. After 12
    // items, a snapshot of 5 creates nothing and leaves 7 pairs for the loop below to hide.
    while (outlines_.size() < layout.items.size()) {
      outlines_.push_back(new OutlineView(this));
      tags_.push_back(new TagView(this, tagFont_));
    }
    shape_.clear();
    for (std::size_t k = 0; k < outlines_.size(); ++k) {
      const bool shown = k < layout.items.size() && layout.items[k].visible;
      if (!shown) {
        outlines_[k]->hide();
        tags_[k]->hide();
        continue;
      }
      const L::Item& item = layout.items[k];
      outlines_[k]->setGeometry(qRect(item.outlineFrame, scale));
      outlines_[k]->set(qColor(item.outlineColor), item.lineWidth / scale);
      tags_[k]->setGeometry(qRect(item.tagFrame, scale));
      tags_[k]->set(qColor(item.tagColor), QString::fromStdString(item.tagText));
      outlines_[k]->show();
      tags_[k]->show();
      outlines_[k]->addRing(shape_);
      shape_.push_back(tags_[k]->geometry());
    }
    header_->setGeometry(qRect(layout.headerFrame, scale));
    header_->set(qColor(OverlayColor{0, 0, 0, L::kHeaderAlpha}), QString::fromStdString(layout.headerText));
    header_->show();
    // Puts the header beneath its siblings, so an item's outline or tag that overlaps it stays
    // readable.
    header_->lower();
    shape_.push_back(header_->geometry());
    if (!translucent_) setMask(unite(shape_));
    // Turning updates back on also schedules the repaint that was held back.
    setUpdatesEnabled(true);
  }

  Size tagSize(const QString& text) const {
    const QFontMetricsF metrics(tagFont_);
    return Size{std::ceil(metrics.horizontalAdvance(text)), std::ceil(metrics.height())};
  }

  // Used both to measure tags and to draw them; a different font in either place would make the
  // plates misfit their text.
  const QFont tagFont_ = tagFont(true, 12);

  bool translucent_;
  TagView* header_ = nullptr;
  std::vector<OutlineView*> outlines_;  // owned by the window
  std::vector<TagView*> tags_;
  std::vector<QRect> shape_;  // the shown parts, kept to reuse its storage

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!translucent_) return;
    QPainter painter(this);
    // Source mode replaces the old pixels with transparent ones. Under the default blending, a
    // transparent fill would change nothing and earlier outlines would remain.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
  }
};

// What the posted hide checks: a newer show or a hide voids older timers.
struct ScreenInventoryOverlay::State {
  std::uint64_t generation = 0;
  Window* window = nullptr;
};

// The compositor is looked up once, here; one that starts or stops later does not change how this
// overlay draws.
ScreenInventoryOverlay::ScreenInventoryOverlay(std::shared_ptr<MainExecutor> main)
    : main_(std::move(main)),
      window_(std::make_unique<Window>(compositingManagerRunning())),
      state_(std::make_shared<State>()) {
  state_->window = window_.get();
  window_->setGeometry(0, 0, 0, 0);
  window_->hide();
}

// Clears the raw pointer before the window is destroyed, so the shared state does not keep a
// dangling one.
ScreenInventoryOverlay::~ScreenInventoryOverlay() { state_->window = nullptr; }

// Shows the snapshot and starts a new hiding period. With a 3 s show at 0 s and another at 2 s,
// the first timer fires at 3 s with generation 1, finds 2 and does nothing; the second hides the
// window at 5 s.
void ScreenInventoryOverlay::show(const ScreenInventorySnapshot& snapshot, std::chrono::milliseconds duration) {
  const std::uint64_t generation = ++state_->generation;
  window_->present(snapshot);
  if (!window_->isVisible()) window_->show();
  window_->raise();
  window_->update();

  // A shorter, zero or negative duration is raised to the minimum: 200 ms becomes 500 ms.
  const auto delay = std::max(duration, kMinimumDuration);
  // The posted work holds only a weak reference and does not capture `this`, so it can run after
  // the overlay is gone.
  std::weak_ptr<State> weak = state_;
  main_->postAfter(std::chrono::duration_cast<Duration>(delay), [weak, generation] {
    const auto state = weak.lock();
    if (!state || state->generation != generation || !state->window) return;
    state->window->hide();
  });
}

void ScreenInventoryOverlay::hide() {
  // Counts up even when the window is already hidden, so a pending timer cannot hide what a later
  // `show` puts up.
  ++state_->generation;
  if (window_->isVisible()) window_->hide();
}

QWidget* ScreenInventoryOverlay::window() const { return window_.get(); }

// Counts outline and tag pairs, hidden ones included: the largest number of items laid out so far.
std::size_t ScreenInventoryOverlay::poolSize() const { return window_->outlines_.size(); }

std::vector<QWidget*> ScreenInventoryOverlay::visibleOutlines() const {
  std::vector<QWidget*> out;
  // `isHidden` reads the view's own flag. `isVisible` would be false for every view while the
  // window is hidden, so the list still describes the last snapshot after the overlay hides.
  for (auto* view : window_->outlines_)
    if (!view->isHidden()) out.push_back(view);
  return out;
}

std::vector<QWidget*> ScreenInventoryOverlay::visibleTags() const {
  std::vector<QWidget*> out;
  for (auto* view : window_->tags_)
    if (!view->isHidden()) out.push_back(view);
  return out;
}

std::string ScreenInventoryOverlay::tagText(const QWidget* tag) {
  // The cast is unchecked: pass only a widget from `visibleTags()` or `header()`.
  return static_cast<const TagView*>(tag)->text().toStdString();
}

QWidget* ScreenInventoryOverlay::header() const { return window_->header_; }

bool ScreenInventoryOverlay::drawsOutlinesOnly() const { return !window_->translucent_; }

}  // namespace kestrova::app
