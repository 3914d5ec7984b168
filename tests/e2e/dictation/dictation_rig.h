#pragma once
// The dictation checks' fixture: the dictation desk (a private desktop and sound server,
// the program and a focused text field in a separate client) with each step asserted.
#include <gtest/gtest.h>

#include <string>

#include "dictation_desk.h"

namespace kestrova::testing {

class DictationDesktop : public ::testing::Test, public DictationDesk {
 protected:
  void SetUp() override {
    if (!speechToolsInstalled()) {
      if (underCI()) FAIL() << "flite or paplay is missing (scripts/install-deps installs them)";
      GTEST_SKIP() << "flite or paplay is not installed";
    }
    if (!startSoundServer()) GTEST_SKIP() << PulseServer::skipReason();
  }

  // Starts the program with dictation on and these speech settings, and waits until the
  // dictation runtime has reported its engine.
  void startProgram(const nlohmann::json& speech, const std::vector<std::string>& extraEnvironment = {}) {
    const std::string error = launchProgram(speech, extraEnvironment);
    ASSERT_TRUE(error.empty()) << error;
  }

  // A separate client with one empty text field, focused; the active window once it is.
  xcb_window_t startTarget() {
    std::string error;
    const xcb_window_t active = launchTarget(error);
    EXPECT_NE(active, static_cast<xcb_window_t>(XCB_NONE)) << error;
    return active;
  }

  // Holds the dictation hotkey until the recording runs, plays spoken() into the
  // microphone, then releases the hotkey.
  void dictate() {
    pressHotkey();
    EXPECT_TRUE(waitFor([&] { return recording(); })) << "no recording\n" << program_->err();
    EXPECT_TRUE(waitFor([&] { return indicatorShown(); })) << "the indicator shows while recording";
    EXPECT_EQ(playSpoken(), 0);
    releaseHotkey();
  }
};

}  // namespace kestrova::testing
