#pragma once
// Puts the single model file of an on-device grounding model into the models folder and
// tells whether it is there. On disk a model goes from nothing, to the file downloader's
// hidden ".incomplete" file, to models/<diskKey>/<fileName>.partial, to
// models/<diskKey>/<fileName>. No state of its own.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "kit/http/http_transport.h"
#include "kit/models/grounding_model_catalog.h"
#include "kit/models/model_download_progress.h"

namespace kestrova {

struct GroundingModelDownloader {
  // models/<diskKey>/<fileName>; none without a disk key or a file name, and none when
  // either is not one plain name or the path leads out of the models folder through a
  // link (ModelStorage::confinedPath): such a model is never downloaded. Reads the disk.
  static std::optional<std::filesystem::path> localModelURL(const GroundingModelSpec& spec,
                                                            const std::filesystem::path& modelsFolder);

  // No unfinished download under the disk key's folders and at least half of approxBytes
  // there (any byte when no size is expected). Walks the disk: any thread but the main one.
  static bool isDownloaded(const GroundingModelSpec& spec, const std::filesystem::path& modelsFolder);

  // Fetches the model's file unless it is already there; true when the model is on disk
  // afterwards. False at once, without touching the disk or the network, for a model the
  // runtime does not support, that lacks a download address, or whose file has no place
  // inside the models folder (localModelURL).
  // True at once, with no report, when the model counts as downloaded and its file is
  // there. Otherwise reports `resolving`, the downloader's `downloading` reports and one
  // `verifying` at 1.0, and answers whether the model counts as downloaded afterwards.
  // A failed download throws what failed (the transfer's, the server's or the file
  // system's error, whose text says why); a stop request ends it and answers false.
  // Either way neither ".incomplete" nor ".partial" stays behind, nor a folder the
  // download made that holds nothing else. Blocks the calling thread for the whole
  // download; reports come on that thread. transport defaults to the shared one.
  static bool prepare(const GroundingModelSpec& spec, const std::filesystem::path& modelsFolder,
                      const ModelDownloadProgressReporter& onProgress, std::stop_token stop = {},
                      HTTPBodyTransport* transport = nullptr);
  // The same for the catalog row of a grounding model id or repository id; false for one
  // the catalog does not list.
  static bool prepare(std::string_view id, const std::filesystem::path& modelsFolder,
                      const ModelDownloadProgressReporter& onProgress, std::stop_token stop = {},
                      HTTPBodyTransport* transport = nullptr);

  // Seconds the download may stay idle before it fails.
  static constexpr double kRequestTimeout = 60.0;
};

}  // namespace kestrova
