#include "kit/stt/stt_indicator_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Mode = SttIndicatorModel::Mode;
using Row = SttIndicatorModel::Row;
using Base = IndicatorColour::Base;

Duration secs(double value) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value)); }

const TimePoint kStart = TimePoint(std::chrono::hours(2));

double readable(const std::string& text) { return SttIndicatorModel::readingSeconds(text); }

SttLiveInfo recording(std::uint64_t seq = 0, TimePoint startedAt = kStart) {
  SttLiveInfo info(SttActivity::recording, Backend::appleSpeechAnalyzer, 0);
  info.seq = seq;
  info.startedAt = startedAt;
  info.captureHealth = CaptureHealth::listening;
  return info;
}

SttLiveInfo transcribing(bool hyper, int engines = 1) {
  SttLiveInfo info(SttActivity::transcribing, Backend::whisperKit, 0);
  info.isHyper = hyper;
  info.engineCount = engines;
  return info;
}

SttLiveInfo idle(std::uint64_t seq) {
  SttLiveInfo info(SttActivity::idle, Backend::appleSpeechAnalyzer, 0);
  info.seq = seq;
  return info;
}

// A reading of `decibels` dBFS at `at` for the recording that started at kStart.
MicrophoneLevelReading reading(double decibels, TimePoint at) {
  return {static_cast<float>(std::pow(10.0, decibels / 20)), at, kStart};
}

std::vector<Row> rowsOf(const SttIndicatorModel& model, double* height, double partial = 0) {
  std::vector<Row> rows;
  for (const auto& placed : model.layout({.partial = partial}, height)) rows.push_back(placed.row);
  return rows;
}

TEST(SttIndicatorModel, SequenceNumbersDropStaleSnapshotsIdleOnesToo) {
  SttIndicatorModel model;
  model.update(recording(5), kStart);
  EXPECT_FALSE(model.update(recording(4, kStart + secs(1)), kStart).show);
  EXPECT_EQ(model.startedAt(), kStart) << "seq 4 after 5 is ignored";
  model.update(idle(5), kStart);
  EXPECT_TRUE(model.isVisible()) << "a stale idle snapshot leaves the window on screen";

  model.update(recording(0, kStart + secs(1)), kStart);
  EXPECT_EQ(model.startedAt(), kStart + secs(1)) << "seq 0 always applies";
  EXPECT_EQ(model.lastAppliedSeq(), 5u) << "and is never stored";
  model.update(idle(6), kStart);
  EXPECT_FALSE(model.isVisible());
  EXPECT_EQ(model.mode(), Mode::recording) << "hiding keeps the mode";
  EXPECT_EQ(model.lastAppliedSeq(), 6u);
}

