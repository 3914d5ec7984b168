/*
 * Turns search hits held as view state into what the user sees: list rows painted by hand and a
 * scrolling pane built from labels. On each repaint the delegate looks its row up by number in the
 * shared content and stacks title, score line, bar and snippet downwards, each part starting where
 * the one above ended. The pane is emptied and rebuilt by each configure call, so no widget
 * carries over from one selection to the next. Text from other applications goes in through
 * plain-text calls, so tags in it appear as typed.
 */
#include "app/panels/window_picker_views.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/panels/panel_style.h"
#include "kit/support/text.h"

namespace kestrova::app {

namespace {

// Colour values need no running application, so they can stand at file scope. The fonts below ask
// QApplication or QFontDatabase and are therefore made on call.
const QColor kBlue(0, 122, 255);
const QColor kPurple(175, 82, 222);
const QColor kGreen(52, 199, 89);
const QColor kOrange(255, 149, 0);
const QColor kYellow(255, 204, 0);

QString qt(const std::string& text) { return panel_style::text(text); }

QFont systemFont(double points, QFont::Weight weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

QFont monospaced(double points) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(points);
  return font;
}

// Replaces the alpha and does not multiply it: a tertiary colour at 0.38 passed in with 0.3 comes
// out at 0.3, not 0.114. The copy taken by value leaves the caller's colour alone.
QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// The palette's dimmed text colours: secondary for supporting text, tertiary for hints.
QColor secondary(const QPalette& palette) { return withAlpha(palette.color(QPalette::WindowText), 0.62); }
QColor tertiary(const QPalette& palette) { return withAlpha(palette.color(QPalette::WindowText), 0.38); }

// Lays `text` out in `width`, at most `maxLines` lines, the last one cut with an ellipsis
// when more is left; draws it at `origin` and returns the height used.
qreal drawLines(QPainter* painter, const QString& text, const QFont& font, QPointF origin, qreal width, int maxLines) {
  QTextLayout layout(text, font);
  layout.setCacheEnabled(true);
  const QFontMetricsF metrics(font);
  qreal y = 0;
  int lines = 0;
  layout.beginLayout();
  std::vector<std::pair<QTextLine, bool>> laid;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    ++lines;
    laid.emplace_back(line, false);
    // Stopping here leaves the rest of the text without a line; the comparison of text positions
    // below is what notices it.
    if (lines == maxLines) break;
  }
  layout.endLayout();
  if (laid.empty()) return 0;
  const QTextLine last = laid.back().first;
  // For example, with 120 characters, two lines allowed and 50 characters on each, the last line
  // ends at 100, which is less than 120, so it is cut.
  const bool cut = last.textStart() + last.textLength() < text.size();
  painter->setFont(font);
  // The last line is left out of this loop because it is drawn below, either whole or elided.
  for (std::size_t i = 0; i + 1 < laid.size(); ++i) laid[i].first.draw(painter, origin);
  if (cut) {
    // The elided line starts from the whole remaining text, not just the part laid out on this
    // line, so the ellipsis falls at the full width and not at the last word break. simplified()
    // turns line breaks into spaces, since this is drawn as a single line.
    const QString rest = text.mid(last.textStart()).simplified();
    // drawText takes the baseline, while line positions are tops, hence the added ascent.
    painter->drawText(QPointF(origin.x(), origin.y() + last.y() + metrics.ascent()),
                      metrics.elidedText(rest, Qt::ElideRight, width));
  } else {
    last.draw(painter, origin);
  }
  return y;
}

// A value of the facts table: cut in the middle to the width it gets, the whole text
// kept for selection checks and the tooltip.
class MiddleElidedLabel final : public QLabel {
 public:
  // The Ignored policy and the zero minimum width go together: the label takes whatever width the
  // grid gives it, so a long path cannot widen the pane, and swapping in a shorter elided text
  // cannot change the width it was cut for.
  explicit MiddleElidedLabel(const QString& text) : full_(text) {
    setTextFormat(Qt::PlainText);
    setToolTip(panel_style::plainLineToolTip(text.toStdString()));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QLabel::setText(text);
  }
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

