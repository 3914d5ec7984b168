/*
 * Checks the permission values and the checkers that report them. Values must survive the trip
 * through raw strings and JSON, and a status must answer for one permission or for a set. A
 * minimal checker shows what the inherited request does, while a probing checker runs on lambdas
 * whose answers the tests change midway. The last test holds a background probe open with a
 * promise, so the order of refresh, read, answer and announcement is fixed rather than left to
 * timing.
 */
#include "kit/accessibility/permission.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace kestrova {
namespace {

TEST(PermissionTest, RawValuesAndJsonRoundTripExactly) {
  for (auto p : kAllPermissions) {
    EXPECT_EQ(fromRawValue<Permission>(rawValue(p)), p);
    EXPECT_EQ(nlohmann::json(p).get<Permission>(), p);
  }
  EXPECT_EQ(nlohmann::json(Permission::screenRecording), "screenRecording");
  // Matching is case sensitive. An unknown raw string gives nullopt, whereas an unknown string in
  // JSON throws.
  EXPECT_EQ(fromRawValue<Permission>("Accessibility"), std::nullopt);
  EXPECT_THROW(nlohmann::json("camera").get<Permission>(), nlohmann::json::exception);
}

TEST(PermissionStatusTest, GrantsAnswerSingleAndSetQuestions) {
  const PermissionStatus none;
  EXPECT_TRUE(none.grants.empty());
  EXPECT_FALSE(none.isFullyGranted());
  // A question about an empty set is answered yes even when nothing is granted, since no member is
  // missing.
  EXPECT_TRUE(none.isGranted(std::set<Permission>{}));

  const PermissionStatus microphone({Permission::microphone});
  EXPECT_FALSE(microphone.accessibility());
  // Full grant hangs on accessibility: the microphone alone is not enough, while accessibility
  // alone is, as the cases below show.
  EXPECT_FALSE(microphone.isFullyGranted());
  EXPECT_TRUE(microphone.isGranted(Permission::microphone));
  EXPECT_FALSE(microphone.isGranted({Permission::microphone, Permission::screenRecording}));

  EXPECT_EQ(PermissionStatus::accessibilityOnly(true).grants, std::set<Permission>{Permission::accessibility});
  EXPECT_TRUE(PermissionStatus::accessibilityOnly(true).isFullyGranted());
  EXPECT_EQ(PermissionStatus::accessibilityOnly(false), none);
}

// A checker with only the two required operations.
class MinimalChecker final : public PermissionChecking {
 public:
  PermissionStatus status;
  int accessibilityRequests = 0;
  PermissionStatus current() const override { return status; }
  bool requestAccessibility() override {
    ++accessibilityRequests;
    return status.accessibility();
  }
};

// The inherited request answers from current() for the microphone and the screen, and calls
// requestAccessibility() for accessibility alone. The counter proves that the first two requests
// never reach it.
TEST(PermissionCheckingTest, DefaultRequestAsksOnlyForAccessibility) {
  MinimalChecker checker;
  checker.status = PermissionStatus({Permission::microphone});
  EXPECT_TRUE(checker.request(Permission::microphone));
  EXPECT_FALSE(checker.request(Permission::screenRecording));
  EXPECT_EQ(checker.accessibilityRequests, 0);
  EXPECT_FALSE(checker.request(Permission::accessibility));
  EXPECT_EQ(checker.accessibilityRequests, 1);
}

TEST(ProbingPermissionCheckerTest, RequestsProbeAgainAndLogWhatTheySaw) {
  int screenProbes = 0;
  bool accessible = true;
  ProbingPermissionChecker checker(PermissionProbes{
      [&] { return accessible; },
      [] { return false; },
      [&] {
        ++screenProbes;
        return true;
      },
  });
  EXPECT_EQ(checker.current().grants, (std::set<Permission>{Permission::accessibility, Permission::screenRecording}));

  testing::ScopedLogCapture logs;
  // Probes made before this point do not count, so the 1 expected below belongs to the request
  // alone.
  screenProbes = 0;
  EXPECT_TRUE(checker.request(Permission::screenRecording));
  EXPECT_EQ(screenProbes, 1) << "an already granted permission is not probed twice";
  EXPECT_TRUE(checker.request(Permission::accessibility));
  EXPECT_FALSE(checker.request(Permission::microphone));
  // The lambda holds a reference to this flag, so the next probe sees the change and an earlier
  // grant is not remembered.
  accessible = false;
  EXPECT_FALSE(checker.requestAccessibility());
  // The direct requestAccessibility() call adds no line of its own: both accessibility lines carry
  // true and come from request().
  EXPECT_EQ(logs->messages("permissions"),
            (std::vector<std::string>{
                "request(screenRecording): preflight=true → already granted",
                "request(accessibility): trusted=true → probing again if untrusted",
                "request(accessibility): result=true",
                "request(microphone): preStatus=denied → probing the sound server",
                "request(microphone): result granted=false",
            }));
  // A checker without probes grants nothing.
  EXPECT_TRUE(ProbingPermissionChecker(PermissionProbes{}).current().grants.empty());
}

// A slow probe runs in the background: reads answer from its last result at once, a
// refresh while it runs starts no second one, and a changed answer is announced.
TEST(ProbingPermissionCheckerTest, ABackgroundProbeNeverHoldsUpAReadAndAnnouncesAChangedAnswer) {
  // These locals are declared before the checker and so are destroyed after it, because its probe
  // and its callback refer to them.
  std::promise<bool> serverAnswer;
  // A shared future can be copied into the lambda and read by more than one probe; a plain future
  // gives its value once.
  std::shared_future<bool> answer = serverAnswer.get_future().share();
  std::atomic<int> probes{0};
  std::promise<void> announced;
  std::atomic<int> changes{0};
  ProbingPermissionChecker checker(PermissionProbes{[] { return true; },
                                                    [answer, &probes] {
                                                      ++probes;
                                                      return answer.get();
                                                    },
                                                    [] { return false; }},
                                   {Permission::microphone});
  checker.setOnChanged([&] {
    // Setting a promise twice throws, so just the first change fulfils it; further ones still show
    // in the counter.
    if (++changes == 1) announced.set_value();
  });
  checker.refreshInBackground();
  checker.refreshInBackground();
  EXPECT_EQ(checker.current().grants, std::set<Permission>{Permission::accessibility}) << "the probe still waits";
  EXPECT_TRUE(checker.isProbing());
  serverAnswer.set_value(true);
  // The time limit makes a missing announcement fail the test instead of hanging it.
  ASSERT_EQ(announced.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(checker.current().grants, (std::set<Permission>{Permission::accessibility, Permission::microphone}));
  EXPECT_TRUE(checker.request(Permission::microphone));
  EXPECT_EQ(probes, 2) << "one background probe and the request's own";
  EXPECT_EQ(changes, 1) << "an unchanged answer is not announced";
}

}  // namespace
}  // namespace kestrova
