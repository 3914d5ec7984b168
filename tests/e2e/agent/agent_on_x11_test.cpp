// A goal run on a private X server with openbox against a Qt window holding one line
// edit: a model planner asks a loopback peer playing the model (click the field, type a
// word with Enter, done), the screen comes from the X11 capture and the actions go out
// through XTest, audited on the event tap. Dry, live, refused, killed and re-planned.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "kit/agent/computer_use_agent.h"
#include "kit/agent/input_audit_log.h"
#include "kit/agent/planner_adapters.h"
#include "kit/agent/safety_gate.h"
#include "kit/agent/scripted_agent_seams.h"
#include "kit/agent/vlm_planner.h"
#include "kit/http/curl_http_transport.h"
#include "kit/http/openai_inference_transport.h"
#include "loopback_server.h"
#include "platform/x11/agent_action_executor.h"
#include "platform/x11/frontmost_application.h"
#include "platform/x11/screen_capture.h"
#include "platform/x11/xinput_event_tap.h"
#include "qt_on_x11.h"
#include "x_harness.h"

namespace kestrova {
namespace {

using nlohmann::json;
using testing::pumpUntil;

// Plays the model: each request takes the next scripted answer text.
class ModelPeer {
 public:
  explicit ModelPeer(std::deque<std::string> answers) : answers_(std::move(answers)) {
    server_.routes().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      std::string text = "{\"action\":\"done\",\"text\":\"out of script\"}";
      {
        std::lock_guard lock(mutex_);
        ++requests_;
        if (!answers_.empty()) {
          text = answers_.front();
          answers_.pop_front();
        }
      }
      kestrova::testing::answerChatCompletion(req, res, text);
    });
    server_.start();
  }
  std::shared_ptr<ActionPlanning> planner() const {
    OpenAICompatibleClient client(server_.url("/v1"), std::nullopt, 10, std::make_shared<CurlHTTPTransport>());
    auto transport = std::make_shared<OpenAIInferenceTransport>(std::move(client), "planner-model", "loopback");
    return std::make_shared<VLMPlanner>(transport, std::make_shared<JSONToolPlannerAdapter>(),
                                        ModelCoordinateSpace::imagePixels(), 256, "", false);
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  testing::LoopbackServer server_;
  std::mutex mutex_;
  std::deque<std::string> answers_;
  int requests_ = 0;
};

// Approves every prompt; the first one trips the kill switch before approving.
class KillingConfirmer final : public ConfirmationProviding {
 public:
  explicit KillingConfirmer(std::shared_ptr<SafetyGate> gate) : gate_(std::move(gate)) {}
  bool confirm(const std::string&) override {
    gate_->abort("test");
    return true;
  }

 private:
  std::shared_ptr<SafetyGate> gate_;
};

class AgentOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new testing::QtOnX11("kestrova-agent-target"); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("Agent target");
    field_ = new QLineEdit(window_.get());
    (new QVBoxLayout(window_.get()))->addWidget(field_);
    QObject::connect(field_, &QLineEdit::returnPressed, [this] { ++returns_; });
    window_->resize(420, 120);
    window_->show();
    ASSERT_TRUE(pumpUntil([&] { return window_->isActiveWindow(); })) << "openbox activates the new window";
    // The window manager names it active a moment after Qt sees the focus.
    auto connection = x11::Connection::open(desktop_->server.display());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(pumpUntil([&] {
      const auto app = x11::frontmostApplication(*connection);
      if (!app || app->window != window_->winId() || !app->applicationClass) return false;
      windowClass_ = *app->applicationClass;
      return true;
    }));

