#pragma once
// Finding text-generation models on the Hugging Face model hub that the local text runtime
// can run: one listing request per search, a verdict per repository, download sizes
// completed from per-repository requests, compatible candidates first.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/http/http_transport.h"
#include "kit/models/text_model_catalog.h"
#include "kit/support/error.h"
#include "kit/support/raw_value.h"

namespace kestrova {

enum class HuggingFaceTextModelSort { recentlyUpdated, newest, mostDownloaded, mostLiked };

inline constexpr HuggingFaceTextModelSort kHuggingFaceTextModelSorts[] = {
    HuggingFaceTextModelSort::recentlyUpdated, HuggingFaceTextModelSort::newest,
    HuggingFaceTextModelSort::mostDownloaded, HuggingFaceTextModelSort::mostLiked};

std::string_view rawValue(HuggingFaceTextModelSort sort);
template <>
std::optional<HuggingFaceTextModelSort> fromRawValue<HuggingFaceTextModelSort>(std::string_view text);
// "Recently updated", "Newest releases", "Most downloaded", "Most liked".
std::string_view title(HuggingFaceTextModelSort sort);
// The hub's sort key: "lastModified", "createdAt", "downloads", "likes".
std::string_view hubSortKey(HuggingFaceTextModelSort sort);

using HubDate = std::chrono::system_clock::time_point;

// One search result as the hub browser shows it; its identity is repoID.
struct HuggingFaceTextModelCandidate {
  std::string repoID;  // trimmed
  std::string displayName;
  std::optional<std::string> modelType;  // lower-cased
  std::int64_t approxBytes = 0;          // 0 when the hub gave no size
  std::optional<std::int64_t> weightBytes;
  std::optional<std::string> parameters;    // "7B", "1.5B"
  std::optional<std::string> quantization;  // "4-bit"
  std::optional<std::string> architecture;
  bool sizeIsRepositoryStorage = false;  // approxBytes is the repository's whole storage
  std::optional<HubDate> createdAt;
  std::optional<HubDate> lastModified;
  std::optional<std::int64_t> downloads;
  std::optional<std::int64_t> likes;
  std::optional<std::string> incompatibilityReason;  // absent when compatible

  const std::string& id() const { return repoID; }
  bool isCompatible() const { return !incompatibilityReason; }
  // The custom text model row of a compatible candidate; none for an incompatible one.
  std::optional<TextModelSpec> catalogSpec() const;

  bool operator==(const HuggingFaceTextModelCandidate&) const = default;
};

std::size_t hashValue(const HuggingFaceTextModelCandidate& candidate);

// A failed search; what() is the text the user sees.
class HuggingFaceTextModelDiscoveryError : public Error {
 public:
  enum class Kind { httpStatus, invalidQuery, invalidResponse };

  // "Hugging Face returned HTTP <code>."
  static HuggingFaceTextModelDiscoveryError httpStatus(int code);
  // "Enter a Hugging Face repository id or search term."
  static HuggingFaceTextModelDiscoveryError invalidQuery();
  // "Hugging Face returned an unreadable model catalog response."
  static HuggingFaceTextModelDiscoveryError invalidResponse();

  Kind kind() const { return kind_; }
  int statusCode() const { return statusCode_; }  // 0 for the kinds without one
  bool operator==(const HuggingFaceTextModelDiscoveryError& other) const {
    return kind_ == other.kind_ && statusCode_ == other.statusCode_;
  }

 private:
  HuggingFaceTextModelDiscoveryError(Kind kind, int statusCode, const std::string& description)
      : Error(description), kind_(kind), statusCode_(statusCode) {}
  Kind kind_;
  int statusCode_;
};

// One repository of a search answer, as far as the evaluation reads it. Decoding: a
// strict key is absent when missing or null and fails the whole object for a value of
// another type; a lenient key takes its default for anything it cannot read. A size
// ("usedStorage", a file's "size") that is not a whole number from 0 to 2^63 - 1 is
// unknown, and so is a sum of sizes that would not fit in 64 bits.
struct HuggingFaceModelMetadata {
  struct Quantization {
    std::optional<std::int64_t> bits;
    bool operator==(const Quantization&) const = default;
  };
  struct Configuration {
    std::optional<std::string> modelType;  // "model_type", strict inside the object
    std::vector<std::string> architectures;
    std::optional<Quantization> quantization;        // "quantization"
    std::optional<Quantization> quantizationConfig;  // "quantization_config"
    bool operator==(const Configuration&) const = default;
  };
  struct SafeTensors {
    std::optional<std::int64_t> total;
    std::optional<std::map<std::string, std::int64_t>> parameters;
    bool operator==(const SafeTensors&) const = default;
  };
  struct Sibling {
    std::string fileName;  // "rfilename", required
    std::optional<std::int64_t> size;  // none when missing or not a byte count (below)
    bool operator==(const Sibling&) const = default;
  };

