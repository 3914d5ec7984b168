#include "kit/stt/speech_model_registry.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(SpeechModelResourceRegistry, FencesOnlyKeysNobodyHolds) {
  SpeechModelResourceRegistry registry;
  ASSERT_TRUE(registry.acquire("parakeet"));
  EXPECT_EQ(registry.beginDeletion("parakeet"), std::nullopt);  // held by an engine

  const auto token = registry.beginDeletion("whisper");
  ASSERT_TRUE(token);
  EXPECT_EQ(registry.beginDeletion("whisper"), std::nullopt);  // already fenced
  EXPECT_FALSE(registry.acquire("whisper"));                   // no load while fenced

  registry.endDeletion("whisper", UUID::random());  // a foreign token lifts nothing
  EXPECT_TRUE(registry.isFenced("whisper"));
  registry.endDeletion("whisper", *token);
  EXPECT_FALSE(registry.isFenced("whisper"));
  EXPECT_TRUE(registry.acquire("whisper"));

  registry.release("parakeet");
  EXPECT_TRUE(registry.beginDeletion("parakeet"));
}

}  // namespace
}  // namespace kestrova
