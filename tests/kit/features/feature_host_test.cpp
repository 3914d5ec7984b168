/*
 * Drives FeatureHost with fake runtimes and checks which features run for a given configuration
 * and set of permissions. The host gets descriptors whose factories build RecordingRuntime
 * objects; these write their calls into a shared Calls object while ScopedLogCapture collects the
 * host's log, so both sequences can be compared exactly. The last two tests cover the value types
 * alone: equality of run states, and the names, permissions and JSON form of feature ids.
 */
#include "kit/features/feature_host.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace kestrova {
namespace {

using Lines = std::vector<std::string>;

// Every call any runtime receives, in order, named by the runtime's feature and serial.
struct Calls {
  Lines lines;
  // Counts runtimes across all features and gives each its serial, so a rebuilt runtime can be
  // told from the one it replaces.
  int built = 0;
};

class RecordingRuntime final : public FeatureRuntime {
 public:
  RecordingRuntime(std::string name, bool starts, Calls& calls) : name_(std::move(name)), starts_(starts), calls_(calls) {}
  bool start() override {
    calls_.lines.push_back(name_ + " start");
    return starts_;
  }
  void stop() override { calls_.lines.push_back(name_ + " stop"); }
  void apply(const Configuration& configuration) override {
    calls_.lines.push_back(name_ + " apply speech=" + (configuration.speechToText.enabled ? "on" : "off"));
  }