  std::string id;                          // required
  std::optional<std::string> pipelineTag;  // "pipeline_tag", strict
  std::vector<std::string> tags;           // lenient
  std::optional<bool> privateModel;        // "private", strict
  std::optional<bool> disabled;            // strict
  std::optional<std::int64_t> usedStorage;  // none when missing or not a byte count (below)
  std::optional<Configuration> config;      // lenient
  std::optional<SafeTensors> safetensors;   // lenient
  std::vector<Sibling> siblings;            // lenient: one bad element empties the list
  std::optional<HubDate> createdAt;         // strict as a string; unreadable dates are absent
  std::optional<HubDate> lastModified;
  std::optional<std::int64_t> downloads;  // strict
  std::optional<std::int64_t> likes;      // strict
  bool isGated = false;  // "gated": a Boolean, or a non-empty string other than "false" in any case

  bool operator==(const HuggingFaceModelMetadata&) const = default;
};

// Throws JSONDecodingError for a repository that fails a strict key.
void from_json(const nlohmann::json& j, HuggingFaceModelMetadata& metadata);

// Searches the hub over an HTTP transport. Holds no mutable state: several searches may run
// at once from any threads, each blocking its caller.
class HuggingFaceTextModelDiscovery {
 public:
  static constexpr std::string_view kPublicHub = "https://huggingface.co";
  static constexpr double kSearchTimeout = 20.0;
  static constexpr double kDetailsTimeout = 12.0;
  static constexpr size_t kDetailsBatchSize = 6;

  // The transport is shared with the caller. hubURL is the hub's http or https address
  // (trailing "/" ignored); requests carry no credentials.
  explicit HuggingFaceTextModelDiscovery(std::shared_ptr<HTTPTransport> transport,
                                         std::string hubURL = std::string(kPublicHub));

  // Trims the query (blank: invalidQuery, nothing sent), GETs the listing, judges every
  // repository, completes missing sizes of compatible ones in batches of six parallel
  // details requests, and returns the compatible candidates first, each group in the
  // hub's order. Throws the discovery's errors or the transport's own error unchanged. A
  // stop request ends the listing with the transport's error; once the listing is in, it
  // ends size completion between batches and the candidates come back as they are.
  std::vector<HuggingFaceTextModelCandidate> search(std::string_view query, HuggingFaceTextModelSort sort, int limit,
                                                    std::stop_token stop = {}) const;

  // The hub's address as given, without a trailing "/".
  const std::string& hubURL() const { return hubURL_; }

  // <hub>/api/models with search, filter, pipeline_tag, sort, direction, limit (clamped to
  // 1...100) and twelve "expand" items, in that order; every value percent-encoded except
  // letters, digits, "-", ".", "_" and "~". None when no address can be formed.
  std::optional<std::string> searchURL(std::string_view query, HuggingFaceTextModelSort sort, int limit) const;

  // The candidate of one repository, compatible or with the first reason it is not. Pure.
  static HuggingFaceTextModelCandidate evaluate(const HuggingFaceModelMetadata& metadata);
  // A final "b" or "m" upper-cased; anything else unchanged. Pure.
  static std::string normalizedParameterCount(std::string_view text);
  // "7.6B", "71B", "494M", "1.5M", "999999"; a full stop in every locale. Pure.
  static std::string humanParameterCount(std::int64_t count);

 private:
  struct RepositoryDetails {
    std::optional<std::int64_t> usedStorage;
    std::vector<HuggingFaceModelMetadata::Sibling> siblings;
  };
  std::optional<RepositoryDetails> repositoryDetails(const std::string& repoID, std::stop_token stop) const;
  std::vector<HuggingFaceTextModelCandidate> attachRepositorySizes(std::vector<HuggingFaceTextModelCandidate> candidates,
                                                                   std::stop_token stop) const;

  std::shared_ptr<HTTPTransport> transport_;
  std::string hubURL_;
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::HuggingFaceTextModelCandidate> {
  std::size_t operator()(const kestrova::HuggingFaceTextModelCandidate& c) const noexcept {
    return kestrova::hashValue(c);
  }
};
