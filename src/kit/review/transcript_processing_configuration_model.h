#pragma once
// The one editable copy of the transcript-rewrite settings that every rewrite control of an
// open panel shares. Views observe it and redraw on each published value; the panel that
// owns it hears of every edit made through it on `onChange`. It also says whether the
// chosen rewrite engine (the evaluator) can run, with a sentence saying what to fix when it
// cannot, and gives the short labels under which the rewrite model is shown.
//
// Owned by the panel that presents it (one per open panel) and dropped with the panel.
// Main thread only: construction, every read and edit, observers and `onChange`, which all
// run synchronously inside the edit before it returns.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kit/dictation_settings/transcript_processing_configuration.h"
#include "kit/models/text_model_catalog.h"
#include "kit/support/hash.h"

namespace kestrova {

// The rewrite engine as one choice: an on-device model named by its repository id, or one
// of the two API backends.
struct TranscriptProcessingEvaluator {
  enum class Kind { mlx, localAPI, remoteAPI };

  Kind kind = Kind::mlx;
  std::string repoID;  // only for mlx; empty for the API kinds

  static TranscriptProcessingEvaluator mlx(std::string repoID) { return {Kind::mlx, std::move(repoID)}; }
  static TranscriptProcessingEvaluator localAPI() { return {Kind::localAPI, {}}; }
  static TranscriptProcessingEvaluator remoteAPI() { return {Kind::remoteAPI, {}}; }

  bool operator==(const TranscriptProcessingEvaluator&) const = default;
};

class TranscriptProcessingConfigurationModel {
 public:
  using Configuration = TranscriptProcessingConfiguration;
  using Callback = std::function<void(const Configuration&)>;

  // Keeps an observer registered while it lives; destroying it (or the model) ends the
  // registration. Movable, not copyable.
  class Subscription {
   public:
    Subscription() = default;
    ~Subscription();
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void cancel();

   private:
    friend class TranscriptProcessingConfigurationModel;
    struct Entry;
    explicit Subscription(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
  };

  // Stores both values, leaving onChange unset. With the mlx backend, a non-empty model
  // list and a modelID that no entry's repoID equals (case-sensitive), modelID becomes the
  // first entry's repoID; this is neither published nor reported.
  TranscriptProcessingConfigurationModel(Configuration configuration, std::vector<TextModelSpec> downloadedModels);
  TranscriptProcessingConfigurationModel(const TranscriptProcessingConfigurationModel&) = delete;
  TranscriptProcessingConfigurationModel& operator=(const TranscriptProcessingConfigurationModel&) = delete;
  ~TranscriptProcessingConfigurationModel();

  // The owner's callback: told of every edit made through the model, with the value
  // exactly as edited (never validated or clamped). Not told of setConfiguration().
  Callback onChange;

  const Configuration& configuration() const { return configuration_; }
  // The owner's direct assignment: publishes the value to observers, does not call onChange.
  void setConfiguration(Configuration configuration);
  // The downloaded on-device text models, in the owner's order; fixed at construction.
  const std::vector<TextModelSpec>& downloadedModels() const { return downloadedModels_; }

  // Calls `observer` with every published value (edits and direct assignments), after the
  // value is in place and before onChange. An observer may edit the model or cancel any
  // subscription; one cancelled during a publish is not called afterwards.
  [[nodiscard]] Subscription observe(Callback observer);

  // The edit funnel: copies the configuration, lets `change` alter the copy, publishes it
  // and then calls onChange with it, once, also when nothing changed.
  void edit(const std::function<void(Configuration&)>& change);
  // One edit that takes a complete value handed back by a value view (the preset controls).
  void commit(Configuration edited);
  // One edit of one field: the two-way binding of a view's control to `field`.
  template <class T>
  void set(T Configuration::*field, std::type_identity_t<T> value) {
    edit([&](Configuration& c) { c.*field = std::move(value); });
  }
  template <class T>
  const T& get(T Configuration::*field) const {
    return configuration_.*field;
  }

  // The evaluator the configuration names: localAPI or remoteAPI by backend, else
  // mlx(modelID).
  TranscriptProcessingEvaluator evaluator() const;
  // One edit: an API kind sets only backend (modelID stays); mlx sets backend and modelID.
  void selectEvaluator(const TranscriptProcessingEvaluator& evaluator);

  // One edit: both prompts and selectedPresetID from the preset library's default preset;
  // nothing else changes.
  void restoreDefaultPrompts();

  // mlx: modelID is among the downloaded models (case-sensitive). localAPI: the endpoint
  // is configured and safe and its URL's host is loopback. remoteAPI: the endpoint is
  // configured and safe. No API key is required.
  bool evaluatorIsReady() const;
  // What to fix when the evaluator is not ready; none exactly when it is.
  std::optional<std::string> evaluatorReadinessMessage() const;

  // "<prefix> — <model>" with the endpoint's model trimmed, or "<prefix> — not configured"
  // when the trimmed model is empty.
  std::string apiLabel(std::string_view prefix) const;
  // API backends: the endpoint's model as stored, or "configured API" when empty. mlx: the
  // catalog's display name of modelID (custom models included), else modelID.
  std::string activeModelName() const;

  static constexpr std::string_view kNotDownloadedMessage =
      "The selected evaluator is not downloaded. Choose one of the ready models.";
  static constexpr std::string_view kNoneDownloadedMessage =
      "No on-device evaluator is downloaded. Download one in Settings \u2192 Models.";
  static constexpr std::string_view kLocalAPIMessage =
      "Configure a loopback API URL and model in Settings \u2192 Dictation.";
  static constexpr std::string_view kRemoteAPIMessage =
      "Configure a secure API URL and model in Settings \u2192 Dictation.";

 private:
  void publish();

  Configuration configuration_;
  std::vector<TextModelSpec> downloadedModels_;
  std::vector<std::shared_ptr<Subscription::Entry>> observers_;
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::TranscriptProcessingEvaluator> {
  std::size_t operator()(const kestrova::TranscriptProcessingEvaluator& e) const noexcept {
    return kestrova::hashCombine(static_cast<std::size_t>(e.kind), std::hash<std::string>{}(e.repoID));
  }
};
