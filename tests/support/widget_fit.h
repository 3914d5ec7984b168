#pragma once
// Whether what a widget shows fits it: a walk over its visible descendants that lists every
// control drawn narrower than its content or beyond what holds it.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStringList>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>

#include <functional>

namespace kestrova::testing {

// A label or button text with a lone "&", which the toolkit would draw as a mnemonic underscore.
inline bool hasMnemonic(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (i + 1 < text.size() && text[i + 1] == u'&') {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

// The characters of `text` (symbols beyond Latin, Greek and Cyrillic) that the widget's
// font lacks: the toolkit would draw a box for each where no other font has them.
inline QString missingGlyphs(const QWidget* widget, const QString& text) {
  const QFontMetrics metrics(widget->font());
  QString missing;
  for (const char32_t c : text.toUcs4()) {
    if (c >= 0x2000 && !metrics.inFontUcs4(c)) missing += QString::fromUcs4(&c, 1);
  }
  return missing;
}

// Every fault of fit in what `content` shows now: a control narrower than its own text,
// a wrapped text taller than its room, a widget reaching past its parent's sides or bottom
// or lower than it needs, a title with a mnemonic and a symbol the font lacks.
inline QStringList fitProblems(QWidget* content) {
  QStringList problems;
  const std::function<void(QWidget*)> walk = [&](QWidget* widget) {
    for (QObject* child : widget->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (!w || w->isWindow() || !w->isVisibleTo(content)) continue;
      const QString name = QString("%1 \"%2\"").arg(w->metaObject()->className(), [&] {
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text().left(40);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().left(40);
        if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title().left(40);
        return w->objectName();
      }());
      if (w->x() < 0 || w->x() + w->width() > widget->width()) {
        problems << QString("%1 reaches past its parent: x %2, width %3 in %4")
                        .arg(name).arg(w->x()).arg(w->width()).arg(widget->width());
      }
      // A row cut off at the bottom: past its parent's lower edge, or lower than it needs.
      if (w->y() < 0 || w->y() + w->height() > widget->height()) {
        problems << QString("%1 reaches below its parent: y %2, height %3 in %4")
                        .arg(name).arg(w->y()).arg(w->height()).arg(widget->height());
      }
      // A scrolling editor's least size is a guess: its contents are what it scrolls.
      if (!qobject_cast<QAbstractScrollArea*>(w) && w->minimumSizeHint().height() > w->height()) {
        problems << QString("%1 needs %2 high, has %3").arg(name).arg(w->minimumSizeHint().height()).arg(w->height());
      }
      if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->wordWrap()) {
          if (label->heightForWidth(label->width()) > label->height()) {
            problems << QString("%1 wraps to %2 high in %3").arg(name).arg(label->heightForWidth(label->width())).arg(label->height());
          }
        } else if (label->sizeHint().width() > label->width()) {
          problems << QString("%1 needs %2 wide, has %3").arg(name).arg(label->sizeHint().width()).arg(label->width());
        }
        if (label->buddy() && hasMnemonic(label->text())) problems << name + " shows a mnemonic";
        if (const QString missing = missingGlyphs(label, label->text()); !missing.isEmpty()) {
          problems << name + " lacks glyphs for " + missing;
        }
      } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->sizeHint().width() > button->width()) {
          problems << QString("%1 needs %2 wide, has %3").arg(name).arg(button->sizeHint().width()).arg(button->width());
        }
        if (const QString missing = missingGlyphs(button, button->text()); !missing.isEmpty()) {
          problems << name + " lacks glyphs for " + missing;
        }
        // A tool button draws its menu's arrow in a corner, over the end of its text.
        if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->menu() && !tool->text().isEmpty()) {
          problems << name + " draws its menu's arrow over its text";
        }
      } else if (auto* box = qobject_cast<QComboBox*>(w)) {
        const int needed = box->fontMetrics().horizontalAdvance(box->currentText()) + 2 * box->iconSize().width();
        if (needed > box->width()) problems << QString("%1 cuts \"%2\"").arg(name, box->currentText());
      } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
        if (bar->sizeHint().width() > bar->width()) {
          problems << QString("%1 needs %2 wide, has %3").arg(name).arg(bar->sizeHint().width()).arg(bar->width());
        }
      } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        if (hasMnemonic(group->title())) problems << name + " shows a mnemonic";
      }
      // A scrolling editor's own contents may be wider than it: that is what it scrolls.
      if (!qobject_cast<QAbstractScrollArea*>(w)) walk(w);
    }
  };
  walk(content);
  return problems;
}

}  // namespace kestrova::testing
