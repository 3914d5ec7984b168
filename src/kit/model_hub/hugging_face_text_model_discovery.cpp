/*
 * Searches the Hugging Face Hub for text models and judges which of them can be used. search
 * fetches one list, decodes each element through from_json, turns it into a candidate with
 * evaluate, looks up missing sizes and moves the compatible candidates to the front. Some fields
 * are strict and fail the entry, and with it the search; others are lenient and fall back to
 * empty. A failed size lookup costs only that size. Lookups run on other threads in batches, each
 * joined before the next starts.
 */
#include "kit/model_hub/hugging_face_text_model_discovery.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "kit/models/model_descriptor.h"
#include "kit/support/hash.h"
#include "kit/support/internet_date_time.h"
#include "kit/support/json_codable.h"
#include "kit/support/number_format.h"
#include "kit/support/text.h"

namespace kestrova {

using json = nlohmann::json;

namespace {

// A key of the wrong type fails the object that holds it.
[[noreturn]] void wrongType(std::string_view key) {
  throw JSONDecodingError("The key \"" + std::string(key) + "\" has the wrong type.");
}

// A null value counts as a missing key for all the readers built on this. The pointer leads into
// the object passed in and is valid only as long as that object is.
const json* present(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Whole numbers also when written with a fraction of zero, as a standard decoder reads them.
std::optional<std::int64_t> wholeNumber(const json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bounds lie just inside the 64-bit range (about 9.22e18), because casting a double beyond
    // that range is undefined. 12.0 gives 12, while 12.5 gives nothing.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// A byte count: a whole number from 0 to 2^63 - 1. Anything else (a negative or
// fractional number, one beyond 64 bits, a text) is an unknown size, never an error.
std::optional<std::int64_t> sizeValue(const json& object, std::string_view key) {
  const json* value = present(object, key);
  if (!value) return std::nullopt;
  const auto number = wholeNumber(*value);
  if (!number || *number < 0) return std::nullopt;
  return number;
}

// Missing and null give nothing, but a wrong type throws. The exception travels up to the nearest
// lenient call, or out of from_json when there is none.
std::optional<std::string> strictString(const json& object, std::string_view key) {
  const json* value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongType(key);
  return value->get<std::string>();
}

std::optional<bool> strictBool(const json& object, std::string_view key) {
  const json* value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) wrongType(key);
  return value->get<bool>();
}

// Accepts 4 and 4.0 and throws for 4.5 or a text. Unlike sizeValue it lets negative numbers
// through.
std::optional<std::int64_t> strictInteger(const json& object, std::string_view key) {
  const json* value = present(object, key);
  if (!value) return std::nullopt;
  const auto number = wholeNumber(*value);
  if (!number) wrongType(key);
  return number;
}

// A missing or null key throws the same error as a wrong type. An empty text passes.
std::string requiredString(const json& object, std::string_view key) {
  const auto text = strictString(object, key);
  if (!text) wrongType(key);
  return *text;
}

// The value decoded by read, or nothing when the key is missing, null or unreadable.
template <class Read>
auto lenient(const json& object, std::string_view key, Read read) -> std::optional<decltype(read(object))> {
  const json* value = present(object, key);
  if (!value) return std::nullopt;
  // Two kinds are caught because the readers here throw JSONDecodingError while the JSON library's
  // own accessors throw json::exception. Other exceptions pass through.
  try {
    return read(*value);
  } catch (const JSONDecodingError&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// All or nothing: one unreadable element empties the whole list instead of being skipped. Tags of
// ["mlx", 5] therefore read as no tags at all.
template <class Element>
std::vector<Element> lenientList(const json& object, std::string_view key, Element (*read)(const json&)) {
  return lenient(object, key, [read](const json& value) {
           if (!value.is_array()) wrongType("list");
           std::vector<Element> list;
           for (const json& element : value) list.push_back(read(element));
           return list;
         }).value_or(std::vector<Element>{});
}

std::string readString(const json& value) {
  if (!value.is_string()) wrongType("element");
  return value.get<std::string>();
}

void requireObject(const json& value) {
  if (!value.is_object()) wrongType("object");
}

// The file name is required, so a single sibling without one empties the whole sibling list
// through lenientList. An unreadable size only leaves that file's size unknown.
HuggingFaceModelMetadata::Sibling readSibling(const json& value) {
  requireObject(value);
  return {requiredString(value, "rfilename"), sizeValue(value, "size")};
}

HuggingFaceModelMetadata::Quantization readQuantization(const json& value) {
  requireObject(value);
  return {strictInteger(value, "bits")};
}

// model_type is the strict field here: a wrong type drops the entire block, quantization included.
// The other three fall back to empty one by one.
HuggingFaceModelMetadata::Configuration readConfiguration(const json& value) {
  requireObject(value);
  HuggingFaceModelMetadata::Configuration config;
  config.modelType = strictString(value, "model_type");
  config.architectures = lenientList(value, "architectures", &readString);
  config.quantization = lenient(value, "quantization", &readQuantization);
  config.quantizationConfig = lenient(value, "quantization_config", &readQuantization);
  return config;
}

// One count that is not a whole number throws and costs the whole block, total included, since
// from_json reads the block leniently. Without a parameters key the map stays absent; an empty
// object gives an empty map.
HuggingFaceModelMetadata::SafeTensors readSafeTensors(const json& value) {
  requireObject(value);
  HuggingFaceModelMetadata::SafeTensors block;
  block.total = strictInteger(value, "total");
  if (const json* parameters = present(value, "parameters")) {
    requireObject(*parameters);
    std::map<std::string, std::int64_t> counts;
    for (const auto& [name, count] : parameters->items()) {
      const auto number = wholeNumber(count);
      if (!number) wrongType("parameters");
      counts[name] = *number;
    }
    block.parameters = std::move(counts);
  }
  return block;
}

std::optional<HubDate> strictDate(const json& object, std::string_view key) {
  const auto text = strictString(object, key);
  if (!text) return std::nullopt;
  return parseInternetDateTimePoint(*text);
}

// The key may hold a boolean or a word. A missing key, null, an empty text, "false" in any letter
// case and types other than these read as not gated; any other word, such as "manual", reads as
// gated.
bool readGated(const json& object) {
  const json* value = present(object, "gated");
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (!value->is_string()) return false;
  const std::string text = value->get<std::string>();
  return !text.empty() && lowercased(text) != "false";
}

// Everything but ASCII letters, digits, "-", ".", "_" and "~" percent-encoded. The test is
// ASCII by hand: std::isalnum follows the process's locale, which the toolkit sets from the
// environment, and under an 8-bit locale it counts bytes such as 0xE9 as letters.
std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: with a signed char, a byte above 0x7F would shift to a negative
  // index into kHex.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      // A space, 0x20, becomes %20: the high half is 2, the low half 0. A slash becomes %2F, so a
      // path has to be encoded piece by piece.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Paths and queries are appended to this text, so a "?" or "#" already in it would swallow them.
// The scheme is matched in lower case only.
bool isValidHubURL(std::string_view url) {
  return (url.starts_with("https://") || url.starts_with("http://")) && url.find_first_of(" ?#") == std::string::npos;
}

HTTPRequest jsonRequest(std::string url, double timeout) {
  HTTPRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  request.headers.set("Accept", "application/json");
  return request;
}

// Expects a name that is already in lower case. An index file such as
// "model.safetensors.index.json" does not count as weights.
bool endsWithSafetensors(const std::string& lowerName) { return lowerName.ends_with(".safetensors"); }

// A sum of sizes that stays unknown (none) once it would not fit in 64 bits.
class SizeSum {
 public:
  // The flag stays set once an addition overflows and the short circuit skips later ones. The
  // wrapped total_ is then not read, since both getters test the flag first.
  void add(std::int64_t size) { overflowed_ = overflowed_ || __builtin_add_overflow(total_, size, &total_); }
  // 0 for an unknown sum, as for no size at all.
  std::int64_t value() const { return overflowed_ ? 0 : total_; }
  std::optional<std::int64_t> total() const { return overflowed_ ? std::nullopt : std::optional(total_); }

 private:
  std::int64_t total_ = 0;
  bool overflowed_ = false;
};

// The sum of all listed sizes and of the ".safetensors" files among them; 0 for a sum
// too large to be a size.
std::pair<std::int64_t, std::int64_t> siblingSizes(const std::vector<HuggingFaceModelMetadata::Sibling>& siblings) {
  // Files of unknown size are left out rather than failing the sum. With config.json at 1000
  // bytes, model.safetensors at 4000 and a README without a size, the result is 5000 and 4000.
  SizeSum all, weights;
  for (const auto& sibling : siblings) {
    if (!sibling.size) continue;
    all.add(*sibling.size);
    if (endsWithSafetensors(lowercased(sibling.fileName))) weights.add(*sibling.size);
  }
  return {all.value(), weights.value()};
}

// Returns the text for the first rule that fails, so the order of the tests below decides which of
// several reasons is given. Nothing means that every rule passed. modelType is looked up as given,
// and evaluate passes it in lower case.
std::optional<std::string> reasonAgainst(const HuggingFaceModelMetadata& metadata, const std::string& repoID,
                                         const std::optional<std::string>& modelType) {
  const std::string lowerID = lowercased(repoID);
  std::set<std::string, std::less<>> files, tags;
  for (const auto& sibling : metadata.siblings) files.insert(lowercased(sibling.fileName));
  for (const auto& tag : metadata.tags) tags.insert(lowercased(tag));

  // "mlx" anywhere in the id is enough, as in "owner/Model-MLX-4bit". A tag has to be exactly
  // "mlx" or begin with "library:mlx".
  const bool mlxBuild = lowerID.find("mlx") != std::string::npos || tags.contains("mlx") ||
                        std::any_of(tags.begin(), tags.end(), [](const std::string& t) { return t.starts_with("library:mlx"); });
  const bool declaresTextGeneration =
      (metadata.pipelineTag && lowercased(*metadata.pipelineTag) == "text-generation") || tags.contains("text-generation");
  // One such sign is enough to refuse a repository even when it also declares text generation.
  const bool embeddingsOrReranking = lowerID.find("embedding") != std::string::npos ||
                                     lowerID.find("reranker") != std::string::npos || tags.contains("feature-extraction") ||
                                     tags.contains("sentence-transformers") || tags.contains("text-embeddings-inference");
  // Weights are matched by their ending and so count in any folder. The tokenizer files and
  // config.json are matched by the whole listed name, so a copy in a subfolder does not count.
  const bool safetensors = std::any_of(files.begin(), files.end(), endsWithSafetensors);
  const bool tokenizer = files.contains("tokenizer.json") || files.contains("tokenizer.model") ||
                         files.contains("tokenizer_config.json");

  if (!TextModelCatalog::isValidRepoID(repoID)) return "Not a valid owner/repository id.";
  // Compared with true because the field is optional: a repository that does not state it passes,
  // here and in the next test.
  if (metadata.privateModel == true) return "Private repositories cannot be downloaded without account credentials.";
  if (metadata.disabled == true) return "This repository is disabled.";
  if (metadata.isGated) return "Gated repositories are not supported by the unauthenticated downloader.";
  if (!declaresTextGeneration) return "The repository does not explicitly declare the text-generation task.";
  if (embeddingsOrReranking) {
    return "This repository is published for embeddings or reranking, not transcript generation.";
  }
  if (!mlxBuild) return "No MLX conversion is declared in the repository id or tags.";
  if (!modelType) return "config.json does not expose a model_type.";
  if (!TextModelCatalog::supportedModelTypes().contains(*modelType)) {
    return "model_type \u201C" + *modelType + "\u201D is not supported by this Kestrova build.";
  }
  if (!files.contains("config.json")) return "The repository manifest does not contain config.json.";
  if (!safetensors) return "The repository manifest does not contain safetensors weights.";
  if (!tokenizer) return "The repository manifest does not contain tokenizer files.";
  return std::nullopt;
}

// Reduces a date to its tick count for hashing. A missing date stays distinct from the epoch
// itself, whose count is 0.
std::optional<std::int64_t> hashableDate(const std::optional<HubDate>& date) {
  if (!date) return std::nullopt;
  return date->time_since_epoch().count();
}

}  // namespace

std::string_view rawValue(HuggingFaceTextModelSort sort) {
  switch (sort) {
    case HuggingFaceTextModelSort::recentlyUpdated: return "recentlyUpdated";
    case HuggingFaceTextModelSort::newest: return "newest";
    case HuggingFaceTextModelSort::mostDownloaded: return "mostDownloaded";
    case HuggingFaceTextModelSort::mostLiked: return "mostLiked";
  }
  return {};
}

template <>
std::optional<HuggingFaceTextModelSort> fromRawValue<HuggingFaceTextModelSort>(std::string_view text) {
  // Reverses rawValue by trying each listed sort, with letter case significant. A new sort must
  // also be added to kHuggingFaceTextModelSorts, or its text will not be recognised.
  for (const auto sort : kHuggingFaceTextModelSorts) {
    if (rawValue(sort) == text) return sort;
  }
  return std::nullopt;
}

std::string_view title(HuggingFaceTextModelSort sort) {
  switch (sort) {
    case HuggingFaceTextModelSort::recentlyUpdated: return "Recently updated";
    case HuggingFaceTextModelSort::newest: return "Newest releases";
    case HuggingFaceTextModelSort::mostDownloaded: return "Most downloaded";
    case HuggingFaceTextModelSort::mostLiked: return "Most liked";
  }
  return {};
}

// The field name sent to the Hub. searchURL always asks for descending order, so the latest or
// largest values come first.
std::string_view hubSortKey(HuggingFaceTextModelSort sort) {
  switch (sort) {
    case HuggingFaceTextModelSort::recentlyUpdated: return "lastModified";
    case HuggingFaceTextModelSort::newest: return "createdAt";
    case HuggingFaceTextModelSort::mostDownloaded: return "downloads";
    case HuggingFaceTextModelSort::mostLiked: return "likes";
  }
  return {};
}

// approxBytes may still be 0 here, which means the size is unknown, not that the model is empty.
std::optional<TextModelSpec> HuggingFaceTextModelCandidate::catalogSpec() const {
  if (!isCompatible()) return std::nullopt;
  return TextModelSpec{repoID, displayName, approxBytes, true, modelType};
}

std::size_t hashValue(const HuggingFaceTextModelCandidate& c) {
  return hashValues(c.repoID, c.displayName, c.modelType, c.approxBytes, c.weightBytes, c.parameters, c.quantization,
                    c.architecture, c.sizeIsRepositoryStorage, hashableDate(c.createdAt), hashableDate(c.lastModified),
                    c.downloads, c.likes, c.incompatibilityReason);
}

HuggingFaceTextModelDiscoveryError HuggingFaceTextModelDiscoveryError::httpStatus(int code) {
  return {Kind::httpStatus, code, "Hugging Face returned HTTP " + std::to_string(code) + "."};
}

HuggingFaceTextModelDiscoveryError HuggingFaceTextModelDiscoveryError::invalidQuery() {
  return {Kind::invalidQuery, 0, "Enter a Hugging Face repository id or search term."};
}

HuggingFaceTextModelDiscoveryError HuggingFaceTextModelDiscoveryError::invalidResponse() {
  return {Kind::invalidResponse, 0, "Hugging Face returned an unreadable model catalog response."};
}

// id is the only key that must be present. Downloads given as a text throw and fail the entry,
// whereas tags given as a text merely read as no tags, after which reasonAgainst has less to go
// by. Sizes never throw.
void from_json(const json& j, HuggingFaceModelMetadata& m) {
  requireObject(j);
  m.id = requiredString(j, "id");
  m.pipelineTag = strictString(j, "pipeline_tag");
  m.tags = lenientList(j, "tags", &readString);
  m.privateModel = strictBool(j, "private");
  m.disabled = strictBool(j, "disabled");
  m.usedStorage = sizeValue(j, "usedStorage");
  m.config = lenient(j, "config", &readConfiguration);
  m.safetensors = lenient(j, "safetensors", &readSafeTensors);
  m.siblings = lenientList(j, "siblings", &readSibling);
  m.createdAt = strictDate(j, "createdAt");
  m.lastModified = strictDate(j, "lastModified");
  m.downloads = strictInteger(j, "downloads");
  m.likes = strictInteger(j, "likes");
  m.isGated = readGated(j);
}

// Trailing slashes are removed because the paths appended later begin with one. The URL is not
// checked here: searchURL and repositoryDetails each refuse a bad one when they are called.
HuggingFaceTextModelDiscovery::HuggingFaceTextModelDiscovery(std::shared_ptr<HTTPTransport> transport,
                                                             std::string hubURL)
    : transport_(std::move(transport)), hubURL_(std::move(hubURL)) {
  while (hubURL_.ends_with('/')) hubURL_.pop_back();
}

std::optional<std::string> HuggingFaceTextModelDiscovery::searchURL(std::string_view query,
                                                                     HuggingFaceTextModelSort sort, int limit) const {
  if (!isValidHubURL(hubURL_)) return std::nullopt;
  // Fields requested by name, each read by from_json. usedStorage is not among them;
  // repositoryDetails reads it for one repository at a time.
  static constexpr std::string_view kExpanded[] = {"config",       "createdAt", "disabled",     "downloads",
                                                   "gated",        "lastModified", "likes",     "pipeline_tag",
                                                   "private",      "safetensors",  "siblings",  "tags"};
  // The limit is forced into 1 to 100, so 0 becomes 1 and 500 becomes 100. The query is encoded,
  // so "qwen 3" is sent as qwen%203 and an "&" in it cannot start a new parameter.
  std::string url = hubURL_ + "/api/models?search=" + percentEncoded(query) +
                    "&filter=text-generation&pipeline_tag=text-generation&sort=" + std::string(hubSortKey(sort)) +
                    "&direction=-1&limit=" + std::to_string(std::clamp(limit, 1, 100));
  for (const auto item : kExpanded) url += "&expand=" + std::string(item);
  return url;
}

// Reports an empty query, a bad status and an unreadable answer as discovery errors. Exceptions
// from the transport itself pass through unchanged, because the request is made outside the try
// block.
std::vector<HuggingFaceTextModelCandidate> HuggingFaceTextModelDiscovery::search(std::string_view query,
                                                                                 HuggingFaceTextModelSort sort,
                                                                                 int limit, std::stop_token stop) const {
  const std::string_view trimmed = trimWhitespace(query);
  if (trimmed.empty()) throw HuggingFaceTextModelDiscoveryError::invalidQuery();
  const auto url = searchURL(trimmed, sort, limit);
  // A hub URL that isValidHubURL refuses is reported as an invalid query too.
  if (!url) throw HuggingFaceTextModelDiscoveryError::invalidQuery();

  const HTTPResult result = transport_->data(jsonRequest(*url, kSearchTimeout), stop);
  const int status = result.response.statusCode;
  if (status < 200 || status > 299) throw HuggingFaceTextModelDiscoveryError::httpStatus(status);

  std::vector<HuggingFaceTextModelCandidate> candidates;
  try {
    const json answer = json::parse(result.body);
    if (!answer.is_array()) throw HuggingFaceTextModelDiscoveryError::invalidResponse();
    // An element that cannot be decoded ends the loop by throwing, so the whole answer is given up
    // and not just that candidate.
    for (const json& element : answer) candidates.push_back(evaluate(element.get<HuggingFaceModelMetadata>()));
  } catch (const JSONDecodingError&) {
    throw HuggingFaceTextModelDiscoveryError::invalidResponse();
  } catch (const json::exception&) {
    throw HuggingFaceTextModelDiscoveryError::invalidResponse();
  }

  candidates = attachRepositorySizes(std::move(candidates), stop);
  // Stable, so the Hub's sort order survives within both groups: with A and C incompatible, A, B,
  // C, D becomes B, D, A, C.
  std::stable_partition(candidates.begin(), candidates.end(),
                        [](const HuggingFaceTextModelCandidate& c) { return c.isCompatible(); });
  return candidates;
}

// Failures of the request or the decoding all become nothing, which the caller takes as leaving
// the candidate alone. This runs inside std::async, where an exception would otherwise come out of
// get() and end the search.
std::optional<HuggingFaceTextModelDiscovery::RepositoryDetails> HuggingFaceTextModelDiscovery::repositoryDetails(
    const std::string& repoID, std::stop_token stop) const {
  if (!TextModelCatalog::isValidRepoID(repoID) || !isValidHubURL(hubURL_)) return std::nullopt;
  // The validity test above has to come first: without a slash, slash + 1 would wrap to 0 and the
  // whole id would be sent twice.
  const auto slash = repoID.find('/');
  // Owner and name are encoded separately to keep the slash between them. blobs=true asks the Hub
  // for the size of each file.
  const std::string url = hubURL_ + "/api/models/" + percentEncoded(std::string_view(repoID).substr(0, slash)) + "/" +
                          percentEncoded(std::string_view(repoID).substr(slash + 1)) + "?blobs=true";
  try {
    const HTTPResult result = transport_->data(jsonRequest(url, kDetailsTimeout), stop);
    if (result.response.statusCode < 200 || result.response.statusCode > 299) return std::nullopt;
    const json answer = json::parse(result.body);
    requireObject(answer);
    return RepositoryDetails{sizeValue(answer, "usedStorage"), lenientList(answer, "siblings", &readSibling)};
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<HuggingFaceTextModelCandidate> HuggingFaceTextModelDiscovery::attachRepositorySizes(
    std::vector<HuggingFaceTextModelCandidate> candidates, std::stop_token stop) const {
  std::vector<size_t> selected;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    // A request is spent only on a compatible candidate whose size is unknown or merely a storage
    // total. Indices are kept so that the results go back to the right entries.
    if (c.isCompatible() && (c.approxBytes == 0 || c.sizeIsRepositoryStorage)) selected.push_back(i);
  }
  // Limits how many requests run at once. With a batch size of 4, ten selected candidates would go
  // out as 4, 4 and 2.
  for (size_t start = 0; start < selected.size(); start += kDetailsBatchSize) {
    // A stop between batches ends the lookups without an error, and the remaining candidates keep
    // the sizes they had.
    if (stop.stop_requested()) break;
    const size_t end = std::min(selected.size(), start + kDetailsBatchSize);
    std::vector<std::future<std::optional<RepositoryDetails>>> answers;
    for (size_t k = start; k < end; ++k) {
      // Each task runs on its own thread, so the transport must accept concurrent calls. The id is
      // copied because the loop below writes to candidates while later tasks may still be running.
      // Capturing this is sound because a future from std::async waits for its task when
      // destroyed, even if an exception leaves this loop.
      answers.push_back(std::async(std::launch::async, [this, repoID = candidates[selected[k]].repoID, stop] {
        return repositoryDetails(repoID, stop);
      }));
    }
    for (size_t k = start; k < end; ++k) {
      const auto details = answers[k - start].get();
      if (!details) continue;
      auto& candidate = candidates[selected[k]];
      const auto [all, weights] = siblingSizes(details->siblings);
      // The sum of the listed files is preferred, and the storage total serves only when there is
      // no such sum. If neither is above 0, the candidate stays as it was.
      if (all > 0) {
        candidate.approxBytes = all;
        candidate.sizeIsRepositoryStorage = false;
      } else if (details->usedStorage && *details->usedStorage > 0) {
        candidate.approxBytes = *details->usedStorage;
        candidate.sizeIsRepositoryStorage = true;
      } else {
        continue;
      }
      if (weights >= 1) candidate.weightBytes = weights;
    }
  }
  return candidates;
}

// Works from the metadata alone and makes no request. Sizes may be left at 0 or marked as a
// storage total for attachRepositorySizes to improve.
HuggingFaceTextModelCandidate HuggingFaceTextModelDiscovery::evaluate(const HuggingFaceModelMetadata& metadata) {
  HuggingFaceTextModelCandidate candidate;
  candidate.repoID = std::string(trimWhitespace(metadata.id));
  candidate.displayName = candidate.repoID;
  // Takes the last non-empty piece of the id, searching from the end. "owner/name" gives "name",
  // and so does "owner/name/": the first pass finds nothing after the final slash and moves end
  // back onto it. An id made only of slashes keeps the full id as its name.
  for (size_t end = candidate.repoID.size(); end > 0;) {
    const size_t slash = candidate.repoID.rfind('/', end - 1);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (begin < end) {
      candidate.displayName = candidate.repoID.substr(begin, end - begin);
      break;
    }
    if (slash == std::string::npos) break;
    end = slash;
  }
  const auto& config = metadata.config;
  if (config && config->modelType) candidate.modelType = lowercased(*config->modelType);

  const auto [all, weights] = siblingSizes(metadata.siblings);
  candidate.approxBytes = std::max<std::int64_t>(0, metadata.usedStorage.value_or(all));
  if (weights >= 1) candidate.weightBytes = weights;
  // Marks a size that comes from the storage total because no file sizes could be summed. 7000
  // bytes of storage with no sized files sets the mark, and a compatible candidate is then looked
  // up again.
  candidate.sizeIsRepositoryStorage = metadata.usedStorage && *metadata.usedStorage > 0 && all == 0;

  // The bits in quantization_config win. The quantization block is used when the first block is
  // missing or has no bits.
  std::optional<std::int64_t> bits;
  if (config && config->quantizationConfig && config->quantizationConfig->bits) {
    bits = config->quantizationConfig->bits;
  } else if (config && config->quantization) {
    bits = config->quantization->bits;
  }
  // A stated total wins over adding up the counts per type. Counts of 100 and 50 give 150; a sum
  // too large for 64 bits gives no count.
  std::optional<std::int64_t> safetensorsCount;
  if (metadata.safetensors && metadata.safetensors->total) {
    safetensorsCount = metadata.safetensors->total;
  } else if (metadata.safetensors && metadata.safetensors->parameters) {
    SizeSum sum;
    for (const auto& [name, count] : *metadata.safetensors->parameters) sum.add(count);
    safetensorsCount = sum.total();
  }
  // A count inferred from the id comes first. The tensor count is used only when no bits are
  // known, because quantized weights can pack several parameters into one stored element, which
  // would make the count too low.
  if (const auto named = ModelTechnicalDetails::inferParameters(candidate.repoID)) {
    candidate.parameters = normalizedParameterCount(*named);
  } else if (!bits && safetensorsCount) {
    candidate.parameters = humanParameterCount(*safetensorsCount);
  }
  // 4 bits become "4-bit". Without bits in the configuration, the id is the remaining source.
  candidate.quantization =
      bits ? std::optional<std::string>(std::to_string(*bits) + "-bit") : ModelTechnicalDetails::inferQuantization(candidate.repoID);
  // Only the first architecture is kept. The fallback may itself be empty when the configuration
  // names no model type.
  if (config && !config->architectures.empty()) {
    candidate.architecture = config->architectures.front();
  } else {
    candidate.architecture = candidate.modelType;
  }
  candidate.createdAt = metadata.createdAt;
  candidate.lastModified = metadata.lastModified;
  candidate.downloads = metadata.downloads;
  candidate.likes = metadata.likes;
  // Judged with the trimmed id and the lower-case model type worked out above, so this has to come
  // after both.
  candidate.incompatibilityReason = reasonAgainst(metadata, candidate.repoID, candidate.modelType);
  return candidate;
}

// Changes only a final "b" or "m", by the ASCII distance of 32 between the cases: "7b" becomes
// "7B". Other endings, and an empty text, come back unchanged.
std::string HuggingFaceTextModelDiscovery::normalizedParameterCount(std::string_view text) {
  std::string result(text);
  if (!result.empty() && (result.back() == 'b' || result.back() == 'm')) result.back() = static_cast<char>(result.back() - 32);
  return result;
}

// Counts below one million, negative ones included, are written out in full without a unit.
std::string HuggingFaceTextModelDiscovery::humanParameterCount(std::int64_t count) {
  double value = 0;
  const char* unit = "";
  if (count >= 1'000'000'000) {
    value = static_cast<double>(count) / 1e9;
    unit = "B";
  } else if (count >= 1'000'000) {
    value = static_cast<double>(count) / 1e6;
    unit = "M";
  } else {
    return std::to_string(count);
  }
  // One decimal is kept only for a fractional value below 10: 1,500,000 gives "1.5M",
  // 7,000,000,000 gives "7B" and 12,300,000,000 gives "12B".
  const int precision = value == std::round(value) ? 0 : (value < 10 ? 1 : 0);
  return formatFixed(value, precision) + unit;
}

}  // namespace kestrova
