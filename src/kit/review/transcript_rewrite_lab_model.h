#pragma once
// The Rewrite Lab without its window: a source text, the Lab's own rewrite settings
// (rewriting on, whatever dictation uses), runs of the production rewrite with the exact
// request and raw reply of the last delivered run, and the saving of the user's preset
// list when the preset controls change it. Nothing here inserts text.
//
// Owned by the Lab window. Main thread only; `onUpdate` runs after every change the view
// must show; `onSavePresetLibrary` with each changed preset list.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/review/transcript_generation_lifecycle.h"
#include "kit/review/transcript_processing_configuration_model.h"

namespace kestrova {

class TranscriptRewriteLabModel {
 public:
  enum class RequestPart { system, user, raw };
  using SavePresetLibrary = std::function<void(const std::vector<TranscriptRewritePreset>&)>;

  static constexpr std::string_view kSampleText =
      "So after we find the issues, how do we decide which features to add next during a full audit?";
  static constexpr std::string_view kTitle = "Rewrite Lab \u2014 live model";
  static constexpr std::string_view kNoRawResponse = "No raw response was captured.";

  // `configuration` is the one in force; the Lab edits a copy with rewriting switched on.
  TranscriptRewriteLabModel(TranscriptProcessingConfiguration configuration,
                            std::vector<TextModelSpec> downloadedModels,
                            std::shared_ptr<TranscriptPostProcessor> processor, std::shared_ptr<MainExecutor> main,
                            SavePresetLibrary onSavePresetLibrary = {}, bool isDisconnectedFixture = false);
  TranscriptRewriteLabModel(const TranscriptRewriteLabModel&) = delete;
  TranscriptRewriteLabModel& operator=(const TranscriptRewriteLabModel&) = delete;

  std::function<void()> onUpdate;

  const std::string& source() const { return source_; }
  const std::string& proposal() const { return proposal_; }
  const TranscriptGenerationPhase& state() const { return state_; }
  const std::optional<TranscriptProcessingTrace>& trace() const { return trace_; }
  TranscriptProcessingConfigurationModel& controls() { return controls_; }
  const std::vector<TranscriptRewritePreset>& lastPresetLibrary() const { return lastPresetLibrary_; }
  bool isDisconnectedFixture() const { return isDisconnectedFixture_; }

  // A source edit drops the run in flight and the trace; a proposal edit changes nothing else.
  void setSource(std::string source);
  void setProposal(std::string proposal) {
    proposal_ = std::move(proposal);
    changed();
  }

  // Runs the source as typed with the validated settings and no instruction. Nothing for
  // a blank source; result(unavailable) when the evaluator is not ready (the trace stays).
  void run();
  // "Cancel run": result(cancelled), no trace.
  void cancelRun();
  void stop() { generation_.cancel(); }

  // "Run rewrite", "Run again" once a trace exists, "Cancel run" while running.
  std::string runButtonTitle() const;
  // Cancel: always; Run: the evaluator ready and a source that is not empty.
  bool runButtonEnabled() const;
  bool copyEnabled() const { return !proposal_.empty(); }
  // "Ready", "Running production request…", or none for a result (its status label).
  std::optional<std::string> statusText() const;
  // The trace's backend label, or "Unavailable".
  std::string backendLabel() const;
  // The request part's text: system message, user message, the raw reply or its absence.
  std::string requestText(RequestPart part) const;

 private:
  void changed();
  void settingsChanged(const TranscriptProcessingConfiguration& edited);

  std::string source_;
  std::string proposal_;
  TranscriptGenerationPhase state_;
  std::optional<TranscriptProcessingTrace> trace_;
  TranscriptProcessingConfigurationModel controls_;
  bool isDisconnectedFixture_;
  std::shared_ptr<TranscriptPostProcessor> processor_;
  TranscriptGenerationLifecycle generation_;
  std::vector<TranscriptRewritePreset> lastPresetLibrary_;
  SavePresetLibrary onSavePresetLibrary_;
};

}  // namespace kestrova
