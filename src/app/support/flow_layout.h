#pragma once
// A row of widgets that wraps onto further lines when it is narrower than their sum, as
// words do in a paragraph: button rows and tab bars that fit any width without clipping.
// Items keep their size hints; the height follows the width (heightForWidth).
//
// Main thread only; owns its items as every layout does.
#include <QLayout>
#include <QList>

namespace kestrova::app {

class FlowLayout final : public QLayout {
 public:
  // `spacing` is the gap between items and between lines.
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in `rect` (only measures when `apply` is false); the height used.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int gap_;
};

}  // namespace kestrova::app
