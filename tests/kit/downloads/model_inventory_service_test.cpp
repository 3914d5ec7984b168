#include "kit/downloads/model_inventory_service.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova {
namespace {

TEST(ModelInventoryService, KeepsASnapshotForThirtySecondsUntilInvalidated) {
  testing::TempDir models;
  auto clock = std::make_shared<ManualClock>();
  ModelInventoryService service([&] { return models.path(); }, clock);
  const Configuration configuration;
  const std::set<FeatureID> features = {FeatureID::speechToText};

  testing::writeFile(models / "loose", "12345");
  EXPECT_EQ(service.snapshot(configuration, features).disk.totalCacheBytes, 5);
  testing::writeFile(models / "more", "123");
  EXPECT_EQ(service.snapshot(configuration, features).disk.totalCacheBytes, 5);  // cached

  Configuration other;
  other.speechToText.enabled = !configuration.speechToText.enabled;
  EXPECT_EQ(service.snapshot(other, features).disk.totalCacheBytes, 8);  // another configuration loads

  testing::writeFile(models / "third", "1");
  clock->advance(std::chrono::seconds(29));
  EXPECT_EQ(service.snapshot(other, features).disk.totalCacheBytes, 8);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(service.snapshot(other, features).disk.totalCacheBytes, 9);

  testing::writeFile(models / "fourth", "1");
  testing::ScopedLogCapture log;
  service.invalidate(ModelInventoryService::InvalidationReason::modelStorageChanged);
  EXPECT_TRUE(log->contains("model inventory invalidated reason=modelStorageChanged"));
  EXPECT_EQ(service.snapshot(other, features).disk.totalCacheBytes, 10);
}

TEST(ModelInventoryService, ReportsSpeechEnginesReadyAndSelectedStatuses) {
  testing::TempDir models;
  Configuration configuration;
  const auto none = ModelInventoryService::load(configuration, {}, models.path());
  EXPECT_TRUE(none.infos.empty());
  EXPECT_TRUE(none.selectedFeatureStatuses().empty());

  const auto speech = ModelInventoryService::load(configuration, {FeatureID::speechToText}, models.path());
  EXPECT_FALSE(speech.infos.empty());
  // The built-in engine is ready without files; the others have nothing on disk.
  EXPECT_EQ(speech.downloadedSpeechBackends(),
            std::set<SpeechToTextConfiguration::Backend>{SpeechToTextConfiguration::Backend::appleSpeechAnalyzer});
  EXPECT_EQ(speech.selectedFeatureStatuses().count(FeatureID::speechToText), 1u);
  EXPECT_EQ(speech.configuration, configuration);
  EXPECT_EQ(speech.registeredFeatures, std::set<FeatureID>{FeatureID::speechToText});
}

}  // namespace
}  // namespace kestrova
