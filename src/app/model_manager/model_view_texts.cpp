/*
 * Turns rows, progress and endpoint settings into the words and field values the models page
 * shows. For an endpoint, load() splits the stored address into fields, the views edit them, and
 * endpoint() puts them together again for saving. Passwords inside addresses are masked for
 * display and restored by editBaseURL() when the mask comes back untouched. The functions mostly
 * compute from their arguments; chooseCategory() is the one that writes to the model and calls
 * back into the controller.
 */
#include "app/model_manager/model_view_texts.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/model_manager/model_manager_model.h"
#include "kit/http/api_key_rule.h"
#include "kit/models/model_disk_locator.h"
#include "kit/models/platform_availability.h"
#include "kit/models/text_model_catalog.h"
#include "kit/models/vision_model_catalog.h"

namespace kestrova::app {
namespace {

constexpr std::string_view kSeparator = " · ";

// The separator depends on the text so far, not on the part: a leading empty part vanishes, but a
// later one leaves two separators in a row. Callers therefore leave empty parts out.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += kSeparator;
    out += part;
  }
  return out;
}

// Changes only A to Z and ignores the locale, so the bytes of UTF-8 letters pass through
// untouched.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The scheme, port and path of a URL reference in the generic syntax. Callers have
// checked that the reference parses.
struct URLParts {
  // Without its colon; empty when the reference has none.
  std::string scheme;
  // Decimal digits without leading zeros; empty when none is written, with no default filled in.
  std::string port;
  // Keeps its leading slash; the query and fragment are left out.
  std::string path;
};

URLParts splitURL(std::string_view text) {
  URLParts parts;
  const auto end = text.find_first_of("?#");
  std::string_view rest = text.substr(0, end);
  const auto colon = rest.find(':');
  // A colon ends a scheme only when it comes before the first slash and has text in front of it.
  // So "/a:b" has no scheme, while "localhost:1234/v1" gives scheme "localhost" and path
  // "1234/v1".
  if (colon != std::string_view::npos && colon > 0 && rest.find_first_of("/") > colon) {
    parts.scheme = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // The last @ counts, so one inside the password does not cut the host short.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // Skips to the closing bracket of an IPv6 host: "[::1]:8080" becomes "]:8080", and the colons
    // of the address itself cannot be taken for the port's.
    if (const auto bracket = authority.rfind(']'); bracket != std::string_view::npos) authority.remove_prefix(bracket);
    if (const auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
      const std::string_view digits = authority.substr(portColon + 1);
      // Leading zeros and the like drop out in the decimal form.
      std::string trimmed(digits);
      const auto first = trimmed.find_first_not_of('0');
      // "0080" gives "80" and "000" gives "0"; a colon with nothing after it leaves the port
      // empty.
      if (!trimmed.empty()) parts.port = first == std::string::npos ? "0" : trimmed.substr(first);
    }
  }
  parts.path = std::string(rest);
  return parts;
}

// Where the password written in an address lies ("user:password@host"): its first byte
// and its end; none without one.
std::optional<std::pair<std::size_t, std::size_t>> passwordSpan(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::size_t start = scheme + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  // The first colon and the last @ bound the password, so it may contain both characters. A user
  // name alone, or a colon directly before the @, counts as no password.
  const auto colon = url.substr(start, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::nullopt;
  return std::make_pair(start + colon + 1, start + at);
}

// The mask drawn for a password, the same whatever its length.
constexpr std::string_view kPasswordMask = "••••••";

}  // namespace

std::string maskedPassword(std::string_view url) {
  std::string shown(url);
  if (const auto span = passwordSpan(url)) shown.replace(span->first, span->second - span->first, kPasswordMask);
  return shown;
}

std::string detailLine(const ModelRow& row) {
  std::vector<std::string> parts;
  if (row.isSelected) parts.push_back(row.selectionLabel());
  parts.emplace_back(runsLabel(row.category));
  parts.push_back(row.statusLabel());
  return joined(parts);
}

std::string downloadButtonTitle(const ModelRow& row) {
  // Without a known size the button falls back to the plain word.
  if (row.expectedBytes >= 1) {
    const std::string size = ModelStorage::humanSize(row.expectedBytes);
    if (!size.empty()) return "Download " + size;
  }
  return "Download";
}

