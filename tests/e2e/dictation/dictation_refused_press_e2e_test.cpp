// A dictation press that cannot record, through the whole program: while window search
// listens for a spoken query, and with the sound server gone, the indicator tells the press
// at once and why, and the other recording goes on, also past the hotkey's release.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dictation_rig.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;
using namespace std::chrono_literals;

class RefusedPress : public LoopbackDictation {
 protected:
  // The indicator's line about the press, once it says `text`, as the title of a notice or
  // the takes line of what shows.
  bool told(const std::string& text) {
    return waitFor([&] {
      const json shown = indicator();
      return shown.value("takes", "") == text || shown.value("baseTitle", "") == text;
    }, 20s);
  }
};

TEST_F(RefusedPress, WhileWindowSearchListensThePressIsToldAndTheQueryGoesOn) {
  startTarget();
  ASSERT_EQ(controlRequest(home_.control().string(), R"(config {"windowSearch":{"enabled":true}})"), "ok");
  ASSERT_TRUE(waitFor([&] {
    return controlRequest(home_.control().string(), "trigger Search Windows by Voice\u2026") == "ok";
  }, 20s)) << program_->err();
  ASSERT_TRUE(waitFor([&] { return recording(); })) << "window search never listened\n" << program_->err();
  ASSERT_TRUE(waitFor([&] { return indicator().value("mode", "") == "recording"; })) << indicator().dump();

  pressHotkey();
  EXPECT_TRUE(told("This press did not record: window search is listening")) << indicator().dump() << "\n"
                                                                               << program_->err();
  EXPECT_EQ(indicator().value("mode", ""), "recording") << "the query's recording is still shown";
  releaseHotkey();
  pressHotkey();  // and once more, as a user tries again
  releaseHotkey();
  EXPECT_TRUE(recording()) << "the query's recording ended with the dictation hotkey";
  EXPECT_TRUE(loggedSoon("dictation start rejected: window search is listening")) << program_->err();
  EXPECT_EQ(typedText(), "");
}

TEST_F(RefusedPress, WithTheSoundServerGoneThePressSaysSo) {
  startTarget();
  pulse_.reset();  // the sound server ends
  pressHotkey();
  EXPECT_TRUE(told("This press did not record: the sound server is not running")) << indicator().dump() << "\n"
                                                                                  << program_->err();
  releaseHotkey();
  EXPECT_TRUE(loggedSoon("dictation start rejected: the sound server is not running")) << program_->err();
}

}  // namespace
}  // namespace kestrova
