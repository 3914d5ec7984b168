#include "kit/downloads/grounding_model_downloader.h"

#include <system_error>

#include "kit/downloads/live_model_file_downloader.h"
#include "kit/models/model_disk_locator.h"
#include "kit/models/model_download_checks.h"

namespace kestrova {

std::optional<std::filesystem::path> GroundingModelDownloader::localModelURL(const GroundingModelSpec& spec,
                                                                           const std::filesystem::path& modelsFolder) {
  if (!spec.diskKey || !spec.fileName) return std::nullopt;
  return ModelStorage::confinedPath(modelsFolder, {*spec.diskKey, *spec.fileName});
}

bool GroundingModelDownloader::isDownloaded(const GroundingModelSpec& spec, const std::filesystem::path& modelsFolder) {
  return spec.diskKey && ModelDownloadChecks::isDownloaded(*spec.diskKey, spec.approxBytes, modelsFolder);
}

bool GroundingModelDownloader::prepare(const GroundingModelSpec& spec, const std::filesystem::path& modelsFolder,
                                       const ModelDownloadProgressReporter& onProgress, std::stop_token stop,
                                       HTTPBodyTransport* transport) {
  using Phase = ModelDownloadProgress::Phase;
  if (!spec.runtimeSupported || !spec.downloadURL) return false;
  const auto destination = localModelURL(spec, modelsFolder);
  if (!destination) return false;

  // A leftover ".partial" counts toward the size rule, so the file itself must be there too.
  std::error_code error;
  if (isDownloaded(spec, modelsFolder) && std::filesystem::is_regular_file(*destination, error)) return true;

  onProgress.report(ModelDownloadProgress(Phase::resolving));
  std::filesystem::create_directories(destination->parent_path(), error);
  if (error) return false;
  std::filesystem::path partial = *destination;
  partial += ".partial";
  std::filesystem::remove(partial, error);

  HTTPRequest request;
  request.url = *spec.downloadURL;
  request.timeout = kRequestTimeout;
  try {
    LiveModelFileDownloader::download(request, partial, spec.approxBytes, /*verifyExactSize=*/false,
                                      transport ? *transport : LiveModelFileDownloader::sharedTransport(), onProgress,
                                      stop);
  } catch (...) {
    return false;
  }

  onProgress.report(ModelDownloadProgress(Phase::verifying, 1.0));
  // One rename: a model file already there stays until the new one replaces it.
  std::filesystem::rename(partial, *destination, error);
  if (error) return false;
  return isDownloaded(spec, modelsFolder);
}

bool GroundingModelDownloader::prepare(std::string_view id, const std::filesystem::path& modelsFolder,
                                       const ModelDownloadProgressReporter& onProgress, std::stop_token stop,
                                       HTTPBodyTransport* transport) {
  const auto spec = GroundingModelCatalog::spec(id);
  return spec && prepare(*spec, modelsFolder, onProgress, std::move(stop), transport);
}

}  // namespace kestrova
