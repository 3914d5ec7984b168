/*
 * Streams a model file into a hidden temporary file beside its destination and renames it into
 * place once the transfer has succeeded. download() opens the file and lends its descriptor to a
 * TemporaryFileSink, which the transport feeds with the response and then the body. Failures are
 * collected instead of thrown at once, so that the file is closed and removed on one common path
 * before the chosen error is rethrown.
 */
#include "kit/downloads/live_model_file_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include "kit/http/curl_http_transport.h"
#include "kit/support/task.h"

namespace kestrova {

namespace {

// Whether a header value is a plain decimal count.
std::optional<std::int64_t> contentLength(const HTTPHeaders& headers) {
  const auto text = headers.value("Content-Length");
  // Takes digits only, so a sign or a space gives none. Eighteen digits always fit into 64 bits,
  // which keeps std::stoll from throwing on an oversized header.
  if (!text || text->empty() || text->size() > 18 || text->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(*text);
}

// Receives the body of one download on the exchange's thread: writes, counts and reports
// every piece, and remembers the first reason to give up.
class TemporaryFileSink final : public HTTPBodySink {
 public:
  // The sink borrows the descriptor, which download() closes, and keeps a reference to onProgress,
  // which must outlive it.
  TemporaryFileSink(int fd, std::filesystem::path temporary, std::int64_t expectedBytes,
                    const ModelDownloadProgressReporter& onProgress)
      : fd_(fd), temporary_(std::move(temporary)), expectedBytes_(expectedBytes), onProgress_(onProgress) {}

  // Refuses a status outside 200 to 299 before body bytes are written, so an error page does not
  // end up in the model file. response_ is set only on acceptance, which is what download() later
  // checks.
  bool receiveResponse(const HTTPResponse& response) override {
    if (response.statusCode < 200 || response.statusCode > 299) {
      terminalError_ = std::make_exception_ptr(LiveModelFileDownloadError::invalidResponse(response));
      return false;
    }
    response_ = response;
    announcedBytes_ = contentLength(response.headers);
    return true;
  }

  bool receiveBody(std::string_view piece) override {
    if (!write(piece)) return false;
    receivedBytes_ += static_cast<std::int64_t>(piece.size());
    std::optional<std::int64_t> total;
    // The caller's size wins over Content-Length; with neither at 1 or more, the report has no
    // total and no fraction. With 200 bytes expected and 50 received, the fraction is 0.25.
    if (expectedBytes_ >= 1) {
      total = expectedBytes_;
    } else if (announcedBytes_ && *announcedBytes_ >= 1) {
      total = announcedBytes_;
    }
    std::optional<double> fraction;
    if (total) fraction = static_cast<double>(receivedBytes_) / static_cast<double>(*total);
    onProgress_.report(ModelDownloadProgress(ModelDownloadProgress::Phase::downloading, fraction, receivedBytes_, total));
    return true;
  }

  std::exception_ptr terminalError() const { return terminalError_; }
  const std::optional<HTTPResponse>& response() const { return response_; }
  std::int64_t receivedBytes() const { return receivedBytes_; }

 private:
  bool write(std::string_view piece) {
    // ::write may take only part of a piece, so the loop goes on with the rest. An interrupted
    // call is repeated. A result of 0 sets no errno and is reported as a full disk.
    while (!piece.empty()) {
      const ssize_t written = ::write(fd_, piece.data(), piece.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const std::error_code code(written < 0 ? errno : ENOSPC, std::generic_category());
        terminalError_ = std::make_exception_ptr(
            std::filesystem::filesystem_error("Could not write the model file", temporary_, code));
        return false;
      }
      piece.remove_prefix(static_cast<size_t>(written));
    }
    return true;
  }

  int fd_;
  std::filesystem::path temporary_;
  std::int64_t expectedBytes_;
  const ModelDownloadProgressReporter& onProgress_;
  std::optional<HTTPResponse> response_;
  std::optional<std::int64_t> announcedBytes_;
  std::int64_t receivedBytes_ = 0;
  std::exception_ptr terminalError_;
};

}  // namespace

LiveModelFileDownloadError LiveModelFileDownloadError::cannotCreateTemporaryFile(const std::filesystem::path& temporary) {
  return {Kind::cannotCreateTemporaryFile, "Could not create temporary model file at " + temporary.string()};
}

LiveModelFileDownloadError LiveModelFileDownloadError::invalidResponse(const HTTPResponse& response) {
  return {Kind::invalidResponse,
          "Invalid model download response: HTTP " + std::to_string(response.statusCode) + " from " + response.url};
}

LiveModelFileDownloadError LiveModelFileDownloadError::sizeMismatch(std::int64_t expected, std::int64_t actual) {
  return {Kind::sizeMismatch,
          "Downloaded model file has " + std::to_string(actual) + " bytes; expected " + std::to_string(expected)};
}

LiveModelFileDownloadError LiveModelFileDownloadError::missingResponse() {
  return {Kind::missingResponse, "Model download completed without a response"};
}

// For "model.bin" this gives ".model.bin.<id>.incomplete" in the same folder, so the final rename
// stays within one folder. The id keeps parallel downloads of one file apart.
std::filesystem::path LiveModelFileDownloader::temporaryPath(const std::filesystem::path& destination, const UUID& id) {
  return destination.parent_path() / ("." + destination.filename().string() + "." + id.uuidString() + ".incomplete");
}

// Created on first use and then shared by callers that bring no transport of their own.
HTTPBodyTransport& LiveModelFileDownloader::sharedTransport() {
  static CurlHTTPTransport transport;
  return transport;
}

HTTPResponse LiveModelFileDownloader::download(const HTTPRequest& request, const std::filesystem::path& destination,
                                               std::int64_t expectedBytes, bool verifyExactSize,
                                               HTTPBodyTransport& transport,
                                               const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
  if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path());
  const std::filesystem::path temporary = temporaryPath(destination, UUID::random());
  // O_EXCL makes the open fail rather than write into an existing file, and O_CLOEXEC keeps the
  // descriptor out of programs this process starts.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw LiveModelFileDownloadError::cannotCreateTemporaryFile(temporary);

