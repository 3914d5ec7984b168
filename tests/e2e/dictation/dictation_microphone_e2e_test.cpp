// The microphone as a device that comes and goes, through the whole program: started before
// the sound server or before any microphone, the program says so in the tray and at a press,
// and dictates as soon as a microphone is there; a microphone unplugged and plugged in again
// is followed too.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dictation_rig.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;
using namespace std::chrono_literals;

class MicrophoneComesLater : public LoopbackDictation {
 protected:
  MicrophoneComesLater() { startsProgram_ = false; }

  // The tray's microphone row, once it reads `text` (a prefix when `prefix`); what it read last.
  std::string microphoneRow(const std::string& text, bool prefix = false) {
    std::string row;
    waitFor([&] {
      const auto menu = controlJson(home_.control(), "menu");
      row = menu ? rowOf(*menu) : std::string();
      return prefix ? row.rfind(text, 0) == 0 && row != "Microphone: \u2026" : row == text;
    }, 20s);
    return row;
  }
  // The press said why it did not record.
  bool pressTold(const std::string& why) {
    pressHotkey();
    const bool told = waitFor([&] {
      const json shown = indicator();
      const std::string line = "This press did not record: " + why;
      return shown.value("takes", "") == line || shown.value("baseTitle", "") == line;
    }, 20s);
    releaseHotkey();
    return told;
  }
  // The microphone of the desk: the null sink's monitor, remapped into a source.
  void plugIn() {
    pulse().pactl({"load-module", "module-remap-source", "source_name=dictation-mic", "master=mic-feed.monitor"});
    pulse().pactl({"set-default-source", "dictation-mic"});
  }
  void unplug() {
    pulse().pactl({"unload-module", "module-remap-source"});
    pulse().pactl({"unload-module", "module-null-source"});
  }
  // A take spoken into the microphone goes in.
  void dictatesIntoTheField(const std::string& expected) {
    dictate();
    EXPECT_TRUE(waitFor([&] { return typedText() == expected; }, 30s)) << typedText() << "\n" << program_->err();
  }

 private:
  static std::string rowOf(const json& items) {
    for (const auto& item : items) {
      const std::string text = item.value("text", "");
      if (text.rfind("Microphone", 0) == 0 || text.rfind("\u26a0 The", 0) == 0 || text.rfind("\u26a0 No", 0) == 0) {
        return text;
      }
      if (item.contains("submenu")) {
        if (std::string found = rowOf(item.at("submenu")); !found.empty()) return found;
      }
    }
    return {};
  }
};

TEST_F(MicrophoneComesLater, StartedBeforeTheSoundServerItDictatesOnceTheServerIsUp) {
  pulse().server().stop();  // a login where the tray comes up before the sound server
  startLoopbackProgram({});
  startTarget();
  EXPECT_EQ(microphoneRow("\u26a0 The sound server is not running"), "\u26a0 The sound server is not running");
  EXPECT_TRUE(pressTold("the sound server is not running")) << indicator().dump() << "\n" << program_->err();

  pulse().server().restart();
  EXPECT_NE(microphoneRow("Microphone: ", true).rfind("Microphone: ", 0), std::string::npos)
      << "the tray never named the microphone\n" << program_->err();
  dictatesIntoTheField(kSentence);
  EXPECT_FALSE(logged("GATED")) << program_->err();
}

TEST_F(MicrophoneComesLater, StartedWithoutAMicrophoneItDictatesOncePluggedInAndAfterAReplug) {
  unplug();
  startLoopbackProgram({});
  startTarget();
  EXPECT_EQ(microphoneRow("\u26a0 No microphone is connected"), "\u26a0 No microphone is connected");
  EXPECT_TRUE(pressTold("no microphone is connected")) << indicator().dump() << "\n" << program_->err();

  plugIn();
  const std::string named = microphoneRow("Microphone: ", true);
  EXPECT_EQ(named.rfind("Microphone: ", 0), 0u) << named << "\n" << program_->err();
  dictatesIntoTheField(kSentence);

  pulse().pactl({"unload-module", "module-remap-source"});
  EXPECT_EQ(microphoneRow("\u26a0 No microphone is connected"), "\u26a0 No microphone is connected");
  plugIn();
  EXPECT_EQ(microphoneRow(named), named);
  dictatesIntoTheField(std::string(kSentence) + " " + kSentence);
}

}  // namespace
}  // namespace kestrova
