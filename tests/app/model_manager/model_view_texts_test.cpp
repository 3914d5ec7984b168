#include "app/model_manager/model_view_texts.h"

#include <gtest/gtest.h>

#include "app/model_manager/model_manager_model.h"
#include "kit/models/text_model_catalog.h"
#include "kit/models/vision_model_catalog.h"

namespace kestrova::app {
namespace {

using Phase = ModelDownloadProgress::Phase;

ModelRow row(ModelStatus status, bool selected, BackendCategory category = BackendCategory::mlx) {
  ModelRow r;
  r.id = "transcript.mlx:org/Model";
  r.modality = ModelModality::transcriptProcessing;
  r.displayName = "Model";
  r.category = category;
  r.status = std::move(status);
  r.isSelected = selected;
  return r;
}

constexpr BackendCategory kNative = BackendCategory::native;

TEST(ModelRowTexts, DetailLineNamesSelectionRunsAndStatus) {
  struct Case {
    ModelRow row;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {row(ModelStatus::ready(), true, kNative), "active · on-device (native) · ready"},
      {row(ModelStatus::unknown(), true, BackendCategory::remoteAPI), "active · remote API · —"},
      {row(ModelStatus::notDownloaded(), true, kNative), "selected · on-device (native) · not downloaded"},
      {row(ModelStatus::failed("disk full"), true, kNative), "selected · on-device (native) · failed (disk full)"},
      {row(ModelStatus::downloading(), true, kNative), "selected · on-device (native) · downloading…"},
      {row(ModelStatus::downloading(0.42), false, kNative), "on-device (native) · downloading 42%"},
      {row(ModelStatus::ready(), false, BackendCategory::system), "built-in · ready"},
      {[] {
         ModelRow r = row(ModelStatus::failed("unsupported locale"), true, BackendCategory::coreML);
         r.modality = ModelModality::speechToText;
         return r;
       }(),
       "selected · on-device (CoreML) · not available on Linux"},
      // A default selection of a runtime this build lacks is never "not downloaded".
      {row(ModelStatus::notDownloaded(), true), "selected · on-device (MLX) · not available on Linux"},
      {row(ModelStatus::unknown(), false, BackendCategory::coreML), "on-device (CoreML) · not available on Linux"},
  };
  for (const auto& c : cases) EXPECT_EQ(detailLine(c.row), c.expected);
}

TEST(ModelRowTexts, DownloadTitleAndDeleteConfirmationFollowTheSizes) {
  ModelRow r = row(ModelStatus::notDownloaded(), false, BackendCategory::native);
  EXPECT_EQ(downloadButtonTitle(r), "Download");
  r.expectedBytes = -5;
  EXPECT_EQ(downloadButtonTitle(r), "Download");
  r.expectedBytes = 1536;
  EXPECT_EQ(downloadButtonTitle(r), "Download 1.5 KB");

  EXPECT_EQ(deleteConfirmationTitle(r), "Delete ");
  r.onDiskBytes = 3 * 1024 * 1024;
  EXPECT_EQ(deleteConfirmationTitle(r), "Delete 3.0 MB");
  EXPECT_EQ(deleteConfirmationMessage(r), "Removes the downloaded files. You can re-download it any time.");
  r.sharesDiskKey = true;
  EXPECT_NE(deleteConfirmationMessage(r).find("NOTE: another model shares these files"), std::string::npos);
  // An MLX row offers no download on this desktop, so nothing promises one.
  for (const bool shared : {false, true}) {
    ModelRow mlx = r;
    mlx.category = BackendCategory::mlx;
    mlx.sharesDiskKey = shared;
    const std::string message = deleteConfirmationMessage(mlx);
    EXPECT_EQ(message.find("re-download"), std::string::npos) << message;
    EXPECT_NE(message.find("not available on Linux, so they cannot be downloaded again here."), std::string::npos)
        << message;
  }
}

TEST(ModelRowTexts, ProgressDetailAndPercentage) {
  struct Case {
    ModelDownloadProgress progress;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ModelDownloadProgress(Phase::resolving), "Resolving files"},
      {ModelDownloadProgress(Phase::downloading, 0.5, 1024, 2048), "Downloading · 1.0 KB of 2.0 KB"},
      {ModelDownloadProgress(Phase::downloading, std::nullopt, std::nullopt, std::nullopt, 3, 7),
       "Downloading · 3 of 7 files"},
      // Bytes win over files; a byte count without its total falls back to the files.
      {ModelDownloadProgress(Phase::downloading, std::nullopt, 10, 20, 3, 7), "Downloading · 10 B of 20 B"},
      {ModelDownloadProgress(Phase::downloading, std::nullopt, 10, std::nullopt, 3, 7), "Downloading · 3 of 7 files"},
      {ModelDownloadProgress(Phase::verifying, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             "model.safetensors"),
       "Verifying download · model.safetensors"},
      {ModelDownloadProgress(Phase::loading, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""),
       "Loading model"},
  };
  for (const auto& c : cases) EXPECT_EQ(progressDetail(c.progress), c.expected);

