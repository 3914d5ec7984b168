/*
 * Decodes a PNG, paints every mark onto a copy of its pixels and encodes that copy as a new PNG,
 * leaving the input bytes as they were. Bytes that don't decode, a failed conversion or a failed
 * encoding give none; an empty list of marks still gives a re-encoded picture.
 */
#include "app/imaging/qt_turn_image_annotator.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPen>

namespace kestrova::app {

std::optional<std::vector<std::uint8_t>> QtTurnImageAnnotator::annotate(const std::vector<std::uint8_t>& png,
                                                                        const std::vector<AgentVerboseMark>& marks) {
  QImage source;
  if (!source.loadFromData(png.data(), static_cast<int>(png.size()))) return std::nullopt;
  // QPainter can't paint on every format a PNG may load as, such as an indexed palette; this one
  // it can, with alpha kept.
  QImage canvas = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return std::nullopt;

  const double width = canvas.width();
  const double height = canvas.height();
  const double radius = AgentVerbose::circleRadius(width);
  {
    // The inner block ends the painter before the canvas is saved below.
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor red(255, 0, 0);
    red.setAlphaF(0.9);
    QPen pen(red);
    pen.setWidthF(AgentVerbose::lineWidth(width));
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt's origin is the top-left corner, as the marks' is.
    for (const auto& mark : marks) {
      const double x = mark.point.x;
      const double y = mark.point.y;
      painter.drawLine(QPointF(0, y), QPointF(width, y));
      painter.drawLine(QPointF(x, 0), QPointF(x, height));
      painter.drawEllipse(QPointF(x, y), radius, radius);
    }
  }

  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !canvas.save(&buffer, "PNG")) return std::nullopt;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace kestrova::app
