#pragma once
// Whether a shown window is wide enough for the title a window manager draws: the title
// with the application's name added, beside the title bar's buttons. A narrower window
// gets its title cut ("Delete X…estrova").
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QString>
#include <QWidget>

#include "app/support/message_box_title.h"

namespace kestrova::testing {

inline ::testing::AssertionResult showsTitleWhole(const QWidget& window) {
  QString drawn = window.windowTitle();
  const QString application = QGuiApplication::applicationDisplayName();
  if (!drawn.endsWith(application)) drawn += QString::fromUtf8(" \u2014 ") + application;
  QFont bold = window.font();
  bold.setBold(true);
  const int needed = QFontMetrics(bold).horizontalAdvance(drawn) + app::kTitleBarControlsWidth;
  if (window.isVisible() && window.width() >= needed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << drawn.toStdString() << "\" needs " << needed << " pixels; the "
                                       << (window.isVisible() ? "" : "hidden ") << "window is " << window.width();
}

}  // namespace kestrova::testing
