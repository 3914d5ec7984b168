#include "kit/stt/speech_model_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrova {
namespace {

// An engine as the registry sees it: leased or idle; it records what the registry could
// see and do from inside its retirement.
class Engine final : public SpeechModelResourceRegistry::Resource {
 public:
  Engine(SpeechModelResourceRegistry& registry, std::string key, bool leased = false)
      : registry(registry), key(std::move(key)), leased(leased) {}
  SpeechModelResourceRegistry& registry;
  std::string key;
  bool leased;
  int retired = 0;
  bool sawMark = false;
  bool couldAcquire = true;

  bool retireForDeletion() override {
    // Calls back in, as a managed engine's release does: no registry lock is held.
    sawMark = registry.isBeingDeleted(key);
    couldAcquire = registry.acquire(key, nullptr).has_value();
    if (leased) return false;
    ++retired;
    return true;
  }
};

TEST(SpeechModelResourceRegistry, OneEntryPerEngineAndOneTokenPerOperation) {
  SpeechModelResourceRegistry registry;
  auto engine = std::make_shared<Engine>(registry, "whisper");
  const auto first = registry.acquire("whisper", engine);
  const auto second = registry.acquire("whisper", engine);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(registry.operationCount("whisper"), 2u);
  registry.release(*first);
  registry.release(*first);         // already forgotten
  registry.release(UUID::random());  // never issued
  EXPECT_EQ(registry.operationCount("whisper"), 1u);

  const auto token = registry.beginDeletion("whisper");
  ASSERT_TRUE(token);
  EXPECT_EQ(engine->retired, 1);
  EXPECT_TRUE(engine->sawMark);        // marked before the first engine is visited
  EXPECT_FALSE(engine->couldAcquire);  // and refusing leases of the key
  EXPECT_FALSE(registry.acquire("whisper", engine));
  EXPECT_TRUE(registry.acquire("parakeet", engine));  // other keys are free

  EXPECT_FALSE(registry.beginDeletion("whisper"));  // one deletion per key
  registry.endDeletion("whisper", UUID::random());  // a stale token clears nothing
  EXPECT_TRUE(registry.isBeingDeleted("whisper"));
  registry.endDeletion("whisper", *token);
  EXPECT_FALSE(registry.isBeingDeleted("whisper"));
  EXPECT_TRUE(registry.acquire("whisper", engine));
}

TEST(SpeechModelResourceRegistry, ALeasedEngineAbandonsTheDeletion) {
  SpeechModelResourceRegistry registry;
  std::vector<std::shared_ptr<Engine>> engines;
  for (bool leased : {false, true, false}) {
    engines.push_back(std::make_shared<Engine>(registry, "parakeet", leased));
    ASSERT_TRUE(registry.acquire("parakeet", engines.back()));
  }
  EXPECT_EQ(registry.beginDeletion("parakeet"), std::nullopt);
  EXPECT_FALSE(registry.isBeingDeleted("parakeet"));
  EXPECT_TRUE(registry.acquire("parakeet", engines.front()));

  engines[1]->leased = false;
  EXPECT_TRUE(registry.beginDeletion("parakeet"));
  EXPECT_EQ(engines[1]->retired, 1);
}

TEST(SpeechModelResourceRegistry, DestroyedEnginesAreSkippedAndPruned) {
  SpeechModelResourceRegistry registry;
  auto engine = std::make_shared<Engine>(registry, "nemotron", /*leased=*/true);
  std::weak_ptr<Engine> weak = engine;
  ASSERT_TRUE(registry.acquire("nemotron", engine));
  engine.reset();
  EXPECT_TRUE(weak.expired());  // the registry kept nothing alive
  const auto token = registry.beginDeletion("nemotron");
  ASSERT_TRUE(token);  // the leased engine is gone, so nobody refuses
  registry.endDeletion("nemotron", *token);
  EXPECT_TRUE(registry.acquire("nemotron", std::make_shared<Engine>(registry, "nemotron")));
}

}  // namespace
}  // namespace kestrova