 private:
  std::string name_;
  bool starts_;
  // Owned by the test, so the Calls object has to outlive every runtime that writes to it.
  Calls& calls_;
};

// Pairs a check of the feature's own enabled flag with a factory that numbers each runtime it
// makes. With starts false, every start fails. The factory keeps a reference to calls, so tests
// declare calls before the host, which is then destroyed first.
FeatureDescriptor descriptor(FeatureID id, Calls& calls, bool starts = true) {
  return FeatureDescriptor{
      id, requiredPermissions(id),
      [id](const Configuration& c) {
        switch (id) {
          case FeatureID::speechToText: return c.speechToText.enabled;
          case FeatureID::windowSearch: return c.windowSearch.enabled;
          case FeatureID::agent: return c.agent.enabled;
          case FeatureID::windowManager: return true;
        }
        return false;
      },
      [id, &calls, starts](const Configuration&) -> std::shared_ptr<FeatureRuntime> {
        calls.built += 1;
        return std::make_shared<RecordingRuntime>(std::string(rawValue(id)) + "#" + std::to_string(calls.built), starts,
                                                  calls);
      }};
}

Configuration withSpeech(bool enabled) {
  Configuration c = Configuration::default_();
  c.speechToText.enabled = enabled;
  return c;
}

const PermissionStatus kAll({Permission::accessibility, Permission::microphone, Permission::screenRecording});

TEST(FeatureHost, WithoutDescriptorsEverythingIsDisabledAndNothingLogged) {
  testing::ScopedLogCapture log;
  FeatureHost host({}, Configuration::default_(), kAll);
  host.reconcile();
  EXPECT_TRUE(host.registeredFeatures().empty());
  EXPECT_TRUE(host.runStates().empty());
  // Asking about an unregistered feature is allowed and yields disabled with no missing
  // permissions, rather than an error.
  for (FeatureID id : kAllFeatureIDs) {
    EXPECT_EQ(host.runState(id), FeatureRunState::disabled());
    EXPECT_TRUE(host.missingPermissions(id).empty());
  }
  EXPECT_TRUE(log->messages("features").empty());
}

TEST(FeatureHost, StartsStopsAndGatesAsConfigurationAndPermissionsChange) {
  testing::ScopedLogCapture log;
  Calls calls;
  FeatureHost host({descriptor(FeatureID::speechToText, calls)}, withSpeech(true), PermissionStatus());

  // Each reconcile logs the gated state again even when nothing changed: two calls give the two
  // identical lines below, and the constructor adds none.
  host.reconcile();
  host.reconcile();
  EXPECT_EQ(host.runState(FeatureID::speechToText),
            FeatureRunState::gated({Permission::accessibility, Permission::microphone}));
  EXPECT_EQ(log->messages("features"),
            (Lines{"feature speechToText: GATED — missing permission(s): accessibility,microphone",
                   "feature speechToText: GATED — missing permission(s): accessibility,microphone"}));
  log->clear();

  host.permissionsChanged(kAll);
  EXPECT_TRUE(host.isRunning(FeatureID::speechToText));
  EXPECT_EQ(host.runState(FeatureID::speechToText), FeatureRunState::running());
  host.permissionsChanged(PermissionStatus({Permission::accessibility}));  // microphone revoked
  EXPECT_FALSE(host.isRunning(FeatureID::speechToText));
  // Revoking the microphone logged only STOPPED; the GATED line comes from this next reconcile.
  host.reconcile();
  EXPECT_EQ(log->messages("features"),
            (Lines{"feature speechToText: STARTED", "feature speechToText: STOPPED",
                   "feature speechToText: GATED — missing permission(s): microphone"}));
  log->clear();

  host.permissionsChanged(kAll);
  host.apply(withSpeech(false));  // the runtime hears the new configuration before it stops
  EXPECT_EQ(host.runState(FeatureID::speechToText), FeatureRunState::disabled());
  host.reconcile();
  // Runtime #1 was discarded when the microphone was revoked, so the second grant builds #2. Only
  // #2 records an apply, because permission changes and plain reconciles do not send one.
  EXPECT_EQ(calls.lines, (Lines{"speechToText#1 start", "speechToText#1 stop", "speechToText#2 start",
                                "speechToText#2 apply speech=off", "speechToText#2 stop"}));
  EXPECT_EQ(log->messages("features"), (Lines{"feature speechToText: STARTED", "feature speechToText: STOPPED"}));
}

TEST(FeatureHost, ARuntimeThatFailsToStartIsStoppedOnceDiscardedAndTriedAgain) {
  testing::ScopedLogCapture log;
  Calls calls;
  FeatureHost host({descriptor(FeatureID::windowSearch, calls, false), descriptor(FeatureID::agent, calls)},
                   Configuration::default_(), kAll);
  Configuration both = Configuration::default_();
  both.windowSearch.enabled = true;
  both.agent.enabled = true;
  host.apply(both);

  // The host stops a runtime whose start returned false, then still starts the other feature. The
  // agent records no apply, since it is built during this call and its factory receives the
  // configuration.
  EXPECT_EQ(calls.lines, (Lines{"windowSearch#1 start", "windowSearch#1 stop", "agent#2 start"}));
  EXPECT_EQ(host.runtime(FeatureID::windowSearch), nullptr);
  EXPECT_NE(host.runtime(FeatureID::agent), nullptr);
  EXPECT_EQ(host.runStates(), (std::map<FeatureID, FeatureRunState>{{FeatureID::windowSearch,
                                                                      FeatureRunState::failedToStart()},
                                                                     {FeatureID::agent, FeatureRunState::running()}}));
  const auto records = log->records();
  // Ends the test here if the count is off, since the next lines index into the records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "feature windowSearch: start FAILED (runtime/tap unavailable)");
  EXPECT_EQ(records[0].level, LogLevel::error);

  // Window search is still enabled, so it is tried again as #3 and fails again; the running agent
  // is left alone and stays #2.
  host.reconcile();
  EXPECT_EQ(calls.built, 3) << "the next reconcile builds a new runtime";
  host.shutdown();
  EXPECT_FALSE(host.isRunning(FeatureID::agent));
  EXPECT_EQ(calls.lines.back(), "agent#2 stop");
}

TEST(FeatureRunState, EqualityComparesCaseAndGatedPermissions) {
  struct Case {
    FeatureRunState a, b;
    bool equal;
  };
  // Permissions compare as a set, so their order does not matter. In the last row neither side
  // names a permission, so the case alone must tell a failed start from an empty gate.
  const Case cases[] = {
      {FeatureRunState::gated({Permission::microphone}), FeatureRunState::gated({Permission::screenRecording}), false},
      {FeatureRunState::gated({Permission::microphone, Permission::accessibility}),
       FeatureRunState::gated({Permission::accessibility, Permission::microphone}), true},
      {FeatureRunState::running(), FeatureRunState::running(), true},
      {FeatureRunState::running(), FeatureRunState::disabled(), false},
      {FeatureRunState::failedToStart(), FeatureRunState::gated({}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal);
}

TEST(FeatureID, RawValuesPermissionsAndDecoding) {
  struct Case {
    FeatureID id;
    const char* raw;
    std::set<Permission> permissions;
  };
  const Case cases[] = {
      {FeatureID::windowManager, "windowManager", {Permission::accessibility}},
      {FeatureID::speechToText, "speechToText", {Permission::accessibility, Permission::microphone}},
      {FeatureID::windowSearch, "windowSearch", {Permission::accessibility, Permission::screenRecording}},
      {FeatureID::agent, "agent", {Permission::accessibility, Permission::screenRecording}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rawValue(c.id), c.raw);
    EXPECT_EQ(requiredPermissions(c.id), c.permissions);
    EXPECT_EQ(nlohmann::json(c.id), c.raw);
    EXPECT_EQ(nlohmann::json(c.raw).get<FeatureID>(), c.id);
  }
  // Matching is case sensitive. An unknown name gives nullopt here, while JSON decoding throws,
  // both for an unknown name and for a number.
  EXPECT_EQ(fromRawValue<FeatureID>("WindowManager"), std::nullopt);
  EXPECT_ANY_THROW(nlohmann::json("dictation").get<FeatureID>());
  EXPECT_ANY_THROW(nlohmann::json(1).get<FeatureID>());
}

}  // namespace
}  // namespace kestrova