    tap_ = x11::XInputEventTap::make(EventKinds::all, desktop_->server.display());
    ASSERT_TRUE(tap_->start([](const InputEvent&) {}));
    audit_ = std::make_shared<InputAuditLog>([] { return ContinuousClock::now(); });
    observer_ = std::make_unique<x11::InputAuditObserver>(tap_, systemClock());
    executor_ = x11::XActionExecutor::open({desktop_->server.display(), nullptr, 0, SideFraction::half, nullptr});
    ASSERT_TRUE(executor_);
  }
  void TearDown() override {
    observer_.reset();
    if (tap_) tap_->stop();
    window_.reset();
  }

  // The field's centre on the screen: image pixels at scale 1.
  std::string clickAnswer() const {
    const QPoint centre = field_->mapToGlobal(field_->rect().center());
    return json{{"action", "left_click"}, {"coordinate", {centre.x(), centre.y()}}}.dump();
  }
  std::deque<std::string> script() const {
    return {clickAnswer(), R"({"action":"type","text":"hello","press_enter":true})",
            R"({"action":"done","text":"typed hello"})"};
  }

  // Runs the goal on a thread of its own while this thread pumps Qt.
  std::vector<ActionResult> run(ModelPeer& peer, SafetyPolicy policy,
                                std::function<std::shared_ptr<ConfirmationProviding>(std::shared_ptr<SafetyGate>)>
                                    confirmer = nullptr) {
    auto gate = std::make_shared<DefaultSafetyGate>(policy);
    std::shared_ptr<ConfirmationProviding> confirm =
        confirmer ? confirmer(gate) : std::make_shared<FixedConfirmer>(true);
    ComputerUseAgent agent(peer.planner(), executor_, gate, std::make_shared<x11::XScreenObserver>(desktop_->server.display()),
                           std::make_shared<x11::XFrontmostApp>(desktop_->server.display()), confirm,
                           std::make_shared<NoActionVerification>(),
                           std::make_shared<x11::XStateSettler>(desktop_->server.display()), systemClock(),
                           [this](const AgentStep& step) { steps_.push_back(step); });
    // One audit log per goal run; the observer records only while it lasts.
    observer_->begin(audit_);
    executor_->setAuditLog(audit_);
    std::vector<ActionResult> results;
    std::atomic<bool> finished{false};
    std::thread runner([&] {
      results = agent.run("type hello into the field", {}, 8);
      finished = true;
    });
    const bool ended = pumpUntil([&] { return finished.load(); });
    runner.join();
    EXPECT_TRUE(ended);
    // Every posted event reaches the tap before the run's log is closed.
    testing::waitFor([&] { return dropped() == 0; }, std::chrono::seconds(5));
    executor_->setAuditLog(nullptr);
    observer_->end();
    pumpUntil([] { return true; });
    return results;
  }

  // One action through the executor (the fixture's by default) on a thread of its own
  // while this thread pumps Qt.
  ActionResult execute(const AgentAction& action, ActionExecuting* executor = nullptr) {
    if (!executor) executor = executor_.get();
    ActionResult result;
    std::atomic<bool> finished{false};
    std::thread runner([&] {
      result = executor->execute(action);
      finished = true;
    });
    pumpUntil([&] { return finished.load(); });
    runner.join();
    return result;
  }

  std::size_t dropped() const {
    const auto snapshot = audit_->snapshot();
    std::size_t missing = 0;
    for (const auto& posted : snapshot.posted) {
      missing += std::none_of(snapshot.observed.begin(), snapshot.observed.end(),
                              [&](const InputAuditLog::Observed& o) { return o.seq == posted.seq; });
    }
    return missing;
  }

  static SafetyPolicy live(std::set<std::string> allowed) {
    SafetyPolicy policy;
    policy.mode = ExecutionMode::autoExecuteBenign;
    policy.confirmation = ConfirmationPolicy::everyAction;
    policy.allowedBundleIDs = std::move(allowed);
    policy.minInterActionMs = 0;
    return policy;
  }

  static inline testing::QtOnX11* desktop_ = nullptr;

  std::unique_ptr<QWidget> window_;
  QLineEdit* field_ = nullptr;
  int returns_ = 0;
  std::string windowClass_;
  std::shared_ptr<x11::XInputEventTap> tap_;
  std::shared_ptr<InputAuditLog> audit_;
  std::unique_ptr<x11::InputAuditObserver> observer_;
  std::shared_ptr<x11::XActionExecutor> executor_;
  std::vector<AgentStep> steps_;
};

