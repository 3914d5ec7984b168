#include "kit/stt/stt_indicator_model.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "kit/support/number_format.h"

namespace kestrova {

namespace {

using Base = IndicatorColour::Base;
using Backend = SpeechToTextConfiguration::Backend;

double seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

std::string name(Backend backend) { return std::string(displayName(backend)); }

constexpr const char* kFirstRunDetail = "First run loads on-device models (one-time — later runs are fast)";

// "1 engine", "2 engines": a count with its noun in agreement.
std::string counted(long long count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// "30-second", "5-minute", "90-second": a limit as the settings give it, in seconds.
std::string limitText(double seconds) {
  const long long whole = std::llround(seconds);
  if (whole >= 60 && whole % 60 == 0) return std::to_string(whole / 60) + "-minute";
  return std::to_string(whole) + "-second";
}

// Whether the take's engines load models on this computer: a race runs on-device engines;
// a single engine may be one behind an endpoint.
bool loadsModelsHere(const SttLiveInfo& info) {
  if (!info.isHyper) return isInProcess(info.backend);
  return info.engines.empty() ||
         std::any_of(info.engines.begin(), info.engines.end(), [](Backend engine) { return isInProcess(engine); });
}

}  // namespace

// The level bar.

int MicrophoneLevelBar::litSegments(float normalizedLevel) {
  if (!(normalizedLevel > 0)) return 0;
  const double lit = std::ceil(static_cast<double>(std::min(normalizedLevel, 1.0f)) * segmentCount);
  return static_cast<int>(lit);
}

IndicatorColour MicrophoneLevelBar::litColour(int index) {
  const double position = static_cast<double>(index + 1) / segmentCount;
  if (position > 0.9) return {Base::systemRed, 1};
  if (position > 0.72) return {Base::systemOrange, 1};
  return {Base::systemGreen, 1};
}

double MicrophoneLevelBar::usableWidth(double width) { return std::isfinite(width) && width >= 0 ? width : 0; }

double MicrophoneLevelBar::segmentWidth(double width) {
  return std::max((usableWidth(width) - gap * (segmentCount - 1)) / segmentCount, 1.0);
}

double MicrophoneLevelBar::segmentX(int index, double width) { return index * (segmentWidth(width) + gap); }

std::optional<double> MicrophoneLevelBar::peakX(double width, float normalizedPeak) {
  if (!(normalizedPeak > 0.01f)) return std::nullopt;
  const double usable = usableWidth(width);
  const double x = usable * std::min(static_cast<double>(normalizedPeak), 1.0);
  return std::max(0.0, std::min(x, usable - 1));
}

IndicatorColour MicrophoneLevelBar::statusColour(MicrophoneInputPresentation::Tone tone) {
  switch (tone) {
    case MicrophoneInputPresentation::Tone::subdued: return {Base::white, 0.55};
    case MicrophoneInputPresentation::Tone::live: return {Base::systemGreen, 0.9};
    case MicrophoneInputPresentation::Tone::warning: return {Base::systemOrange, 0.95};
  }
  return {Base::white, 0.55};
}

// Changes.

SttIndicatorModel::Changes& SttIndicatorModel::Changes::operator|=(const Changes& other) {
  texts |= other.texts;
  relayout |= other.relayout;
  orb |= other.orb;
  level |= other.level;
  engineRows |= other.engineRows;
  show |= other.show;
  hide |= other.hide;
  cancelNotice |= other.cancelNotice;
  if (other.hideNoticeAfter) hideNoticeAfter = other.hideNoticeAfter;
  return *this;
}

// Texts.

std::string SttIndicatorModel::durationString(TimePoint start, TimePoint now) {
  const double elapsed = std::max(0.0, seconds(now - start));
  const long long minutes = static_cast<long long>(elapsed) / 60;
  std::string secondsText = formatFixed(elapsed - 60.0 * static_cast<double>(minutes), 1);
  if (secondsText.size() < 4) secondsText.insert(0, 4 - secondsText.size(), '0');
  return std::to_string(minutes) + ":" + secondsText;
}

std::string SttIndicatorModel::recordingTitle() const {
  if (captureHealth_) {
    switch (*captureHealth_) {
      case CaptureHealth::starting: return "Starting microphone…";
      case CaptureHealth::interrupted: return "Input interrupted";
      case CaptureHealth::recovering: return "Recovering microphone…";
      case CaptureHealth::failed: return "Microphone unavailable";
      case CaptureHealth::listening: break;
    }
  }
  if (!micLive_) return "Starting microphone…";
  if (inputInterruptionCount_ > 0) return "Listening · " + counted(inputInterruptionCount_, "input interruption");
  return isHyperSession_ ? "Listening · Hyper Mode" : "Listening";
}

std::string SttIndicatorModel::hyperSubtitle(int engineCount) const {
  // The engines named are those that race, never the single engine set aside for it.
  if (sessionEngines_.size() == 1) return "⚡ " + name(sessionEngines_.front());
  return "⚡ comparing " + counted(engineCount, "engine");
}

IndicatorTextRun SttIndicatorModel::takesLine(const SttLiveInfo& info) const {
  if (info.earlierTakes <= 0) return {};
  const int takes = info.earlierTakes;
  const std::string noun = takes == 1 ? "Previous take" : std::to_string(takes) + " previous takes";
  if (info.earlierTranscribed < takes) {
    // A take that waits for them says so in its own rows.
    if (info.activity == SttActivity::transcribing) return {};
    return {noun + " still transcribing…", {Base::white, 0.62}};
  }
  // Only what is sure: no text goes in while a take records, and the earlier texts go
  // before this one's; whether a text goes in or waits for its window is told when it is
  // its time.
  const std::string text = takes == 1 ? "Previous take’s text is " : noun + "’ texts are ";
  return {text + (info.activity == SttActivity::recording ? "held until this recording ends" : "ahead of this one"),
          {Base::white, 0.62}};
}

std::pair<std::string, std::string> SttIndicatorModel::waitingTexts(const SttLiveInfo& info) {
  const int behind = info.earlierTakes - info.earlierTranscribed;
  const std::string takes = behind == 1 ? "the previous take" : "the " + std::to_string(behind) + " previous takes";
  if (!info.earlierEngine) return {"Waiting for the engines", "The engines are still transcribing " + takes};
  if (!isInProcess(*info.earlierEngine)) {
    return {"Waiting for the server", "The server has not answered " + takes + " yet"};
  }
  const std::string engine = name(*info.earlierEngine);
  return {"Waiting for " + engine, engine + " is still transcribing " + takes};
}

std::string SttIndicatorModel::inputLostText(const std::string& reason) { return "Recording stopped: " + reason; }

std::string SttIndicatorModel::lateStartText(double seconds) {
  return "The first " + formatFixed(seconds, 1) + " s after the press were not recorded";
}

std::string SttIndicatorModel::subtitleText() const {
  if (isHyperSession_) return hyperSubtitle(hyperEngineCount_);
  std::string text = lastEngineName_;
  if (activeProfileName_) text += "  ·  profile " + *activeProfileName_;
  const bool modelHere = !lastBackend_ || isInProcess(*lastBackend_);
  // A model that comes with the system (PocketSphinx's) is installed or not, never downloaded.
  const bool installed = lastBackend_ && backendCategory(*lastBackend_) == BackendCategory::system;
  if (modelHere && modelStatus_.kind() == ModelStatus::Case::notDownloaded && installed) {
    text += "  ·  model not installed";
  } else if (modelHere && modelStatus_.kind() != ModelStatus::Case::unknown) {
    text += "  ·  model " + modelStatus_.menuLabel();
  }
  return text;
}

void SttIndicatorModel::refreshTitle(TimePoint now) {
  title_ = baseTitle_;
  if (mode_ == Mode::recording && startedAt_) {
    title_ += "  ·  " + durationString(*startedAt_, now);
  } else if (mode_ != Mode::notice && waitingSince_) {
    title_ += "  ·  " + durationString(*waitingSince_, now);
  } else if (mode_ != Mode::notice && reprocessingSince_) {
    title_ += "  ·  " + durationString(*reprocessingSince_, now);
  } else if (mode_ == Mode::transcribingPlain && transcribingSince_) {
    title_ += "  ·  " + durationString(*transcribingSince_, now);
  }
}

std::string SttIndicatorModel::deviceLine(const SttLiveInfo& info) const {
  if (info.format && info.format->deviceName) return "Input: " + *info.format->deviceName;
  return "Input: default";
}

std::string SttIndicatorModel::partialText() const {
  std::string text;
  for (const auto& run : partial_) text += run.text;
  return text;
}

IndicatorTextRun SttIndicatorModel::raceRow(Backend backend, TimePoint now) const {
  const auto found = raceStates_.find(backend);
  std::string symbol = "●", status;
  IndicatorColour colour{Base::white, 0.92};
  const auto kind = found == raceStates_.end() ? EngineRaceState::Case::running : found->second.kind();
  switch (kind) {
    case EngineRaceState::Case::finished:
      symbol = "✓";
      status = formatFixed(found->second.seconds().value_or(0), 1) + "s";
      colour = {Base::systemGreen, 1};
      break;
    case EngineRaceState::Case::empty:
      symbol = "∅";
      status = "nothing (" + formatFixed(found->second.seconds().value_or(0), 1) + "s)";
      colour = {Base::white, 0.5};
      break;
    case EngineRaceState::Case::failed:
      symbol = "⚠";
      status = "failed";
      colour = {Base::systemOrange, 1};
      break;
    case EngineRaceState::Case::running: {
      const double running = raceStartedAt_ ? std::max(0.0, seconds(now - *raceStartedAt_)) : 0.0;
      status = formatFixed(running, 1) + "s…";
      break;
    }
  }
  return {symbol + "  " + name(backend) + "   " + status, colour};
}

IndicatorTextRun SttIndicatorModel::engineRow(Backend backend, TimePoint now) const {
  if (mode_ == Mode::recording) return {"○  " + name(backend) + "   queued", {Base::white, 0.6}};
  return raceRow(backend, now);
}

// The orb and the level bar.

void SttIndicatorModel::setRecordingOrb(IndicatorColour colour, double level, double baseOpacity) {
  const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
  orb_.pulsing = false;
  orb_.colour = colour;
  orb_.opacity = baseOpacity + (1 - baseOpacity) * clamped;
  orb_.scale = 0.78 + 0.55 * clamped;
}

void SttIndicatorModel::resetOrbTransform() {
  orb_.opacity = 1;
  orb_.scale = 1;
}

void SttIndicatorModel::resetMicrophoneMeter() {
  microphoneMeter_.reset();
  lastMicrophoneSample_.reset();
  lastAudibleAt_.reset();
  levelState_ = MicrophoneInputState::waiting();
}

SttIndicatorModel::Changes SttIndicatorModel::refreshMicrophonePresentation(TimePoint now) {
  if (mode_ != Mode::recording) return {};
  levelState_ = MicrophoneInputHealth::classify(micLive_, lastMicrophoneSample_, lastAudibleAt_, startedAt_, now);
  switch (levelState_.kind) {
    case MicrophoneInputState::Kind::waiting:
      baseTitle_ = recordingTitle();
      setRecordingOrb({micLive_ ? Base::systemRed : Base::systemGray, 1}, 0, 0.58);
      break;
    case MicrophoneInputState::Kind::live:
      baseTitle_ = recordingTitle();
      setRecordingOrb({Base::systemRed, 1}, levelState_.sample->normalizedLevel, 0.65);
      break;
    case MicrophoneInputState::Kind::silent:
      baseTitle_ = recordingTitle();
      setRecordingOrb({Base::systemOrange, 1}, levelState_.sample->normalizedLevel, 0.72);
      break;
    case MicrophoneInputState::Kind::stalled:
      // An input being restarted or waited for says so rather than that its audio stalled.
      baseTitle_ = captureHealth_ && *captureHealth_ != CaptureHealth::listening ? recordingTitle()
                                                                                 : "Audio input stalled";
      setRecordingOrb({Base::systemOrange, 1}, 0, 0.8);
      break;
  }
  refreshTitle(now);
  Changes changes;
  changes.texts = changes.orb = changes.level = true;
  return changes;
}

// Entry points.

SttIndicatorModel::Changes SttIndicatorModel::update(const SttLiveInfo& info, TimePoint now) {
  if (info.seq != 0 && info.seq <= lastAppliedSeq_) return {};
  if (info.seq != 0) lastAppliedSeq_ = info.seq;
  if (info.activity == SttActivity::idle) {
    if ((info.inputLost || !info.notes.empty()) && !ending_) {
      // The hotkey is still held for the recording the microphone or a stray key ended:
      // why is told until it is let go (or at most heldNoticeLimit).
      const std::string text = info.inputLost ? inputLostText(*info.inputLost) : info.notes.front();
      lossLine_ = text;
      std::erase_if(pendingNotices_, [&](const auto& notice) { return notice.first == text; });
      heldNotice_ = text;
      if (mode_ == Mode::notice && visible_ && baseTitle_ == text) return {};
      auto waiting = std::exchange(pendingNotices_, {});
      Changes changes = hide();
      pendingNotices_ = std::move(waiting);
      changes |= showNotice(text, heldNoticeLimit);
      changes.hide = false;
      changes.show = true;
      return changes;
    }
    if (const auto held = std::exchange(heldNotice_, std::nullopt);
        held && mode_ == Mode::notice && visible_ && baseTitle_ == *held) {
      // Let go: it stays a notice's time from now.
      return showNotice(*held, noticeDuration);
    }
    // A notice on screen is no dictation: it stays for its own time.
    if (mode_ == Mode::notice && visible_) return {};
    return hideThenTell();
  }
  heldNotice_.reset();
  standing_ = false;

  Changes changes;
  changes.cancelNotice = true;
  changes.texts = changes.relayout = changes.orb = changes.level = true;
  bool isNew = false;
  // The take shown waits for the engines busy with earlier takes.
  const bool waits = info.activity == SttActivity::transcribing && info.earlierTranscribed < info.earlierTakes;
  const bool sameTake = info.take != 0 && info.take == shownTake_;
  const bool wasTranscribing = visible_ && (mode_ == Mode::transcribingPlain || mode_ == Mode::transcribingHyper);
  if (info.activity == SttActivity::recording) {
    const bool same = startedAt_ == info.startedAt;
    isNew = mode_ != Mode::recording || !same;
    mode_ = Mode::recording;
    captureHealth_ = info.captureHealth;
    inputInterruptionCount_ = info.inputInterruptionCount;
    micLive_ = info.micLive || (same && lastMicrophoneSample_.has_value());
    startedAt_ = info.startedAt;
    if (!same) {
      lossLine_.reset();  // a new take: what the last lost is no longer its news
      microphoneMeter_.reset();
      lastMicrophoneSample_.reset();
      lastAudibleAt_.reset();
    }
    isHyperSession_ = info.isHyper;
    sessionEngines_ = info.engines;
    hyperEngineCount_ = info.engineCount;
    activeProfileName_ = info.profileName;
    baseTitle_ = recordingTitle();
    lastEngineName_ = name(info.backend);
    lastBackend_ = info.backend;
    subtitle_ = subtitleText();
    device_ = deviceLine(info);
    // The capture's format says nothing the user can act on: the row is there only while
    // the microphone has not started, or to say what a late start missed.
    if (info.microphoneHeldBack) {
      detail_ = *info.microphoneHeldBack;
    } else if (info.lateStart) {
      detail_ = lateStartText(*info.lateStart);
    } else {
      detail_ = micLive_ ? "" : "waiting for the microphone to start…";
    }
    partial_.clear();
    if (info.partialPresentation) {
      partial_.push_back({"Live preview · " + info.partialPresentation->committed, {Base::label, 1}});
      partial_.push_back({info.partialPresentation->tentative, {Base::secondaryLabel, 1}});
    } else if (info.partialTranscript) {
      partial_.push_back({"Live preview · " + *info.partialTranscript, {Base::white, 0.92}});
    }
  } else {
    if (info.isHyper && !info.reprocessingSince) {
      // The same take shown again (its earlier takes moved on) keeps its race rows.
      const bool sameRace = mode_ == Mode::transcribingHyper && info.take != 0 && info.take == shownTake_;
      mode_ = Mode::transcribingHyper;
      resetMicrophoneMeter();
      baseTitle_ = "Comparing " + counted(info.engineCount, "engine") + "…";
      if (!sameRace) {
        raceStates_.clear();
        raceOrder_.clear();
      }
      // The race's times count from when it could begin.
      if (!sameRace || (waitingSince_ && !waits)) raceStartedAt_ = now;
    } else {
      mode_ = Mode::transcribingPlain;
      resetMicrophoneMeter();
      // A recording reprocessed from the menu: it is at work, and since when, until its text.
      baseTitle_ = info.reprocessingSince ? reprocessingTitle : "Transcribing";
      lastEngineName_ = name(info.backend);
      lastBackend_ = info.backend;
      subtitle_ = subtitleText();
    }
    orb_.colour = {Base::systemBlue, 1};
    device_ = deviceLine(info);
    detail_ = info.firstRun && loadsModelsHere(info) ? kFirstRunDetail : "";
    if (info.endedAtLimit) {
      detail_ = "Recording stopped at its " + limitText(*info.endedAtLimit) + " limit";
      // A transcription may take well under a second: it is told again once the take is
      // over, long enough to be read.
      std::erase_if(pendingNotices_, [&](const auto& notice) { return notice.first == detail_; });
      pendingNotices_.emplace_back(detail_, noticeDuration);
    }
    // What the take's outcome is told with: why its recording ended, what of it was not
    // recorded or not heard. Each is told again once the take is over, as the limit is.
    std::vector<std::string> told = info.notes;
    if (info.lateStart) told.insert(told.begin(), lateStartText(*info.lateStart));
    if (info.inputLost) told.insert(told.begin(), inputLostText(*info.inputLost));
    for (const std::string& line : told) {
      std::erase_if(pendingNotices_, [&](const auto& notice) { return notice.first == line; });
      pendingNotices_.emplace_back(line, noticeDuration);
    }
    if (!told.empty()) {
      lossLine_ = told.back();
      detail_.clear();
      for (const std::string& line : told) detail_ += (detail_.empty() ? "" : "\n") + line;
      if (mode_ == Mode::transcribingPlain) baseTitle_ = "Transcribing what was recorded";
    }
    if (waits) {
      std::tie(baseTitle_, detail_) = waitingTexts(info);
      // Counted since the engine got the take it has not answered, else since this take
      // began to wait.
      if (info.earlierSince) {
        waitingSince_ = std::min(*info.earlierSince, now);
      } else if (!waitingSince_ || !sameTake) {
        waitingSince_ = now;
      }
    }
    partial_.clear();
  }
  if (!waits) waitingSince_.reset();
  reprocessingSince_ = info.activity == SttActivity::transcribing ? info.reprocessingSince : std::nullopt;
  // A take's transcription counts from when it showed as transcribed (after any wait for
  // the earlier takes), the same take shown again keeping its time.
  if (info.activity != SttActivity::transcribing || waits) {
    transcribingSince_.reset();
  } else if (!transcribingSince_ || !wasTranscribing || info.take != shownTake_) {
    transcribingSince_ = now;
  }
  shownTake_ = info.take;
  earlierTakesLine_ = takesLine(info);
  refreshTakesLine(now);
  refreshFailedRow();
  refreshTitle(now);
  changes.show = isNew || !visible_;
  visible_ = true;
  if (mode_ == Mode::recording) {
    orb_.pulsing = false;
    changes |= refreshMicrophonePresentation(now);
  } else {
    resetOrbTransform();
    orb_.pulsing = true;
  }
  tickerRunning_ = true;
  return changes;
}

SttIndicatorModel::Changes SttIndicatorModel::updateMicrophoneLevel(const MicrophoneLevelReading& reading,
                                                                    TimePoint now) {
  if (mode_ != Mode::recording || !startedAt_ || reading.recordingStartedAt != *startedAt_) return {};
  lastMicrophoneSample_ = microphoneMeter_.observe(reading);
  if (!micLive_) {
    micLive_ = true;
    detail_.clear();
  }
  if (lastMicrophoneSample_->decibels >= audibleDecibels) lastAudibleAt_ = lastMicrophoneSample_->observedAt;
  return refreshMicrophonePresentation(now);
}

SttIndicatorModel::Changes SttIndicatorModel::updateEngineRace(Backend backend, const EngineRaceState& state) {
  if (std::find(raceOrder_.begin(), raceOrder_.end(), backend) == raceOrder_.end()) raceOrder_.push_back(backend);
  raceStates_.insert_or_assign(backend, state);
  Changes changes;
  changes.relayout = mode_ == Mode::transcribingHyper;
  return changes;
}

SttIndicatorModel::Changes SttIndicatorModel::updateModelStatus(const ModelStatus& status) {
  modelStatus_ = status;
  if (!visible_ || mode_ == Mode::transcribingHyper) return {};
  subtitle_ = subtitleText();
  Changes changes;
  changes.texts = changes.relayout = true;
  return changes;
}

SttIndicatorModel::Changes SttIndicatorModel::setTranscriptProcessing(bool active) {
  if (active) return flashNotice(refiningNotice, refiningDuration);
  return withdrawNotice(refiningNotice);
}

SttIndicatorModel::Changes SttIndicatorModel::withdrawNotice(const std::string& message) {
  std::erase_if(pendingNotices_, [&](const auto& notice) { return notice.first == message; });
  if (lineNote_ && lineNote_->text == message) {
    lineNote_.reset();
    refreshTakesLine(std::nullopt);
    Changes changes;
    changes.texts = changes.relayout = true;
    return changes;
  }
  if (mode_ != Mode::notice || baseTitle_ != message || (ending_ && baseTitle_ == *ending_)) return {};
  if (standing_) return {};
  return hideThenTell();
}

SttIndicatorModel::Changes SttIndicatorModel::noticeTimedOut() {
  if (mode_ != Mode::notice || (ending_ && baseTitle_ == *ending_)) return {};
  if (standing_ && pendingNotices_.empty()) return {};
  return hideThenTell();
}

SttIndicatorModel::Changes SttIndicatorModel::hideThenTell() {
  auto waiting = std::exchange(pendingNotices_, {});
  Changes changes = hide();
  pendingNotices_ = std::move(waiting);
  if (ending_) {
    // Quit's wait is told until the program ends.
    changes |= showNotice(*ending_, std::nullopt);
  } else if (!pendingNotices_.empty()) {
    // A notice that came during a dictation (a take that failed behind a newer one, a
    // Reprocess that could not run, a failed paste) is told now rather than lost, each in
    // turn for its own time.
    const auto [message, duration] = pendingNotices_.front();
    pendingNotices_.erase(pendingNotices_.begin());
    changes |= showNotice(message, duration);
  } else if (failedLine_ || waitingLine_) {
    // Takes failed or texts wait: their lines stay until the user acts or the texts are in.
    changes |= showStanding();
  } else {
    return changes;
  }
  changes.hide = false;
  changes.show = true;
  return changes;
}

SttIndicatorModel::Changes SttIndicatorModel::flashNotice(const std::string& message, double duration) {
  // The failed takes' line on screen says it already, and for longer.
  if (failedLine_ && message == *failedLine_) return {};
  if ((mode_ != Mode::notice && visible_) || (ending_ && visible_)) {
    // Never over a dictation, nor over Quit's wait: after it, each notice once; meanwhile a
    // line of the dictation tells it at once (a take that failed behind the one shown).
    std::erase_if(pendingNotices_, [&](const auto& notice) { return notice.first == message; });
    pendingNotices_.emplace_back(message, duration);
    if (mode_ == Mode::notice) return {};
    lineNote_ = LineNote{message, std::max(duration, readingSeconds(message)), std::nullopt};
    refreshTakesLine(std::nullopt);
    Changes changes;
    changes.texts = changes.relayout = true;
    return changes;
  }
  return showNotice(message, duration);
}

SttIndicatorModel::Changes SttIndicatorModel::flashNoticeOnTakes(const std::string& message, double duration) {
  if (mode_ == Mode::notice || !visible_ || ending_) return flashNotice(message, duration);
  // Once the dictation shown is over, the text it spoke of is in: it is not told again then.
  std::erase_if(pendingNotices_, [&](const auto& notice) { return notice.first == message; });
  lineNote_ = LineNote{message, std::max(duration, readingSeconds(message)), std::nullopt};
  refreshTakesLine(std::nullopt);
  Changes changes;
  changes.texts = changes.relayout = true;
  return changes;
}

double SttIndicatorModel::readingSeconds(const std::string& text) {
  std::size_t words = 0;
  bool inWord = false;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return std::max(shortestReading, 1 + static_cast<double>(words) / 3);
}

SttIndicatorModel::Changes SttIndicatorModel::showNotice(const std::string& message, std::optional<double> duration) {
  if (duration) duration = std::max(*duration, readingSeconds(message));
  tickerRunning_ = false;
  orb_.pulsing = false;
  startedAt_.reset();
  raceStates_.clear();
  raceOrder_.clear();
  raceStartedAt_.reset();
  isHyperSession_ = false;
  sessionEngines_.clear();
  activeProfileName_.reset();
  mode_ = Mode::notice;
  waitingSince_.reset();
  transcribingSince_.reset();
  baseTitle_ = message;
  orb_.colour = {Base::systemOrange, 1};
  subtitle_.clear();
  device_.clear();
  detail_.clear();
  partial_.clear();
  takes_ = {};
  earlierTakesLine_ = {};
  lineNote_.reset();
  standing_ = false;
  title_ = baseTitle_;
  refreshFailedRow();
  Changes changes;
  changes.texts = changes.relayout = changes.orb = true;
  changes.cancelNotice = true;
  changes.show = !visible_;
  visible_ = true;
  changes.hideNoticeAfter = duration;
  return changes;
}

SttIndicatorModel::Changes SttIndicatorModel::tellRefusedPress(const std::string& message, TimePoint now) {
  // A press is told at once: on the recording or transcription on screen (the dictation's
  // or the voice search's) as its own line for a notice's time, else as a notice.
  lossLine_ = message;
  if (!visible_ || mode_ == Mode::notice) return flashNotice(message, noticeDuration);
  lineNote_ = LineNote{message, readingSeconds(message), std::nullopt};
  refreshTakesLine(now);
  Changes changes;
  changes.texts = changes.relayout = true;
  return changes;
}

SttIndicatorModel::Changes SttIndicatorModel::setEnding(const std::optional<std::string>& line, TimePoint now) {
  if (line == ending_) return {};
  const std::optional<std::string> previous = std::exchange(ending_, line);
  if (visible_ && mode_ != Mode::notice) {
    refreshTakesLine(now);
    Changes changes;
    changes.texts = changes.relayout = true;
    return changes;
  }
  if (line) return showNotice(*line, std::nullopt);
  // The wait is over: what waited behind it is told, else the indicator goes.
  if (visible_ && previous && baseTitle_ == *previous) return hideThenTell();
  return {};
}

SttIndicatorModel::Changes SttIndicatorModel::setWaiting(const std::optional<std::string>& line, TimePoint now) {
  if (line == waitingLine_) return {};
  waitingLine_ = line;
  return standingChanged(now);
}

SttIndicatorModel::Changes SttIndicatorModel::setFailed(const std::optional<std::string>& line, TimePoint now) {
  if (line == failedLine_) return {};
  failedLine_ = line;
  // The same words told as a notice that still waits are not told twice.
  if (line) std::erase_if(pendingNotices_, [&](const auto& notice) { return notice.first == *line; });
  if (line && lineNote_ && lineNote_->text == *line) lineNote_.reset();
  return standingChanged(now);
}

SttIndicatorModel::Changes SttIndicatorModel::standingChanged(TimePoint now) {
  Changes changes;
  changes.texts = changes.relayout = true;
  if (visible_ && mode_ != Mode::notice) {
    refreshTakesLine(now);
    refreshFailedRow();
    return changes;
  }
  // Another notice on screen keeps its time, with the failed takes' row under it; what
  // stands comes after it.
  if (visible_ && !standing_) {
    refreshFailedRow();
    return changes;
  }
  if (failedLine_ || waitingLine_) return showStanding();
  return visible_ ? hideThenTell() : Changes{};
}

SttIndicatorModel::Changes SttIndicatorModel::showStanding() {
  Changes changes = showNotice(failedLine_ ? *failedLine_ : *waitingLine_, std::nullopt);
  standing_ = true;
  if (failedLine_ && waitingLine_) takes_ = {*waitingLine_, {Base::systemOrange, 0.95}};
  // The indicator lets every click through: the tray menu is where the user acts.
  if (failedLine_ && waitingLine_) {
    detail_ = "In the tray menu’s Speech to Text: Dismiss Failed Takes, Drop Waiting Texts";
  } else if (failedLine_) {
    detail_ = "Dismiss Failed Takes in the tray menu’s Speech to Text clears this";
  } else {
    detail_ = "Drop Waiting Texts in the tray menu’s Speech to Text lets them go";
  }
  refreshFailedRow();
  return changes;
}

void SttIndicatorModel::refreshFailedRow() {
  // The title of the standing notice says it already.
  const bool inTitle = mode_ == Mode::notice && standing_ && failedLine_ && baseTitle_ == *failedLine_;
  failed_ = failedLine_ && !inTitle ? IndicatorTextRun{*failedLine_, {Base::systemOrange, 0.95}} : IndicatorTextRun{};
}

void SttIndicatorModel::refreshTakesLine(std::optional<TimePoint> now) {
  if (lineNote_ && now) {
    if (!lineNote_->until) lineNote_->until = *now + durationFromSeconds(lineNote_->seconds);
    if (*lineNote_->until <= *now) lineNote_.reset();
  }
  if (ending_) {
    takes_ = {*ending_, {Base::systemOrange, 0.95}};
  } else if (lineNote_) {
    takes_ = {lineNote_->text, {Base::systemOrange, 0.95}};
  } else if (earlierTakesLine_.text.empty() && waitingLine_) {
    takes_ = {*waitingLine_, {Base::systemOrange, 0.95}};
  } else {
    takes_ = earlierTakesLine_;
  }
}

SttIndicatorModel::Changes SttIndicatorModel::hide() {
  tickerRunning_ = false;
  orb_.pulsing = false;
  startedAt_.reset();
  modelStatus_ = ModelStatus::unknown();
  raceStates_.clear();
  raceOrder_.clear();
  raceStartedAt_.reset();
  isHyperSession_ = false;
  sessionEngines_.clear();
  resetMicrophoneMeter();
  resetOrbTransform();
  pendingNotices_.clear();
  lineNote_.reset();  // a note of this dictation is never a line of the next
  waitingSince_.reset();
  transcribingSince_.reset();
  standing_ = false;
  visible_ = false;
  Changes changes;
  changes.cancelNotice = changes.hide = changes.orb = changes.level = true;
  return changes;
}

SttIndicatorModel::Changes SttIndicatorModel::tick(TimePoint now) {
  Changes changes;
  if (lineNote_) {
    const std::string before = takes_.text;
    refreshTakesLine(now);
    changes.texts = changes.relayout = takes_.text != before;
  }
  if (mode_ == Mode::transcribingHyper) changes.engineRows = true;
  if (mode_ == Mode::recording) changes |= refreshMicrophonePresentation(now);
  if (mode_ != Mode::recording && mode_ != Mode::notice && (waitingSince_ || reprocessingSince_ || transcribingSince_)) {
    refreshTitle(now);
    changes.texts = true;
  }
  return changes;
}

// Layout.

double SttIndicatorModel::partialRowHeight(double measuredHeight) {
  const double measured = std::isfinite(measuredHeight) && measuredHeight > 0 ? measuredHeight : 0;
  return std::max(lineHeight, std::ceil(measured) + 2);
}

std::vector<SttIndicatorModel::PlacedRow> SttIndicatorModel::layout(const TextHeights& measured,
                                                                     double* contentHeight) const {
  const auto text = [](double measuredHeight, double least) {
    return std::isfinite(measuredHeight) ? std::max(least, std::ceil(measuredHeight)) : least;
  };
  std::vector<PlacedRow> rows{{Row::title, std::nullopt, 0, text(measured.title, titleHeight)}};
  const auto add = [&](Row row, double height, std::optional<Backend> engine = std::nullopt) {
    rows.push_back({row, engine, 0, height});
  };
  const double subtitle = text(measured.subtitle, lineHeight), device = text(measured.device, lineHeight),
               detail = text(measured.detail, lineHeight), takes = text(measured.takes, lineHeight),
               failed = text(measured.failed, lineHeight);
  switch (mode_) {
    case Mode::recording:
      add(Row::subtitle, subtitle);
      add(Row::device, device);
      if (!detail_.empty()) add(Row::detail, detail);
      add(Row::level, levelHeight);
      if (!partialText().empty()) add(Row::partial, partialRowHeight(measured.partial));
      if (isHyperSession_) {
        for (Backend engine : sessionEngines_) add(Row::engine, lineHeight, engine);
      }
      if (!takes_.text.empty()) add(Row::takes, takes);
      break;
    case Mode::transcribingPlain:
      add(Row::subtitle, subtitle);
      add(Row::device, device);
      if (!detail_.empty()) add(Row::detail, detail);
      if (!takes_.text.empty()) add(Row::takes, takes);
      break;
    case Mode::transcribingHyper:
      add(Row::device, device);
      if (!detail_.empty()) add(Row::detail, detail);
      for (Backend engine : raceOrder_) add(Row::engine, lineHeight, engine);
      if (!takes_.text.empty()) add(Row::takes, takes);
      break;
    case Mode::notice:
      if (!takes_.text.empty()) add(Row::takes, takes);
      break;
  }
  // Under everything, in every presentation: what failed stays told.
  if (!failed_.text.empty()) add(Row::failed, failed);
  if (mode_ == Mode::notice && !detail_.empty()) add(Row::detail, detail);
  double y = firstRowY;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 1) y += gapAfterTitle;
    if (i > 1) y += gapBetweenRows;
    rows[i].y = y;
    y += rows[i].height;
  }
  if (contentHeight) *contentHeight = y + bottomMargin;
  return rows;
}

}  // namespace kestrova
