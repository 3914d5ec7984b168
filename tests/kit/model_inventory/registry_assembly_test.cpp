/*
 * Runs RegistryAssembly::configure against a temporary model folder and a scripted network, then
 * probes the registry it filled. Disk state is captured once per configure, while endpoints are
 * asked again at each probe. The test therefore changes the disk between a configure and a probe,
 * and configures a second time to see the change.
 */
#include "kit/model_inventory/registry_assembly.h"

#include <gtest/gtest.h>

#include <mutex>

#include "kit/config/configuration.h"
#include "kit/model_inventory/model_catalog.h"
#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Answers yes to every address and records each question in order, repeats included, so the test
// can count how often an endpoint was really asked.
class ScriptedReachability final : public HTTPReachability {
 public:
  bool reachable(const std::string& url, std::stop_token) override {
    std::lock_guard lock(mutex);
    asked.push_back(url);
    return true;
  }
  std::mutex mutex;
  std::vector<std::string> asked;
};

// The tests care about a file's size, not its content. The parent folders are created first
// because the blobs folder does not exist yet.
void writeBytes(const fs::path& file, std::size_t count) {
  fs::create_directories(file.parent_path());
  testing::writeFile(file, std::string(count, 'x'));
}

TEST(RegistryAssembly, ConfiguresTheOfferedModelsWithTheDiskAsCapturedAndEndpointsAskedAnew) {
  testing::TempDir models;
  auto configuration = Configuration::default_();
  configuration.speechToText.api.baseURL = "http://127.0.0.1:9/v1";
  const std::set<FeatureID> features{FeatureID::speechToText};
  const auto offered = ModelCatalog::descriptors(configuration, features);

  // The configured rewrite model, half its expected size on disk.
  const auto rewriteID = ModelCatalog::transcriptModelID(configuration.speechToText.transcriptProcessing.modelID);
  // This iterator points into offered and is dereferenced until the last probe, so offered must
  // not be changed after this line.
  const auto rewrite = std::find_if(offered.begin(), offered.end(), [&](const auto& d) { return d.id == rewriteID; });
  ASSERT_NE(rewrite, offered.end());
  ASSERT_TRUE(rewrite->diskKey);
  const fs::path folder = models / ("models--owner--" + *rewrite->diskKey);
  const auto half = static_cast<std::size_t>(rewrite->expectedBytes / 2);
  // One byte short of half the expected size counts as not downloaded. With 1000 expected bytes
  // this writes 499; the 10 bytes added later make 509, which the second configure reports as
  // ready.
  writeBytes(folder / "blobs/a", half - 1);

  auto reachability = std::make_shared<ScriptedReachability>();
  ModelRegistry registry(RegistryAssembly::kProbeTimeout);
  // Registered beforehand so that the last probe by this id shows configure replacing the
  // registry's content instead of adding to it.
  ModelDescriptor stale;
  stale.id = "stale";
  registry.register_(stale);
  const auto snapshot = RegistryAssembly::configure(registry, configuration, features, {models.path(), reachability});

  EXPECT_EQ(registry.all(), offered);
  EXPECT_EQ(snapshot.record(*rewrite->diskKey), (ModelDiskSnapshot::Record{std::int64_t(half - 1), false}));
  // The download finishing after the capture does not change the answer.
  writeBytes(folder / "blobs/b", 10);
  EXPECT_EQ(registry.probe(rewriteID), (ModelInfo{*rewrite, ModelStatus::notDownloaded(), std::int64_t(half - 1)}));
  EXPECT_EQ(registry.probe("stt.appleSpeechAnalyzer")->status, ModelStatus::ready());
  EXPECT_EQ(registry.probe("stt.api")->status, ModelStatus::ready());
  EXPECT_EQ(registry.probe("stt.api")->status, ModelStatus::ready());
  // Two probes left two entries, so the first answer was not reused for the second.
  EXPECT_EQ(reachability->asked, (std::vector<std::string>{"http://127.0.0.1:9/v1", "http://127.0.0.1:9/v1"}));
  EXPECT_EQ(registry.probe("stale"), std::nullopt);

  // A new configure sees the finished download; without a feature set every model is offered.
  RegistryAssembly::configure(registry, configuration, std::nullopt, {models.path(), reachability});
  EXPECT_EQ(registry.all(), ModelCatalog::descriptors(configuration));
  EXPECT_EQ(registry.probe(rewriteID)->status, ModelStatus::ready());
}

}  // namespace
}  // namespace kestrova
