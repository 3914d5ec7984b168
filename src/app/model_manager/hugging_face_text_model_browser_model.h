#pragma once
// The state of the hub model browser and its one search at a time: the query and sort the
// user set, the candidates of the last search that finished, whether a search runs and
// the description of the last failure; and the texts a candidate's row shows.
//
// Made with make() and owned by the browser sheet, on the main thread; every member is
// called there. A search's HTTP work waits on its own thread and hands its answer back
// through the main executor; a search that was replaced or stopped, or whose model is
// gone by then, publishes nothing. Qt-free.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/model_hub/hugging_face_text_model_discovery.h"
#include "kit/support/main_executor.h"
#include "kit/support/property_observers.h"
#include "kit/support/task.h"

namespace kestrova::app {

enum class HuggingFaceTextModelBrowserProperty { query, results, isSearching, errorMessage, sort };

class HuggingFaceTextModelBrowserModel : public std::enable_shared_from_this<HuggingFaceTextModelBrowserModel> {
 public:
  using Observation = std::shared_ptr<void>;
  static constexpr int kSearchLimit = 30;
  static constexpr std::string_view kInitialQuery = "mlx-community/";

  // The query "mlx-community/", the sort recentlyUpdated, no results, no error and no
  // search running. The discovery and the executor are shared with the caller.
  static std::shared_ptr<HuggingFaceTextModelBrowserModel> make(
      std::shared_ptr<const HuggingFaceTextModelDiscovery> discovery, std::shared_ptr<MainExecutor> main);
  // Cancels the running search.
  ~HuggingFaceTextModelBrowserModel();

  const std::string& query() const { return query_; }
  const std::vector<HuggingFaceTextModelCandidate>& results() const { return results_; }
  bool isSearching() const { return isSearching_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  HuggingFaceTextModelSort sort() const { return sort_; }
  // Edits change only the state; a search starts only when asked.
  void setQuery(std::string query);
  void setSort(HuggingFaceTextModelSort sort);

  // Cancels any running search and starts one for the query and sort as they are now,
  // asking for at most kSearchLimit repositories. The results stay until it publishes.
  void search();
  // Cancels the running search; the results and error stay as they are.
  void stop();

  // Calls `changed` after every change of that property, until the result is dropped.
  [[nodiscard]] Observation observe(HuggingFaceTextModelBrowserProperty property, std::function<void()> changed);

 private:
  HuggingFaceTextModelBrowserModel(std::shared_ptr<const HuggingFaceTextModelDiscovery> discovery,
                                   std::shared_ptr<MainExecutor> main);
  void setSearching(bool searching);
  void setError(std::optional<std::string> message);
  void setResults(std::vector<HuggingFaceTextModelCandidate> results);
  void cancelTask();

  std::shared_ptr<const HuggingFaceTextModelDiscovery> discovery_;
  std::shared_ptr<MainExecutor> main_;
  std::string query_{kInitialQuery};
  std::vector<HuggingFaceTextModelCandidate> results_;
  bool isSearching_ = false;
  std::optional<std::string> errorMessage_;
  HuggingFaceTextModelSort sort_ = HuggingFaceTextModelSort::recentlyUpdated;
  BackgroundTask task_;
  PropertyObservers<HuggingFaceTextModelBrowserProperty> observers_;
};

// The texts of one candidate's row.
struct HuggingFaceCandidateTexts {
  // Parameters + " model", quantization and architecture, the present ones joined by " · ".
  static std::string technicalSummary(const HuggingFaceTextModelCandidate& candidate);
  // "Download size unavailable" below one byte, else "Repository storage: " or
  // "Download: " and the human size.
  static std::string sizeText(const HuggingFaceTextModelCandidate& candidate);
  // Whether the weights size is worth showing beside the size: known, and the size is 0
  // or more than 10,000,000 bytes away from it.
  static bool showsWeights(const HuggingFaceTextModelCandidate& candidate);
  // "Weights: " and the human size of the weights.
  static std::string weightsText(const HuggingFaceTextModelCandidate& candidate);
  // "Updated <date>", "Released <date>", "<n> downloads", "<n> likes" for what is known,
  // joined by " · "; medium dates and short compact numbers of the locale (ICU name;
  // empty: the user's). Negative counts are unknown.
  static std::string activitySummary(const HuggingFaceTextModelCandidate& candidate, const std::string& locale = {});
};

}  // namespace kestrova::app
