/*
 * Drives one status window through snapshots, level readings, race reports and notices, and checks
 * the texts, sizes and visibility that result. Each test gets its own window and manual clock;
 * within a test the window is reused, so what an earlier step left standing shapes the next.
 * update() sets the mode from a whole snapshot, while the narrower calls alter parts of what is
 * shown. Elapsed times and notice timeouts follow the manual loop, but the repaint ticker runs on
 * Qt's own timer, so one test has to process real events.
 */
#include "app/stt/stt_indicator.h"

#include <gtest/gtest.h>

#include <functional>

#include "offscreen_application.h"
#include "widget_fit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QRegion>
#include <QScreen>
#include <QWidget>

namespace kestrova::app {
namespace {

using Backend = SpeechToTextConfiguration::Backend;

QApplication& application() { return testing::offscreenApplication(); }

Duration secs(double value) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value)); }

class SttIndicatorTest : public ::testing::Test {
 protected:
  // Baseline snapshot of one running take. startedAt is the clock reading at fixture construction,
  // so the elapsed time equals what the test has advanced the clock by. micLive is not set here;
  // tests that need it do so themselves.
  SttLiveInfo recording() const {
    SttLiveInfo info(SttActivity::recording, Backend::appleSpeechAnalyzer, 0);
    info.startedAt = start_;
    info.captureHealth = CaptureHealth::listening;
    return info;
  }

  // Members are initialised in the order declared: Qt needs the application object before the
  // first widget exists, and start_ and indicator_ both read loop_. The indicator shares the
  // loop's clock, so timeouts and elapsed times are measured on the same time.
  QApplication& application_ = application();
  std::shared_ptr<ManualRunLoop> loop_ = std::make_shared<ManualRunLoop>();
  TimePoint start_ = loop_->clock().now();
  std::shared_ptr<SttIndicator> indicator_ = SttIndicator::make(loop_, loop_->sharedClock());
};

TEST_F(SttIndicatorTest, OutsideTextIsDrawnAsWrittenNeverAsMarkup) {
  auto info = recording();
  info.micLive = true;
  const std::string device = "<img src=\"/usr/share/pixmaps/debian-logo.png\"><b>Headset</b>";
  info.format = CaptureAudioFormat{16000, 1, 32, true, device};
  info.partialPresentation = PartialTranscriptPresentation{"<a href=x>one</a> ", "two", ""};
  indicator_->update(info);

  EXPECT_EQ(indicator_->deviceLabel()->text().toStdString(), "Input: " + device);
  // text() returns the raw string whatever the format, so the comparison above would also pass for
  // a label that renders the tags. A QLabel defaults to Qt::AutoText, which guesses rich text from
  // tags like these, hence the check of the format itself.
  for (QLabel* label : {indicator_->titleLabel(), indicator_->deviceLabel(), indicator_->detailLabel()}) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  EXPECT_EQ(indicator_->partialText().toStdString(), "Live preview · <a href=x>one</a> two");
  // The settled and the tentative words differ only by their character formats.
  const int tentative = indicator_->partialText().indexOf("two");
  // Positions count from the start of the whole line, prefix included: 15 characters of “Live
  // preview · ” and 18 of the first part put “two” at 33.
  EXPECT_NE(indicator_->partialColourAt(0), indicator_->partialColourAt(tentative));
  EXPECT_EQ(indicator_->partialColourAt(tentative), SttIndicator::colour({IndicatorColour::Base::secondaryLabel, 1}));

  indicator_->hide();
  indicator_->flashNotice("<i>Paste failed</i>", 2.4);
  EXPECT_EQ(indicator_->titleLabel()->text(), "<i>Paste failed</i>");
}

