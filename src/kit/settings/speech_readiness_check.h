#pragma once
// The speech readiness check of the Dictation pane without a toolkit: it asks a fresh
// engine of the current dictation settings whether it is ready and keeps the answer's
// one-line detail.
//
// The engine is made and asked on a thread of its own, under a five-second limit
// (TranscriptionTimeout); the answer, or the time-out text, is handed back through the
// main executor, so the main thread never waits. A call that hangs is abandoned at the
// limit, never joined; its late answer changes nothing.
//
// One check per readiness view, owned by it through a shared_ptr; every member is main
// thread only. The check holds the settings model by reference: the model outlives it. A
// running check holds the model weakly and does nothing once it is gone.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/settings/settings_model.h"
#include "kit/support/clock.h"
#include "kit/support/main_executor.h"
#include "kit/support/property_observers.h"

namespace kestrova {

namespace speech_readiness {
inline constexpr std::string_view kButton = "Check speech readiness";
inline constexpr std::string_view kStartingDetail = "Check language and model availability without installing anything.";
inline constexpr std::string_view kTimedOut = "Availability check timed out. Try again.";
inline constexpr double kLimitSeconds = 5.0;
}  // namespace speech_readiness

class SpeechReadinessCheck : public std::enable_shared_from_this<SpeechReadinessCheck> {
 public:
  enum class Property { detail, checking };
  using Observation = PropertyObservers<Property>::Observation;

  // `clock` measures the limit (the system clock when null).
  static std::shared_ptr<SpeechReadinessCheck> make(SettingsModel& settings, std::shared_ptr<MainExecutor> main,
                                                    std::shared_ptr<Clock> clock, std::string startingDetail);
  SpeechReadinessCheck(const SpeechReadinessCheck&) = delete;
  SpeechReadinessCheck& operator=(const SpeechReadinessCheck&) = delete;

  const std::string& detail() const { return detail_; }
  bool checking() const { return checking_; }
  // The button: neither while a check runs nor without an engine factory.
  bool canCheck() const { return !checking_ && static_cast<bool>(settings_.transcriberFactory); }

  // Starts a check of the engine the dictation settings name now; later edits do not
  // change which engine it asks. Nothing without a factory or while a check runs.
  void check();

  [[nodiscard]] Observation observe(Property property, std::function<void()> changed) {
    return observers_.observe(property, std::move(changed));
  }

 private:
  SpeechReadinessCheck(SettingsModel& settings, std::shared_ptr<MainExecutor> main, std::shared_ptr<Clock> clock,
                       std::string startingDetail);
  void finished(std::string detail);

  SettingsModel& settings_;
  std::shared_ptr<MainExecutor> main_;
  std::shared_ptr<Clock> clock_;
  std::string detail_;
  bool checking_ = false;
  PropertyObservers<Property> observers_;
};

}  // namespace kestrova
