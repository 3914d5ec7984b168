#pragma once
// Everything the floating dictation indicator decides, without a window: which of its four
// presentations shows, the texts of its rows, the status orb, the microphone level bar,
// the engine rows of a Hyper Mode race, the layout arithmetic and when the window comes,
// goes, ticks and pulses. The app's window applies what each entry point returns.
//
// Main thread only (the indicator's). Every time comes in as an argument, so tests drive
// the model with any clock.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/models/model_status.h"
#include "kit/stt/capture_health.h"
#include "kit/stt/microphone_input_health.h"
#include "kit/stt/microphone_level_meter.h"
#include "kit/stt/stt_live_info.h"
#include "kit/support/clock.h"

namespace kestrova {

// A colour the indicator draws with: one of the desktop's system colours (or the label
// colours of its palette) at an opacity.
struct IndicatorColour {
  enum class Base { white, systemRed, systemOrange, systemGreen, systemBlue, systemGray, label, secondaryLabel };
  Base base = Base::white;
  double alpha = 1;

  bool operator==(const IndicatorColour&) const = default;
};

// A stretch of text in one colour.
struct IndicatorTextRun {
  std::string text;
  IndicatorColour colour;

  bool operator==(const IndicatorTextRun&) const = default;
};

// The segmented microphone level bar: 30 segments with 2-point gaps and a peak mark.
struct MicrophoneLevelBar {
  static constexpr int segmentCount = 30;
  static constexpr double gap = 2;
  static constexpr double barY = 18;
  static constexpr double barHeight = 8;
  static constexpr double statusHeight = 14;

  // How many segments light for a normalized level (rounded up; NaN lights none).
  static int litSegments(float normalizedLevel);
  // A lit segment's colour: green up to 21, orange from 22, red from 28 (counted from 1).
  static IndicatorColour litColour(int index);
  static IndicatorColour unlitColour() { return {IndicatorColour::Base::white, 0.05}; }
  // A bar `width` wide (not finite or negative: 0).
  static double usableWidth(double width);
  static double segmentWidth(double width);
  static double segmentX(int index, double width);
  // Where the peak mark stands, or none when the peak is at most 0.01.
  static std::optional<double> peakX(double width, float normalizedPeak);
  static IndicatorColour statusColour(MicrophoneInputPresentation::Tone tone);
};

class SttIndicatorModel {
 public:
  enum class Mode { recording, transcribingPlain, transcribingHyper, notice };
  enum class Row { title, subtitle, device, detail, level, partial, engine, takes, failed };

  // What the window must do after an entry point.
  struct Changes {
    bool texts = false;       // label texts changed
    bool relayout = false;    // rows, sizes or the window frame changed
    bool orb = false;         // the orb's colour, opacity or scale
    bool level = false;       // the level bar's state
    bool engineRows = false;  // the running times of the race rows
    bool show = false;        // bring the window to the front, without activating anything
    bool hide = false;        // take the window off the screen
    bool cancelNotice = false;
    std::optional<double> hideNoticeAfter;  // seconds; the notice's timeout on the lease

    Changes& operator|=(const Changes& other);
  };

  struct Orb {
    IndicatorColour colour{IndicatorColour::Base::systemRed, 1};
    double opacity = 1;
    double scale = 1;
    bool pulsing = false;
  };

  // One placed row, in the window's top-left coordinates.
  struct PlacedRow {
    Row row = Row::title;
    std::optional<SpeechToTextConfiguration::Backend> engine;
    double y = 0;
    double height = 0;
  };

  static constexpr double windowWidth = 420;
  static constexpr double rowX = 48;
  static constexpr double rowWidth = 356;
  static constexpr double firstRowY = 16;
  static constexpr double titleHeight = 22;
  static constexpr double lineHeight = 18;
  static constexpr double levelHeight = 30;
  static constexpr double gapAfterTitle = 5;
  static constexpr double gapBetweenRows = 3;
  static constexpr double bottomMargin = 16;
  static constexpr double orbX = 20, orbY = 20, orbSize = 14;
  // The window sits top centre, this far below the top of the work area, and this far
  // inside its edges.
  static constexpr double placementInset = 8;
  static constexpr double placementMargin = 8;
  static constexpr double audibleDecibels = -50;
  static constexpr double noticeDuration = 2.4;
  // A notice, or a line of the dictation that tells one, stays at least this long, and
  // longer where its words need it (readingSeconds): a line that tells lost or unrecorded
  // words is gone before it can be read otherwise.
  static constexpr double shortestReading = 4;
  // How long `text` needs to be read: a second to find it, then three words a second;
  // never under shortestReading.
  static double readingSeconds(const std::string& text);
  // How long a notice told while the hotkey stays held lasts at most, should its release
  // never be told (the dictation stopped meanwhile).
  static constexpr double heldNoticeLimit = 60;
  static constexpr double refiningDuration = 181;
  static constexpr double tickInterval = 0.1;
  static constexpr const char* refiningNotice = "Refining transcript…";
  static constexpr const char* reprocessingTitle = "Reprocessing previous dictation audio";