std::string progressDetail(const ModelDownloadProgress& progress) {
  std::vector<std::string> parts{std::string(label(progress.phase))};
  // Bytes win over file counts, and each needs both its numbers: a total without a completed count
  // adds nothing.
  if (progress.completedBytes && progress.totalBytes) {
    parts.push_back(ModelStorage::humanSize(*progress.completedBytes) + " of " +
                    ModelStorage::humanSize(*progress.totalBytes));
  } else if (progress.completedItems && progress.totalItems) {
    parts.push_back(std::to_string(*progress.completedItems) + " of " + std::to_string(*progress.totalItems) +
                    " files");
  }
  if (progress.detail && !progress.detail->empty()) parts.push_back(*progress.detail);
  return joined(parts);
}

std::string percentText(double fraction) {
  const double percent = std::round(fraction * 100.0);  // halves away from zero
  // Checked before the cast, since converting NaN or infinity to an integer is undefined. There is
  // no clamping: 0.125 gives "13%" and 1.2 gives "120%".
  if (!std::isfinite(percent)) return "0%";
  return std::to_string(static_cast<long long>(percent)) + "%";
}

std::string deleteConfirmationTitle(const ModelRow& row) {
  return "Delete " + (row.onDiskBytes >= 1 ? ModelStorage::humanSize(row.onDiskBytes) : std::string());
}

std::string deleteConfirmationMessage(const ModelRow& row) {
  // A row that cannot run here offers no download: nothing promises the files back.
  if (!row.runsHere()) {
    return std::string(row.sharesDiskKey ? "Removes the downloaded files. NOTE: another model shares these files, so "
                                           "deleting removes it from disk too. "
                                         : "Removes the downloaded files. ") +
           "This model is " + std::string(PlatformAvailability::kNotAvailableText) +
           ", so they cannot be downloaded again here.";
  }
  return row.sharesDiskKey ? "Removes the downloaded files. NOTE: another model shares these files, so deleting "
                             "removes it from disk too. You can re-download any time."
                           : "Removes the downloaded files. You can re-download it any time.";
}

std::string noModelText(BackendCategory category) {
  return "No " + asciiLower(pickerLabel(category)) + " model available.";
}

std::optional<std::string> endpointStatusText(const std::vector<ModelRow>& rows, const APIEndpointConfig& stored,
                                              BackendCategory shown) {
  if (!isAPICategory(shown) || !stored.isConfigured()) return std::nullopt;
  // The first row of the shown category speaks for the endpoint. An unknown status means no probe
  // has answered yet, so nothing is said.
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const ModelRow& r) { return r.category == shown; });
  if (row == rows.end() || row->status == ModelStatus::unknown()) return std::nullopt;
  return row->statusText();
}

BackendCategory shownCategory(const ModelManagerModel& model, ModelModality modality, BackendCategory configured) {
  const auto& viewed = model.viewedCategory();
  const auto found = viewed.find(modality);
  // A tab the user has picked wins over the configured category until the model goes away.
  return found != viewed.end() ? found->second : configured;
}

void chooseCategory(ModelManagerModel& model, ModelModality modality, BackendCategory category) {
  // The tab is recorded first, so a redraw caused by the callback already finds it. Only API
  // categories reach the configuration from here; picking another tab just changes what is viewed.
  model.setViewedCategory(modality, category);
  if (isAPICategory(category) && model.onSetCategory) model.onSetCategory(modality, category);
}

std::optional<EndpointEditorState> editorState(const ModelManagerModel& model, ModelModality modality) {
  for (const auto& state : model.viewState().endpoints) {
    if (state.modality == modality) return state;
  }
  return std::nullopt;
}

// The field itself stays empty, so a form can tell a typed port from the default.
std::string EndpointFieldValues::effectivePort() const { return port.empty() ? "1234" : port; }

std::string EndpointFieldValues::effectivePath() const {
  std::string value = path.empty() ? "/v1" : path;
  // "api" becomes "/api", so the path never runs into the port when the address is composed.
  if (!value.starts_with('/')) value.insert(value.begin(), '/');
  return value;
}

std::string EndpointFieldValues::composedLocalURL() const {
  return scheme + "://localhost:" + effectivePort() + effectivePath();
}

std::string EndpointFieldValues::shownBaseURL() const { return maskedPassword(baseURL); }