  TemporaryFileSink sink(fd, temporary, expectedBytes, onProgress);
  std::exception_ptr transferError;
  // An early stop skips the transfer but still takes the common path below, so the empty temporary
  // file is removed.
  if (stop.stop_requested()) {
    transferError = std::make_exception_ptr(Cancelled());
  } else {
    try {
      transport.stream(request, sink, stop);
    } catch (...) {
      transferError = std::current_exception();
    }
  }
  ::close(fd);  // a close error does not change the outcome

  // The order sets which cause is reported. The sink's own error comes first, because an exception
  // from stream() may merely follow from the sink giving up. A stop comes next and hides transfer
  // errors; it also discards a file whose last byte has already arrived.
  std::exception_ptr failure = sink.terminalError();
  if (!failure && stop.stop_requested()) failure = std::make_exception_ptr(Cancelled());
  if (!failure) failure = transferError;
  // Skipped for sizes that are only estimates, such as the approxBytes that
  // GroundingModelDownloader passes with verifyExactSize off.
  if (!failure && verifyExactSize && expectedBytes >= 1 && sink.receivedBytes() != expectedBytes) {
    failure = std::make_exception_ptr(LiveModelFileDownloadError::sizeMismatch(expectedBytes, sink.receivedBytes()));
  }
  if (!failure && !sink.response()) failure = std::make_exception_ptr(LiveModelFileDownloadError::missingResponse());
  if (!failure) {
    // One rename in the same folder: the old file stays until the new one replaces it.
    std::error_code moved;
    std::filesystem::rename(temporary, destination, moved);
    if (!moved) return *sink.response();
    failure = std::make_exception_ptr(
        std::filesystem::filesystem_error("Could not move the model file into place", temporary, destination, moved));
  }
  // Reached only with `failure` set, also after a failed rename. An error in removing the file is
  // dropped so that it cannot replace the real cause.
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  std::rethrow_exception(failure);
}

}  // namespace kestrova