TEST_F(SttIndicatorTest, TheLineAboutEarlierTakesShowsBelowTheRecordingAndGrowsTheWindow) {
  auto info = recording();
  info.micLive = true;
  indicator_->update(info);
  const int alone = indicator_->window()->height();
  EXPECT_FALSE(indicator_->takesLabel()->isVisible());

  info.earlierTakes = 1;
  indicator_->update(info);
  EXPECT_TRUE(indicator_->takesLabel()->isVisible());
  EXPECT_EQ(indicator_->takesLabel()->text(), "Previous take still transcribing…");
  EXPECT_GT(indicator_->window()->height(), alone);
  // bottom() is top + height - 1, so a row directly beneath another passes without a gap: a row 18
  // high starting at 100 has its bottom at 117, and the next may start at 118.
  EXPECT_GT(indicator_->takesLabel()->geometry().top(), indicator_->detailLabel()->geometry().bottom());

  // A failed take's line comes under it, and stays once the recording is over.
  const int withTakes = indicator_->window()->height();
  indicator_->setFailed("Transcription failed for the take in “notes.txt”: server error 500");
  EXPECT_TRUE(indicator_->failedLabel()->isVisible());
  EXPECT_GT(indicator_->window()->height(), withTakes);
  EXPECT_GT(indicator_->failedLabel()->geometry().top(), indicator_->takesLabel()->geometry().bottom());
  // An idle snapshot does not hide the window while a failure line stands; the line takes over the
  // title instead.
  indicator_->update(SttLiveInfo(SttActivity::idle, Backend::appleSpeechAnalyzer, 0));
  EXPECT_TRUE(indicator_->window()->isVisible());
  EXPECT_EQ(indicator_->titleLabel()->text(), "Transcription failed for the take in “notes.txt”: server error 500");
}

TEST_F(SttIndicatorTest, RowsSizeTheWindowWhichSitsTopCentreOfTheWorkArea) {
  QWidget* window = indicator_->window();
  EXPECT_FALSE(window->isVisible());
  // Neither focus nor clicks go to this window, so the one being typed in keeps both. With the
  // window manager bypassed, the position checked below is the one the indicator sets.
  const Qt::WindowFlags flags = window->windowFlags();
  for (auto flag : {Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput, Qt::X11BypassWindowManagerHint,
                    Qt::WindowStaysOnTopHint}) {
    EXPECT_TRUE(flags.testFlag(flag)) << flag;
  }

  // The cases share one window and run in order, so the heights also show that rows of the
  // previous mode are gone: 152, then 215 with three engines, down to 98 and 54.
  const struct {
    const char* name;
    std::function<void()> show;
    int height;
  } cases[] = {
      {"one-engine recording", [&] { indicator_->update(recording()); }, 152},
      {"Hyper recording of three engines",
       [&] {
         auto info = recording();
         info.isHyper = true;
         info.engineCount = 3;
         info.engines = {Backend::appleSpeechAnalyzer, Backend::whisperKit, Backend::fluidAudio};
         indicator_->update(info);
       },
       215},
      {"plain transcription",
       [&] { indicator_->update(SttLiveInfo(SttActivity::transcribing, Backend::whisperKit, 0)); }, 98},
      {"notice",
       [&] {
         // Ends the transcribing presentation of the previous case, so the notice stands alone: 16
         // + 22 + 16 = 54, a title row between two margins.
         indicator_->hide();
         indicator_->flashNotice("Nothing to recover", 2.4);
       },
       54},
  };
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.show();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(420, c.height));
    EXPECT_EQ(window->geometry().top(), work.top() + 8);
    EXPECT_EQ(window->geometry().center().x(), work.center().x());
    EXPECT_EQ(indicator_->titleLabel()->geometry(), QRect(48, 16, 356, 22));
  }
  // The checks from here on rely on the notice being the last case: (210, 27) is the middle of its
  // 420 by 54 window, and (0, 0) is a corner that the rounding cuts away.
  EXPECT_EQ(indicator_->engineRowText(Backend::whisperKit), "") << "no rows in a notice";
  // No compositing manager here: the window is cut to its rounded outline.
  EXPECT_TRUE(window->mask().contains(QPoint(210, 27)));
  EXPECT_FALSE(window->mask().contains(QPoint(0, 0)));
}

