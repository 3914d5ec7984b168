/*
 * Holds the rewrite settings and sends each change through one path: an edit alters a copy, stores
 * it, tells the observers and then the owner. A direct assignment takes the same path without the
 * owner's callback. Observers are shared entries with an active flag, which lets a subscription
 * end without reaching into the model. The remaining methods derive the evaluator, its readiness
 * and its labels from the current settings on each call, so nothing derived has to be kept in
 * step.
 */
#include "kit/review/transcript_processing_configuration_model.h"

#include <algorithm>
#include <utility>

#include "kit/support/text.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"

namespace kestrova {

using Model = TranscriptProcessingConfigurationModel;
using Backend = TranscriptProcessingConfiguration::Backend;

// Shared by the Subscription and the model's observer list; clearing the flag ends the
// registration for both.
struct Model::Subscription::Entry {
  Callback callback;
  bool active = true;
};

Model::Subscription::~Subscription() { cancel(); }

// The source is left with a null entry, so its destructor cancels nothing.
Model::Subscription::Subscription(Subscription&& other) noexcept : entry_(std::move(other.entry_)) {}

Model::Subscription& Model::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // The registration held so far must end first, or it would stay active with no handle left to
    // cancel it.
    cancel();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void Model::Subscription::cancel() {
  // Only the flag changes here. The entry, with whatever its callback captured, stays in the
  // model's list until the next observe() sweeps it out.
  if (entry_) entry_->active = false;
  entry_.reset();
}

Model::TranscriptProcessingConfigurationModel(Configuration configuration, std::vector<TextModelSpec> downloadedModels)
    : configuration_(std::move(configuration)), downloadedModels_(std::move(downloadedModels)) {
  // With models "a" and "c" downloaded, a stored "b" becomes "a". An empty list leaves modelID as
  // it is, and evaluatorIsReady() then answers false.
  if (configuration_.backend == Backend::mlx && !downloadedModels_.empty() &&
      std::none_of(downloadedModels_.begin(), downloadedModels_.end(),
                   [&](const TextModelSpec& spec) { return spec.repoID == configuration_.modelID; })) {
    configuration_.modelID = downloadedModels_.front().repoID;
  }
}

Model::~TranscriptProcessingConfigurationModel() {
  // A Subscription may outlive the model; it shares the entry, so its later cancel() touches
  // nothing of the model.
  for (auto& entry : observers_) entry->active = false;
}

void Model::setConfiguration(Configuration configuration) {
  configuration_ = std::move(configuration);
  publish();
}

Model::Subscription Model::observe(Callback observer) {
  std::erase_if(observers_, [](const auto& entry) { return !entry->active; });
  auto entry = std::make_shared<Subscription::Entry>(Subscription::Entry{std::move(observer)});
  observers_.push_back(entry);
  return Subscription(std::move(entry));
}

void Model::publish() {
  // A snapshot, so that an observer may subscribe, cancel or edit while it is told.
  const auto snapshot = observers_;
  // Copied so that an observer that edits the model does not alter the value this round is still
  // handing out.
  const Configuration value = configuration_;
  for (const auto& entry : snapshot) {
    // Tested just before each call, because an earlier observer of the same round may have
    // cancelled this one.
    if (entry->active) entry->callback(value);
  }
}

void Model::edit(const std::function<void(Configuration&)>& change) {
  // The change works on a copy, so if it throws, the stored settings stay untouched and nobody is
  // told.
  Configuration copy = configuration_;
  change(copy);
  configuration_ = copy;
  publish();
  if (onChange) onChange(copy);
}

void Model::commit(Configuration edited) {
  // Moving out of the captured value is fine because edit() calls the change exactly once.
  edit([&](Configuration& c) { c = std::move(edited); });
}

TranscriptProcessingEvaluator Model::evaluator() const {
  switch (configuration_.backend) {
    case Backend::localAPI: return TranscriptProcessingEvaluator::localAPI();
    case Backend::remoteAPI: return TranscriptProcessingEvaluator::remoteAPI();
    case Backend::mlx: break;
  }
  return TranscriptProcessingEvaluator::mlx(configuration_.modelID);
}

void Model::selectEvaluator(const TranscriptProcessingEvaluator& evaluator) {
  edit([&](Configuration& c) {
    switch (evaluator.kind) {
      case TranscriptProcessingEvaluator::Kind::localAPI: c.backend = Backend::localAPI; break;
      case TranscriptProcessingEvaluator::Kind::remoteAPI: c.backend = Backend::remoteAPI; break;
      case TranscriptProcessingEvaluator::Kind::mlx:
        c.backend = Backend::mlx;
        c.modelID = evaluator.repoID;
        break;
    }
  });
}

void Model::restoreDefaultPrompts() {
  const TranscriptRewritePreset& preset = TranscriptRewritePresetLibrary::defaultPreset();
  // All three fields change in one edit, so no observer sees the new prompts beside the old preset
  // id.
  edit([&](Configuration& c) {
    c.systemPrompt = preset.systemPrompt;
    c.userPromptTemplate = preset.userPromptTemplate;
    c.selectedPresetID = preset.id;
  });
}

bool Model::evaluatorIsReady() const {
  const APIEndpointConfig& api = configuration_.api;
  switch (configuration_.backend) {
    case Backend::mlx:
      // With the mlx backend an empty model list is never ready, which is the case the first mlx
      // message below covers.
      return std::any_of(downloadedModels_.begin(), downloadedModels_.end(),
                         [&](const TextModelSpec& spec) { return spec.repoID == configuration_.modelID; });
    case Backend::localAPI: {
      if (!api.isConfigured() || !api.schemeIsSafe()) return false;
      const auto url = api.url();
      // A URL that cannot be formed counts as not ready, and the host is tested only once there is
      // one.
      return url && APIEndpointConfig::isLoopbackHost(*url);
    }
    case Backend::remoteAPI: return api.isConfigured() && api.schemeIsSafe();
  }
  return false;
}

std::optional<std::string> Model::evaluatorReadinessMessage() const {
  if (evaluatorIsReady()) return std::nullopt;
  switch (configuration_.backend) {
    case Backend::mlx:
      return std::string(downloadedModels_.empty() ? kNoneDownloadedMessage : kNotDownloadedMessage);
    case Backend::localAPI: return std::string(kLocalAPIMessage);
    case Backend::remoteAPI: return std::string(kRemoteAPIMessage);
  }
  return std::nullopt;
}

std::string Model::apiLabel(std::string_view prefix) const {
  const std::string_view model = trimWhitespace(configuration_.api.model);
  std::string label(prefix);
  label += " \u2014 ";
  // Prefix "API" with model " m1 " gives "API — m1"; a model of blanks only gives "API — not
  // configured".
  label += model.empty() ? std::string_view("not configured") : model;
  return label;
}

std::string Model::activeModelName() const {
  if (configuration_.backend != Backend::mlx) {
    return configuration_.api.model.empty() ? "configured API" : configuration_.api.model;
  }
  if (auto spec = TextModelCatalog::spec(configuration_.modelID, configuration_.customModels)) return spec->displayName;
  // A model the catalog does not know is still shown, under its raw id.
  return configuration_.modelID;
}

}  // namespace kestrova
