/*
 * Turns the window-search settings into text, JSON and a hash and back from JSON, brings them
 * within their limits, and works out which model and prompt describe a window. Each enumeration
 * has one set of names in rawValue, and fromRawValue searches a list of cases for the same name,
 * so the JSON helpers, which use both, read back what they write. Decoding starts from the
 * defaults and replaces them key by key without limiting anything; validated() does that on a
 * copy, so code that needs values in range must call it after decoding.
 */
#include "kit/window_search/window_search_configuration.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "kit/models/model_identifiers.h"
#include "kit/models/vision_model_catalog.h"
#include "kit/support/json_fields.h"
#include "kit/support/text.h"

namespace kestrova {

using W = WindowSearchConfiguration;

namespace {

// Inverts rawValue by trying each case in turn. The comparison is exact, so "ocronly" does not
// find ocrOnly, and a case that is not in the list passed in cannot be found even though rawValue
// names it.
template <class E>
std::optional<E> findRaw(const std::vector<E>& cases, std::string_view text) {
  for (E value : cases)
    if (rawValue(value) == text) return value;
  return std::nullopt;
}

// Stores the name rather than the enumerator's number, so reordering the enumerators does not
// change what a stored file means.
template <class E>
void encodeEnum(nlohmann::json& j, E value) {
  j = std::string(rawValue(value));
}

// Throws for a value that is not a string as well as for an unknown name. The assignment comes
// last, so a failed decode leaves the old value in place.
template <class E>
void decodeEnum(const nlohmann::json& j, E& value) {
  // The is_string test has to come first: get_ref on any other JSON type throws the library's own
  // type error instead of JSONDecodingError.
  const auto parsed = j.is_string() ? fromRawValue<E>(j.get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) throw JSONDecodingError("Unknown window-search setting value.");
  value = *parsed;
}

}  // namespace

// JSON of the nested enumerations, found by argument-dependent lookup on the enclosing
// struct's namespace.
void to_json(nlohmann::json& j, const W::DescribeBackend& v) { encodeEnum(j, v); }
void from_json(const nlohmann::json& j, W::DescribeBackend& v) { decodeEnum(j, v); }
void to_json(nlohmann::json& j, const W::CaptureScope& v) { encodeEnum(j, v); }
void from_json(const nlohmann::json& j, W::CaptureScope& v) { decodeEnum(j, v); }
void to_json(nlohmann::json& j, const W::ObservabilityTier& v) { encodeEnum(j, v); }
void from_json(const nlohmann::json& j, W::ObservabilityTier& v) { decodeEnum(j, v); }
void to_json(nlohmann::json& j, const W::AutoPickPolicy& v) { encodeEnum(j, v); }
void from_json(const nlohmann::json& j, W::AutoPickPolicy& v) { decodeEnum(j, v); }
void to_json(nlohmann::json& j, const W::VlmRuntime& v) { encodeEnum(j, v); }
void from_json(const nlohmann::json& j, W::VlmRuntime& v) { decodeEnum(j, v); }

// These names are the stored form. Renaming one makes files that hold the old name fall back to
// the default backend when they are read.
std::string_view rawValue(W::DescribeBackend value) {
  switch (value) {
    case W::DescribeBackend::off: return "off";
    case W::DescribeBackend::ocrOnly: return "ocrOnly";
    case W::DescribeBackend::onDeviceVLM: return "onDeviceVLM";
    case W::DescribeBackend::localAPI: return "localAPI";
    case W::DescribeBackend::remoteAPI: return "remoteAPI";
  }
  // Reached only by a number outside the enumerators, such as one made by a cast; it then reads as
  // the default backend.
  return "ocrOnly";
}

// A two-way test: anything but allWindows is written as "onScreen", so a third scope would need
// its own branch here or it would be stored under the wrong name.
std::string_view rawValue(W::CaptureScope value) {
  return value == W::CaptureScope::allWindows ? "allWindows" : "onScreen";
}

std::string_view rawValue(W::ObservabilityTier value) {
  switch (value) {
    case W::ObservabilityTier::silent: return "silent";
    case W::ObservabilityTier::picker: return "picker";
    case W::ObservabilityTier::trace: return "trace";
  }
  return "picker";
}

std::string_view rawValue(W::AutoPickPolicy value) {
  return value == W::AutoPickPolicy::whenConfident ? "whenConfident" : "alwaysAsk";
}

std::string_view rawValue(W::VlmRuntime value) { return value == W::VlmRuntime::gguf ? "gguf" : "mlx"; }

// Serves both menus and parsing: fromRawValue searches this list, so an enumerator left out here
// would still be written by rawValue but could not be read back.
const std::vector<W::DescribeBackend>& allDescribeBackends() {
  static const std::vector<W::DescribeBackend> cases{W::DescribeBackend::off, W::DescribeBackend::ocrOnly,
                                                     W::DescribeBackend::onDeviceVLM, W::DescribeBackend::localAPI,
                                                     W::DescribeBackend::remoteAPI};
  return cases;
}
const std::vector<W::CaptureScope>& allCaptureScopes() {
  static const std::vector<W::CaptureScope> cases{W::CaptureScope::onScreen, W::CaptureScope::allWindows};
  return cases;
}
const std::vector<W::ObservabilityTier>& allObservabilityTiers() {
  static const std::vector<W::ObservabilityTier> cases{W::ObservabilityTier::silent, W::ObservabilityTier::picker,
                                                       W::ObservabilityTier::trace};
  return cases;
}
const std::vector<W::AutoPickPolicy>& allAutoPickPolicies() {
  static const std::vector<W::AutoPickPolicy> cases{W::AutoPickPolicy::alwaysAsk, W::AutoPickPolicy::whenConfident};
  return cases;
}
// Only what a menu offers. Parsing does not use this list, so removing a runtime from it does not
// stop stored files that name the runtime from decoding.
const std::vector<W::VlmRuntime>& selectableVlmRuntimes() {
  static const std::vector<W::VlmRuntime> cases{W::VlmRuntime::mlx};
  return cases;
}

template <>
std::optional<W::DescribeBackend> fromRawValue<W::DescribeBackend>(std::string_view text) {
  return findRaw(allDescribeBackends(), text);
}
template <>
std::optional<W::CaptureScope> fromRawValue<W::CaptureScope>(std::string_view text) {
  return findRaw(allCaptureScopes(), text);
}
template <>
std::optional<W::ObservabilityTier> fromRawValue<W::ObservabilityTier>(std::string_view text) {
  return findRaw(allObservabilityTiers(), text);
}
template <>
std::optional<W::AutoPickPolicy> fromRawValue<W::AutoPickPolicy>(std::string_view text) {
  return findRaw(allAutoPickPolicies(), text);
}
template <>
std::optional<W::VlmRuntime> fromRawValue<W::VlmRuntime>(std::string_view text) {
  // Searches both runtimes instead of selectableVlmRuntimes(), so a stored "gguf" decodes and is
  // written back unchanged, although no menu offers it.
  return findRaw(std::vector<W::VlmRuntime>{W::VlmRuntime::mlx, W::VlmRuntime::gguf}, text);
}

std::string_view displayName(W::CaptureScope value) {
  return value == W::CaptureScope::allWindows ? "All windows (incl. other workspaces; best-effort)"
                                              : "Visible windows only";
}

std::string_view displayName(W::ObservabilityTier value) {
  switch (value) {
    case W::ObservabilityTier::silent: return "Just raise the best match";
    case W::ObservabilityTier::picker: return "Show a results panel to pick from";
    case W::ObservabilityTier::trace: return "Show the full pipeline, then pick";
  }
  // An empty text only for a number outside the enumerators; each named tier has returned by now.
  return "";
}

std::string_view displayName(W::AutoPickPolicy value) {
  return value == W::AutoPickPolicy::whenConfident ? "Auto-pick a confident, clear winner"
                                                   : "Always show the window picker";
}

// off and ocrOnly share the system category, the same two backends for which describeModelLabel()
// names no model.
BackendCategory backendCategory(W::DescribeBackend value) {
  switch (value) {
    case W::DescribeBackend::off:
    case W::DescribeBackend::ocrOnly: return BackendCategory::system;
    case W::DescribeBackend::onDeviceVLM: return BackendCategory::mlx;
    case W::DescribeBackend::localAPI: return BackendCategory::localAPI;
    case W::DescribeBackend::remoteAPI: return BackendCategory::remoteAPI;
  }
  return BackendCategory::system;
}

// Every default-constructed configuration copies this list through its field initializer.
// isSensitive compares whole strings with case, so each identity under which an application can
// appear needs its own entry.
const std::vector<std::string>& W::builtinSensitiveDenylist() {
  // Each application's identity on the other desktop platform, followed by its WM_CLASS
  // class where it ships for Linux; then the password and key stores of Linux desktops,
  // by the class their windows carry.
  static const std::vector<std::string> list{"com.1password.1password",
                                             "1Password",
                                             "com.agilebits.onepassword7",
                                             "com.bitwarden.desktop",
                                             "Bitwarden",
                                             "com.lastpass.LastPass",
                                             "in.sinew.Enpass-Desktop",
                                             "Enpass",
                                             "org.keepassxc.keepassxc",
                                             "KeePassXC",
                                             "com.apple.Passwords",
                                             "com.apple.wallet",
                                             "Seahorse",          // GNOME's passwords and keys
                                             "kwalletmanager5",   // KDE's wallet manager
                                             "KeePass2",
                                             "Gcr-prompter",      // the GNOME keyring's password prompt
                                             "Pinentry-gtk-2",    // GnuPG's passphrase prompts
                                             "pinentry-qt"};
  return list;
}

const std::string& W::defaultDescribePrompt() { return PromptLibrary::defaultDescribeText(); }

// Built on the first call and shared by reference from then on; C++ makes that first
// initialization happen once even when threads race for it. from_json copies it as its starting
// point.
const W& W::default_() {
  static const W value{};
  return value;
}

// Each numeric limit is computed from this object's own fields, not from the copy, so the order of
// the numeric lines does not matter. Applying the limits twice gives the same result as once,
// which is what lets isValid() compare the result with the original.
W W::validated() const {
  W copy = *this;
  // A prompt made of whitespace alone counts as blank here, not just an empty one.
  if (trimWhitespace(copy.describeSystemPrompt).empty()) copy.describeSystemPrompt = defaultDescribePrompt();
  copy.describeMaxWindows = std::clamp<std::int64_t>(describeMaxWindows, 1, 50);
  // For example, 0.05 becomes 0.1 and 3 becomes 1. std::clamp would hand a NaN back unchanged,
  // because both of its comparisons fail.
  copy.captureScale = std::fmin(std::fmax(captureScale, 0.1), 1.0);  // fmax takes 0.1 over a NaN
  // The >= test fails for a NaN as it does for a negative number, so both become 0; infinity
  // becomes 10.
  copy.autoPickMargin = std::fmin(autoPickMargin >= 0 ? autoPickMargin : 0.0, 10.0);
  copy.vlmMaxTokens = std::clamp<std::int64_t>(vlmMaxTokens, 16, 2048);
  copy.autoPickConfidence = std::clamp<std::int64_t>(autoPickConfidence, 1, 100);
  // With pickerLimit 20 and maxResults 5 this is the least of 20, 5 and 12, so 5; with both at 0
  // it is 1. The upper limit of 50 on maxResults can be left out here because 12 is already lower.
  copy.pickerLimit = std::min({std::max<std::int64_t>(pickerLimit, 1), std::max<std::int64_t>(maxResults, 1),
                               std::int64_t{12}});
  copy.maxResults = std::clamp<std::int64_t>(maxResults, 1, 50);
  // Keeps the first of equal entries and the order of the rest, so a, b, a becomes a, b. Order
  // matters because isValid() compares the lists element by element: a list without repeats must
  // come out unchanged.
  std::vector<std::string> unique;
  for (const auto& entry : sensitiveBundleDenylist)
    if (std::find(unique.begin(), unique.end(), entry) == unique.end()) unique.push_back(entry);
  copy.sensitiveBundleDenylist = std::move(unique);
  return copy;
}

// A label for display rather than a model id: an endpoint with no model name gives "API", whereas
// AnalysisProvenance::forOutcome leaves the id absent in that case.
std::optional<std::string> W::describeModelLabel() const {
  switch (describeBackend) {
    case DescribeBackend::off:
    case DescribeBackend::ocrOnly: return std::nullopt;
    // When the catalog has no repository key for the stored text, the text itself is the label.
    case DescribeBackend::onDeviceVLM: return ModelCatalog::repoKey(vlmModel).value_or(vlmModel);
    case DescribeBackend::localAPI:
    case DescribeBackend::remoteAPI: return api.model.empty() ? std::string("API") : api.model;
  }
  return std::nullopt;
}

// Works in three steps: the catalog row for the model may prefer a prompt id, resolveDescribeID
// settles on one id from that and the stored describePromptID, and the id is then looked up among
// the describe prompts, which take in the user's own.
std::string W::effectiveDescribePrompt(std::string_view forModel) const {
  const auto row = VLMModelCatalog::spec(forModel, ModelModality::vision);
  // A model without a catalog row expresses no preference, which is not an error.
  const std::optional<std::string> preferred = row ? row->describePromptID : std::nullopt;
  const std::string wanted = PromptLibrary::resolveDescribeID(describePromptID, preferred);
  for (const auto& entry : PromptLibrary::all(PromptKind::describe, userPrompts, describeSystemPrompt))
    if (entry.id == wanted) return entry.text;
  // Reached when the settled id matches no entry, so the caller still gets the default text.
  return defaultDescribePrompt();
}

// A window without an identity is never sensitive, since there is nothing to look up. The set is
// the caller's: this does not read sensitiveBundleDenylist itself, so a changed list takes effect
// only once the caller builds a new set.
bool W::isSensitive(const std::optional<std::string>& bundleID, const std::set<std::string>& denylist) {
  return bundleID && denylist.contains(*bundleID);
}

// Records what described the windows, not what was configured. The label starts as "OCR only" and
// changes only when a description was produced: with onDeviceVLM, describeReady true and produced
// false, it stays "OCR only".
AnalysisProvenance AnalysisProvenance::forOutcome(const W& config, bool describeReady, bool produced,
                                                  std::int64_t /*embedderDims*/) {
  AnalysisProvenance provenance;
  provenance.describeBackendLabel = "OCR only";
  // An empty model name is recorded as absent, so that no empty id stands in the result.
  const auto apiModel = config.api.model.empty() ? std::nullopt : std::optional<std::string>(config.api.model);
  switch (config.describeBackend) {
    case W::DescribeBackend::off:
    case W::DescribeBackend::ocrOnly: break;
    case W::DescribeBackend::onDeviceVLM:
      // Only the on-device backend also asks for describeReady; the two API backends go by
      // produced alone.
      if (describeReady && produced) {
        provenance.describeBackendLabel = "on-device VLM";
        provenance.describeModelID = ModelCatalog::repoKey(config.vlmModel).value_or(config.vlmModel);
      }
      break;
    case W::DescribeBackend::localAPI:
      if (produced) {
        provenance.describeBackendLabel = "local API";
        provenance.describeModelID = apiModel;
      }
      break;
    case W::DescribeBackend::remoteAPI:
      if (produced) {
        provenance.describeBackendLabel = "remote API";
        provenance.describeModelID = apiModel;
      }
      break;
  }
  provenance.ocrEngine = "Tesseract";
  return provenance;
}

// Writes the fields as they are, without validated(). The keys must match those in from_json
// exactly: a key renamed on one side only would make its setting quietly return to the default on
// the next load. The library writes a NaN as null, which reads back as the default.
void to_json(nlohmann::json& j, const W& value) {
  j = nlohmann::json{{"enabled", value.enabled},
                     {"describeBackend", value.describeBackend},
                     {"captureOnSearch", value.captureOnSearch},
                     {"captureScope", value.captureScope},
                     {"sensitiveBundleDenylist", value.sensitiveBundleDenylist},
                     {"maxResults", value.maxResults},
                     {"observability", value.observability},
                     {"pickerLimit", value.pickerLimit},
                     {"autoPick", value.autoPick},
                     {"autoPickConfidence", value.autoPickConfidence},
                     {"autoPickMargin", value.autoPickMargin},
                     {"indexTabs", value.indexTabs},
                     {"textSearchHotkey", value.textSearchHotkey},
                     {"voiceSearchHotkey", value.voiceSearchHotkey},
                     {"vlmModel", value.vlmModel},
                     {"vlmRuntime", value.vlmRuntime},
                     {"vlmMaxTokens", value.vlmMaxTokens},
                     {"captureScale", value.captureScale},
                     {"api", value.api},
                     {"describeBlocking", value.describeBlocking},
                     {"describeMaxWindows", value.describeMaxWindows},
                     {"describeSystemPrompt", value.describeSystemPrompt},
                     {"describePromptID", value.describePromptID},
                     {"userPrompts", value.userPrompts}};
}

// Fills a local copy of the defaults and moves it into value at the end, so an exception on the
// way leaves the caller's settings untouched.
void from_json(const nlohmann::json& j, W& value) {
  using namespace json_fields;
  // Defaults can replace single keys, but a value that is not an object has no keys to read, so it
  // is an error rather than a full set of defaults.
  if (!j.is_object()) throw JSONDecodingError("The window-search settings must be an object.");
  W d = W::default_();
  readLenient(j, "enabled", d.enabled);
  // decodeEnum throws on an unknown name, and the field then keeps its default: an unknown
  // "describeBackend" leaves ocrOnly, and the keys after it are still read.
  readTolerant(j, "describeBackend", d.describeBackend);
  readLenient(j, "captureOnSearch", d.captureOnSearch);
  readTolerant(j, "captureScope", d.captureScope);
  // The names that read are kept; a list of which none reads denies what the built-in
  // list denies rather than nothing.
  if (!readTolerantElements(j, "sensitiveBundleDenylist", d.sensitiveBundleDenylist) &&
      d.sensitiveBundleDenylist.empty()) {
    d.sensitiveBundleDenylist = W::builtinSensitiveDenylist();
  }
  // Taken as stored: a maxResults of 500 stays 500 until validated() brings it down to 50.
  readLenient(j, "maxResults", d.maxResults);
  readTolerant(j, "observability", d.observability);
  readLenient(j, "pickerLimit", d.pickerLimit);
  readTolerant(j, "autoPick", d.autoPick);
  readLenient(j, "autoPickConfidence", d.autoPickConfidence);
  readLenient(j, "autoPickMargin", d.autoPickMargin);
  readLenient(j, "indexTabs", d.indexTabs);
  readTolerant(j, "textSearchHotkey", d.textSearchHotkey);
  readTolerant(j, "voiceSearchHotkey", d.voiceSearchHotkey);
  readLenient(j, "vlmModel", d.vlmModel);
  readTolerant(j, "vlmRuntime", d.vlmRuntime);
  readLenient(j, "vlmMaxTokens", d.vlmMaxTokens);
  readLenient(j, "captureScale", d.captureScale);
  readTolerant(j, "api", d.api);
  readLenient(j, "describeBlocking", d.describeBlocking);
  readLenient(j, "describeMaxWindows", d.describeMaxWindows);
  readLenient(j, "describeSystemPrompt", d.describeSystemPrompt);
  readLenient(j, "describePromptID", d.describePromptID);
  readTolerantElements(j, "userPrompts", d.userPrompts);
  value = std::move(d);
}

}  // namespace kestrova