  // The seven entry points (see SttIndicating), with the time they happen.
  Changes update(const SttLiveInfo& info, TimePoint now);
  Changes updateMicrophoneLevel(const MicrophoneLevelReading& reading, TimePoint now);
  Changes updateEngineRace(SpeechToTextConfiguration::Backend backend, const EngineRaceState& state);
  Changes updateModelStatus(const ModelStatus& status);
  Changes setTranscriptProcessing(bool active);
  Changes flashNotice(const std::string& message, double duration);
  Changes withdrawNotice(const std::string& message);
  // A notice about the takes on their way: on a dictation on screen, a line of it for its
  // time, never told again after it (its text is in by then); else as flashNotice.
  Changes flashNoticeOnTakes(const std::string& message, double duration);
  // Off screen; notices still waiting are dropped.
  Changes hide();
  // The shown notice's time is up: the next notice that waited is told, else the
  // indicator goes.
  Changes noticeTimedOut();
  // A press that did not record, told at once: as a line of the recording or
  // transcription on screen for a notice's time, else as a notice. (A notice that comes
  // during a dictation is such a line too, and is told again once the dictation ends.)
  // The same line told again (at the press's release) is told for its whole time again.
  Changes tellRefusedPress(const std::string& message, TimePoint now);
  // What Quit waits for (none: nothing any more): a line of the dictation on screen, else
  // a notice without a timeout; notices wait behind it.
  Changes setEnding(const std::optional<std::string>& line, TimePoint now);
  // What waits to go in, for which window (none: nothing): the takes line of a dictation on
  // screen when it has nothing else to say, else a notice without a timeout, behind every
  // other notice.
  Changes setWaiting(const std::optional<std::string>& line, TimePoint now);
  // The takes whose words did not all arrive (none: none): a line of its own under whatever
  // shows, a dictation, a notice or Quit's wait, and alone a notice without a timeout,
  // behind every other notice. A notice that says the very same is not told again.
  Changes setFailed(const std::optional<std::string>& line, TimePoint now);
  // One firing of the 0.1 s ticker.
  Changes tick(TimePoint now);

  // The heights the rows' texts measure when wrapped at the row's width (356); 0 for a
  // row not measured.
  struct TextHeights {
    double title = 0;
    double subtitle = 0;
    double device = 0;
    double detail = 0;
    double partial = 0;
    double takes = 0;
    double failed = 0;
  };

  // The height of the partial line from the height its text measures at 356 wide.
  static double partialRowHeight(double measuredHeight);
  // The rows shown now, placed, and the window's content height. Every text row is as
  // high as its text measures, never less than one line (the title's 22 points, the other
  // rows' 18): a text that needs a second line gets it, and none is cut off.
  std::vector<PlacedRow> layout(const TextHeights& measured, double* contentHeight) const;

  Mode mode() const { return mode_; }
  bool isVisible() const { return visible_; }
  bool tickerRunning() const { return tickerRunning_; }
  bool micLive() const { return micLive_; }
  std::uint64_t lastAppliedSeq() const { return lastAppliedSeq_; }
  const std::optional<TimePoint>& startedAt() const { return startedAt_; }
  const std::optional<TimePoint>& lastAudibleAt() const { return lastAudibleAt_; }
  const std::optional<MicrophoneLevelSample>& lastMicrophoneSample() const { return lastMicrophoneSample_; }
  const ModelStatus& modelStatus() const { return modelStatus_; }
  const std::string& baseTitle() const { return baseTitle_; }

  const std::string& title() const { return title_; }
  const std::string& subtitle() const { return subtitle_; }
  const std::string& device() const { return device_; }
  const std::string& detail() const { return detail_; }
  // The partial line: "Live preview · " and the transcript, the settled words in the
  // label colour and the tentative ones in the secondary label colour; empty for none.
  const std::vector<IndicatorTextRun>& partial() const { return partial_; }
  // The line about the other takes: what Quit waits for, a press that did not record,
  // earlier takes whose text has not arrived yet, or the texts that wait; empty for none.
  const IndicatorTextRun& takes() const { return takes_; }
  // The line of the takes that failed, under everything else; empty when none failed or
  // when the title says it.
  const IndicatorTextRun& failed() const { return failed_; }
  // Whether the notice shown is what stands (the failed takes, the texts that wait), with
  // what the user can do about it in the detail row.
  bool standing() const { return standing_; }
  // The latest line that told what of a take was lost or not recorded (its outcome's lines,
  // a press that did not record), kept until the next take records; none then. The tray's
  // dictation rows show it as long.
  const std::optional<std::string>& lossLine() const { return lossLine_; }
  std::string partialText() const;
  const Orb& orb() const { return orb_; }
  const MicrophoneInputState& levelState() const { return levelState_; }
  // The row of one engine: its race row while transcribing, its "queued" row while
  // recording in Hyper Mode.
  IndicatorTextRun engineRow(SpeechToTextConfiguration::Backend backend, TimePoint now) const;

  // "%d:%04.1f" of the time since `start` (never negative): 65.27 s reads "1:05.3".
  static std::string durationString(TimePoint start, TimePoint now);

