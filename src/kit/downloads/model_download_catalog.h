#pragma once
// Whether and how a model, named by its descriptor id, can be downloaded: which code
// fetches it, how many bytes to expect and under which disk key its files land. The
// catalog downloads nothing itself.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kit/config/configuration.h"
#include "kit/inference/inference_transport.h"
#include "kit/models/grounding_model_catalog.h"
#include "kit/models/model_download_progress.h"

namespace kestrova {

struct ModelDownloadPlan {
  // Fetches the model, reporting progress from any thread; true when the model is ready.
  // Blocks: a download session runs it on a background task and asks it to stop through
  // the token.
  std::function<bool(const ModelDownloadProgressReporter&, std::stop_token)> prepare;
  std::int64_t expectedBytes = 0;
  std::optional<std::string> diskKey;
};

struct ModelDownloadFactories {
  // Makes the in-process speech engine of a backend and returns its preparation, which
  // gets the stop token of the download session that runs it (a shutdown or a cancelled
  // download asks it to stop); empty when the edition has no speech engines.
  using SpeechEnginePreparation = std::function<bool(const ModelDownloadProgressReporter&, std::stop_token)>;
  using SpeechEngineFactory = std::function<SpeechEnginePreparation(
      SpeechToTextConfiguration::Backend backend, const APIEndpointConfig& endpoint,
      const std::optional<std::string>& language)>;
  // Fetches one grounding model file into the models folder; empty when none is built in.
  using GroundingDownloader = std::function<bool(const GroundingModelSpec& spec, const std::filesystem::path& folder,
                                                 const ModelDownloadProgressReporter& reporter, std::stop_token stop)>;

  InferenceTransportFactory transportFactory;
  SpeechEngineFactory speechEngineFactory;
  GroundingDownloader groundingDownloader;
};

struct ModelDownloadCatalog {
  // The plan for a descriptor id, or none when the model is not downloaded by this
  // program (built-in engines, endpoint models, unsupported models). The configuration
  // values the plan needs are captured now; a transport is made only when it runs; a
  // speech engine is made now.
  static std::optional<ModelDownloadPlan> prepare(std::string_view id, const Configuration& configuration,
                                                  const ModelDownloadFactories& factories);
};

}  // namespace kestrova
