#include "app/support/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace kestrova::app {
namespace {

// The controls whose value the wheel would change; a scroll bar only scrolls.
bool takesValueFromWheel(const QObject* object) {
  if (qobject_cast<const QScrollBar*>(object)) return false;
  return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object) ||
         qobject_cast<const QAbstractSlider*>(object);
}

class WheelGuard final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish) return false;
    if (!takesValueFromWheel(watched)) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (type == QEvent::Polish) {
      // The wheel must not hand out the focus that would let it through.
      if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
      return false;
    }
    if (widget->hasFocus()) return false;
    // Refused here and left unaccepted: the application offers it to the parents.
    event->ignore();
    return true;
  }
};

}  // namespace

void guardWheelFocus(QApplication& application) {
  static constexpr char kName[] = "kestrovaWheelGuard";
  if (application.findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) return;
  auto* guard = new WheelGuard(&application);
  guard->setObjectName(kName);
  application.installEventFilter(guard);
  for (QWidget* widget : QApplication::allWidgets()) {
    if (takesValueFromWheel(widget) && widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
  }
}

}  // namespace kestrova::app
