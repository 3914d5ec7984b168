#pragma once
// The parts of the results picker that draw one hit: the row (thumbnail, title, score
// line, score bar and snippet), painted by a delegate so the list reuses one painter for
// every row, and the detail pane of the selected hit. They only draw the picker's view
// state; texts of other applications are always shown as plain text, never as markup.
//
// Main thread only.
#include <array>
#include <memory>
#include <vector>

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QScrollArea>
#include <QString>
#include <QStyledItemDelegate>

#include "kit/window_search/window_search_picker.h"

class QTextDocument;
class QVBoxLayout;

namespace kestrova::app {

using PickerRow = WindowSearchPickerViewState::Row;
using PickerSegment = WindowSearchPickerViewState::Segment;

// Rich text built run by run (no markup is parsed): matching runs bold on yellow at 30 %,
// the others plain, in `font`, with `separator` between runs. The text colour is left to
// whoever paints the document.
std::unique_ptr<QTextDocument> highlightedDocument(const std::vector<PickerSegment>& segments, const QString& separator,
                                                   const QFont& font);

struct WindowPickerRowView {
  static constexpr int kHeight = 116;
  static constexpr int kThumbnailWidth = 132;
  static constexpr int kThumbnailHeight = 84;
  static constexpr int kBarWidth = 240;
  static constexpr int kBarHeight = 6;

  // appName, then " — " and the title when there is one.
  static QString title(const std::string& appName, const std::optional<std::string>& title);
  // "87%   ·   semantic 61 · exact 20 · lexical 12 · recency 7", then the tab and the badge.
  static QString scoreLine(const PickerRow& row);

  // The bar's coloured pieces inside `bounds`, left to right in proportion to the shares
  // (semantic blue, exact purple, lexical green, recency orange); none when all are 0.
  struct BarSegment {
    QRectF rect;
    QColor colour;
  };
  static std::vector<BarSegment> barSegments(const std::array<int, 4>& shares, const QRectF& bounds);

  // The bundled window icon shown for a hit without a usable thumbnail.
  static QPixmap placeholder(const QColor& tint);
};

// What the delegate paints, owned by the picker for one presentation; every per-row
// value is prepared once here, never per repaint.
struct WindowPickerRowContent {
  std::vector<PickerRow> rows;
  std::vector<QPixmap> thumbnails;  // null for a row without a decodable image
  std::vector<std::shared_ptr<QTextDocument>> snippets;
};

class WindowPickerRowDelegate final : public QStyledItemDelegate {
 public:
  // `content` must outlive the delegate's painting (the picker owns both).
  WindowPickerRowDelegate(const WindowPickerRowContent* content, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const WindowPickerRowContent* content_;
};

// The scrolling pane with the selected hit's full title, its facts, and the recognized
// text, description and tabs, each only when it says something.
class WindowPickerDetailPane final : public QScrollArea {
 public:
  explicit WindowPickerDetailPane(QWidget* parent = nullptr);

  // Rebuilds the content; without a detail only a hint to select a result.
  void configure(const WindowSearchPickerViewState::Detail* detail, const QString& title, const QString& seenText);

  // The texts shown, top to bottom (the facts as "label: value", sections as their header
  // and then their body's plain text), for checks.
  QStringList shownTexts() const;

 private:
  void appendSection(const QString& header, std::unique_ptr<QTextDocument> body);

  QWidget* doc_;
  QVBoxLayout* stack_;
};

}  // namespace kestrova::app