// Mixes in the same 24 fields that the defaulted operator== compares, so equal settings have equal
// hashes. A field added to the struct belongs here too; leaving it out would keep that rule but
// make settings that differ only there collide.
std::size_t std::hash<kestrova::WindowSearchConfiguration>::operator()(
    const kestrova::WindowSearchConfiguration& c) const noexcept {
  std::size_t seed = 0;
  // Each step depends on the seed so far, so the order of the calls counts and swapping the values
  // of two fields normally changes the result. The added constant keeps a zero from vanishing:
  // with seed 0 and h 0 the seed becomes the constant instead of staying 0.
  auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  auto text = [&mix](const std::string& s) { mix(std::hash<std::string>{}(s)); };
  mix(c.enabled);
  mix(static_cast<std::size_t>(c.describeBackend));
  mix(c.captureOnSearch);
  mix(static_cast<std::size_t>(c.captureScope));
  // Entries go in by position, in line with operator==, for which the same names in another order
  // are a different list.
  for (const auto& entry : c.sensitiveBundleDenylist) text(entry);
  mix(std::hash<std::int64_t>{}(c.maxResults));
  mix(static_cast<std::size_t>(c.observability));
  mix(std::hash<std::int64_t>{}(c.pickerLimit));
  mix(static_cast<std::size_t>(c.autoPick));
  mix(std::hash<std::int64_t>{}(c.autoPickConfidence));
  // std::hash gives 0.0 and -0.0 the same value, as it must, because they compare equal.
  mix(std::hash<double>{}(c.autoPickMargin));
  mix(c.indexTabs);
  mix(std::hash<kestrova::HotKey>{}(c.textSearchHotkey));
  mix(std::hash<kestrova::HotKey>{}(c.voiceSearchHotkey));
  text(c.vlmModel);
  mix(static_cast<std::size_t>(c.vlmRuntime));
  mix(std::hash<std::int64_t>{}(c.vlmMaxTokens));
  mix(std::hash<double>{}(c.captureScale));
  mix(std::hash<kestrova::APIEndpointConfig>{}(c.api));
  mix(c.describeBlocking);
  mix(std::hash<std::int64_t>{}(c.describeMaxWindows));
  text(c.describeSystemPrompt);
  text(c.describePromptID);
  for (const auto& prompt : c.userPrompts) mix(std::hash<kestrova::PromptEntry>{}(prompt));
  return seed;
}