void EndpointFieldValues::editBaseURL(std::string_view typed) {
  baseURL = std::string(typed);
  // The masked password, still where it was shown with its user name, stands for the
  // stored one; anything typed over it replaces it.
  const auto span = passwordSpan(loadedBaseURL);
  if (!span) return;
  const auto userStart = loadedBaseURL.find("://") + 3;
  // Includes the colon, as in "me:", because the span starts right after it.
  const std::string user = loadedBaseURL.substr(userStart, span->first - userStart);
  const std::string shown = user + std::string(kPasswordMask) + "@";
  if (const auto at = baseURL.find(shown); at != std::string::npos) {
    baseURL.replace(at, shown.size(), loadedBaseURL.substr(userStart, span->second + 1 - userStart));
  }
}

void EndpointFieldValues::load(const APIEndpointConfig& stored) {
  apiKey = stored.apiKey;
  modelID = stored.model;
  baseURL = stored.baseURL;
  loadedBaseURL = stored.baseURL;
  // An empty reference parses (to empty parts), so a cleared endpoint resets the fields.
  if (!stored.baseURL.empty() && !APIEndpointConfig::parseURL(stored.baseURL)) return;
  URLParts parts = splitURL(stored.baseURL);
  scheme = parts.scheme.empty() ? "http" : parts.scheme;
  port = parts.port;
  path = parts.path;
}

APIEndpointConfig EndpointFieldValues::endpoint(BackendCategory category) const {
  // Only the local form is composed from scheme, port and path; any other category saves the
  // address as typed.
  return APIEndpointConfig{category == BackendCategory::localAPI ? composedLocalURL() : baseURL, apiKey, modelID};
}

std::optional<std::string> EndpointFieldValues::keyNote(BackendCategory category) const {
  // The local form composes a localhost address; a stored one elsewhere (written by hand)
  // is not used, and saving replaces it.
  if (category == BackendCategory::localAPI && !baseURL.empty()) {
    if (const auto stored = APIEndpointConfig::parseURL(baseURL);
        stored && !APIEndpointConfig::isLoopbackHost(*stored)) {
      return "The stored address " + APIKeyRule::loggable(baseURL) +
             " is not on this computer, so it is not used; Save Endpoint keeps the address above.";
    }
  }
  // Judges the address that saving would store, not the one stored now. An empty or unparsable
  // address gives no note, and whether a key has been entered plays no part.
  const std::string url = endpoint(category).baseURL;
  const auto parsed = url.empty() ? std::nullopt : APIEndpointConfig::parseURL(url);
  if (!parsed || APIEndpointConfig::schemeAllowsKey(*parsed)) return std::nullopt;
  return "This address gets no key, and Save Endpoint does not keep it: keys go only over https, or over http to "
         "localhost, 127.0.0.1 or ::1.";
}

std::string CatalogModelOption::label() const {
  // Every curated entry is an MLX model, which nothing in this build runs: saying so beats
  // promising it for later.
  return displayName + " \u2014 " + std::string(PlatformAvailability::kNotAvailableText);
}

std::vector<CatalogModelOption> CatalogModelChoices::catalog(ModelModality modality) {
  std::vector<CatalogModelOption> options;
  // Text models have a catalog of their own; both kinds are reduced to the same three fields so
  // one picker can show either.
  if (modality == ModelModality::transcriptProcessing) {
    for (const auto& spec : TextModelCatalog::known())
      options.push_back({spec.repoID, spec.displayName, spec.runtimeSupported});
  } else {
    for (const auto& spec : VLMModelCatalog::models(modality))
      options.push_back({spec.repoID, spec.displayName, spec.runtimeSupported});
  }
  return options;
}

bool CatalogModelChoices::isCustom(const std::vector<CatalogModelOption>& catalog, std::string_view stored) {
  for (const auto& option : catalog) {
    if (option.repoID == stored) return false;
  }
  return true;
}

// A stored id outside the catalog selects the custom tag, so the picker always has a matching
// entry.
std::string CatalogModelChoices::selection(const std::vector<CatalogModelOption>& catalog, std::string_view stored) {
  return isCustom(catalog, stored) ? std::string(kCustomTag) : std::string(stored);
}

// The reverse of selection() for catalog ids. The custom tag gives an empty id, so the tag itself
// is never stored as a model.
std::string CatalogModelChoices::storedID(std::string_view pickedTag) {
  return pickedTag == kCustomTag ? std::string() : std::string(pickedTag);
}

}  // namespace kestrova::app
