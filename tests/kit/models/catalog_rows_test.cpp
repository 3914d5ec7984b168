/*
 * Checks the built-in model lists and the descriptors made from them: the technical details read
 * out of their names, equality and hashing, JSON in both directions, and the local path and size
 * of grounding models. The helpers fetch real catalog rows by repository id or position, or build
 * a custom row. The JSON tests share one pattern: round-trip a value, remove each required key in
 * turn, then put a wrong value under one key at a time and expect a JSONDecodingError.
 */
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/models/grounding_model_catalog.h"
#include "kit/models/model_descriptor.h"
#include "kit/models/text_model_catalog.h"
#include "kit/models/vision_model_catalog.h"
#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

using json = nlohmann::json;

// Throws instead of returning a default, so a row that was renamed or removed fails the test with
// its repository id in the message.
const TextModelSpec& textRow(std::string_view repoID) {
  for (const auto& row : TextModelCatalog::known()) {
    if (row.repoID == repoID) return row;
  }
  throw std::runtime_error("no text row " + std::string(repoID));
}

// The position is the catalog's order, which the tests rely on: 0 is the q8_0 file, 1 the q4_k
// file, 2 the 8-bit MLX model and 3 another MLX row. A position past the end throws.
const GroundingModelSpec& groundingRow(std::size_t index) { return GroundingModelCatalog::known().at(index); }

// Neither the name nor the repository id holds a parameter count or a quantization, so the details
// of such a row can come from its file name and runtime alone. The first argument is left empty to
// let make derive the id.
GroundingModelSpec customGrounding(std::optional<std::string> fileName, BackendCategory runtime) {
  return GroundingModelSpec::make(std::nullopt, "me/locator", std::move(fileName), "Locator", 1, true, runtime,
                                  std::nullopt, std::nullopt);
}

