/*
 * Checks that text turned into widget text still reads as written in Qt, where a lone ampersand
 * would mark the next character as a keyboard mnemonic.
 */
#include "app/support/widget_text.h"

#include <gtest/gtest.h>

#include <QKeySequence>

namespace kestrova::app {
namespace {

TEST(WidgetText, EveryAmpersandShowsAsWritten) {
  // Two ampersands become four, since each one is doubled separately.
  const std::pair<const char*, const char*> cases[] = {
      {"Website & updates", "Website && updates"},
      {"Delete \u201cQ&A\u201d", "Delete \u201cQ&&A\u201d"},
      {"&&", "&&&&"},
      {"&", "&&"},
      {"Quit Kestrova", "Quit Kestrova"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    const QString converted = widgetText(std::string(text));
    EXPECT_EQ(converted, QString::fromUtf8(shown));
    EXPECT_TRUE(QKeySequence::mnemonic(converted).isEmpty()) << "no key is taken as a mnemonic";
  }
}

}  // namespace
}  // namespace kestrova::app
