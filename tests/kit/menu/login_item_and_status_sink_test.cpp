/*
 * Checks that LoginItem::setEnabled calls the service only when the state has to change and
 * survives a call that throws, and that ModelStatusSink hands reports to its callbacks. The login
 * tests set the fake's status, ask for on or off, and compare the recorded calls. The sink test
 * reports once before the callbacks are set and then once through each of them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kit/menu/model_status_sink.h"
#include "kit/support/login_item.h"
#include "test_support.h"

namespace kestrova {
namespace {

struct FakeLoginService final : LoginItemService {
  Status current = Status::notRegistered;
  bool fail = false;
  std::vector<std::string> calls;
  Status status() const override { return current; }
  void register_() override {
    // Recorded before the possible throw, so the list counts attempts, while the status changes
    // only when the call succeeds.
    calls.push_back("register");
    if (fail) throw std::runtime_error("no autostart folder");
    current = Status::enabled;
  }
  void unregister() override {
    calls.push_back("unregister");
    if (fail) throw std::runtime_error("read-only");
    current = Status::notRegistered;
  }
};

TEST(LoginItem, CallsTheServiceOnlyWhenTheStateDiffers) {
  using S = LoginItemService::Status;
  struct Case {
    S status;
    bool on;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {S::enabled, true, {}},
      {S::notRegistered, false, {}},
      // Only `enabled` counts as on.
      {S::requiresApproval, false, {}},
      {S::requiresApproval, true, {"register"}},
      {S::notRegistered, true, {"register"}},
      {S::enabled, false, {"unregister"}},
  };
  for (const Case& c : cases) {
    FakeLoginService service;
    service.current = c.status;
    LoginItem::setEnabled(service, c.on);
    EXPECT_EQ(service.calls, c.calls) << rawValue(c.status) << " " << c.on;
  }
}

TEST(LoginItem, AFailedChangeLogsOnceAndIsNotRetried) {
  // Declared before the change, so the log line is written while the capture is alive.
  testing::ScopedLogCapture capture;
  FakeLoginService service;
  service.fail = true;
  LoginItem::setEnabled(service, true);
  // A single entry shows that the exception was caught inside setEnabled and that no second
  // attempt followed.
  EXPECT_EQ(service.calls, std::vector<std::string>{"register"});
  EXPECT_FALSE(LoginItem::isEnabled(service));
  EXPECT_EQ(capture->messages("app"), std::vector<std::string>{"login item update failed: no autostart folder"});
}

TEST(ModelStatusSink, ReportsAreDroppedUntilWired) {
  ModelStatusSink sink;
  // No callback is set yet. The report is not queued either: the final comparison holds just the
  // two later reports.
  sink.report(FeatureID::speechToText, ModelStatus::ready());
  std::vector<std::string> got;
  sink.forward = [&](FeatureID f, const ModelStatus& s) { got.push_back(std::string(rawValue(f)) + " " + s.menuLabel()); };
  // Engine reports have their own callback, keyed by backend instead of feature, so one kind
  // cannot arrive as the other.
  sink.forwardSttEngine = [&](SpeechToTextConfiguration::Backend b, const ModelStatus& s) {
    got.push_back(std::string(rawValue(b)) + " " + s.menuLabel());
  };
  sink.report(FeatureID::windowSearch, ModelStatus::downloading(0.5));
  sink.reportSttEngine(SpeechToTextConfiguration::Backend::whisperKit, ModelStatus::notDownloaded());
  EXPECT_EQ(got, (std::vector<std::string>{"windowSearch downloading 50%", "whisperKit not downloaded"}));
}

}  // namespace
}  // namespace kestrova