// Every mode with the longest texts it shows: each text has the room it needs, none is
// cut off at the side or the bottom, and every symbol is in the font.
TEST_F(SttIndicatorTest, EveryModesLongestTextsFitTheirRows) {
  const std::string device = "Wireless Headset WH-1000XM4 Hands-Free Head Unit (HFP) Microphone";
  const auto longRecording = [&](bool hyper) {
    auto info = recording();
    info.micLive = true;
    info.inputInterruptionCount = 12;
    info.profileName = "Meeting notes for the quarterly planning review";
    info.format = CaptureAudioFormat{192000, 8, 32, true, device};
    info.partialPresentation = PartialTranscriptPresentation{
        "and then we went over the numbers for the third quarter once more, line by line, ", "until", ""};
    info.isHyper = hyper;
    info.engineCount = 4;
    info.engines = {Backend::appleSpeechAnalyzer, Backend::whisperKit, Backend::fluidAudio, Backend::nemotron};
    return info;
  };
  const auto firstTake = [&](bool hyper) {
    SttLiveInfo info(SttActivity::transcribing, Backend::appleSpeechAnalyzer, 0);
    info.firstRun = true;
    info.isHyper = hyper;
    info.engineCount = 4;
    info.format = CaptureAudioFormat{192000, 8, 32, true, device};
    info.profileName = "Meeting notes for the quarterly planning review";
    return info;
  };
  // Order matters. Each case starts from the window the one before left, and the clock is not set
  // back: once the first case has advanced it, the Hyper recording is an hour in as well, since
  // both count from start_.
  const struct {
    const char* name;
    std::function<void()> show;
  } cases[] = {
      {"recording, one engine, an hour in",
       [&] {
         indicator_->update(longRecording(false));
         indicator_->updateModelStatus(ModelStatus::failed("the model folder could not be read: permission denied"));
         // 3599.9 s is 59:59.9, the last tenth before the hour.
         loop_->clock().advance(secs(59 * 60 + 59.9));
         indicator_->updateMicrophoneLevel({0.1f, loop_->clock().now(), start_});
       }},
      {"recording in Hyper Mode", [&] { indicator_->update(longRecording(true)); }},
      {"the first take of a launch",
       [&] {
         indicator_->update(firstTake(false));
         indicator_->updateModelStatus(ModelStatus::downloading(0.42));
       }},
      {"the first race of a launch",
       [&] {
         indicator_->update(firstTake(true));
         // Each engine gets a different state, so four differently worded rows are measured at
         // once, with finished times of two digits before the point.
         indicator_->updateEngineRace(Backend::appleSpeechAnalyzer, EngineRaceState::empty(12.25));
         indicator_->updateEngineRace(Backend::whisperKit, EngineRaceState::failed());
         indicator_->updateEngineRace(Backend::fluidAudio, EngineRaceState::finished(10.5));
         indicator_->updateEngineRace(Backend::nemotron, EngineRaceState::running());
       }},
      {"a reprocess in Hyper Mode, an hour in",
       [&] {
         SttLiveInfo info(SttActivity::transcribing, Backend::whisperKit, 0);
         info.engineCount = 4;
         info.reprocessingSince = loop_->clock().now() - secs(59 * 60 + 59.9);
         indicator_->update(info);
       }},
      {"failed takes and texts that wait, standing",
       [&] {
         // Ends the reprocess so that the two standing lines remain. The next case has no hide(),
         // so its notice is measured with these lines still set; the last case clears both with
         // nullopt.
         indicator_->hide();
         indicator_->setWaiting("3 texts wait: 2 for “Re: Quarterly planning review — Mozilla Thunderbird”, 1 for "
                                "“notes.txt (~/Documents/plans) - GVIM”");
         indicator_->setFailed("3 takes failed and 1 was cut short: 2 for “Re: Quarterly planning review — Mozilla "
                               "Thund…”, 1 for “notes.txt”, 1 for a window without a name — Reprocess Previous Audio "
                               "can retry 3 of them, oldest first");
       }},
      {"a notice over failed takes",
       [&] {
         indicator_->flashNotice("Not pasted into “Re: Quarterly planning review — Mozilla Thund…” while you work "
                                 "elsewhere — it goes in when you are back there",
                                 2.4);
       }},
      {"a notice",
       [&] {
         indicator_->setWaiting(std::nullopt);
         indicator_->setFailed(std::nullopt);
         indicator_->hide();
         indicator_->flashNotice("Transcription failed: The server answered with HTTP status 500: the model is "
                                 "overloaded, try again in a minute",
                                 2.4);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.show();
    QApplication::processEvents();
    ASSERT_TRUE(indicator_->window()->isVisible());
    const QStringList problems = testing::fitProblems(indicator_->window());
    EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
  }
}

TEST_F(SttIndicatorTest, LevelReadingsRepaintTheOrbAndBarWithoutALayout) {
  // recording() does not set micLive, which is why the waiting line shows until a reading arrives.
  indicator_->update(recording());
  EXPECT_TRUE(indicator_->isTicking());
  EXPECT_FALSE(indicator_->isPulsing());
  EXPECT_EQ(indicator_->levelStatus(), "INPUT  waiting for audio samples…");
  EXPECT_EQ(indicator_->detailLabel()->text(), "waiting for the microphone to start…");
  // The first reading says the microphone started: its waiting line goes, once.
  loop_->clock().advance(secs(0.05));
  indicator_->updateMicrophoneLevel({0.2f, loop_->clock().now(), start_});
  // Counted after the first reading, because that one removes the waiting line and may need a
  // layout; from then on a reading must leave the count alone.
  const int layouts = indicator_->layoutCount();
  loop_->clock().advance(secs(0.05));
  indicator_->updateMicrophoneLevel({0.1f, loop_->clock().now(), start_});
  EXPECT_EQ(indicator_->layoutCount(), layouts);
  // Level 0.1 is 20 · log10(0.1) = -20 dBFS; the earlier 0.2 would be about -14. The 0:00.1 in the
  // title is the sum of the two 0.05 s steps.
  EXPECT_EQ(indicator_->levelStatus(), "INPUT  live   -20 dBFS");
  EXPECT_EQ(indicator_->detailLabel()->text(), "");
  EXPECT_EQ(indicator_->titleLabel()->text(), "Listening  ·  0:00.1");

  indicator_->update(SttLiveInfo(SttActivity::transcribing, Backend::whisperKit, 0));
  EXPECT_TRUE(indicator_->isPulsing());
  EXPECT_EQ(indicator_->levelStatus(), "INPUT  waiting for audio samples…") << "the meter resets";
  indicator_->hide();
  EXPECT_FALSE(indicator_->isTicking());
  EXPECT_FALSE(indicator_->isPulsing());
  EXPECT_FALSE(indicator_->window()->isVisible());
}

TEST_F(SttIndicatorTest, ANoticeHidesAfterItsTimeUnlessANewerPresentationCame) {
  // Asked for 2.4 s: it stays until it can be read.
  indicator_->flashNotice("Nothing to recover", 2.4);
  // The limit is taken from the model, and the window is looked at 0.1 s before it and 0.1 s after
  // it, so the test still holds if the reading time changes.
  loop_->runFor(secs(SttIndicatorModel::readingSeconds("Nothing to recover") - 0.1));
  EXPECT_TRUE(indicator_->window()->isVisible());
  loop_->runFor(secs(0.2));
  EXPECT_FALSE(indicator_->window()->isVisible());

  indicator_->flashNotice("Nothing to recover", 2.4);
  indicator_->update(recording());
  loop_->runFor(secs(3));
  EXPECT_TRUE(indicator_->window()->isVisible()) << "the snapshot cancelled the timeout";
  EXPECT_EQ(indicator_->model().mode(), SttIndicatorModel::Mode::recording);

  indicator_->hide();
  indicator_->setTranscriptProcessing(true);
  // Processing does not time out here: three minutes pass and the window stays until the flag is
  // cleared, which hides it because nothing else is left to show.
  loop_->runFor(secs(180));
  EXPECT_TRUE(indicator_->window()->isVisible());
  indicator_->setTranscriptProcessing(false);
  EXPECT_FALSE(indicator_->window()->isVisible());
}

TEST_F(SttIndicatorTest, RaceRowsAppearAsEnginesReportAndTickWithTheirRunningTime) {
  SttLiveInfo info(SttActivity::transcribing, Backend::whisperKit, 0);
  info.isHyper = true;
  info.engineCount = 2;
  indicator_->update(info);
  indicator_->updateEngineRace(Backend::whisperKit, EngineRaceState::running());
  indicator_->updateEngineRace(Backend::fluidAudio, EngineRaceState::finished(2.0));
  // 119 in all: margin 16, title 22, gap 5, three rows of 18 with 3 between them, margin 16.
  EXPECT_EQ(indicator_->window()->height(), 16 + 22 + 5 + 18 + 3 + 18 + 3 + 18 + 16);
  EXPECT_EQ(indicator_->engineRowText(Backend::fluidAudio), "✓  Parakeet   2.0s");
  EXPECT_EQ(indicator_->engineRowText(Backend::whisperKit), "●  WhisperKit   0.0s…");
  // 0.46 s has to round up to 0.5; cutting the digits off instead would show 0.4 and fail.
  loop_->clock().advance(secs(0.46));
  // The next firing of the 0.1 s ticker (a readiness wait on Qt's timer) shows the new time.
  QElapsedTimer waited;
  // The limit is real time, because the manual clock stands still in this loop. After 5 s the loop
  // gives up and the check below reports the row's actual text instead of hanging.
  waited.start();
  while (indicator_->engineRowText(Backend::whisperKit) != "●  WhisperKit   0.5s…" && waited.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  EXPECT_EQ(indicator_->engineRowText(Backend::whisperKit), "●  WhisperKit   0.5s…");
}

}  // namespace
}  // namespace kestrova::app