 protected:
  // The text is cut only here, from full_ and never from the text already cut, so widening the
  // pane brings characters back. The font has to be set before the label gets its size, as
  // configure does.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width(), 0)));
  }

 private:
  QString full_;
};

// The format is set explicitly because a QLabel left to detect it would render text that looks
// like markup. The label has no parent; the caller must add it to a layout, which gives it an
// owner. The colour is fixed in the label's own palette until configure builds a new one.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

// Each insertion names its format, so the bold and yellow of a match do not run on into the next
// piece. With an empty separator the runs join up: a matching "git" followed by a plain "hub"
// reads "github" with three bold letters. No foreground is set, which lets the row delegate
// recolour such a document through the paint palette.
std::unique_ptr<QTextDocument> highlightedDocument(const std::vector<PickerSegment>& segments, const QString& separator,
                                                   const QFont& font) {
  auto document = std::make_unique<QTextDocument>();
  document->setDefaultFont(font);
  // Without the default margin the text starts exactly at the left edge it is painted at, in line
  // with the parts above it.
  document->setDocumentMargin(0);
  QTextCursor cursor(document.get());
  QTextCharFormat plain;
  QTextCharFormat match;
  match.setFontWeight(QFont::Bold);
  match.setBackground(withAlpha(kYellow, 0.3));
  bool first = true;
  for (const PickerSegment& segment : segments) {
    if (!first && !separator.isEmpty()) cursor.insertText(separator, plain);
    first = false;
    cursor.insertText(qt(segment.text), segment.isMatch ? match : plain);
  }
  return document;
}

QString WindowPickerRowView::title(const std::string& appName, const std::optional<std::string>& title) {
  QString out = qt(appName);
  if (title) out += QStringLiteral(" \u2014 ") + qt(*title);
  return out;
}

// Only numbers go through arg(). The tab title and the badge are appended afterwards, so a "%1"
// inside a title is not taken for a placeholder.
QString WindowPickerRowView::scoreLine(const PickerRow& row) {
  QString line = QStringLiteral("%1%   \u00b7   semantic %2 \u00b7 exact %3 \u00b7 lexical %4 \u00b7 recency %5")
                     .arg(row.scorePercent)
                     .arg(row.semanticPercent)
                     .arg(row.exactPercent)
                     .arg(row.lexicalPercent)
                     .arg(row.recencyPercent);
  if (row.matchedTabTitle) line += QStringLiteral("   \u00b7  tab: ") + qt(*row.matchedTabTitle);
  if (row.backendBadge) line += QStringLiteral("   \u00b7  ") + qt(*row.backendBadge);
  return line;
}

// Shares are divided by their own sum, so they need not add up to 100. In a bar 240 wide, 61, 20,
// 12 and 7 give 146.4, 48, 28.8 and 16.8, while 30, 10, 0 and 0 give 180 and 60 and fill it as
// well.
std::vector<WindowPickerRowView::BarSegment> WindowPickerRowView::barSegments(const std::array<int, 4>& shares,
                                                                              const QRectF& bounds) {
  static const std::array<QColor, 4> colours{kBlue, kPurple, kGreen, kOrange};
  double total = 0;
  for (const int share : shares) total += share;
  // Keeps the division defined when all shares are 0; each width is then 0 and no piece is
  // returned.
  const double denominator = std::max(total, 1.0);
  std::vector<BarSegment> out;
  double x = bounds.x();
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const double width = bounds.width() * shares[i] / denominator;
    // A zero share yields no piece, so the result can be shorter than four; each piece carries its
    // own colour because its index no longer tells which share it is.
    if (width > 0) out.push_back({QRectF(x, bounds.y(), width, bounds.height()), colours[i]});
    x += std::max(width, 0.0);
  }
  return out;
}

