#include "kit/state/stt_menu_roster.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestrova {
namespace {

TEST(SttMenuRoster, RowsInAndOutOfHyperMode) {
  using B = SpeechToTextConfiguration::Backend;
  struct Case {
    const char* name;
    B backend;
    bool hyper;
    bool sttEnabled;
    B selected;
    bool downloaded;
    std::optional<std::string> note;
    SttRosterRowState expected;
  };
  const std::vector<Case> cases = {
      {"selected local, ready", B::whisperKit, false, true, B::whisperKit, true, std::nullopt,
       {true, true, false, "  \u2014  \u2713 ready"}},
      {"other local, not downloaded, dictation off", B::nemotron, false, false, B::whisperKit, false, std::nullopt,
       {false, false, false, "  \u2014  \u2913 not downloaded"}},
      {"api engine has no suffix", B::remoteAPI, false, true, B::remoteAPI, false, std::nullopt,
       {true, true, false, ""}},
      {"note replaces the base suffix", B::fluidAudio, false, true, B::whisperKit, false, "downloading 40%",
       {false, true, false, "  \u2014  downloading 40%"}},
      {"hyper, downloaded local races", B::whisperKit, true, true, B::remoteAPI, true, std::nullopt,
       {true, false, true, "  \u2014  \u2713 ready  \u00b7 racing"}},
      {"hyper, missing local", B::nemotron, true, true, B::nemotron, false, std::nullopt,
       {false, false, false, "  \u2014  \u2913 not downloaded  \u00b7 download to race"}},
      {"hyper, note and racing", B::fluidAudio, true, true, B::fluidAudio, true, "warming up",
       {true, false, true, "  \u2014  warming up  \u00b7 racing"}},
      {"hyper, api engine", B::localAPI, true, true, B::localAPI, true, std::nullopt, {false, false, false, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SttMenuRoster::row(c.backend, c.hyper, c.sttEnabled, c.selected, c.downloaded, c.note), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace kestrova