TEST(SttIndicatorModel, RecordingTitlesFollowTheCaptureHealthThenTheMicrophone) {
  const struct {
    std::optional<CaptureHealth> health;
    bool live;
    int interruptions;
    bool hyper;
    const char* title;
  } cases[] = {
      {CaptureHealth::starting, true, 0, false, "Starting microphone…"},
      {CaptureHealth::interrupted, true, 0, false, "Input interrupted"},
      {CaptureHealth::recovering, true, 0, false, "Recovering microphone…"},
      {CaptureHealth::failed, true, 0, false, "Microphone unavailable"},
      {CaptureHealth::listening, false, 0, false, "Starting microphone…"},
      {std::nullopt, false, 0, false, "Starting microphone…"},
      {CaptureHealth::listening, true, 0, true, "Listening · Hyper Mode"},
      {std::nullopt, true, 0, false, "Listening"},
      {CaptureHealth::listening, true, 1, false, "Listening · 1 input interruption"},
      {CaptureHealth::listening, true, 2, true, "Listening · 2 input interruptions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    SttIndicatorModel model;
    auto info = recording();
    info.captureHealth = c.health;
    info.micLive = c.live;
    info.inputInterruptionCount = c.interruptions;
    info.isHyper = c.hyper;
    model.update(info, kStart);
    EXPECT_EQ(model.baseTitle(), c.title);
  }
}

TEST(SttIndicatorModel, RecordingRowsShowEngineProfileDeviceAndTheElapsedTime) {
  SttIndicatorModel model;
  model.updateModelStatus(ModelStatus::ready());  // hidden: kept for later
  auto info = recording();
  info.micLive = true;
  info.profileName = "Mail";
  info.format = CaptureAudioFormat{48000, 1, 32, true, "USB <b>Mic</b>"};
  model.update(info, kStart + secs(65.27));
  EXPECT_EQ(model.title(), "Listening  ·  1:05.3");
  EXPECT_EQ(model.subtitle(), "PocketSphinx  ·  profile Mail  ·  model ready");
  // PocketSphinx's model comes with the system: gone, it is not installed, never "not downloaded".
  model.updateModelStatus(ModelStatus::notDownloaded());
  EXPECT_EQ(model.subtitle(), "PocketSphinx  ·  profile Mail  ·  model not installed");
  model.updateModelStatus(ModelStatus::ready());
  EXPECT_EQ(model.device(), "Input: USB <b>Mic</b>");
  EXPECT_EQ(model.detail(), "") << "the capture's format is nothing the user acts on";
  double height = 0;
  EXPECT_EQ(rowsOf(model, &height), (std::vector<Row>{Row::title, Row::subtitle, Row::device, Row::level}));
  // A microphone that started late says how much of the take is missing.
  info.lateStart = 0.84;
  model.update(info, kStart + secs(66));
  EXPECT_EQ(model.title(), "Listening  ·  1:06.0");
  EXPECT_EQ(model.detail(), "The first 0.8 s after the press were not recorded");
  info.lateStart.reset();

  info.format.reset();
  info.micLive = false;
  info.isHyper = true;
  info.engineCount = 3;
  info.engines = {Backend::appleSpeechAnalyzer, Backend::whisperKit, Backend::fluidAudio};
  info.startedAt = kStart + secs(70);
  model.update(info, kStart + secs(75.04));
  EXPECT_EQ(model.title(), "Starting microphone…  ·  0:05.0");
  EXPECT_EQ(model.subtitle(), "⚡ comparing 3 engines");
  EXPECT_EQ(model.device(), "Input: default");
  EXPECT_EQ(model.detail(), "waiting for the microphone to start…");
  EXPECT_EQ(model.engineRow(Backend::whisperKit, kStart).text, "○  WhisperKit   queued");
}

TEST(SttIndicatorModel, ThePartialLineColoursSettledAndTentativeWords) {
  SttIndicatorModel model;
  auto info = recording();
  info.partialTranscript = "hello there";
  model.update(info, kStart);
  EXPECT_EQ(model.partial(), (std::vector<IndicatorTextRun>{{"Live preview · hello there", {Base::white, 0.92}}}));
  info.partialPresentation = PartialTranscriptPresentation{"hello ", "there", "hello there wor"};
  model.update(info, kStart);
  EXPECT_EQ(model.partial(), (std::vector<IndicatorTextRun>{{"Live preview · hello ", {Base::label, 1}},
                                                            {"there", {Base::secondaryLabel, 1}}}));
}

TEST(SttIndicatorModel, LayoutStacksRowsFromTheTopWithTheirGaps) {
  const auto hyperRecording = [] {
    auto info = recording();
    info.isHyper = true;
    info.engines = {Backend::appleSpeechAnalyzer, Backend::whisperKit, Backend::fluidAudio};
    return info;
  };
  SttIndicatorModel model;
  double height = 0;

  model.update(recording(), kStart);
  EXPECT_EQ(rowsOf(model, &height), (std::vector<Row>{Row::title, Row::subtitle, Row::device, Row::detail, Row::level}));
  EXPECT_EQ(height, 152);
  auto withPartial = recording();
  withPartial.partialTranscript = "a long line";
  model.update(withPartial, kStart);
  model.layout({.partial = 29.2}, &height);
  EXPECT_EQ(height, 152 + 3 + 32) << "the partial row is its measured height rounded up, plus 2";
  EXPECT_EQ(SttIndicatorModel::partialRowHeight(4), 18);

  model.update(hyperRecording(), kStart);
  const auto rows = model.layout({}, &height);
  EXPECT_EQ(height, 215);
  EXPECT_EQ(rows[1].y, 43);
  EXPECT_EQ(rows.back().engine, Backend::fluidAudio);

  model.update(transcribing(false), kStart);
  EXPECT_EQ(rowsOf(model, &height), (std::vector<Row>{Row::title, Row::subtitle, Row::device}));
  EXPECT_EQ(height, 98);

  model.hide();
  model.flashNotice("Nothing to recover", 2.4);
  EXPECT_EQ(rowsOf(model, &height), std::vector<Row>{Row::title});
  EXPECT_EQ(height, 54) << "the title alone: 16 + 22 + 16";
  // A text that takes two lines gets both, in every mode; a short one keeps its line.
  model.layout({.title = 43.5}, &height);
  EXPECT_EQ(height, 16 + 44 + 16);
  auto firstTake = transcribing(false);
  firstTake.firstRun = true;
  model.update(firstTake, kStart);
  model.layout({.title = 17, .subtitle = 14, .device = 13, .detail = 27.2}, &height);
  EXPECT_EQ(height, 98 + 3 + 28) << "the first-run detail on two lines";
}

TEST(SttIndicatorModel, RaceRowsTickAndEachHyperTranscriptionStartsThemAfresh) {
  SttIndicatorModel model;
  auto info = transcribing(true, 2);
  info.firstRun = true;
  model.update(info, kStart);
  EXPECT_EQ(model.title(), "Comparing 2 engines…");
  EXPECT_EQ(model.detail(), "First run loads on-device models (one-time — later runs are fast)");
  EXPECT_TRUE(model.orb().pulsing);
  EXPECT_TRUE(model.updateEngineRace(Backend::whisperKit, EngineRaceState::running()).relayout);
  model.updateEngineRace(Backend::fluidAudio, EngineRaceState::finished(2.0));

  double height = 0;
  const auto rows = model.layout({}, &height);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3].engine, Backend::whisperKit);
  EXPECT_EQ(rows[4].engine, Backend::fluidAudio);
  EXPECT_EQ(model.engineRow(Backend::whisperKit, kStart + secs(1.24)),
            (IndicatorTextRun{"●  WhisperKit   1.2s…", {Base::white, 0.92}}));
  EXPECT_TRUE(model.tick(kStart + secs(1.3)).engineRows);
  EXPECT_EQ(model.engineRow(Backend::whisperKit, kStart + secs(1.34)).text, "●  WhisperKit   1.3s…");
  EXPECT_EQ(model.engineRow(Backend::fluidAudio, kStart), (IndicatorTextRun{"✓  Parakeet   2.0s", {Base::systemGreen, 1}}));
  model.updateEngineRace(Backend::fluidAudio, EngineRaceState::empty(0.25));
  EXPECT_EQ(model.engineRow(Backend::fluidAudio, kStart), (IndicatorTextRun{"∅  Parakeet   nothing (0.2s)", {Base::white, 0.5}}));
  model.updateEngineRace(Backend::fluidAudio, EngineRaceState::failed());
  EXPECT_EQ(model.engineRow(Backend::fluidAudio, kStart), (IndicatorTextRun{"⚠  Parakeet   failed", {Base::systemOrange, 1}}));

  model.update(transcribing(true, 2), kStart + secs(5));
  EXPECT_EQ(model.layout({}, &height).size(), 2u) << "a new race shows no rows until its engines report";
  EXPECT_EQ(model.engineRow(Backend::whisperKit, kStart + secs(4)).text, "●  WhisperKit   0.0s…") << "never negative";
}

TEST(SttIndicatorModel, CountsAgreeAndAHyperTakeNamesTheEnginesThatRace) {
  SttIndicatorModel model;
  auto one = recording();
  one.backend = Backend::localAPI;  // the engine set aside while PocketSphinx races alone
  one.isHyper = true;
  one.engines = {Backend::appleSpeechAnalyzer};
  model.update(one, kStart);
  EXPECT_EQ(model.subtitle(), "⚡ PocketSphinx");
  model.updateModelStatus(ModelStatus::ready());
  EXPECT_EQ(model.subtitle(), "⚡ PocketSphinx") << "a status report does not bring the idle engine back";
  model.update(transcribing(true, 1), kStart);
  EXPECT_EQ(model.title(), "Comparing 1 engine…");

  auto two = one;
  two.engines = {Backend::appleSpeechAnalyzer, Backend::whisperKit};
  two.engineCount = 2;
  two.startedAt = kStart + secs(9);
  model.update(two, kStart + secs(9));
  EXPECT_EQ(model.subtitle(), "⚡ comparing 2 engines");
}

TEST(SttIndicatorModel, TheTakesLineTellsOfEarlierTakes) {
  const struct {
    SttActivity activity;
    int earlier, transcribed;
    std::string line;
  } cases[] = {
      {SttActivity::recording, 0, 0, ""},
      {SttActivity::recording, 1, 0, "Previous take still transcribing…"},
      {SttActivity::recording, 2, 1, "2 previous takes still transcribing…"},
      // Only what is sure: whether a text then goes in or waits for its window is told then.
      {SttActivity::recording, 1, 1, "Previous take’s text is held until this recording ends"},
      {SttActivity::transcribing, 2, 2, "2 previous takes’ texts are ahead of this one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SttIndicatorModel model;
    auto info = c.activity == SttActivity::recording ? recording() : transcribing(false);
    info.earlierTakes = c.earlier;
    info.earlierTranscribed = c.transcribed;
    model.update(info, kStart);
    EXPECT_EQ(model.takes().text, c.line);
    double height = 0;
    const auto rows = rowsOf(model, &height);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), Row::takes), c.line.empty() ? 0 : 1) << "shown with the take's own rows";
  }
}

