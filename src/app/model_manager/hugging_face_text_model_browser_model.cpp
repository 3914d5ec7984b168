/*
 * Runs hub searches on a background task and publishes their outcome as observable state, and
 * formats the text lines of a candidate. search() cancels the previous task and starts one with
 * copies of the query and sort. The task builds a publish function from the results or the failure
 * and posts it to the main executor, where it runs only if the search was not cancelled and the
 * model still exists. The state thus changes on the main executor's thread alone and needs no
 * lock. Setters store a value before they notify, because observers read it back.
 */
#include "app/model_manager/hugging_face_text_model_browser_model.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <algorithm>

#include "kit/downloads/download_failure_text.h"
#include "kit/http/transport_error.h"
#include "kit/models/api_endpoint_config.h"
#include "kit/models/model_disk_locator.h"

namespace kestrova::app {
namespace {

constexpr std::string_view kSeparator = " · ";
constexpr std::int64_t kWeightsDifferenceBytes = 10'000'000;

// Puts the separator before every part but the first, so callers can skip missing parts without
// leaving a stray dot.
void append(std::string& out, const std::string& part) {
  if (!out.empty()) out += kSeparator;
  out += part;
}

icu::Locale localeNamed(const std::string& name) {
  return name.empty() ? icu::Locale::getDefault() : icu::Locale(name.c_str());
}

std::string mediumDate(HubDate date, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
  if (!format) return {};
  // UDate counts milliseconds since the epoch, hence the cast.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString text;
  format->format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  (void)status;
  return out;
}

// In English 1234 becomes "1.2K" and 12345 becomes "12K". If ICU fails, the plain digits are
// returned.
std::string compactCount(std::int64_t count, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(locale)
                                      .notation(icu::number::Notation::compactShort())
                                      .formatInt(count, status)
                                      .toString(status);
  if (U_FAILURE(status)) return std::to_string(count);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// A failed search as the user reads it: the discovery's own errors as they are, a
// connection that could not be made in the words the downloads use.
std::string failureText(const std::exception& error, const HuggingFaceTextModelDiscovery& discovery) {
  // Only transport errors are reworded. An unparsable hub URL passes an empty host, and when there
  // is no special wording the error's own text is used.
  if (dynamic_cast<const TransportError*>(&error) == nullptr) return error.what();
  const auto hub = APIEndpointConfig::parseURL(discovery.hubURL());
  return connectionFailureText(error.what(), hub ? hub->host : std::string()).value_or(error.what());
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. The model must be held by a
// shared_ptr: without one, weak_from_this() in search() is empty and no result would ever be
// published.
std::shared_ptr<HuggingFaceTextModelBrowserModel> HuggingFaceTextModelBrowserModel::make(
    std::shared_ptr<const HuggingFaceTextModelDiscovery> discovery, std::shared_ptr<MainExecutor> main) {
  return std::shared_ptr<HuggingFaceTextModelBrowserModel>(
      new HuggingFaceTextModelBrowserModel(std::move(discovery), std::move(main)));
}

HuggingFaceTextModelBrowserModel::HuggingFaceTextModelBrowserModel(
    std::shared_ptr<const HuggingFaceTextModelDiscovery> discovery, std::shared_ptr<MainExecutor> main)
    : discovery_(std::move(discovery)), main_(std::move(main)) {}

HuggingFaceTextModelBrowserModel::~HuggingFaceTextModelBrowserModel() { cancelTask(); }

void HuggingFaceTextModelBrowserModel::setQuery(std::string query) {
  if (query == query_) return;
  query_ = std::move(query);
  observers_.notify(HuggingFaceTextModelBrowserProperty::query);
}

void HuggingFaceTextModelBrowserModel::setSort(HuggingFaceTextModelSort sort) {
  if (sort == sort_) return;
  sort_ = sort;
  observers_.notify(HuggingFaceTextModelBrowserProperty::sort);
}

// Changes no observable property: search() and stop() set isSearching themselves, and the
// destructor notifies nobody.
void HuggingFaceTextModelBrowserModel::cancelTask() {
  // The replaced search may still wait on the network; it notices the cancellation
  // before it publishes, so nobody waits for it here.
  task_.cancel();
  task_.detach();
  task_ = BackgroundTask();
}

// Cancels first, so that an answer of the old search already posted is dropped and cannot
// overwrite the new state. When a search replaces a running one, isSearching stays true and its
// observers hear nothing.
void HuggingFaceTextModelBrowserModel::search() {
  cancelTask();
  setError(std::nullopt);
  setSearching(true);
  // A strong reference would keep a closed sheet's model alive until the network answers, and
  // could run its destructor on the search thread.
  std::weak_ptr<HuggingFaceTextModelBrowserModel> weak = weak_from_this();
  // The query and sort are copied, so edits made during the search do not affect it and the thread
  // never reads the model's fields.
  task_ = BackgroundTask("hub-search", [weak, discovery = discovery_, main = main_, query = query_,
                                        sort = sort_](std::stop_token stop) {
    std::function<void(HuggingFaceTextModelBrowserModel&)> publish;
    try {
      auto results = discovery->search(query, sort, kSearchLimit, stop);
      publish = [results = std::move(results)](HuggingFaceTextModelBrowserModel& model) mutable {
        // Results come before the end of searching. The other way round, observers would briefly
        // see an idle model with an empty list, and the sheet would flash its placeholder.
        model.setResults(std::move(results));
        model.setSearching(false);
      };
    } catch (const Cancelled&) {
      // Nothing to publish: whoever cancelled has already set isSearching as it should be.
      return;
    } catch (const std::exception& error) {
      // A failure also clears the results of the earlier search, so the error does not stand above
      // an old list.
      publish = [message = failureText(error, *discovery)](HuggingFaceTextModelBrowserModel& model) {
        model.setResults({});
        model.setError(message);
        model.setSearching(false);
      };
    }
    if (stop.stop_requested()) return;
    main->post([weak, stop, publish = std::move(publish)] {
      // Checked again because Stop or a new search can come between the post and this call.
      // Cancelling happens on this same thread, so the answer cannot change while publish runs.
      if (stop.stop_requested()) return;
      if (auto model = weak.lock()) publish(*model);
    });
  });
}

void HuggingFaceTextModelBrowserModel::stop() {
  cancelTask();
  setSearching(false);
}

HuggingFaceTextModelBrowserModel::Observation HuggingFaceTextModelBrowserModel::observe(
    HuggingFaceTextModelBrowserProperty property, std::function<void()> changed) {
  return observers_.observe(property, std::move(changed));
}

void HuggingFaceTextModelBrowserModel::setSearching(bool searching) {
  if (searching == isSearching_) return;
  isSearching_ = searching;
  observers_.notify(HuggingFaceTextModelBrowserProperty::isSearching);
}

void HuggingFaceTextModelBrowserModel::setError(std::optional<std::string> message) {
  if (message == errorMessage_) return;
  errorMessage_ = std::move(message);
  observers_.notify(HuggingFaceTextModelBrowserProperty::errorMessage);
}

// Notifies even if the list is equal to the old one, unlike the other setters, so each published
// search makes observers rebuild.
void HuggingFaceTextModelBrowserModel::setResults(std::vector<HuggingFaceTextModelCandidate> results) {
  results_ = std::move(results);
  observers_.notify(HuggingFaceTextModelBrowserProperty::results);
}

// With parameters "4B", no quantization and architecture "qwen3" this gives "4B model · qwen3";
// with none of them it is empty.
std::string HuggingFaceCandidateTexts::technicalSummary(const HuggingFaceTextModelCandidate& candidate) {
  std::string out;
  if (candidate.parameters) append(out, *candidate.parameters + " model");
  if (candidate.quantization) append(out, *candidate.quantization);
  if (candidate.architecture) append(out, *candidate.architecture);
  return out;
}

std::string HuggingFaceCandidateTexts::sizeText(const HuggingFaceTextModelCandidate& candidate) {
  if (candidate.approxBytes < 1) return "Download size unavailable";
  return std::string(candidate.sizeIsRepositoryStorage ? "Repository storage" : "Download") + ": " +
         ModelStorage::humanSize(candidate.approxBytes);
}

bool HuggingFaceCandidateTexts::showsWeights(const HuggingFaceTextModelCandidate& candidate) {
  if (!candidate.weightBytes || *candidate.weightBytes < 0) return false;
  // A negative size is unknown, like 0; both are at least 0 below, so nothing overflows.
  const std::int64_t approx = std::max<std::int64_t>(candidate.approxBytes, 0);
  const std::int64_t weights = *candidate.weightBytes;
  if (approx == 0) return true;
  // Subtracts the smaller from the larger. 4,500,000,000 against 4,495,000,000 differs by
  // 5,000,000 and hides the weights; against 4,480,000,000 it is 20,000,000 and shows them.
  return (approx > weights ? approx - weights : weights - approx) > kWeightsDifferenceBytes;
}

std::string HuggingFaceCandidateTexts::weightsText(const HuggingFaceTextModelCandidate& candidate) {
  return "Weights: " + ModelStorage::humanSize(candidate.weightBytes.value_or(0));
}

// Zero is a known count and is shown: in English, 1234 downloads and 0 likes without dates give
// "1.2K downloads · 0 likes", while -1 likes would be left out.
std::string HuggingFaceCandidateTexts::activitySummary(const HuggingFaceTextModelCandidate& candidate,
                                                       const std::string& locale) {
  const icu::Locale where = localeNamed(locale);
  std::string out;
  if (candidate.lastModified) append(out, "Updated " + mediumDate(*candidate.lastModified, where));
  if (candidate.createdAt) append(out, "Released " + mediumDate(*candidate.createdAt, where));
  if (candidate.downloads && *candidate.downloads >= 0)
    append(out, compactCount(*candidate.downloads, where) + " downloads");
  if (candidate.likes && *candidate.likes >= 0) append(out, compactCount(*candidate.likes, where) + " likes");
  return out;
}

}  // namespace kestrova::app