  const std::vector<std::pair<double, std::string>> percents = {
      {0.0, "0%"}, {0.125, "13%"}, {0.005, "1%"}, {0.994, "99%"}, {0.995, "100%"}, {1.0, "100%"}};
  for (const auto& [fraction, text] : percents) EXPECT_EQ(percentText(fraction), text) << fraction;
}

TEST(ModelRowTexts, EmptyTabTextUsesTheLowerCasedTabLabel) {
  EXPECT_EQ(noModelText(BackendCategory::mlx), "No on-device model available.");
  EXPECT_EQ(noModelText(BackendCategory::system), "No built-in model available.");
}

TEST(EndpointFieldValues, ComposesTheLocalURL) {
  struct Case {
    std::string scheme, port, path, expected;
  };
  const std::vector<Case> cases = {
      {"http", "", "", "http://localhost:1234/v1"},
      {"https", "8443", "api", "https://localhost:8443/api"},
      {"http", "11434", "/", "http://localhost:11434/"},
  };
  for (const auto& c : cases) {
    EndpointFieldValues v;
    v.scheme = c.scheme;
    v.port = c.port;
    v.path = c.path;
    EXPECT_EQ(v.composedLocalURL(), c.expected);
  }
}

TEST(EndpointFieldValues, LoadSplitsAParsableURLAndKeepsTheFieldsOtherwise) {
  struct Case {
    std::string baseURL;
    std::string scheme, port, path;
  };
  const std::vector<Case> cases = {
      {"http://localhost:8080/api", "http", "8080", "/api"},
      {"https://127.0.0.1/v1", "https", "", "/v1"},
      {"https://user@[::1]:0099/x?q=1#f", "https", "99", "/x"},
      {"localhost/v1", "http", "", "localhost/v1"},
      {"", "http", "", ""},
      // Does not parse: scheme, port and path stay as typed.
      {"http://host:port/v1", "https", "9", "/typed"},
  };
  for (const auto& c : cases) {
    EndpointFieldValues v;
    v.scheme = "https";
    v.port = "9";
    v.path = "/typed";
    v.load(APIEndpointConfig{c.baseURL, "key", "model-a"});
    EXPECT_EQ(v.baseURL, c.baseURL);
    EXPECT_EQ(v.apiKey, "key");
    EXPECT_EQ(v.modelID, "model-a");
    EXPECT_EQ(v.scheme, c.scheme) << c.baseURL;
    EXPECT_EQ(v.port, c.port) << c.baseURL;
    EXPECT_EQ(v.path, c.path) << c.baseURL;
  }
}

TEST(EndpointFieldValues, SaveSendsTheComposedURLOnlyForTheLocalCategory) {
  EndpointFieldValues v;
  v.baseURL = " https://api.example.com/v1 ";
  v.port = "8080";
  v.apiKey = " secret";
  v.modelID = "m ";
  EXPECT_EQ(v.endpoint(BackendCategory::localAPI), (APIEndpointConfig{"http://localhost:8080/v1", " secret", "m "}));
  EXPECT_EQ(v.endpoint(BackendCategory::remoteAPI),
            (APIEndpointConfig{" https://api.example.com/v1 ", " secret", "m "}));
}

// The note beside the key field says when the address would get no key.
TEST(EndpointFieldValues, TheKeyNoteShowsWhereTheKeyWouldNotBeSent) {
  const std::string note =
      "This address gets no key, and Save Endpoint does not keep it: keys go only over https, or over http to "
      "localhost, 127.0.0.1 or ::1.";
  const auto elsewhere = [](const std::string& stored) {
    return "The stored address " + stored + " is not on this computer, so it is not used; Save Endpoint keeps the "
           "address above.";
  };
  const struct {
    BackendCategory category;
    const char* baseURL;
    const char* scheme;
    std::optional<std::string> shown;
  } cases[] = {
      {BackendCategory::remoteAPI, "http://api.example.com/v1", "http", note},
      {BackendCategory::remoteAPI, "http://127.0.0.2:8080/v1", "http", note},
      {BackendCategory::remoteAPI, "https://api.example.com/v1", "http", std::nullopt},
      {BackendCategory::remoteAPI, "http://[::1]:8080/v1", "http", std::nullopt},
      {BackendCategory::remoteAPI, "", "http", std::nullopt},
      {BackendCategory::remoteAPI, "http://bad host/", "http", std::nullopt},  // does not parse: no claim
      {BackendCategory::localAPI, "http://api.example.com/v1", "http", elsewhere("http://api.example.com/v1")},
      {BackendCategory::localAPI, "", "ftp", note},
      {BackendCategory::localAPI, "http://127.0.0.2:8765/v1", "http", elsewhere("http://127.0.0.2:8765/v1")},
      {BackendCategory::localAPI, "http://me:secret@127.0.0.2/v1", "http", elsewhere("http://<redacted>@127.0.0.2/v1")},
      {BackendCategory::localAPI, "http://127.0.0.1:8765/v1", "http", std::nullopt},
  };
  for (const auto& c : cases) {
    EndpointFieldValues v;
    v.baseURL = c.baseURL;
    v.scheme = c.scheme;
    EXPECT_EQ(v.keyNote(c.category), c.shown) << c.baseURL << " " << c.scheme;
  }
}

// A password written in the address shows as a mask of fixed length; an edit that keeps
// the mask keeps the password, one that types over it saves what was typed.
TEST(EndpointFieldValues, APasswordInTheAddressIsMaskedAndKeptThroughEdits) {
  const std::string mask = "\u2022\u2022\u2022\u2022\u2022\u2022";
  const struct {
    std::string stored, shown;
  } rows[] = {
      {"https://user:secret@api.example/v1", "https://user:" + mask + "@api.example/v1"},
      {"https://user:p@ss:w@[::1]:8080/v1?q=a@b", "https://user:" + mask + "@[::1]:8080/v1?q=a@b"},
      {"https://user@api.example/v1", "https://user@api.example/v1"},
      {"https://user:@api.example/v1", "https://user:@api.example/v1"},
      {"https://api.example/v1/a:b@c", "https://api.example/v1/a:b@c"},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    EndpointFieldValues values;
    values.load({row.stored, "", "m"});
    EXPECT_EQ(values.shownBaseURL(), row.shown);
    EXPECT_EQ(values.baseURL, row.stored);
  }
  EndpointFieldValues values;
  values.load({"https://user:secret@api.example/v1", "", "m"});
  values.editBaseURL("https://user:" + mask + "@api.example/v2");
  EXPECT_EQ(values.endpoint(BackendCategory::remoteAPI).baseURL, "https://user:secret@api.example/v2");
  values.editBaseURL("https://user:typed@api.example/v2");
  EXPECT_EQ(values.endpoint(BackendCategory::remoteAPI).baseURL, "https://user:typed@api.example/v2");
  values.editBaseURL("https://other:" + mask + "@api.example/v2");
  EXPECT_EQ(values.endpoint(BackendCategory::remoteAPI).baseURL, "https://other:" + mask + "@api.example/v2")
      << "the stored password goes only with its own user name";
}

TEST(SectionChoices, ShownCategoryAndTabChoice) {
  ModelManagerModel model;
  std::vector<std::pair<ModelModality, BackendCategory>> switched;
  model.onSetCategory = [&](ModelModality m, BackendCategory c) { switched.emplace_back(m, c); };

  EXPECT_EQ(shownCategory(model, ModelModality::vision, BackendCategory::system), BackendCategory::system);
  chooseCategory(model, ModelModality::vision, BackendCategory::mlx);
  EXPECT_TRUE(switched.empty());
  EXPECT_EQ(shownCategory(model, ModelModality::vision, BackendCategory::system), BackendCategory::mlx);
  chooseCategory(model, ModelModality::vision, BackendCategory::remoteAPI);
  chooseCategory(model, ModelModality::planner, BackendCategory::localAPI);
  EXPECT_EQ(switched, (std::vector<std::pair<ModelModality, BackendCategory>>{
                          {ModelModality::vision, BackendCategory::remoteAPI},
                          {ModelModality::planner, BackendCategory::localAPI}}));

  model.onSetCategory = nullptr;  // an absent callback does nothing
  chooseCategory(model, ModelModality::vision, BackendCategory::localAPI);
  EXPECT_EQ(shownCategory(model, ModelModality::vision, BackendCategory::system), BackendCategory::localAPI);
}

TEST(CatalogModelChoices, CatalogFollowsTheRole) {
  const auto text = CatalogModelChoices::catalog(ModelModality::transcriptProcessing);
  ASSERT_EQ(text.size(), TextModelCatalog::known().size());
  for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(text[i].repoID, TextModelCatalog::known()[i].repoID);
  const auto vision = CatalogModelChoices::catalog(ModelModality::vision);
  const auto specs = VLMModelCatalog::models(ModelModality::vision);
  ASSERT_EQ(vision.size(), specs.size());
  for (std::size_t i = 0; i < vision.size(); ++i) {
    EXPECT_EQ(vision[i].repoID, specs[i].repoID);
    EXPECT_EQ(vision[i].runtimeSupported, specs[i].runtimeSupported);
  }
}

TEST(CatalogModelChoices, SelectionAndStoredID) {
  const std::vector<CatalogModelOption> catalog = {{"org/A", "A", true}, {"org/B", "B", false}};
  struct Case {
    std::string stored;
    std::string selection;
  };
  const std::vector<Case> cases = {
      {"org/A", "org/A"},
      {"org/B", "org/B"},
      {"org/a", std::string(CatalogModelChoices::kCustomTag)},
      {"", std::string(CatalogModelChoices::kCustomTag)},
      {"other/Model", std::string(CatalogModelChoices::kCustomTag)},
  };
  for (const auto& c : cases) EXPECT_EQ(CatalogModelChoices::selection(catalog, c.stored), c.selection) << c.stored;
  EXPECT_TRUE(CatalogModelChoices::isCustom({}, "org/A"));

  EXPECT_EQ(CatalogModelChoices::storedID(CatalogModelChoices::kCustomTag), "");
  EXPECT_EQ(CatalogModelChoices::storedID("org/B"), "org/B");
  EXPECT_EQ(catalog[0].label(), "A \u2014 not available on Linux");
  EXPECT_EQ(catalog[1].label(), "B \u2014 not available on Linux");
}

}  // namespace
}  // namespace kestrova::app
