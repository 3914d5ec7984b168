// "Insert directly" on a private desktop and sound server with the loopback HTTP engine:
// without an accessibility bus every take is pasted and the program lives on (also once a
// bus has appeared: it is used from the next start); on a bus each take is written into the
// focused Qt field once, and a write the field answers too late is not pasted as well but
// left on the clipboard, with a notice.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "accessibility_bus.h"
#include "dictation_rig.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using namespace std::chrono_literals;

constexpr const char* kNoBusLine = "no accessibility bus; dictated text is pasted instead until the program is started again";

// How often `text` occurs in `log`.
std::size_t occurrences(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

class DirectInsertion : public LoopbackDictation {
 protected:
  DirectInsertion() { startsProgram_ = false; }

  nlohmann::json speechSettings() const override { return {{"injectStrategy", "accessibility"}}; }

  // One take whose engine answers `text`; true once the field holds `expected`.
  bool take(const std::string& text, const std::string& expected) {
    answerWith(text);
    dictate();
    return waitFor([&] { return typedText() == expected; }, 20s);
  }

  // Whether the program's log comes to hold `line` `times` times (a write is logged once the
  // field has answered, which may be after the text is in).
  bool logs(const std::string& line, std::size_t times) {
    return waitFor([&] { return occurrences(program_->err(), line) == times; });
  }

  // A field of an application on `bus`, once the bus's registry knows it.
  void startFieldOn(const AccessibilityBus& bus, const std::vector<std::string>& arguments = {}) {
    startTarget(arguments, bus.qtApplicationEnvironment());
    ASSERT_TRUE(waitFor([&] { return bus.hasApplications(); })) << "the field never joined the accessibility bus";
  }
};

TEST_F(DirectInsertion, WithoutAnAccessibilityBusEachTakeIsPastedAndTheBusIsUsedFromTheNextStart) {
  startLoopbackProgram({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + file("no-bus").string()});
  startTarget();
  EXPECT_TRUE(take("Send the report.", "Send the report.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(take("Call Anna.", "Send the report.Call Anna.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(logs("pasted with Ctrl+V", 2)) << program_->err();

  // A bus that comes now is not looked for: the take is pasted, and the reason is not
  // told again.
  AccessibilityBus bus(server_.display(), file("a11y"));
  ASSERT_TRUE(bus.ready());
  startFieldOn(bus);
  EXPECT_TRUE(take("Thanks.", "Thanks.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(logs("pasted with Ctrl+V", 3)) << program_->err();
  EXPECT_TRUE(logs(kNoBusLine, 1)) << program_->err();
  EXPECT_TRUE(controlJson(home_.control(), "state").has_value()) << "the program no longer answers";

  // Started again, the program writes into the field.
  startLoopbackProgram({bus.sessionBus()});
  startFieldOn(bus);
  EXPECT_TRUE(take("Thanks again.", "Thanks again.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(logs("written into the focused element", 1)) << program_->err();
  EXPECT_TRUE(logs("pasted with", 0)) << program_->err();
}

TEST_F(DirectInsertion, OnAnAccessibilityBusEachTakeIsWrittenOnceAndALateAnswerLeavesTheTextOnTheClipboard) {
  AccessibilityBus bus(server_.display(), file("a11y"));
  ASSERT_TRUE(bus.ready());
  startLoopbackProgram({bus.sessionBus()});
  startFieldOn(bus);
  EXPECT_TRUE(take("Send the report.", "Send the report.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(take("Call Anna.", "Send the report.Call Anna.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(logs("written into the focused element", 2)) << program_->err();
  EXPECT_TRUE(logs("pasted with", 0)) << program_->err();
  EXPECT_EQ(clipboardText(), "") << "the clipboard is not touched";

  // A field that takes the text but answers 1.5 s later, past the write's deadline of 1 s
  // (and early enough to take a paste that came after it).
  startFieldOn(bus, {"1500"});
  EXPECT_TRUE(take("Thanks.", "Thanks.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(waitFor([&] {
    return indicator().value("baseTitle", "") == "The text may not have arrived \u2014 it is on the clipboard";
  })) << indicator().dump();
  EXPECT_EQ(clipboardText(), "Thanks.");
  EXPECT_NE(program_->err().find("the focused element did not answer the write in time; the text is left on the "
                                 "clipboard"),
            std::string::npos)
      << program_->err();
  EXPECT_TRUE(logs("pasted with", 0)) << "the text is not pasted as well\n" << program_->err();
  EXPECT_FALSE(waitFor([&] { return typedText() != "Thanks."; }, 3s)) << "the field got \"" << typedText() << "\"";
}

}  // namespace
}  // namespace kestrova
