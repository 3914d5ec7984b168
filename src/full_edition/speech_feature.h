#pragma once
// The dictation feature of the full edition: its descriptor, whose runtime is the
// SttRuntime built from the feature context, and the wiring of the runtime's outputs.
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "app/shell/app_feature_context.h"
#include "kit/features/feature_descriptor.h"
#include "kit/stt/stt_runtime_controlling.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt_runtime/stt_runtime.h"

namespace kestrova {

// Puts dictated text in by the insertion strategy of the latest configuration: one
// inserter per strategy, over the program's one clipboard choreography. insert() is
// called as TextInserting says; follow() from any thread.
class ConfiguredTextInserter final : public TextInserting {
 public:
  using Strategy = SpeechToTextConfiguration::InjectStrategy;
  // `inserters` holds one inserter per strategy, in the order of allInjectStrategies.
  ConfiguredTextInserter(Strategy strategy,
                         std::array<std::shared_ptr<TextInserting>, SpeechToTextConfiguration::allInjectStrategies.size()>
                             inserters)
      : strategy_(strategy), inserters_(std::move(inserters)) {}

  bool insert(const std::string& text, std::stop_token stop = {}) override;
  void follow(Strategy strategy) { strategy_.store(strategy); }
  Strategy strategy() const { return strategy_.load(); }

 private:
  std::atomic<Strategy> strategy_;
  std::array<std::shared_ptr<TextInserting>, SpeechToTextConfiguration::allInjectStrategies.size()> inserters_;
};

// The dictation feature's runtime as the feature host and the coordinator see it: the
// SttRuntime, and the inserter that follows each new configuration before the runtime
// takes it. Every call is the runtime's (same threads).
class SpeechFeatureRuntime final : public FeatureRuntime, public SttRuntimeControlling {
 public:
  SpeechFeatureRuntime(std::shared_ptr<SttRuntime> runtime, std::shared_ptr<ConfiguredTextInserter> inserter)
      : runtime_(std::move(runtime)), inserter_(std::move(inserter)) {}

  bool start() override { return runtime_->start(); }
  void stop() override { runtime_->stop(); }
  void apply(const Configuration& configuration) override;
  void cancelPracticeTake(const std::string& targetBundleIdentifier) override {
    runtime_->cancelPracticeTake(targetBundleIdentifier);
  }
  void modelsDidChange() override { runtime_->modelsDidChange(); }
  void updateAvailableSpeechBackends(const std::set<SpeechToTextConfiguration::Backend>& backends,
                                     const std::optional<std::string>& language) override {
    runtime_->updateAvailableSpeechBackends(backends, language);
  }

  const std::shared_ptr<SttRuntime>& runtime() const { return runtime_; }
  const std::shared_ptr<ConfiguredTextInserter>& inserter() const { return inserter_; }

 private:
  std::shared_ptr<SttRuntime> runtime_;
  std::shared_ptr<ConfiguredTextInserter> inserter_;
};

// speechToText: on while the dictation switch is on; needs accessibility and the
// microphone. Its runtime is a SpeechFeatureRuntime: a new SttRuntime over a new keyboard subscription of the
// shared tap, dictation's microphone lease, the context's transcriber factory and
// post-processor, the inserter of the configuration's insertion strategy (following later
// configurations), a new
// maintenance subscription and the context's audio-state snapshot and input selection,
// with every output wired (wireSttRuntime). The context is copied.
// Main thread only, as the feature host calls it.
FeatureDescriptor speechFeatureDescriptor(const AppFeatureContext& context);

// Sets every output of `runtime` before it starts: the live snapshot, microphone level,
// race and rewrite flag go to the indicator and the model statuses to the status sink,
// each posted to the main thread in order; an insertion failure flashes a notice there;
// the rest are the context's entries of the same names, which hop to the main thread
// themselves.
void wireSttRuntime(SttRuntime& runtime, const AppFeatureContext& context);

}  // namespace kestrova