TEST(SttIndicatorModel, ATakeEndedByItsLimitSaysSoAndTheSameRaceKeepsItsRows) {
  SttIndicatorModel model;
  auto ended = transcribing(false);
  ended.endedAtLimit = 300;
  model.update(ended, kStart);
  EXPECT_EQ(model.detail(), "Recording stopped at its 5-minute limit");
  ended.endedAtLimit = 45;
  model.update(ended, kStart);
  EXPECT_EQ(model.detail(), "Recording stopped at its 45-second limit");
  // Told again once the take is over, for a notice's time.
  EXPECT_EQ(model.update(idle(0), kStart).hideNoticeAfter, readable("Recording stopped at its 5-minute limit"));
  EXPECT_EQ(model.title(), "Recording stopped at its 5-minute limit");
  model.noticeTimedOut();
  EXPECT_EQ(model.title(), "Recording stopped at its 45-second limit");

  auto race = transcribing(true, 2);
  race.take = 7;
  model.update(race, kStart);
  model.updateEngineRace(Backend::whisperKit, EngineRaceState::finished(1.0));
  race.earlierTakes = 1;  // the take before it moved on: the same take is shown again
  model.update(race, kStart + secs(1));
  EXPECT_EQ(model.engineRow(Backend::whisperKit, kStart).text, "✓  WhisperKit   1.0s");
  race.take = 8;
  model.update(race, kStart + secs(2));
  double height = 0;
  const auto rows = rowsOf(model, &height);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), Row::engine), 0) << "a new take's race starts afresh";
}

