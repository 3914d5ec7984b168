/*
 * Previews a snap zone as a coloured frame with the zone's name in the middle. `show` looks up the
 * zone's label and colour, moves one reused window over the zone and paints it; the window stays
 * until `hide`, as no timer is involved. With a compositor the frame has a see-through fill.
 * Without one the window is painted solid and masked down to its border and a plate behind the
 * label.
 */
#include "app/overlay/snap_overlay.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include "app/overlay/overlay_window.h"
#include "app/placement/native_pixels.h"

#include <cmath>

namespace kestrova::app {

namespace {

// The platform's system colours, as fixed values.
const QColor kBlue(0, 122, 255);
const QColor kTeal(48, 176, 199);
const QColor kGreen(52, 199, 89);
const QColor kPurple(175, 82, 222);

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

}  // namespace

class SnapOverlay::Window final : public QWidget {
 public:
  explicit Window(bool translucent)
      : QWidget(nullptr, overlayWindowFlags()), translucent_(translucent) {
    prepareOverlayWindow(*this, translucent_);
  }

  void setColour(const QColor& colour) {
    colour_ = colour;
    update();
  }
  const QColor& colour() const { return colour_; }
  bool translucent() const { return translucent_; }

  // Without translucency only the border ring and a plate behind the label show.
  void reshape(const QSize& labelSize) {
    if (translucent_) return;
    const QRect all = rect();
    // The whole window minus itself shrunk by the border width on each side leaves only the ring.
    QRegion region = QRegion(all).subtracted(QRegion(all.adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth)));
    QSize plate = labelSize + QSize(24, 12);
    // The label's size plus 24 by 12 pixels of padding, cut to the window so that a small zone
    // does not get a plate larger than itself.
    plate = plate.boundedTo(all.size());
    // `center()` rounds down, hence the + 1. In a window 200 wide the centre is 99, so a plate 80
    // wide starts at 99 - 40 + 1 = 60 and leaves 60 on both sides.
    region += QRegion(QRect(QPoint(all.center().x() - plate.width() / 2 + 1, all.center().y() - plate.height() / 2 + 1),
                            plate));
    setMask(region);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!translucent_) {
      // An opaque fill of everything is enough here, since the mask set by `reshape` lets only the
      // ring and the plate show.
      painter.fillRect(rect(), colour_);
      return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // Source mode overwrites the previous frame with transparent pixels; the switch back to
    // SourceOver lets the rounded shape's smoothed edges blend.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPen pen(withAlpha(colour_, kBorderAlpha));
    pen.setWidth(kBorderWidth);
    painter.setPen(pen);
    painter.setBrush(withAlpha(colour_, kFillAlpha));
    // Half the border width, so the stroke, centred on its path, is not clipped at the window's
    // edge.
    const double inset = kBorderWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kCornerRadius, kCornerRadius);
  }

 private:
  bool translucent_;
  QColor colour_ = kBlue;
};

// The colour tells the kind of zone: blue for halves, teal for quarters, green for maximize and
// purple for center.
SnapOverlay::ZoneStyle SnapOverlay::styleFor(SnapZone zone) {
  switch (zone) {
    case SnapZone::leftHalf: return {"Left", kBlue};
    case SnapZone::rightHalf: return {"Right", kBlue};
    case SnapZone::topHalf: return {"Top", kBlue};
    case SnapZone::bottomHalf: return {"Bottom", kBlue};
    case SnapZone::topLeft: return {"Top-Left Quarter", kTeal};
    case SnapZone::topRight: return {"Top-Right Quarter", kTeal};
    case SnapZone::bottomLeft: return {"Bottom-Left Quarter", kTeal};
    case SnapZone::bottomRight: return {"Bottom-Right Quarter", kTeal};
    case SnapZone::maximize: return {"Maximize", kGreen};
    case SnapZone::center: return {"Center", kPurple};
  }
  // A value that no case names gets an empty label and blue.
  return {"", kBlue};
}

SnapOverlay::SnapOverlay() : window_(std::make_unique<Window>(compositingManagerRunning())) {
  window_->setGeometry(0, 0, 0, 0);
  label_ = new QLabel(window_.get());
  label_->setAlignment(Qt::AlignCenter);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = label_->font();
  font.setPixelSize(kFontPixelSize);
  font.setWeight(QFont::DemiBold);
  label_->setFont(font);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label_->setPalette(palette);
  auto* layout = new QGridLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label_, 0, 0, Qt::AlignCenter);
  window_->hide();
}

SnapOverlay::~SnapOverlay() = default;

// The order matters: the text must be set before `sizeHint()` is read and the geometry before
// `reshape`, which builds the mask from the window's current size.
void SnapOverlay::show(const ZonePreview& preview) {
  const ZoneStyle style = styleFor(preview.zone);
  window_->setColour(style.colour);
  label_->setText(QString::fromUtf8(style.label.data(), static_cast<qsizetype>(style.label.size())));

  // The zone is in root pixels; on a scaled desktop Qt places windows in logical units.
  window_->setGeometry(fromNativePixels(preview.frame.standardized()));
  window_->reshape(label_->sizeHint());
  if (!window_->isVisible()) window_->show();
  window_->raise();
  // Paints at once, without waiting for the event loop, so the preview keeps up with a zone that
  // changes.
  window_->repaint();
}

void SnapOverlay::hide() {
  if (window_->isVisible()) window_->hide();
}

QWidget* SnapOverlay::window() const { return window_.get(); }

QString SnapOverlay::labelText() const { return label_->text(); }

QColor SnapOverlay::colour() const { return window_->colour(); }

bool SnapOverlay::drawsOutlineOnly() const { return !window_->translucent(); }

}  // namespace kestrova::app
