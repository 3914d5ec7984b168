#pragma once
// What the model manager's views show that needs no widget: the texts of a model row,
// the endpoint editor's fields with their load and save rules, the choices of a section
// and the options of the catalog model picker. Plain values and functions, callable
// from any thread; the widgets in this folder only draw them. Qt-free.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model_inventory/model_manager_view_state.h"
#include "kit/models/api_endpoint_config.h"
#include "kit/models/model_download_progress.h"
#include "kit/models/model_modality.h"

namespace kestrova::app {

class ModelManagerModel;

// A row's second line: "selected" or "active" for the selected row, the runs label and
// the status label ("not available on Linux" for a row that cannot run here), joined
// by " · ".
std::string detailLine(const ModelRow& row);
// "Download " and the expected size, or "Download" below one byte.
std::string downloadButtonTitle(const ModelRow& row);
// The phase, the bytes or files done of the total, and the progress's own detail.
std::string progressDetail(const ModelDownloadProgress& progress);
// The fraction as a whole percentage, halves away from zero: 0.125 → "13%".
std::string percentText(double fraction);
// "Delete " and the size on disk ("Delete " alone below one byte).
std::string deleteConfirmationTitle(const ModelRow& row);
// What deleting removes; the promise of a new download only where the row offers one.
std::string deleteConfirmationMessage(const ModelRow& row);
// "No on-device model available." for the category's tab label.
std::string noModelText(BackendCategory category);

// The endpoint editor's status line for the API category shown: the probe's answer
// for the role's endpoint row ("⚠ failed (unreachable)", "✓ ready") when that row is of
// the category shown and the stored endpoint has an address and a model; none otherwise
// and while the endpoint is not probed yet.
std::optional<std::string> endpointStatusText(const std::vector<ModelRow>& rows, const APIEndpointConfig& stored,
                                              BackendCategory shown);

// The tab a section shows for a role: the one the user picked, else the configured one.
BackendCategory shownCategory(const ModelManagerModel& model, ModelModality modality, BackendCategory configured);
// The section's tab picker was set: remembers the tab, and switches the configuration to
// an API category at once (the other tabs only change what is shown).
void chooseCategory(ModelManagerModel& model, ModelModality modality, BackendCategory category);
// The role's editor state; none when the view state has none (the section then shows
// nothing).
std::optional<EndpointEditorState> editorState(const ModelManagerModel& model, ModelModality modality);

// The address with the password written in it ("user:password@") masked as the key field
// masks a key; the address as it is when it holds none.
std::string maskedPassword(std::string_view url);

// The endpoint editor's text fields. Nothing is trimmed or checked here: the
// coordinator decides whether a saved endpoint is stored.
struct EndpointFieldValues {
  std::string baseURL;
  // The base URL as last loaded from the stored endpoint.
  std::string loadedBaseURL;
  std::string scheme = "http";
  std::string port;
  std::string path;
  std::string apiKey;
  std::string modelID;

  // The port, or "1234" when empty.
  std::string effectivePort() const;
  // The path, or "/v1" when empty, with a leading "/" put in front when missing.
  std::string effectivePath() const;
  // scheme + "://localhost:" + effectivePort() + effectivePath().
  std::string composedLocalURL() const;
  // Takes the stored endpoint's key, model and base URL; a base URL that parses also
  // gives the scheme ("http" without one), the port ("" without one) and the path. One
  // that does not parse leaves those three as they were.
  void load(const APIEndpointConfig& stored);
  // The base URL field's text: the address with its password masked.
  std::string shownBaseURL() const;
  // The base URL field was edited to `typed`: where the masked password of the loaded
  // address is still there after its user name, the stored password takes its place, so
  // what is saved is unchanged unless the user typed over it.
  void editBaseURL(std::string_view typed);
  // What "Save Endpoint" sends: the composed URL for the local category, the base URL
  // field for the remote one.
  APIEndpointConfig endpoint(BackendCategory category) const;
  // The note beside the key field: for the local category, a stored address that is not
  // on this computer (it is not used, and saving replaces it); then, when the URL to save
  // parses but may not carry a key (neither https nor http to this computer), that it gets
  // no key and is not kept; none otherwise.
  std::optional<std::string> keyNote(BackendCategory category) const;
};

// The curated entries of a role for the catalog model picker.
struct CatalogModelOption {
  std::string repoID;
  std::string displayName;
  bool runtimeSupported = false;

  // The display name, followed by " — not available on Linux": the curated entries are
  // MLX models, supported elsewhere or not.
  std::string label() const;
  bool operator==(const CatalogModelOption&) const = default;
};

struct CatalogModelChoices {
  // The picker tag of "Custom…"; never stored.
  static constexpr std::string_view kCustomTag = "__kestrova.custom__";

  // The curated text models for transcriptProcessing, else the role's curated vision
  // models, in catalog order, supported or not.
  static std::vector<CatalogModelOption> catalog(ModelModality modality);
  // True when no entry's repository id equals the stored id exactly (case-sensitive).
  static bool isCustom(const std::vector<CatalogModelOption>& catalog, std::string_view stored);
  // The tag the picker shows: the custom tag when custom, else the stored id.
  static std::string selection(const std::vector<CatalogModelOption>& catalog, std::string_view stored);
  // What a picked tag stores: "" for the custom tag, else the tag.
  static std::string storedID(std::string_view pickedTag);
};

}  // namespace kestrova::app
