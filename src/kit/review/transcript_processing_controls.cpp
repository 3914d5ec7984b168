/*
 * Derives what the rewrite controls display from the configuration model, storing nothing between
 * calls. The picker rows are built first and then passed back to find the current one, which is
 * matched by evaluator value, not by label or position. The notice, the remote warning and the
 * window size are separate questions, each answered from its arguments alone.
 */
#include "kit/review/transcript_processing_controls.h"

#include <algorithm>

namespace kestrova {

using Backend = TranscriptProcessingConfiguration::Backend;
using Item = TranscriptProcessingEvaluatorPicker::Item;

std::vector<Item> TranscriptProcessingEvaluatorPicker::items(const TranscriptProcessingConfigurationModel& model) {
  std::vector<Item> out;
  for (const auto& spec : model.downloadedModels()) {
    out.push_back({Item::Kind::choice, "On-device \u2014 " + spec.displayName,
                   TranscriptProcessingEvaluator::mlx(spec.repoID), true});
  }
  // This disabled row still carries the configured model's evaluator. The search in selection()
  // ignores the enabled flag, so the row can show as current although it cannot be chosen.
  if (out.empty()) {
    out.push_back({Item::Kind::choice, "On-device \u2014 no downloaded models",
                   TranscriptProcessingEvaluator::mlx(model.configuration().modelID), false});
  }
  out.push_back({Item::Kind::divider, {}, {}, false});
  out.push_back({Item::Kind::choice, model.apiLabel("Local API"), TranscriptProcessingEvaluator::localAPI(), true});
  out.push_back({Item::Kind::choice, model.apiLabel("Remote API"), TranscriptProcessingEvaluator::remoteAPI(), true});
  return out;
}

std::optional<std::size_t> TranscriptProcessingEvaluatorPicker::selection(
    const std::vector<Item>& items, const TranscriptProcessingConfigurationModel& model) {
  const TranscriptProcessingEvaluator current = model.evaluator();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A divider holds a default-constructed value, so without the kind check it could be taken for
    // the current evaluator.
    if (items[i].kind == Item::Kind::choice && items[i].value == current) return i;
  }
  return std::nullopt;
}

std::optional<TranscriptProcessingControls::Notice> TranscriptProcessingControls::notice(
    const TranscriptProcessingConfigurationModel& model) {
  if (auto message = model.evaluatorReadinessMessage()) return Notice{Notice::Kind::readiness, std::move(*message)};
  if (model.configuration().backend == Backend::mlx) {
    return Notice{Notice::Kind::downloadedModelsHint, std::string(kDownloadedModelsHint)};
  }
  return std::nullopt;
}

bool TranscriptProcessingControls::showsRemoteWarning(const TranscriptProcessingConfigurationModel& model) {
  return model.configuration().backend == Backend::remoteAPI;
}

TranscriptProcessingControls::Size TranscriptProcessingControls::templateEditorSize(double visibleWidth,
                                                                                    double visibleHeight) {
  // The lower bound wins over the screen: a visible width of 500 gives 420, raised to 600. A width
  // of 800 gives 720, and 1000 gives 920, cut to 760.
  return {std::min(std::max(visibleWidth - 80, 600.0), 760.0), std::min(std::max(visibleHeight - 80, 440.0), 560.0)};
}

}  // namespace kestrova
