#pragma once
// The dictation feature of the full edition: its descriptor, whose runtime is the
// SttRuntime built from the feature context, and the wiring of the runtime's outputs.
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "app/shell/app_feature_context.h"
#include "kit/features/feature_descriptor.h"
#include "kit/stt/stt_runtime_controlling.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt/waiting_texts.h"
#include "kit/stt_runtime/stt_runtime.h"

namespace kestrova {

// The dictation feature's runtime as the feature host and the coordinator see it: the
// SttRuntime. Every call is the runtime's (same threads).
class SpeechFeatureRuntime final : public FeatureRuntime, public SttRuntimeControlling {
 public:
  explicit SpeechFeatureRuntime(std::shared_ptr<SttRuntime> runtime) : runtime_(std::move(runtime)) {}

  bool start() override { return runtime_->start(); }
  void stop() override { runtime_->stop(); }
  void apply(const Configuration& configuration) override { runtime_->apply(configuration); }
  void cancelPracticeTake(const std::string& targetBundleIdentifier) override {
    runtime_->cancelPracticeTake(targetBundleIdentifier);
  }
  void modelsDidChange() override { runtime_->modelsDidChange(); }
  void updateAvailableSpeechBackends(const std::set<SpeechToTextConfiguration::Backend>& backends,
                                     const std::optional<std::string>& language) override {
    runtime_->updateAvailableSpeechBackends(backends, language);
  }
  std::shared_ptr<DictationTurn> deliveryTurn() override { return runtime_->deliveryTurn(); }
  TakesInFlight takesInFlight() const override { return runtime_->takesInFlight(); }
  void endRecording() override { runtime_->endRecording(); }

  const std::shared_ptr<SttRuntime>& runtime() const { return runtime_; }

 private:
  std::shared_ptr<SttRuntime> runtime_;
};

// The program's insertion as the user's present asks: a text held back right before its
// keystroke (waiting while its target was reachable: the hotkey went down for the next
// take, the focus moved) is looked at again through `reconsider` from where things are
// then (after the release, say), up to kLooksAgain times; a text that waits in the end is
// told through `waiting` with its window, for the delivery to hold it and name it. A text
// whose typing stopped part way as the user went elsewhere (a viewer minimised as its text
// is typed) is not lost: what was not typed is told through `waiting` too, with that
// outcome, and goes on from where it stopped on the user's return. Any thread but the main
// one, as TextInserting.
class PresentInserter final : public TextInserting {
 public:
  static constexpr int kLooksAgain = 3;

  // Each is given the text's window and the number of the place it was spoken in;
  // `waiting` also the text, and for one typed in part what is left of it. `settled` is
  // called once the text's insertion ended otherwise than waiting, and told whether it was
  // refused before any key of it went out (InsertionOutcome::typedNothing).
  using Waiting = std::function<void(const std::string&, std::uint32_t, std::uint64_t, std::optional<TypedRest>)>;
  PresentInserter(std::shared_ptr<TextInserting> inner,
                  std::function<InsertionTarget(std::uint32_t, std::uint64_t)> reconsider, Waiting waiting,
                  std::function<void(std::uint32_t, std::uint64_t, bool)> settled = {});
  InsertionOutcome insert(const std::string& text, const TextInsertion& how, std::stop_token stop = {}) override;

 private:
  std::shared_ptr<TextInserting> inner_;
  std::function<InsertionTarget(std::uint32_t, std::uint64_t)> reconsider_;
  Waiting waiting_;
  std::function<void(std::uint32_t, std::uint64_t, bool)> settled_;
};

// speechToText: on while the dictation switch is on; needs accessibility and the
// microphone. Its runtime is a SpeechFeatureRuntime: a new SttRuntime over a new keyboard subscription of the
// shared tap, dictation's microphone lease, the context's transcriber factory and
// post-processor, the program's text inserter within a PresentInserter (each take's
// strategy, a profile's override included, comes with its text), a new
// maintenance subscription and the context's audio-state snapshot and input selection,
// with every output wired (wireSttRuntime). The context is copied.
// Main thread only, as the feature host calls it.
FeatureDescriptor speechFeatureDescriptor(const AppFeatureContext& context);

// Sets every output of `runtime` before it starts: the live snapshot, microphone level,
// race, rewrite flag and the feature's model status go to the indicator and the model
// statuses to the status sink, each posted to the main thread in order; an insertion
// failure flashes its notice there (a text that waits is told by the delivery), and a
// press that did not record is told there;
// the rest are the context's entries of the same names, which hop to the main thread
// themselves.
void wireSttRuntime(SttRuntime& runtime, const AppFeatureContext& context);

}  // namespace kestrova
