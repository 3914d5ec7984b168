/*
 * Checks when two configurations lead to the same component identity. Each identity is built from
 * a configuration and compared with ==: settings the component does not use must leave it equal,
 * and settings it does use must change it. Out-of-range numbers are brought into range first, so
 * they match the limit they are moved to.
 */
#include "kit/features/runtime_component_identity.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Backend = TranscriptProcessingConfiguration::Backend;

// Checks the hash along with equality, because unordered containers need equal keys to hash alike;
// a differing field that is hashed but left out of == would fail here.
template <class T>
void expectSame(const T& a, const T& b) {
  EXPECT_TRUE(a == b);
  EXPECT_EQ(std::hash<T>{}(a), std::hash<T>{}(b));
}

TEST(RuntimeComponentIdentity, DictationHotKeyFollowsOnlyItsSettings) {
  SpeechToTextConfiguration a;
  SpeechToTextConfiguration b = a;
  b.enabled = !a.enabled;
  b.hyperMode = !a.hyperMode;
  expectSame(DictationHotKeyIdentity(a), DictationHotKeyIdentity(b));

  SpeechToTextConfiguration negative = a, zero = a;
  // A negative minimum key time counts as zero, so -1 and 0 give one identity.
  negative.minimumKeyTime = -1;
  zero.minimumKeyTime = 0;
  expectSame(DictationHotKeyIdentity(negative), DictationHotKeyIdentity(zero));

  SpeechToTextConfiguration doubleTap = a;
  doubleTap.useDoubleTapOnly = !a.useDoubleTapOnly;
  EXPECT_FALSE(DictationHotKeyIdentity(a) == DictationHotKeyIdentity(doubleTap));
}

TEST(RuntimeComponentIdentity, TranscriptTransportDependsOnTheBackend) {
  TranscriptProcessingConfiguration remote;
  remote.backend = Backend::remoteAPI;
  remote.api = APIEndpointConfig{"https://api.example.com/v1", "key", "model"};
  auto otherModel = remote;
  // The remote API ignores modelID, while the API key, the timeout and the backend itself each
  // change the identity.
  otherModel.modelID = "someone/else";
  expectSame(TranscriptProcessingTransportIdentity(remote), TranscriptProcessingTransportIdentity(otherModel));
  auto otherKey = remote;
  otherKey.api.apiKey = "other";
  EXPECT_FALSE(TranscriptProcessingTransportIdentity(remote) == TranscriptProcessingTransportIdentity(otherKey));
  auto otherTimeout = remote;
  otherTimeout.timeout = 90;
  EXPECT_FALSE(TranscriptProcessingTransportIdentity(remote) == TranscriptProcessingTransportIdentity(otherTimeout));
  auto local = remote;
  local.backend = Backend::localAPI;
  EXPECT_FALSE(TranscriptProcessingTransportIdentity(remote) == TranscriptProcessingTransportIdentity(local));

  TranscriptProcessingConfiguration mlx;
  mlx.backend = Backend::mlx;
  // With the mlx backend the roles swap: endpoint and timeout are ignored, and modelID counts.
  auto mlxOtherEndpoint = mlx;
  mlxOtherEndpoint.api = remote.api;
  mlxOtherEndpoint.timeout = 120;
  expectSame(TranscriptProcessingTransportIdentity(mlx), TranscriptProcessingTransportIdentity(mlxOtherEndpoint));
  auto mlxOtherModel = mlx;
  mlxOtherModel.modelID = "someone/else";
  EXPECT_FALSE(TranscriptProcessingTransportIdentity(mlx) == TranscriptProcessingTransportIdentity(mlxOtherModel));
}

TEST(RuntimeComponentIdentity, AgentPlannerClampsTheScaleAndKeepsDenylistOrder) {
  const VLMPlannerConfiguration planner;
  // The scale is held between 0.1 and 1.0, so 0.05 matches 0.1 and 3.0 matches 1.0.
  expectSame(AgentPlannerComponentIdentity(planner, 0.05, {}), AgentPlannerComponentIdentity(planner, 0.1, {}));
  expectSame(AgentPlannerComponentIdentity(planner, 3.0, {}), AgentPlannerComponentIdentity(planner, 1.0, {}));
  EXPECT_FALSE(AgentPlannerComponentIdentity(planner, 0.5, {"a", "b"}) ==
               AgentPlannerComponentIdentity(planner, 0.5, {"b", "a"}));
}

TEST(RuntimeComponentIdentity, WindowSearchIdentitiesUseValidatedValues) {
  WindowSearchConfiguration configuration;
  configuration.vlmMaxTokens = 8;
  // The identity holds the value after validation: 8 tokens are raised to 16, and below a scale of
  // 5 is lowered to 1.0.
  EXPECT_EQ(WindowSearchDescriberIdentity(configuration).maxTokens, 16);
  configuration.captureScale = 5;
  EXPECT_EQ(WindowSearchCaptureIdentity(configuration).scale, 1.0);

  WindowSearchConfiguration a, b;
  a.textSearchHotkey = HotKey{std::nullopt, Modifier(0x100000)};
  b.textSearchHotkey = HotKey{std::nullopt, Modifier(0x100000)};
  expectSame(WindowSearchHotKeyIdentity(a), WindowSearchHotKeyIdentity(b));
  // Up to here both hotkeys have modifiers and no key; a key on one side alone must separate them.
  b.textSearchHotkey.key = KeyCode{49};
  EXPECT_FALSE(WindowSearchHotKeyIdentity(a) == WindowSearchHotKeyIdentity(b));
}

}  // namespace
}  // namespace kestrova