QPixmap WindowPickerRowView::placeholder(const QColor& tint) {
  // A window outline with a title bar and three buttons, drawn in the tint.
  QPixmap pixmap(48, 40);
  // A new pixmap has undefined contents, so it is cleared before anything is drawn on it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(tint);
  pen.setWidthF(2.5);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The inset of 2 leaves room for the pen, which reaches 1.25 to each side of the outline: it
  // runs from 0.75 to 47.25 across the 48 pixels.
  painter.drawRoundedRect(QRectF(2, 2, 44, 36), 5, 5);
  painter.drawLine(QPointF(2, 12), QPointF(46, 12));
  painter.setPen(Qt::NoPen);
  painter.setBrush(tint);
  for (int i = 0; i < 3; ++i) painter.drawEllipse(QPointF(8.5 + 5.5 * i, 7), 1.8, 1.8);
  return pixmap;
}

// Keeps the pointer without owning it and reads through it at each paint, so it must not be null,
// and changes made to the content show at the next repaint.
WindowPickerRowDelegate::WindowPickerRowDelegate(const WindowPickerRowContent* content, QObject* parent)
    : QStyledItemDelegate(parent), content_(content) {}

// The height is the same for each row, whatever its text; paint has to fit its column into it and
// cuts the snippet to what is left.
QSize WindowPickerRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width(), WindowPickerRowView::kHeight);
}

// Works from the row number alone and reads nothing from the model's data. The outer save and
// restore hand the shared painter back unchanged for the next row.
void WindowPickerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  const int at = index.row();
  // The check covers rows only. Thumbnails and snippets are indexed with the same number below, so
  // both vectors must have an entry for each row, null where there is nothing to show.
  if (at < 0 || static_cast<std::size_t>(at) >= content_->rows.size()) return;
  const PickerRow& row = content_->rows[static_cast<std::size_t>(at)];
  const QPalette& palette = option.palette;
  const bool selected = option.state & QStyle::State_Selected;

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Of the 116 pixels 108 remain, which gives the 84-high thumbnail 12 above and 12 below.
  const QRectF cell = QRectF(option.rect).adjusted(0, 4, 0, -4);  // 8 between rows
  if (selected) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(palette.color(QPalette::Highlight));
    painter->drawRoundedRect(cell, 6, 6);
  }
  const QColor titleColour = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText);
  const QColor scoreColour = selected ? withAlpha(titleColour, 0.85) : secondary(palette);
  const QColor snippetColour = selected ? withAlpha(titleColour, 0.9) : secondary(palette);

  // Thumbnail, or the placeholder in the dimmed colour.
  const QRectF thumb(cell.x() + 12, cell.y() + 12, WindowPickerRowView::kThumbnailWidth,
                     WindowPickerRowView::kThumbnailHeight);
  const QPixmap& image = content_->thumbnails[static_cast<std::size_t>(at)];
  QPainterPath clip;
  clip.addRoundedRect(thumb, 4, 4);
  if (!image.isNull()) {
    // A 1920 by 1080 image is limited by the width here: it becomes 132 by 74.25 and is centred
    // with 4.875 free above and below.
    const QSizeF fitted = QSizeF(image.size()).scaled(thumb.size(), Qt::KeepAspectRatio);
    const QRectF target(thumb.center().x() - fitted.width() / 2, thumb.center().y() - fitted.height() / 2,
                        fitted.width(), fitted.height());
    // The inner save confines the rounded clip to the image; the border drawn afterwards along the
    // same path would otherwise lose its outer half.
    painter->save();
    painter->setClipPath(clip);
    painter->drawPixmap(target, image, QRectF(image.rect()));
    painter->restore();
  } else {
    const QPixmap icon = WindowPickerRowView::placeholder(secondary(palette));
    painter->drawPixmap(QPointF(thumb.center().x() - icon.width() / 2.0, thumb.center().y() - icon.height() / 2.0),
                        icon);
  }
  painter->setPen(QPen(palette.color(QPalette::Mid), 1));
  painter->setBrush(Qt::NoBrush);
  painter->drawPath(clip);

  // The column: title, score line, bar, snippet, 5 apart.
  const qreal x = thumb.right() + 12;
  // The column starts 156 from the cell's left edge (12, the thumbnail's 132, and 12) and ends 28
  // before its right. In a cell 600 wide that leaves 416; the lower bound of 1 keeps a very narrow
  // list from giving a negative width.
  const qreal width = std::max<qreal>(cell.right() - 28 - x, 1);
  qreal y = cell.y() + 12;
  painter->setPen(titleColour);
  y += drawLines(painter, WindowPickerRowView::title(row.appName, row.title), systemFont(13, QFont::DemiBold),
                 QPointF(x, y), width, 2) + 5;
  painter->setPen(scoreColour);
  // Elided before drawLines sees it, so the line already fits. Were drawLines to cut it, its
  // simplified() would close up the triple spaces between the groups.
  y += drawLines(painter, QFontMetricsF(monospaced(11)).elidedText(WindowPickerRowView::scoreLine(row), Qt::ElideRight,
                                                                    width),
                 monospaced(11), QPointF(x, y), width, 1) + 5;
  const QRectF bar(x, y, WindowPickerRowView::kBarWidth, WindowPickerRowView::kBarHeight);
  QPainterPath pill;
  pill.addRoundedRect(bar, bar.height() / 2, bar.height() / 2);
  painter->save();
  // The pieces are plain rectangles; the clip rounds just the two outer ends of the bar and leaves
  // the joints between colours straight.
  painter->setClipPath(pill);
  // The track lies under the pieces and stays visible when all shares are 0.
  painter->fillRect(bar, withAlpha(tertiary(palette), 0.3));
  for (const auto& segment : WindowPickerRowView::barSegments(
           {row.semanticPercent, row.exactPercent, row.lexicalPercent, row.recencyPercent}, bar)) {
    painter->fillRect(segment.rect, segment.colour);
  }
  painter->restore();
  y += bar.height() + 5;

  const auto& snippet = content_->snippets[static_cast<std::size_t>(at)];
  if (snippet) {
    // The width can change with the splitter or the window, so the document is laid out for the
    // current one on each paint.
    snippet->setTextWidth(width);
    const qreal lineHeight = QFontMetricsF(snippet->defaultFont()).lineSpacing();
    // At most three lines, and fewer when the parts above are tall. With two title lines of 16 and
    // a score line of 14, y stands 79 below the cell's top, so 29 of its 108 pixels are left.
    const qreal room = std::min(cell.bottom() - y, lineHeight * 3);
    painter->save();
    painter->translate(x, y);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette;
    // Runs without a colour of their own are drawn in the palette's Text role, so one document
    // serves both the selected and the normal state.
    context.palette.setColor(QPalette::Text, snippetColour);
    context.clip = QRectF(0, 0, width, std::max<qreal>(room, 0));
    // The context's clip tells the layout which part is wanted; the painter's clip cuts the pixels
    // of a line that only partly fits.
    painter->setClipRect(context.clip);
    snippet->documentLayout()->draw(painter, context);
    painter->restore();
  }
  painter->restore();
}