TEST_F(AgentOnX11, ADryRunPreviewsEveryActionAndPostsNothing) {
  ModelPeer peer(script());
  const auto results = run(peer, SafetyPolicy{});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].note.starts_with("dry-run: left click @ (")) << results[0].note;
  EXPECT_EQ(results[1].note, "dry-run: type \"hello\" then \u23CE");
  EXPECT_EQ(results[2].note, "done \u2014 typed hello");
  EXPECT_TRUE(audit_->snapshot().posted.empty());
  EXPECT_EQ(field_->text(), "");
}

TEST_F(AgentOnX11, ALiveRunTypesIntoTheFieldAndEveryPostedEventArrivesInOrder) {
  ModelPeer peer(script());
  const auto results = run(peer, live({windowClass_}));
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().note, "done \u2014 typed hello");
  EXPECT_TRUE(pumpUntil([&] { return field_->text() == "hello" && returns_ == 1; })) << field_->text().toStdString();

  const auto snapshot = audit_->snapshot();
  // The click (press, release) and "hello" + Enter (a press and a release per key).
  EXPECT_EQ(snapshot.posted.size(), 2u + 12u);
  const std::string report = audit_->report();
  EXPECT_NE(report.find(" posted \u00B7 "), std::string::npos);
  EXPECT_NE(report.find(" \u00B7 0 dropped (ms from start)"), std::string::npos) << report;
  EXPECT_EQ(report.find("OUT-OF-ORDER"), std::string::npos) << report;
  EXPECT_EQ(report.find("DROPPED"), std::string::npos) << report;
}

TEST_F(AgentOnX11, AnApplicationOffTheAllowlistIsRefusedBeforeAnyInput) {
  ModelPeer peer(script());
  const auto results = run(peer, live({"some-other-application"}));
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().note, "app not on allowlist (" + windowClass_ + ")");
  EXPECT_TRUE(audit_->snapshot().posted.empty());
  EXPECT_EQ(field_->text(), "");
}

TEST_F(AgentOnX11, TheKillSwitchLetsTheApprovedActionThroughAndStopsTheRest) {
  ModelPeer peer(script());
  const auto results = run(peer, live({windowClass_}), [](std::shared_ptr<SafetyGate> gate) {
    return std::make_shared<KillingConfirmer>(std::move(gate));
  });
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().note, "aborted (kill-switch)");
  // The click went out; nothing after it.
  const auto posted = audit_->snapshot().posted;
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(posted[0].label.starts_with("button 1 down")) << posted[0].label;
  EXPECT_TRUE(pumpUntil([&] { return field_->hasFocus(); }));
  EXPECT_EQ(field_->text(), "");
}

TEST_F(AgentOnX11, ShortcutsGoByMeaningAndCharactersOutsideTheKeymapStillArrive) {
  field_->setText("hello");
  // "cmd+a" is Control+A here; then "é" and "€", which the server's US map lacks.
  EXPECT_TRUE(execute({AgentAction::Hotkey{StandardHotkey::selectAll}}).executed);
  EXPECT_TRUE(execute({AgentAction::TypeText{"d\u00E9j\u00E0 \u20AC", false}}).executed);
  EXPECT_TRUE(pumpUntil([&] { return field_->text() == QString::fromUtf8("d\u00E9j\u00E0 \u20AC"); }))
      << field_->text().toStdString();
}