 private:
  std::string recordingTitle() const;
  std::string subtitleText() const;
  // The engines of a Hyper Mode take, as the subtitle names them.
  std::string hyperSubtitle(int engineCount) const;
  IndicatorTextRun takesLine(const SttLiveInfo& info) const;
  // What a take that waits for the engines busy with earlier takes is told: the title and
  // the detail.
  static std::pair<std::string, std::string> waitingTexts(const SttLiveInfo& info);
  // The notice that the microphone ended the recording.
  static std::string inputLostText(const std::string& reason);
  // What a recording whose microphone started late has missed: "The first 0.8 s after the
  // press were not recorded".
  static std::string lateStartText(double seconds);
  // The takes line of what is in force now (none: the time is not known; a line note's
  // time then starts at the next look).
  void refreshTakesLine(std::optional<TimePoint> now);
  // Hides, then tells what waited: Quit's wait, else the next notice.
  Changes hideThenTell();
  // Shows a notice, for `duration` seconds (none: until something else is shown).
  Changes showNotice(const std::string& message, std::optional<double> duration);
  // Shows what stands, with nothing else to show: the failed takes' line, else the waiting
  // texts' line, as a notice without a timeout, the other line below it, and where the
  // tray menu lets the user drop them.
  Changes showStanding();
  // After a standing line changed: shown again, or the indicator goes; the dictation or
  // notice on screen keeps its place and only gets its rows again.
  Changes standingChanged(TimePoint now);
  void refreshFailedRow();
  void refreshTitle(TimePoint now);
  Changes refreshMicrophonePresentation(TimePoint now);
  void setRecordingOrb(IndicatorColour colour, double level, double baseOpacity);
  void resetMicrophoneMeter();
  void resetOrbTransform();
  std::string deviceLine(const SttLiveInfo& info) const;
  IndicatorTextRun raceRow(SpeechToTextConfiguration::Backend backend, TimePoint now) const;

  Mode mode_ = Mode::recording;
  bool visible_ = false;
  bool tickerRunning_ = false;
  bool micLive_ = false;
  std::optional<CaptureHealth> captureHealth_;
  int inputInterruptionCount_ = 0;
  std::optional<TimePoint> startedAt_;
  std::string baseTitle_;
  ModelStatus modelStatus_ = ModelStatus::unknown();
  std::string lastEngineName_;
  // The engine the subtitle names: an engine behind an endpoint has no model on this
  // computer to download or load, so its subtitle and detail never speak of one.
  std::optional<SpeechToTextConfiguration::Backend> lastBackend_;
  MicrophoneLevelMeter microphoneMeter_;
  std::optional<MicrophoneLevelSample> lastMicrophoneSample_;
  std::optional<TimePoint> lastAudibleAt_;
  std::map<SpeechToTextConfiguration::Backend, EngineRaceState> raceStates_;
  std::vector<SpeechToTextConfiguration::Backend> raceOrder_;
  std::optional<TimePoint> raceStartedAt_;
  bool isHyperSession_ = false;
  std::vector<SpeechToTextConfiguration::Backend> sessionEngines_;
  std::optional<std::string> activeProfileName_;
  std::uint64_t lastAppliedSeq_ = 0;

  std::string title_;
  std::string subtitle_;
  std::string device_;
  std::string detail_;
  std::vector<IndicatorTextRun> partial_;
  IndicatorTextRun takes_;
  // The line of the last snapshot about its earlier takes.
  IndicatorTextRun earlierTakesLine_;
  // A notice or a press that did not record, told as a line of the dictation on screen for
  // its time, counted from when it is first drawn.
  struct LineNote {
    std::string text;
    double seconds = 0;
    std::optional<TimePoint> until;
  };
  std::optional<LineNote> lineNote_;
  // What Quit waits for.
  std::optional<std::string> ending_;
  // Why the microphone ended a recording whose hotkey is still held: told until the hold
  // is let go.
  std::optional<std::string> heldNotice_;
  // Since when the take shown waits for the engines busy with an earlier take.
  std::optional<TimePoint> waitingSince_;
  // Since when the recording reprocessed from the menu is transcribed.
  std::optional<TimePoint> reprocessingSince_;
  // Since when the take shown is transcribed (its wait for earlier takes over).
  std::optional<TimePoint> transcribingSince_;
  // The line of the texts that wait to go in.
  std::optional<std::string> waitingLine_;
  // The line of the takes that failed, and its row as shown.
  std::optional<std::string> failedLine_;
  IndicatorTextRun failed_;
  // The notice shown is the standing one (showStanding).
  bool standing_ = false;
  std::optional<std::string> lossLine_;
  // Notices that came while a dictation was on screen, in order: told once it goes.
  std::vector<std::pair<std::string, double>> pendingNotices_;
  int hyperEngineCount_ = 0;
  // The take shown (0: none in particular): a race shown again for the same take keeps its rows.
  std::uint64_t shownTake_ = 0;
  Orb orb_;
  MicrophoneInputState levelState_ = MicrophoneInputState::waiting();
};

}  // namespace kestrova
