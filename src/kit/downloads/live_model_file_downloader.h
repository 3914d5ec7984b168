#pragma once
// Fetches one model file over HTTP into the models folder. The body streams into a hidden
// temporary file beside the destination and replaces the destination in one rename only
// when everything succeeded, so a failed or stopped download never leaves a partial file
// at the destination and never touches a file already there.
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "kit/http/http_request.h"
#include "kit/http/http_transport.h"
#include "kit/models/model_download_progress.h"
#include "kit/support/error.h"
#include "kit/support/uuid.h"

namespace kestrova {

// The downloader's own failures; what() is the text the user sees.
class LiveModelFileDownloadError : public Error {
 public:
  enum class Kind { cannotCreateTemporaryFile, invalidResponse, sizeMismatch, missingResponse };

  // "Could not create temporary model file at <path>"
  static LiveModelFileDownloadError cannotCreateTemporaryFile(const std::filesystem::path& temporary);
  // "Invalid model download response: HTTP <status> from <address>"
  static LiveModelFileDownloadError invalidResponse(const HTTPResponse& response);
  // "Downloaded model file has <actual> bytes; expected <expected>"
  static LiveModelFileDownloadError sizeMismatch(std::int64_t expected, std::int64_t actual);
  // "Model download completed without a response"
  static LiveModelFileDownloadError missingResponse();

  Kind kind() const { return kind_; }

 private:
  LiveModelFileDownloadError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}
  Kind kind_;
};

struct LiveModelFileDownloader {
  // Sends the request unchanged and streams the body into
  // "." + destination name + "." + UUID + ".incomplete" beside the destination (parent
  // folders created first), then renames that file over the destination. Blocks the
  // calling thread for the whole transfer; the exchange and every progress report run
  // on it. After each body piece it reports `downloading` with the bytes so far and the
  // total: expectedBytes when at least 1, else the response's Content-Length when at
  // least 1, else none (and no fraction). With verifyExactSize and expectedBytes of at
  // least 1, any other byte count fails with sizeMismatch.
  //
  // Returns the accepted response (status 200 to 299). Throws, first that applies: a
  // rejected response or failed write, Cancelled when stop was requested, the
  // transport's error (also for a body short of its Content-Length), sizeMismatch,
  // missingResponse. A folder that cannot be made throws the file-system error and
  // cannotCreateTemporaryFile is thrown before any request; every failure after that
  // removes the temporary file, and the destination is never touched by a failure.
  static HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& destination,
                               std::int64_t expectedBytes, bool verifyExactSize, HTTPBodyTransport& transport,
                               const ModelDownloadProgressReporter& onProgress, std::stop_token stop = {});

  // The temporary file of a download into destination.
  static std::filesystem::path temporaryPath(const std::filesystem::path& destination, const UUID& id);

  // The program's libcurl transport, shared by every download.
  static HTTPBodyTransport& sharedTransport();
};

}  // namespace kestrova