WindowPickerDetailPane::WindowPickerDetailPane(QWidget* parent) : QScrollArea(parent), doc_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidgetResizable(true);
  doc_->setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(doc_);
  outer->setContentsMargins(16, 16, 16, 16);
  outer->setSpacing(0);
  auto* holder = new QWidget;
  // Sections go into an inner layout of their own, so configure can empty stack_ completely
  // without removing the stretch that keeps short content at the top.
  stack_ = new QVBoxLayout(holder);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setSpacing(12);
  outer->addWidget(holder);
  outer->addStretch(1);
  setWidget(doc_);
  viewport()->setAutoFillBackground(false);
}

// Clears the old content first, then adds the heading, the facts and the sections in reading
// order. Without a detail, title and seenText are ignored.
void WindowPickerDetailPane::configure(const WindowSearchPickerViewState::Detail* detail, const QString& title,
                                       const QString& seenText) {
  while (QLayoutItem* item = stack_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Taking an item out of the layout leaves its widget a child of the holder. Hiding and
      // unparenting remove it at once from the screen and from what shownTexts finds; deleteLater
      // waits for the event loop, in case one of these widgets is still handling an event.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    // The layout item belongs to the caller after takeAt; deleting it does not delete the widget.
    delete item;
  }
  const QPalette& palette = this->palette();
  if (detail == nullptr) {
    stack_->addWidget(plainLabel(QStringLiteral("Select a result to see its full details."), systemFont(12),
                                 tertiary(palette)),
                      0, Qt::AlignLeft);
    return;
  }

  QLabel* heading = plainLabel(title, systemFont(14, QFont::DemiBold), palette.color(QPalette::WindowText));
  heading->setWordWrap(true);
  heading->setObjectName("detailTitle");
  // At most two lines: taller titles are cut by the label's height.
  heading->setMaximumHeight(QFontMetrics(heading->font()).lineSpacing() * 2);
  stack_->addWidget(heading);

  auto* facts = new QWidget;
  auto* grid = new QGridLayout(facts);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(4);
  grid->setColumnStretch(1, 1);
  // The lambda keeps its own row counter between calls, which is why it is mutable: after five
  // facts in rows 0 to 4, "Seen" lands in row 5.
  auto addFact = [&, row = 0](const QString& label, const QString& value) mutable {
    QLabel* name = plainLabel(label, systemFont(11, QFont::Medium), secondary(palette));
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* shown = new MiddleElidedLabel(value);
    shown->setFont(monospaced(11));
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(name, row, 0, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(shown, row, 1);
    ++row;
  };
  for (const auto& fact : detail->facts) addFact(qt(fact.label), qt(fact.value));
  addFact(QStringLiteral("Seen"), seenText);
  stack_->addWidget(facts);

  appendSection(QStringLiteral("Recognized text"), highlightedDocument(detail->fullTextSegments, {}, systemFont(12)));
  if (detail->descriptionSegments) {
    appendSection(QStringLiteral("Description"), highlightedDocument(*detail->descriptionSegments, {}, systemFont(12)));
  }
  if (!detail->tabTitles.empty()) {
    auto tabs = std::make_unique<QTextDocument>();
    tabs->setDefaultFont(systemFont(12));
    QStringList lines;
    for (const auto& tab : detail->tabTitles) lines << QStringLiteral("\u2022  ") + qt(tab);
    // Set as plain text with one line per tab, so a title containing tags is shown literally.
    tabs->setPlainText(lines.join('\n'));
    appendSection(QStringLiteral("Tabs"), std::move(tabs));
  }
}

void WindowPickerDetailPane::appendSection(const QString& header, std::unique_ptr<QTextDocument> body) {
  const QString plain = body->toPlainText();
  // A body of nothing but white space adds no section, so no header stands without text; callers
  // need not check first.
  if (trimWhitespace(plain.toStdString()).empty()) return;
  auto* section = new QWidget;
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  QLabel* title = plainLabel(header.toUpper(), systemFont(10, QFont::DemiBold), tertiary(palette()));
  title->setObjectName("sectionHeader");
  // The body is the document written back as the toolkit's own rich text: its content
  // was inserted as text, so nothing in it is read as markup.
  auto* text = new QLabel(body->toHtml());
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setObjectName("sectionBody");
  column->addWidget(title);
  column->addWidget(text);
  stack_->addWidget(section);
}

// A fact gives two entries, its label and then its value, and a section gives its upper-case
// header and then its body.
QStringList WindowPickerDetailPane::shownTexts() const {
  QStringList out;
  // Labels in layout order: children are listed in the order they were created.
  for (const QLabel* label : widget()->findChildren<QLabel*>()) {
    if (label->parent() == nullptr) continue;
    // An elided value reports its full text, so the result does not depend on how wide the pane
    // is.
    if (const auto* elided = dynamic_cast<const MiddleElidedLabel*>(label)) {
      out << elided->fullText();
    } else if (label->textFormat() == Qt::RichText) {
      // A rich-text label returns its HTML, so it is parsed back to get the words alone.
      QTextDocument document;
      document.setHtml(label->text());
      out << document.toPlainText();
    } else {
      out << label->text();
    }
  }
  return out;
}

}  // namespace kestrova::app