TEST(SttIndicatorModel, ATakeThatWaitsForAnEarlierTakeSaysWhatForUntilItsOwnTurnComes) {
  const struct {
    std::optional<Backend> earlierEngine;  // none: the earlier take is a race
    int earlier, transcribed;
    const char* title;
    const char* detail;
  } cases[] = {
      {Backend::localAPI, 1, 0, "Waiting for the server", "The server has not answered the previous take yet"},
      {Backend::remoteAPI, 2, 0, "Waiting for the server", "The server has not answered the 2 previous takes yet"},
      {Backend::appleSpeechAnalyzer, 2, 1, "Waiting for PocketSphinx",
       "PocketSphinx is still transcribing the previous take"},
      {std::nullopt, 1, 0, "Waiting for the engines", "The engines are still transcribing the previous take"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    SttIndicatorModel model;
    auto waiting = transcribing(false);
    waiting.take = 4;
    waiting.earlierTakes = c.earlier;
    waiting.earlierTranscribed = c.transcribed;
    waiting.earlierEngine = c.earlierEngine;
    model.update(waiting, kStart);
    EXPECT_EQ(model.baseTitle(), c.title);
    EXPECT_EQ(model.detail(), c.detail);
    EXPECT_EQ(model.takes().text, "") << "its own rows say it";
    // The wait is counted, also across a snapshot of the same take.
    model.update(waiting, kStart + secs(2));
    EXPECT_TRUE(model.tick(kStart + secs(12.5)).texts);
    EXPECT_EQ(model.title(), std::string(c.title) + "  ·  0:12.5");

    // Its turn: the take's own state, counted from then, and the earlier texts go in first.
    waiting.earlierTranscribed = c.earlier;
    model.update(waiting, kStart + secs(13));
    EXPECT_EQ(model.title(), "Transcribing  ·  0:00.0");
    EXPECT_EQ(model.detail(), "");
    EXPECT_EQ(model.takes().text,
              c.earlier == 1 ? "Previous take’s text is ahead of this one" : "2 previous takes’ texts are ahead of this one");
  }

  // The server has been silent since it got the earlier take, 15 s before this take began
  // to wait: that is what is counted, also once the next earlier take is the one waited for.
  SttIndicatorModel silent;
  auto behind = transcribing(false);
  behind.take = 5;
  behind.earlierTakes = 2;
  behind.earlierEngine = Backend::localAPI;
  behind.earlierSince = kStart - secs(15);
  silent.update(behind, kStart);
  EXPECT_EQ(silent.title(), "Waiting for the server  ·  0:15.0");
  silent.tick(kStart + secs(2.4));
  EXPECT_EQ(silent.title(), "Waiting for the server  ·  0:17.4");
  behind.earlierTranscribed = 1;
  behind.earlierSince = kStart + secs(3);
  silent.update(behind, kStart + secs(4));
  EXPECT_EQ(silent.title(), "Waiting for the server  ·  0:01.0");

  // A race that waited times its engines from when it could begin.
  SttIndicatorModel model;
  auto race = transcribing(true, 2);
  race.take = 9;
  race.earlierTakes = 1;
  model.update(race, kStart);
  EXPECT_EQ(model.baseTitle(), "Waiting for the engines");
  race.earlierTranscribed = 1;
  model.update(race, kStart + secs(20));
  EXPECT_EQ(model.baseTitle(), "Comparing 2 engines…");
  model.updateEngineRace(Backend::whisperKit, EngineRaceState::running());
  EXPECT_EQ(model.engineRow(Backend::whisperKit, kStart + secs(21)).text, "●  WhisperKit   1.0s…");
}

// A recording reprocessed from the menu says it is at work, and since when, until its
// transcription ends, also in Hyper Mode (where it races no engines of the take's).
TEST(SttIndicatorModel, AReprocessedRecordingIsToldWithItsTimeUntilItsTranscriptionEnds) {
  for (const bool hyper : {false, true}) {
    SCOPED_TRACE(hyper ? "Hyper Mode" : "one engine");
    SttIndicatorModel model;
    auto working = transcribing(hyper, hyper ? 2 : 1);
    working.seq = 1;
    working.reprocessingSince = kStart;
    EXPECT_TRUE(model.update(working, kStart + secs(1)).show);
    EXPECT_EQ(model.mode(), Mode::transcribingPlain);
    EXPECT_EQ(model.baseTitle(), "Reprocessing previous dictation audio");
    model.tick(kStart + secs(75.2));
    EXPECT_EQ(model.title(), "Reprocessing previous dictation audio  ·  1:15.2");
    EXPECT_TRUE(model.isVisible()) << "however long it takes";

    EXPECT_TRUE(model.update(idle(2), kStart + secs(76)).hide);
  }
}

// The user waits for a take's text: its transcription shows its time, however long it
// takes (minutes on a loaded machine), the same take shown again keeping its count; the
// next take counts afresh.
TEST(SttIndicatorModel, ATranscriptionShowsHowLongItHasTaken) {
  SttIndicatorModel model;
  model.update(recording(1), kStart);
  auto take = transcribing(false);
  take.seq = 2;
  take.take = 3;
  model.update(take, kStart + secs(6));
  EXPECT_EQ(model.title(), "Transcribing  ·  0:00.0");
  EXPECT_TRUE(model.tick(kStart + secs(6 + 134.56)).texts);
  EXPECT_EQ(model.title(), "Transcribing  ·  2:14.6");
  take.seq = 3;
  take.earlierTakes = 1;  // an earlier take came in meanwhile and is transcribed
  take.earlierTranscribed = 1;
  model.update(take, kStart + secs(141));
  EXPECT_EQ(model.title(), "Transcribing  ·  2:15.0");
  take.inputLost = "the microphone was disconnected";
  take.seq = 4;
  model.update(take, kStart + secs(142));
  EXPECT_EQ(model.title(), "Transcribing what was recorded  ·  2:16.0");

  auto next = transcribing(false);
  next.seq = 5;
  next.take = 4;
  model.update(next, kStart + secs(150));
  EXPECT_EQ(model.title(), "Transcribing  ·  0:00.0");
}

TEST(SttIndicatorModel, ARecordingTheMicrophoneEndedIsToldUntilTheHoldIsLetGo) {
  SttIndicatorModel model;
  model.update(recording(1), kStart);
  auto lost = transcribing(false);
  lost.seq = 2;
  lost.inputLost = "the microphone was disconnected";
  model.update(lost, kStart + secs(3.6));
  EXPECT_EQ(model.baseTitle(), "Transcribing what was recorded");
  EXPECT_EQ(model.detail(), "Recording stopped: the microphone was disconnected");

  // Transcribed while the hotkey is still held: told for as long as a hold may last.
  auto held = idle(3);
  held.inputLost = lost.inputLost;
  auto changes = model.update(held, kStart + secs(5));
  EXPECT_TRUE(changes.show);
  EXPECT_EQ(changes.hideNoticeAfter, 60);
  EXPECT_EQ(model.title(), "Recording stopped: the microphone was disconnected");
  held.seq = 4;  // another idle snapshot of the same hold
  EXPECT_FALSE(model.update(held, kStart + secs(9)).hide);
  // Let go: a notice's time from now, then nothing more.
  changes = model.update(idle(5), kStart + secs(18));
  EXPECT_EQ(changes.hideNoticeAfter, readable("Recording stopped: the microphone was disconnected"));
  EXPECT_EQ(model.title(), "Recording stopped: the microphone was disconnected");
  EXPECT_TRUE(model.noticeTimedOut().hide);
  EXPECT_FALSE(model.isVisible());

  // No hold (a tap-to-start take): told once the take is over, for a notice's time.
  model.update(recording(6), kStart);
  lost.seq = 7;
  model.update(lost, kStart + secs(1));
  changes = model.update(idle(8), kStart + secs(2));
  EXPECT_EQ(changes.hideNoticeAfter, readable("Recording stopped: the microphone was disconnected"));
  EXPECT_EQ(model.title(), "Recording stopped: the microphone was disconnected");
  EXPECT_TRUE(model.noticeTimedOut().hide);
}

// What a take's outcome is told with (a late start, a stray key, a muted microphone) shows
// from the stop on and is told again, each line in turn, once the take is over.
TEST(SttIndicatorModel, WhatATakeIsToldWithStaysWithItsOutcome) {
  SttIndicatorModel model;
  model.update(recording(1), kStart);
  auto take = transcribing(false);
  take.seq = 2;
  take.lateStart = 1.24;
  take.notes = {"Recording stopped at Shift: Ctrl+Alt became another shortcut \u2014 what you said after it was "
                "not recorded"};
  model.update(take, kStart + secs(6));
  EXPECT_EQ(model.baseTitle(), "Transcribing what was recorded");
  EXPECT_EQ(model.detail(), "The first 1.2 s after the press were not recorded\n" + take.notes[0]);
  // Shown again (the microphone's silence found meanwhile): nothing is told twice.
  take.seq = 3;
  take.notes.push_back("Nothing was heard after the first 1.5 s: the microphone \u201cMic\u201d is muted");
  model.update(take, kStart + secs(6.5));

  auto changes = model.update(idle(4), kStart + secs(7));
  std::vector<std::string> told;
  while (model.isVisible()) {
    told.push_back(model.title());
    EXPECT_EQ(changes.hideNoticeAfter, readable(model.title()));
    changes = model.noticeTimedOut();
  }
  EXPECT_EQ(told, (std::vector<std::string>{"The first 1.2 s after the press were not recorded", take.notes[0],
                                            take.notes[1]}));
}

// A take a stray key stopped is transcribed while the user still holds the modifiers and
// may still be speaking: why it stopped stays until they are let go, then a notice's time,
// before the take's other lines.
TEST(SttIndicatorModel, AStrayKeysStopIsToldUntilTheModifiersAreLetGo) {
  const std::string stray =
      "Recording stopped at T: Ctrl+Alt became another shortcut \u2014 what you said after it was not recorded";
  SttIndicatorModel model;
  model.update(recording(1), kStart);
  auto take = transcribing(false);
  take.seq = 2;
  take.lateStart = 0.5;
  take.notes = {stray};
  model.update(take, kStart + secs(1.5));

  auto held = idle(3);
  held.notes = {stray};
  auto changes = model.update(held, kStart + secs(2));
  EXPECT_EQ(changes.hideNoticeAfter, 60);
  EXPECT_EQ(model.title(), stray);
  held.seq = 4;
  EXPECT_FALSE(model.update(held, kStart + secs(5)).hide) << "still held 3 s later";
  EXPECT_EQ(model.title(), stray);

  changes = model.update(idle(5), kStart + secs(6));
  std::vector<std::string> told;
  while (model.isVisible()) {
    told.push_back(model.title());
    EXPECT_EQ(changes.hideNoticeAfter, readable(model.title()));
    changes = model.noticeTimedOut();
  }
  EXPECT_EQ(told, (std::vector<std::string>{stray, "The first 0.5 s after the press were not recorded"}));
}

TEST(SttIndicatorModel, ANoticeThatCameDuringADictationIsToldWhenItEnds) {
  SttIndicatorModel model;
  model.update(transcribing(false), kStart);
  EXPECT_FALSE(model.flashNotice("Couldn't reprocess previous audio", 2.4).show) << "never over the dictation";
  EXPECT_EQ(model.mode(), Mode::transcribingPlain);

  const auto ended = model.update(idle(0), kStart);
  EXPECT_TRUE(ended.show);
  EXPECT_FALSE(ended.hide);
  EXPECT_EQ(ended.hideNoticeAfter, readable("Couldn't reprocess previous audio"));
  EXPECT_EQ(model.title(), "Couldn't reprocess previous audio");
  model.hide();
  EXPECT_FALSE(model.update(idle(0), kStart).show) << "told once";

  model.update(recording(), kStart);
  model.setTranscriptProcessing(true);
  model.setTranscriptProcessing(false);
  EXPECT_FALSE(model.update(idle(0), kStart).show) << "a rewrite that ended meanwhile is not told";

  // A notice withdrawn while it waits is not told; withdrawing another leaves it.
  model.update(recording(), kStart);
  model.flashNotice("Reprocessing previous dictation audio", 2.4);
  model.withdrawNotice("Reprocessing previous dictation audio");
  EXPECT_FALSE(model.update(idle(0), kStart).show) << "a reprocessing that ended meanwhile is not told";
  model.update(recording(), kStart);
  model.flashNotice("Couldn't reprocess previous audio", 2.4);
  model.withdrawNotice("Reprocessing previous dictation audio");
  EXPECT_TRUE(model.update(idle(0), kStart).show);
  EXPECT_EQ(model.title(), "Couldn't reprocess previous audio");
}

// A notice about the takes on their way (Reprocess refused while the last take is
// transcribed, or while a retry runs) is a line of the dictation on screen, and is not told
// again once that is over: the text it spoke of is in by then. Another notice beside it
// still is; with no dictation on screen it is a notice of its own.
TEST(SttIndicatorModel, ANoticeAboutTheTakesOnTheirWayIsNotToldAgainAfterThem) {
  const std::string transcribed = "The last take is still being transcribed \u2014 its text goes in when it is done";
  const std::string other = "Couldn't paste the reprocessed dictation";
  const struct {
    const char* name;
    SttLiveInfo shown;
    bool otherToo;
  } cases[] = {
      {"on a transcription", transcribing(false), false},
      {"on a recording", recording(), false},
      {"beside a notice told after it", transcribing(false), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SttIndicatorModel model;
    model.update(c.shown, kStart);
    EXPECT_FALSE(model.flashNoticeOnTakes(transcribed, 2.4).show) << "never over the dictation";
    EXPECT_EQ(model.takes().text, transcribed) << "told at once";
    if (c.otherToo) model.flashNotice(other, 2.4);
    const auto ended = model.update(idle(0), kStart);
    EXPECT_EQ(ended.show, c.otherToo);
    EXPECT_EQ(model.isVisible(), c.otherToo);
    if (c.otherToo) {
      EXPECT_EQ(model.title(), other);
      EXPECT_TRUE(model.noticeTimedOut().hide) << "nothing after it";
    }
  }
  SttIndicatorModel alone;
  const auto shown = alone.flashNoticeOnTakes(transcribed, 2.4);
  EXPECT_TRUE(shown.show);
  EXPECT_EQ(alone.title(), transcribed);
  EXPECT_EQ(shown.hideNoticeAfter, readable(transcribed));
}

// Two takes fail while a third is on screen: both are told once it ends, one after the
// other, each for its own time; an idle snapshot that comes meanwhile takes none away.
TEST(SttIndicatorModel, EveryNoticeThatCameDuringADictationIsToldInTurn) {
  SttIndicatorModel model;
  model.update(recording(1), kStart);
  model.flashNotice("Transcription failed for the take in “Inbox”: server error 500", 2.4);
  model.flashNotice("Transcription failed for the take in “notes.txt”: server error 500", 2.4);
  model.flashNotice("Transcription failed for the take in “Inbox”: server error 500", 2.4);  // told once
  EXPECT_EQ(model.mode(), Mode::recording);
  // Meanwhile the newest is a line of the recording, for its time from when it is drawn.
  EXPECT_EQ(model.takes().text, "Transcription failed for the take in “Inbox”: server error 500");
  model.tick(kStart + secs(1));
  EXPECT_FALSE(model.tick(kStart + secs(3.4)).relayout) << "shorter than it takes to read";
  EXPECT_TRUE(model.tick(kStart + secs(1) + secs(readable(model.takes().text))).relayout);
  EXPECT_EQ(model.takes().text, "");

  EXPECT_EQ(model.update(idle(2), kStart).hideNoticeAfter,
            readable("Transcription failed for the take in “notes.txt”: server error 500"));
  EXPECT_EQ(model.title(), "Transcription failed for the take in “notes.txt”: server error 500");
  EXPECT_FALSE(model.update(idle(3), kStart).hide) << "a later idle snapshot leaves the notice";
  EXPECT_EQ(model.mode(), Mode::notice);
  const auto next = model.noticeTimedOut();
  EXPECT_EQ(next.hideNoticeAfter, readable("Transcription failed for the take in “Inbox”: server error 500"));
  EXPECT_FALSE(next.hide);
  EXPECT_EQ(model.title(), "Transcription failed for the take in “Inbox”: server error 500");
  EXPECT_TRUE(model.noticeTimedOut().hide);
  EXPECT_FALSE(model.isVisible());
}

// A press that did not record is told at once: as a line of whatever shows (for a notice's
// time), else as a notice.
TEST(SttIndicatorModel, APressThatDidNotRecordIsToldAtOnce) {
  SttIndicatorModel model;
  model.update(transcribing(false), kStart);
  const auto told = model.tellRefusedPress("This press did not record: window search is listening", kStart);
  EXPECT_TRUE(told.relayout);
  EXPECT_EQ(model.mode(), Mode::transcribingPlain);
  EXPECT_EQ(model.takes().text, "This press did not record: window search is listening");
  model.update(transcribing(false), kStart + secs(1));
  EXPECT_EQ(model.takes().text, "This press did not record: window search is listening") << "for a notice's time";
  EXPECT_TRUE(model.tick(kStart + secs(readable(model.takes().text))).relayout);
  EXPECT_EQ(model.takes().text, "");

  // A note told just before its dictation ends is no line of the next take.
  model.tellRefusedPress("This press did not record: window search is listening", kStart + secs(3));
  model.update(idle(0), kStart + secs(3));
  model.update(recording(), kStart + secs(3.5));
  EXPECT_EQ(model.takes().text, "");

  model.hide();
  EXPECT_EQ(model.tellRefusedPress("This press did not record: the sound server is not running", kStart)
                .hideNoticeAfter,
            readable("This press did not record: the sound server is not running"));
  EXPECT_EQ(model.title(), "This press did not record: the sound server is not running");
}

// A recording from a microphone the sound server holds back names it at once: the tray's
// row says so already, and the level bar alone reads as a quiet room.
TEST(SttIndicatorModel, ARecordingFromAMutedMicrophoneNamesIt) {
  SttIndicatorModel model;
  auto muted = recording(1);
  muted.microphoneHeldBack = "The microphone \u201cDesk Mic\u201d is muted: nothing you say is heard";
  muted.lateStart = 0.6;
  model.update(muted, kStart);
  EXPECT_EQ(model.detail(), *muted.microphoneHeldBack);
  auto unmuted = recording(2);
  unmuted.micLive = true;
  model.update(unmuted, kStart + secs(1));
  EXPECT_EQ(model.detail(), "");
}

// The latest line that told a loss is kept for the tray's rows: past its notice's time,
// until the next take records.
TEST(SttIndicatorModel, TheLatestLossIsKeptUntilTheNextTakeRecords) {
  SttIndicatorModel model;
  model.update(recording(1), kStart);
  EXPECT_EQ(model.lossLine(), std::nullopt);
  auto take = transcribing(false);
  take.seq = 2;
  take.lateStart = 0.8;
  take.notes = {"Nothing was heard from the microphone \u201cHeadset\u201d: it sent no sound at all"};
  model.update(take, kStart + secs(3));
  EXPECT_EQ(model.lossLine(), take.notes[0]);
  model.update(idle(3), kStart + secs(4));
  while (model.isVisible()) model.noticeTimedOut();
  EXPECT_EQ(model.lossLine(), take.notes[0]) << "after its notice";
  model.tellRefusedPress("This press did not record: window search is listening", kStart + secs(20));
  EXPECT_EQ(model.lossLine(), "This press did not record: window search is listening");
  model.update(recording(4, kStart + secs(30)), kStart + secs(30));
  EXPECT_EQ(model.lossLine(), std::nullopt) << "a new take";
}

// A line that tells lost or unrecorded words stays until it can be read, whatever time its
// teller asked for: never under 4 s, longer for more words. A press that did not record,
// told again as it is let go, is there for its whole time from the release.
TEST(SttIndicatorModel, ALineThatTellsALossStaysUntilItCanBeRead) {
  const std::string muted = "Nothing was heard: the microphone \u201cDesk Mic\u201d is muted";
  const std::string longLine =
      "The microphone dropped out for 3.2 s after the first 1.4 s: what you said then was not recorded, "
      "and the rest of the take is transcribed";
  EXPECT_EQ(readable(muted), 4);
  EXPECT_EQ(readable(longLine), 1 + 27.0 / 3);
  const struct {
    const char* name;
    std::string text;
    double asked;
    double told;
  } cases[] = {
      {"a short line asked for a glance", muted, 2.4, 4},
      {"a long line asked for a glance", longLine, 2.4, 10},
      {"a line asked for longer than it needs", muted, 60, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SttIndicatorModel model;
    EXPECT_EQ(model.flashNotice(c.text, c.asked).hideNoticeAfter, c.told);
  }

  const std::string refused = "This press did not record: no microphone is connected";
  SttIndicatorModel model;
  model.update(transcribing(false), kStart);
  model.tellRefusedPress(refused, kStart);
  model.tick(kStart + secs(3));
  EXPECT_EQ(model.takes().text, refused) << "the user still holds the keys and speaks";
  model.tellRefusedPress(refused, kStart + secs(3));  // let go
  model.tick(kStart + secs(6.5));
  EXPECT_EQ(model.takes().text, refused) << "told from the release on";
  model.tick(kStart + secs(7.1));
  EXPECT_EQ(model.takes().text, "");
}

// Quit's wait is a line of the dictation on screen, and alone a notice without a timeout
// that other notices wait behind; once over, they are told.
TEST(SttIndicatorModel, QuitsWaitIsToldUntilItEnds) {
  SttIndicatorModel model;
  model.update(transcribing(false), kStart);
  model.setEnding("Quitting once 2 takes are in\u2026", kStart);
  EXPECT_EQ(model.takes().text, "Quitting once 2 takes are in\u2026");
  model.flashNotice("Couldn't paste the previous dictation", 2.4);
  const auto alone = model.update(idle(0), kStart);
  EXPECT_FALSE(alone.hide);
  EXPECT_EQ(alone.hideNoticeAfter, std::nullopt) << "no timeout";
  EXPECT_EQ(model.title(), "Quitting once 2 takes are in\u2026");
  EXPECT_EQ(model.noticeTimedOut().texts, false);
  model.setEnding("Quitting once 1 take is in\u2026", kStart);
  EXPECT_EQ(model.title(), "Quitting once 1 take is in\u2026");
  model.setEnding(std::nullopt, kStart);
  EXPECT_EQ(model.title(), "Couldn't paste the previous dictation") << "what waited behind it";
}

// The line of the texts that wait stays while they wait: alone a notice without a timeout,
// behind every other notice and back after it; on a dictation its takes line when that
// has nothing else to say; gone once none waits.
TEST(SttIndicatorModel, TheWaitingTextsLineStaysBehindEveryOtherNoticeUntilTheyAreIn) {
  SttIndicatorModel model;
  const auto shown = model.setWaiting("1 text waits for \u201cnotes.txt\u201d", kStart);
  EXPECT_TRUE(shown.show);
  EXPECT_EQ(shown.hideNoticeAfter, std::nullopt);
  EXPECT_EQ(model.title(), "1 text waits for \u201cnotes.txt\u201d");
  EXPECT_FALSE(model.noticeTimedOut().hide);

  EXPECT_EQ(model.flashNotice("Not pasted into \u201cInbox\u201d while you work elsewhere", 2.4).hideNoticeAfter,
            readable("Not pasted into \u201cInbox\u201d while you work elsewhere"));
  model.setWaiting("2 texts wait: 1 for \u201cnotes.txt\u201d, 1 for \u201cInbox\u201d", kStart);
  EXPECT_EQ(model.title(), "Not pasted into \u201cInbox\u201d while you work elsewhere") << "the notice keeps its time";
  const auto back = model.noticeTimedOut();
  EXPECT_FALSE(back.hide);
  EXPECT_EQ(back.hideNoticeAfter, std::nullopt);
  EXPECT_EQ(model.title(), "2 texts wait: 1 for \u201cnotes.txt\u201d, 1 for \u201cInbox\u201d");

  model.update(recording(), kStart);
  EXPECT_EQ(model.takes().text, "2 texts wait: 1 for \u201cnotes.txt\u201d, 1 for \u201cInbox\u201d");
  model.tellRefusedPress("This press did not record: window search is listening", kStart);
  EXPECT_EQ(model.takes().text, "This press did not record: window search is listening");
  model.update(idle(0), kStart);
  EXPECT_EQ(model.title(), "2 texts wait: 1 for \u201cnotes.txt\u201d, 1 for \u201cInbox\u201d");

  EXPECT_TRUE(model.setWaiting(std::nullopt, kStart).hide);
  EXPECT_FALSE(model.isVisible());
  EXPECT_FALSE(model.setWaiting(std::nullopt, kStart).show);
}

// Take 1 into X failed while take 3 records in Y, and take 2's text for X cannot go in: the
// failure keeps a row of its own under the recording, under the notice of take 2 and under
// Quit's wait, and stands once nothing else is told, with the texts that wait and where
// the user acts on both, until the user acts.
TEST(SttIndicatorModel, AFailedTakeStaysToldUnderEveryNoticeUntilTheUserActs) {
  const std::string failed =
      "Transcription failed for the take in \u201cX\u201d: server error 500 \u2014 Reprocess Previous Audio can retry it";
  const std::string notPasted =
      "Not pasted into \u201cX\u201d while you work elsewhere \u2014 it goes in when you are back there";
  const std::string waits = "1 text waits for \u201cX\u201d";
  const auto rows = [](const SttIndicatorModel& model) {
    double height = 0;
    return rowsOf(model, &height);
  };
  SttIndicatorModel model;
  model.update(recording(1), kStart);
  EXPECT_TRUE(model.setFailed(failed, kStart).relayout);
  EXPECT_EQ(model.failed(), (IndicatorTextRun{failed, {Base::systemOrange, 0.95}}));
  model.flashNotice(failed, 2.4);
  EXPECT_EQ(model.takes().text, "") << "the same words are not told twice";
  model.flashNotice(notPasted, 2.4);
  model.setWaiting(waits, kStart);
  EXPECT_EQ(model.takes().text, notPasted);
  EXPECT_EQ(rows(model).back(), Row::failed) << "under everything";

  model.update(idle(2), kStart + secs(1));
  EXPECT_EQ(model.title(), notPasted) << "told once the recording is over";
  EXPECT_EQ(rows(model), (std::vector<Row>{Row::title, Row::failed}));
  const auto standing = model.noticeTimedOut();
  EXPECT_FALSE(standing.hide);
  EXPECT_EQ(standing.hideNoticeAfter, std::nullopt) << "no timeout";
  EXPECT_TRUE(model.standing());
  EXPECT_EQ(model.title(), failed);
  EXPECT_EQ(model.takes().text, waits);
  EXPECT_EQ(model.detail(), "In the tray menu\u2019s Speech to Text: Dismiss Failed Takes, Drop Waiting Texts");
  EXPECT_EQ(rows(model), (std::vector<Row>{Row::title, Row::takes, Row::detail})) << "the title says the failure";
  EXPECT_FALSE(model.noticeTimedOut().hide);
  EXPECT_FALSE(model.update(idle(3), kStart + secs(2)).hide);

  // A newer notice, and Quit's wait, are told over it, never instead of it.
  model.flashNotice("Couldn't paste the previous dictation", 2.4);
  EXPECT_EQ(model.failed().text, failed);
  model.noticeTimedOut();
  EXPECT_EQ(model.title(), failed);
  model.setEnding("Quitting once 1 waiting text for \u201cX\u201d is in\u2026", kStart);
  EXPECT_EQ(model.failed().text, failed);
  model.setEnding(std::nullopt, kStart);
  EXPECT_EQ(model.title(), failed);

  // Reprocessed: the waiting text stands alone; dropped: the indicator goes.
  EXPECT_FALSE(model.setFailed(std::nullopt, kStart).hide);
  EXPECT_EQ(model.title(), waits);
  EXPECT_EQ(model.detail(), "Drop Waiting Texts in the tray menu\u2019s Speech to Text lets them go");
  EXPECT_TRUE(model.setWaiting(std::nullopt, kStart).hide);

  // Alone: shown at once, until dismissed.
  EXPECT_TRUE(model.setFailed(failed, kStart).show);
  EXPECT_EQ(model.detail(), "Dismiss Failed Takes in the tray menu\u2019s Speech to Text clears this");
  EXPECT_TRUE(model.setFailed(std::nullopt, kStart).hide);
  EXPECT_FALSE(model.isVisible());
}

TEST(SttIndicatorModel, NoticesNeverCoverADictationAndTimeOutOnTheirLease) {
  SttIndicatorModel model;
  model.update(recording(), kStart);
  EXPECT_FALSE(model.flashNotice("A picker is already open", 2.4).hideNoticeAfter) << "ignored while recording shows";
  EXPECT_EQ(model.mode(), Mode::recording);

  model.hide();
  auto shown = model.flashNotice("Nothing to recover", 2.4);
  EXPECT_TRUE(shown.show);
  EXPECT_EQ(shown.hideNoticeAfter, readable("Nothing to recover"));
  EXPECT_EQ(model.title(), "Nothing to recover");
  EXPECT_EQ(model.orb().colour, (IndicatorColour{Base::systemOrange, 1}));
  EXPECT_FALSE(model.tickerRunning());
  EXPECT_TRUE(model.setTranscriptProcessing(false).texts == false) << "another notice stays";
  EXPECT_TRUE(model.isVisible());

  EXPECT_EQ(model.setTranscriptProcessing(true).hideNoticeAfter, 181) << "a notice replaces a notice";
  EXPECT_EQ(model.title(), "Refining transcript…");
  EXPECT_TRUE(model.update(recording(), kStart).cancelNotice) << "a snapshot cancels the pending timeout";
  model.hide();
  model.setTranscriptProcessing(true);
  const auto gone = model.setTranscriptProcessing(false);
  EXPECT_TRUE(gone.hide);
  EXPECT_TRUE(gone.cancelNotice);
  EXPECT_FALSE(model.isVisible());
}

TEST(SttIndicatorModel, ModelStatusShowsOnTheNextPlainTranscriptionAndHidingForgetsIt) {
  SttIndicatorModel model;
  EXPECT_FALSE(model.updateModelStatus(ModelStatus::downloading(0.42)).relayout) << "hidden: nothing visible changes";
  model.update(transcribing(false), kStart);
  EXPECT_EQ(model.subtitle(), "WhisperKit  ·  model downloading 42%");
  EXPECT_TRUE(model.orb().pulsing);
  EXPECT_TRUE(model.updateModelStatus(ModelStatus::ready()).relayout);
  EXPECT_EQ(model.subtitle(), "WhisperKit  ·  model ready");
  model.hide();
  EXPECT_EQ(model.modelStatus(), ModelStatus::unknown());
}

// An engine behind an endpoint has no model on this computer: its first take and the
// status the runtime reports while a take prepares speak of no download and no first load.
TEST(SttIndicatorModel, AnEngineBehindAnEndpointNeverSpeaksOfADownloadOrAFirstLoad) {
  const struct {
    Backend backend;
    const char* subtitle;
    const char* detail;
  } cases[] = {
      {Backend::localAPI, "Local API", ""},
      {Backend::remoteAPI, "Remote API", ""},
      {Backend::appleSpeechAnalyzer, "PocketSphinx  ·  model downloading…",
       "First run loads on-device models (one-time — later runs are fast)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subtitle);
    SttIndicatorModel model;
    SttLiveInfo take(SttActivity::transcribing, c.backend, 0);
    take.firstRun = true;
    model.update(take, kStart);
    model.updateModelStatus(ModelStatus::downloading());
    EXPECT_EQ(model.subtitle(), c.subtitle);
    EXPECT_EQ(model.detail(), c.detail);

    auto next = recording();
    next.backend = c.backend;
    model.update(next, kStart);
    model.updateModelStatus(ModelStatus::downloading(0.5));
    EXPECT_EQ(model.subtitle().find("download") != std::string::npos, std::string(c.detail) != "");
  }
}

TEST(SttIndicatorModel, LevelReadingsKeepTheMicrophoneLiveAndOnlyCountForTheirRecording) {
  SttIndicatorModel model;
  model.update(recording(), kStart);
  EXPECT_EQ(model.detail(), "waiting for the microphone to start…");
  const auto changes = model.updateMicrophoneLevel(reading(-20, kStart + secs(0.1)), kStart + secs(0.1));
  EXPECT_FALSE(changes.relayout) << "a reading never lays the window out again";
  EXPECT_TRUE(model.micLive());
  EXPECT_EQ(model.detail(), "");

  // The same recording reported not live yet: the meter stays live.
  model.update(recording(), kStart + secs(0.2));
  EXPECT_TRUE(model.micLive());
  EXPECT_EQ(model.baseTitle(), "Listening");

  // Readings of another recording, or while no recording shows, are dropped.
  MicrophoneLevelReading other = reading(-20, kStart + secs(0.3));
  other.recordingStartedAt = kStart - secs(5);
  EXPECT_FALSE(model.updateMicrophoneLevel(other, kStart + secs(0.3)).level);

  // A new recording clears the meter and its peak.
  model.update(recording(0, kStart + secs(10)), kStart + secs(10));
  EXPECT_FALSE(model.micLive());
  EXPECT_FALSE(model.lastMicrophoneSample());
  EXPECT_EQ(MicrophoneInputPresentation::make(model.levelState()).status, "INPUT  waiting for audio samples…");

  model.update(transcribing(false), kStart + secs(11));
  EXPECT_FALSE(model.updateMicrophoneLevel(reading(-20, kStart + secs(11)), kStart + secs(11)).level);
}

TEST(SttIndicatorModel, TheOrbAndTitleTellAudibleSilentAndStalledInput) {
  SttIndicatorModel model;
  model.update(recording(), kStart);
  model.updateMicrophoneLevel(reading(-49.9, kStart + secs(0.1)), kStart + secs(0.1));
  EXPECT_EQ(model.lastAudibleAt(), kStart + secs(0.1));
  EXPECT_EQ(model.orb().colour.base, Base::systemRed);
  EXPECT_EQ(model.levelState().kind, MicrophoneInputState::Kind::live);

  // Quiet readings keep coming: 1.4 s after the last audible one the input reads silent.
  for (int tenth = 2; tenth <= 16; ++tenth) {
    const TimePoint at = kStart + secs(tenth / 10.0);
    model.updateMicrophoneLevel(reading(-50.1, at), at);
  }
  EXPECT_EQ(model.lastAudibleAt(), kStart + secs(0.1)) << "-50.1 dBFS is not audible";
  EXPECT_EQ(model.levelState().kind, MicrophoneInputState::Kind::silent);
  EXPECT_EQ(model.orb().colour.base, Base::systemOrange);
  EXPECT_EQ(MicrophoneInputPresentation::make(model.levelState()).status, "INPUT  live · no audible signal");
  EXPECT_GE(model.orb().opacity, 0.72);
  EXPECT_LE(model.orb().scale, 1.33);

  // Readings stop: the next tick past 0.85 s notices.
  const auto tick = model.tick(kStart + secs(1.6 + 0.9));
  EXPECT_TRUE(tick.orb);
  EXPECT_EQ(model.baseTitle(), "Audio input stalled");
  EXPECT_EQ(model.title(), "Audio input stalled  ·  0:02.5");
  EXPECT_EQ(model.orb().colour.base, Base::systemOrange);
  EXPECT_EQ(model.orb().opacity, 0.8);
  EXPECT_EQ(MicrophoneInputPresentation::make(model.levelState()).status, "INPUT  no audio data");
}

// A microphone that went and is waited for sends no readings: the title keeps saying that
// it is being recovered, not that the audio stalled.
TEST(SttIndicatorModel, AMicrophoneWaitedForStaysRecoveringWhenItsReadingsStop) {
  SttIndicatorModel model;
  auto info = recording(1);
  info.micLive = true;
  info.captureHealth = CaptureHealth::listening;
  model.update(info, kStart);
  model.updateMicrophoneLevel(reading(-20, kStart + secs(0.1)), kStart + secs(0.1));
  info.seq = 2;
  info.captureHealth = CaptureHealth::recovering;
  info.inputInterruptionCount = 1;
  model.update(info, kStart + secs(0.2));
  model.tick(kStart + secs(1.5));
  EXPECT_EQ(model.levelState().kind, MicrophoneInputState::Kind::stalled);
  EXPECT_EQ(model.baseTitle(), "Recovering microphone\u2026");
}

TEST(MicrophoneLevelBar, LightsSegmentsByLevelAndPlacesThePeak) {
  int green = 0, orange = 0, red = 0;
  for (int i = 0; i < MicrophoneLevelBar::litSegments(1.0f); ++i) {
    const auto colour = MicrophoneLevelBar::litColour(i).base;
    green += colour == Base::systemGreen;
    orange += colour == Base::systemOrange;
    red += colour == Base::systemRed;
  }
  EXPECT_EQ((std::vector<int>{green, orange, red}), (std::vector<int>{21, 6, 3}));
  EXPECT_EQ(MicrophoneLevelBar::litSegments(0.01f), 1) << "rounded up";
  EXPECT_EQ(MicrophoneLevelBar::litSegments(std::nanf("")), 0);

  EXPECT_EQ(MicrophoneLevelBar::peakX(356, 0.01f), std::nullopt);
  EXPECT_NEAR(*MicrophoneLevelBar::peakX(356, 0.02f), 7.12, 1e-4);
  EXPECT_EQ(MicrophoneLevelBar::peakX(356, 1.0f), 355) << "never past the right edge";
  EXPECT_NEAR(MicrophoneLevelBar::segmentWidth(356), 9.9333, 1e-3);
  EXPECT_NEAR(MicrophoneLevelBar::segmentX(29, 356) + MicrophoneLevelBar::segmentWidth(356), 356, 1e-9);
  EXPECT_EQ(MicrophoneLevelBar::usableWidth(std::nan("")), 0);
}

}  // namespace
}  // namespace kestrova