TEST(CatalogRows, TechnicalDetailsReadTheDisplayNameBeforeTheRepository) {
  using D = ModelTechnicalDetails;
  // For grounding rows, a file name ending in .gguf, in capitals or not, gives "GGUF"; with
  // another file or none, the runtime is named instead. In the text rows, Qwen3-1.7B-4bit yields
  // "1.7B" and "4-bit", while the MXFP4-Q8 ending of gpt-oss yields no quantization.
  const struct {
    const char* row;
    ModelTechnicalDetails details;
    ModelTechnicalDetails expected;
  } cases[] = {
      // The display name comes first, so its spelling of the count wins over the id's.
      {"text gpt-oss", textRow("mlx-community/gpt-oss-20b-MXFP4-Q8").technicalDetails(),
       D{"20B", std::nullopt, "MLX text", std::nullopt}},
      {"text qwen3 1.7B", textRow("mlx-community/Qwen3-1.7B-4bit").technicalDetails(),
       D{"1.7B", "4-bit", "MLX text", std::nullopt}},
      {"vision gemma E2B",
       VLMModelCatalog::spec("mlx-community/gemma-4-e2b-it-4bit", ModelModality::vision)->technicalDetails(),
       D{"E2B", "4-bit", "MLX", std::nullopt}},
      {"planner holo", VLMModelCatalog::spec("Hcompany/Holo-3.1-4B", ModelModality::planner)->technicalDetails(),
       D{"4B", std::nullopt, "MLX", std::nullopt}},
      {"grounding q8_0", groundingRow(0).technicalDetails(), D{"3B", "q8_0", "GGUF", std::nullopt}},
      {"grounding q4_k", groundingRow(1).technicalDetails(), D{"3B", "q4_k", "GGUF", std::nullopt}},
      {"grounding 8-bit MLX", groundingRow(2).technicalDetails(), D{"3B", "8-bit", "on-device (MLX)", std::nullopt}},
      {"grounding file in capitals", customGrounding("LOCATOR.GGUF", BackendCategory::native).technicalDetails(),
       D{std::nullopt, std::nullopt, "GGUF", std::nullopt}},
      {"grounding without a file", customGrounding(std::nullopt, BackendCategory::native).technicalDetails(),
       D{std::nullopt, std::nullopt, "on-device (native)", std::nullopt}},
      {"grounding other file", customGrounding("weights.bin", BackendCategory::coreML).technicalDetails(),
       D{std::nullopt, std::nullopt, "on-device (CoreML)", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.details, c.expected) << c.row;
}

TEST(CatalogRows, EqualValuesHashAlike) {
  // Holds every row twice, so a set built from the result shrinks back to the number of distinct
  // rows only if equal rows also hash alike. The range is inserted from rows and not from doubled,
  // because a vector may not insert a range of its own elements.
  const auto twice = [](const auto& rows) {
    auto doubled = rows;
    doubled.insert(doubled.end(), rows.begin(), rows.end());
    return doubled;
  };
  const auto texts = twice(TextModelCatalog::known());
  const auto visions = twice(VLMModelCatalog::known());
  const auto groundings = twice(GroundingModelCatalog::known());
  EXPECT_EQ(std::unordered_set<TextModelSpec>(texts.begin(), texts.end()).size(), 6u);
  // The two rows of one repository differ by role.
  EXPECT_EQ(std::unordered_set<VLMModelSpec>(visions.begin(), visions.end()).size(), 11u);
  EXPECT_EQ(std::unordered_set<GroundingModelSpec>(groundings.begin(), groundings.end()).size(), 4u);

  const ModelDescriptor a{"stt.whisperKit", "WhisperKit", ModelModality::speechToText, BackendCategory::coreML, 1,
                          std::nullopt, "whisper", ModelTechnicalDetails{"74M", {}, {}, {}}, false};
  ModelDescriptor b = a;
  // Changes one field inside the nested details. The set must then keep two descriptors out of
  // three, which shows that equality reaches into the optional part.
  b.technicalDetails->parameters = "75M";
  EXPECT_EQ(std::unordered_set<ModelDescriptor>({a, a, b}).size(), 2u);
}

TEST(VLMModelSpecJSON, ElevenKeysAndOnlyThePromptIsOptional) {
  // This row has a describe prompt, so its encoding shows the full set of eleven keys.
  const VLMModelSpec withPrompt = *VLMModelCatalog::spec("mlx-community/LFM2-VL-450M-8bit", ModelModality::vision);
  const json encoded = withPrompt;
  EXPECT_EQ(encoded.size(), 11u);
  EXPECT_EQ(encoded.at("coordinateConvention"), "pixels");
  EXPECT_EQ(encoded.at("modality"), "vision");
  EXPECT_EQ(encoded.get<VLMModelSpec>(), withPrompt);

  const VLMModelSpec planner =
      *VLMModelCatalog::spec("lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", ModelModality::planner);
  json plain = planner;
  // A missing prompt is written by leaving the key out, not as null. Reading accepts both forms
  // and gives the same value.
  EXPECT_FALSE(plain.contains("describePromptID"));
  EXPECT_EQ(plain.at("coordinateConvention"), "normalized1000");
  EXPECT_EQ(plain.get<VLMModelSpec>(), planner);
  plain["describePromptID"] = nullptr;
  EXPECT_EQ(plain.get<VLMModelSpec>(), planner);

  // The planner row has no prompt, so its encoding holds just the ten required keys, and the loop
  // can remove every one of them and expect a failure.
  const json complete = planner;
  for (const auto& [key, value] : complete.items()) {
    json missing = complete;
    missing.erase(key);
    EXPECT_THROW(missing.get<VLMModelSpec>(), JSONDecodingError) << key;
  }
  // Nothing is converted to fit: a number in quotes, a fraction for a whole number and 1 for a
  // boolean are all refused, as is the near miss "pixel" for "pixels". The last entry shows that
  // an optional key may be absent or null but not of the wrong type.
  for (const auto& [key, bad] : std::vector<std::pair<std::string, json>>{{"coordinateConvention", "pixel"},
                                                                           {"coordinateConvention", 0},
                                                                           {"modality", "speech"},
                                                                           {"defaultMaxTokens", "256"},
                                                                           {"settleTimeoutMs", 1.5},
                                                                           {"runtimeSupported", 1},
                                                                           {"describePromptID", 3}}) {
    json wrong = planner;
    wrong[key] = bad;
    EXPECT_THROW(wrong.get<VLMModelSpec>(), JSONDecodingError) << key << " " << bad;
  }
}

TEST(GroundingModelSpecJSON, OptionalLocationsAndTheRuntimeByName) {
  // The first row is a single file with its own download address, while the last one, checked
  // below, has neither. The two together cover the optional keys both present and absent.
  const GroundingModelSpec& file = groundingRow(0);
  const json encoded = file;
  EXPECT_EQ(encoded.at("runtime"), "native");
  EXPECT_EQ(encoded.at("downloadURL"),
            "https://huggingface.co/vexlan/locate-anything.cpp-gguf/resolve/main/locate-anything-q8_0.gguf");
  EXPECT_EQ(encoded.get<GroundingModelSpec>(), file);

  const json whole = groundingRow(3);
  // The six keys are exactly the required ones listed in the loop below; the optional file name
  // and address are left out when empty.
  EXPECT_EQ(whole.size(), 6u);
  EXPECT_EQ(whole.at("runtime"), "mlx");
  EXPECT_EQ(whole.get<GroundingModelSpec>(), groundingRow(3));

  for (const char* key : {"id", "repoID", "displayName", "approxBytes", "runtimeSupported", "runtime"}) {
    json missing = file;
    missing.erase(key);
    EXPECT_THROW(missing.get<GroundingModelSpec>(), JSONDecodingError) << key;
  }
  // A download address must be absolute, so a bare path is refused just like text that is no
  // address. The size must be a number, not its digits in quotes.
  for (const auto& [key, bad] : std::vector<std::pair<std::string, json>>{{"runtime", "gpu"},
                                                                           {"downloadURL", "/relative/file.gguf"},
                                                                           {"downloadURL", "not an address"},
                                                                           {"fileName", false},
                                                                           {"approxBytes", "6300000000"}}) {
    json wrong = file;
    wrong[key] = bad;
    EXPECT_THROW(wrong.get<GroundingModelSpec>(), JSONDecodingError) << key << " " << bad;
  }
}

TEST(GroundingModelCatalog, SupportedRowsTheirFilesAndSizes) {
  std::vector<std::string> supported;
  for (const auto& row : GroundingModelCatalog::supported()) supported.push_back(row.id);
  // The order matters as well: the Q8 file comes before the Q4 file.
  EXPECT_EQ(supported, (std::vector<std::string>{std::string(GroundingModelCatalog::locateAnythingCppQ8),
                                                 std::string(GroundingModelCatalog::locateAnythingCppQ4)}));

  const std::filesystem::path models = "/data/models";
  // The folder takes the file's name without its extension, so each quantization gets a folder of
  // its own even though both come from one repository.
  EXPECT_EQ(GroundingModelCatalog::localModelURL(GroundingModelCatalog::locateAnythingCppQ4, models),
            models / "locate-anything-q4_k" / "locate-anything-q4_k.gguf");
  // A shared repository id finds the first row.
  EXPECT_EQ(GroundingModelCatalog::localModelURL(GroundingModelCatalog::locateAnythingCppRepo, models),
            models / "locate-anything-q8_0" / "locate-anything-q8_0.gguf");
  // The two MLX models have no single local file to point to, and a bare file name is not accepted
  // as an id.
  for (std::string_view none : {GroundingModelCatalog::locateAnything8Bit, GroundingModelCatalog::locateAnything4Bit,
                                std::string_view("locate-anything-q8_0.gguf")}) {
    EXPECT_EQ(GroundingModelCatalog::localModelURL(none, models), std::nullopt) << none;
  }

  // The second argument is a fallback for ids without a row. The Q4 row has a size of its own, so
  // the 1 is ignored; the planner's id has no row, so 123 comes back.
  EXPECT_EQ(GroundingModelCatalog::approxBytes(GroundingModelCatalog::locateAnythingCppQ4, 1), 4'700'000'000);
  EXPECT_EQ(GroundingModelCatalog::approxBytes(GroundingModelCatalog::plannerVLMID, 123), 123);

  // Without a given id and file name the id is the repository id. An id that is passed in is kept
  // as it is.
  EXPECT_EQ(customGrounding(std::nullopt, BackendCategory::mlx).id, "me/locator");
  EXPECT_EQ(GroundingModelSpec::make("me/locator:a.gguf", "me/locator", "a.gguf", "A", 1, true,
                                     BackendCategory::native, std::nullopt, std::nullopt)
                .id,
            "me/locator:a.gguf");
}

TEST(ModelDescriptorJSON, RequiredKeysAndTypesAreChecked) {
  // An endpoint's descriptor has no files, so its expected size is 0 and its disk key is empty.
  // That leaves one optional field absent while the endpoint and the details are present.
  const ModelDescriptor descriptor{"vlm.api",
                                   "gpt",
                                   ModelModality::vision,
                                   BackendCategory::remoteAPI,
                                   0,
                                   "https://api.example.com/v1",
                                   std::nullopt,
                                   ModelTechnicalDetails{{}, {}, "OpenAI-compatible API", {}},
                                   false};
  const json encoded = descriptor;
  EXPECT_FALSE(encoded.contains("diskKey"));
  // The nested details follow the same rule as the descriptor: empty members are left out instead
  // of being written as null.
  EXPECT_EQ(encoded.at("technicalDetails"), json::parse(R"({"representation":"OpenAI-compatible API"})"));
  EXPECT_EQ(encoded.get<ModelDescriptor>(), descriptor);

  json bare = descriptor;
  // One optional key is removed and another set to null, and both must decode to an empty value.
  bare.erase("technicalDetails");
  bare["endpoint"] = nullptr;
  const auto decoded = bare.get<ModelDescriptor>();
  EXPECT_EQ(decoded.technicalDetails, std::nullopt);
  EXPECT_EQ(decoded.endpoint, std::nullopt);

  for (const char* key : {"id", "displayName", "modality", "category", "expectedBytes", "isUserManaged"}) {
    json missing = descriptor;
    missing.erase(key);
    EXPECT_THROW(missing.get<ModelDescriptor>(), JSONDecodingError) << key;
  }
  // The last entry puts the wrong type one level down, inside the details. It must surface as the
  // same error as a fault in the descriptor's own keys, so callers have one exception type to
  // handle.
  for (const auto& [key, bad] : std::vector<std::pair<std::string, json>>{
           {"category", "gpu"},
           {"modality", 2},
           {"isUserManaged", "false"},
           {"expectedBytes", 0.5},
           {"diskKey", 7},
           {"technicalDetails", json::parse(R"({"parameters":7})")}}) {
    json wrong = descriptor;
    wrong[key] = bad;
    EXPECT_THROW(wrong.get<ModelDescriptor>(), JSONDecodingError) << key << " " << bad;
  }
}

}  // namespace
}  // namespace kestrova
