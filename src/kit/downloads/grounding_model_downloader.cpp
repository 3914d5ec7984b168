#include "kit/downloads/grounding_model_downloader.h"

#include <system_error>
#include <vector>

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

namespace {

// The folders a download makes on its way to `folder` inside the models folder, outermost
// first; removed again when the download fails, as long as nothing else was put in them.
class MadeFolders {
 public:
  MadeFolders(const std::filesystem::path& modelsFolder, const std::filesystem::path& folder) {
    std::error_code error;
    for (auto at = folder; !at.empty() && at != modelsFolder.parent_path(); at = at.parent_path()) {
      if (std::filesystem::exists(at, error)) break;
      made_.insert(made_.begin(), at);
      if (at == at.parent_path()) break;
    }
  }
  void removeIfEmpty() const {
    std::error_code error;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (!std::filesystem::is_empty(*it, error) || error) return;
      std::filesystem::remove(*it, error);
    }
  }

 private:
  std::vector<std::filesystem::path> made_;
};

}  // namespace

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
  const MadeFolders made(modelsFolder, destination->parent_path());
  std::filesystem::path partial = *destination;
  partial += ".partial";
  try {
    std::filesystem::create_directories(destination->parent_path());
    std::filesystem::remove(partial, error);
    HTTPRequest request;
    request.url = *spec.downloadURL;
    request.timeout = kRequestTimeout;
    LiveModelFileDownloader::download(request, partial, spec.approxBytes, /*verifyExactSize=*/false,
                                      transport ? *transport : LiveModelFileDownloader::sharedTransport(), onProgress,
                                      stop);
    onProgress.report(ModelDownloadProgress(Phase::verifying, 1.0));
    // One rename: a model file already there stays until the new one replaces it.
    std::filesystem::rename(partial, *destination);
  } catch (...) {
    // Nothing of a failed or stopped download stays: the folder it made goes with it.
    std::filesystem::remove(partial, error);
    made.removeIfEmpty();
    if (stop.stop_requested()) return false;
    throw;
  }
  return isDownloaded(spec, modelsFolder);
}

bool GroundingModelDownloader::prepare(std::string_view id, const std::filesystem::path& modelsFolder,
                                       const ModelDownloadProgressReporter& onProgress, std::stop_token stop,
                                       HTTPBodyTransport* transport) {
  const auto spec = GroundingModelCatalog::spec(id);
  return spec && prepare(*spec, modelsFolder, onProgress, std::move(stop), transport);
}

}  // namespace kestrova
