/*
 * Checks one row of the speech engine menu at a time: SttMenuRoster::row turns the engine, the
 * mode, the selection, the download state and an optional note into three flags and a title
 * suffix. The call keeps no state between rows. Outside hyper mode the flags follow the selection
 * and the dictation switch; in hyper mode they follow which local engines can race.
 */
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
    std::optional<bool> downloaded;  // none: not known yet
    // Takes the place of the ready or not-installed text, but not of "not available on Linux", and
    // the racing mark is still added after it.
    std::optional<std::string> note;
    SttRosterRowState expected;
  };
  // In hyper mode the selection is ignored: a local engine known to be downloaded gets the first
  // and third flags even when another is selected, and a selected one that is missing gets
  // neither. The second flag is false throughout hyper mode; outside it, it needs dictation on and
  // an available engine. An unknown download state leaves the suffix empty instead of claiming the
  // model is missing, and API engines have no suffix whatever `downloaded` says.
  const std::vector<Case> cases = {
      {"selected local, ready", B::appleSpeechAnalyzer, false, true, B::appleSpeechAnalyzer, true, std::nullopt,
       {true, true, false, "  \u2014  \u2713 ready"}},
      // PocketSphinx's model comes with the system: it is installed or not, never downloaded.
      {"local, not installed, dictation off", B::appleSpeechAnalyzer, false, false, B::remoteAPI, false,
       std::nullopt, {false, false, false, "  \u2014  \u26a0 model not installed"}},
      {"local, not known yet", B::appleSpeechAnalyzer, false, true, B::appleSpeechAnalyzer, std::nullopt,
       std::nullopt, {true, true, false, ""}},
      {"api engine has no suffix", B::remoteAPI, false, true, B::remoteAPI, false, std::nullopt,
       {true, true, false, ""}},
      {"note replaces the base suffix", B::appleSpeechAnalyzer, false, true, B::localAPI, false, "downloading 40%",
       {false, true, false, "  \u2014  downloading 40%"}},
      {"hyper, downloaded local races", B::appleSpeechAnalyzer, true, true, B::remoteAPI, true, std::nullopt,
       {true, false, true, "  \u2014  \u2713 ready  \u00b7 racing"}},
      {"hyper, missing local", B::appleSpeechAnalyzer, true, true, B::appleSpeechAnalyzer, false, std::nullopt,
       {false, false, false, "  \u2014  \u26a0 model not installed"}},
      {"hyper, not known yet", B::appleSpeechAnalyzer, true, true, B::appleSpeechAnalyzer, std::nullopt,
       std::nullopt, {false, false, false, ""}},
      {"hyper, note and racing", B::appleSpeechAnalyzer, true, true, B::localAPI, true, "warming up",
       {true, false, true, "  \u2014  warming up  \u00b7 racing"}},
      {"hyper, api engine", B::localAPI, true, true, B::localAPI, true, std::nullopt, {false, false, false, ""}},
      // Core ML engines do not exist on Linux, downloaded files or not.
      {"selected, not available", B::whisperKit, false, true, B::whisperKit, true, std::nullopt,
       {true, false, false, "  \u2014  not available on Linux"}},
      {"not available, a note", B::fluidAudio, false, true, B::appleSpeechAnalyzer, false, "downloading 40%",
       {false, false, false, "  \u2014  not available on Linux"}},
      {"hyper, not available", B::nemotron, true, true, B::nemotron, true, std::nullopt,
       {false, false, false, "  \u2014  not available on Linux"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SttMenuRoster::row(c.backend, c.hyper, c.sttEnabled, c.selected, c.downloaded, c.note), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace kestrova