// Characters outside the keymap go through spare keys lent for the action, and kept lent
// for the next one. A text that cannot be typed whole (more such characters than spare
// keys, a control character) is not typed at all, and the action says how many characters
// have no key.
TEST_F(AgentOnX11, TypedTextArrivesWholeOrNotAtAllNamingTheCharactersWithoutAKey) {
  const auto ideographs = [](int count) {
    std::u32string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + static_cast<char32_t>(count); ++c) text += c;
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString();
  };
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> refusal;  // none: all of it arrives
  } cases[] = {
      // The server's map has a score of spare keys.
      {"12 distinct ideographs", ideographs(12), std::nullopt},
      // The first 12 are on the keys still lent for the 12 above.
      {"200 distinct ideographs, more than the spare keys",
       ideographs(200), "nothing typed: 188 of the 200 characters are not in the keyboard's active layout"},
      {"two control characters", "ab\x01\x02" "cd", "nothing typed: 2 of the 6 characters are control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    field_->clear();
    const ActionResult result = execute({AgentAction::TypeText{c.text, false}});
    if (c.refusal) {
      EXPECT_FALSE(result.success);
      EXPECT_FALSE(result.executed);
      EXPECT_TRUE(result.note.starts_with(*c.refusal)) << result.note;
      pumpUntil([] { return false; }, std::chrono::milliseconds(200));
      EXPECT_EQ(field_->text().toStdString(), "");
    } else {
      EXPECT_TRUE(result.success) << result.note;
      EXPECT_TRUE(pumpUntil([&] { return field_->text().toStdString() == c.text; }))
          << field_->text().size() << " characters arrived";
    }
  }
}

TEST_F(AgentOnX11, KeysGoOnlyToTheWindowTheGateJudged) {
  const std::string display = desktop_->server.display();
  auto frontmost = std::make_shared<x11::XFrontmostApp>(display);
  auto executor = x11::XActionExecutor::open({display, nullptr, 0, SideFraction::half, frontmost});
  ASSERT_TRUE(executor);
  // Another window of ours takes the focus after the gate's look, as the confirmation
  // dialog does until it has closed.
  QWidget other;
  other.setWindowTitle("Another window");
  auto* otherField = new QLineEdit(&other);
  (new QVBoxLayout(&other))->addWidget(otherField);
  other.setGeometry(700, 400, 300, 80);
  const auto takeFocus = [&] {
    other.show();
    other.activateWindow();
    otherField->setFocus();
    return pumpUntil([&] { return other.isActiveWindow() && otherField->hasFocus(); });
  };

  ASSERT_EQ(frontmost->frontmostBundleID(), windowClass_);  // the gate's look: the target window
  ASSERT_TRUE(takeFocus());
  const ActionResult typed = execute({AgentAction::TypeText{"hello", false}}, executor.get());
  EXPECT_EQ(typed, (ActionResult{true, true, "type \"hello\""}));
  EXPECT_TRUE(pumpUntil([&] { return field_->text() == "hello"; })) << field_->text().toStdString();
  EXPECT_EQ(otherField->text(), "");

  // The judged window closes before its keys go out: nothing is typed anywhere.
  ASSERT_TRUE(pumpUntil([&] { return window_->isActiveWindow(); }));
  ASSERT_EQ(frontmost->frontmostBundleID(), windowClass_);
  window_.reset();
  ASSERT_TRUE(takeFocus());
  EXPECT_EQ(execute({AgentAction::TypeText{"again", false}}, executor.get()),
            (ActionResult{false, false, "the allowed window is gone"}));
  pumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(otherField->text(), "");
}

TEST_F(AgentOnX11, APointOffTheScreenPostsNothingAndTheLoopPlansAgain) {
  ModelPeer peer({R"({"action":"left_click","coordinate":[5000,300]})", R"({"action":"done","text":"gave up"})"});
  const auto results = run(peer, live({windowClass_}));
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().note, "done \u2014 gave up");
  EXPECT_EQ(peer.requests(), 2);
  EXPECT_TRUE(std::any_of(steps_.begin(), steps_.end(),
                          [](const AgentStep& s) { return std::holds_alternative<AgentStep::PlannerFailed>(s.value); }));
  EXPECT_TRUE(audit_->snapshot().posted.empty());
}

}  // namespace
}  // namespace kestrova
