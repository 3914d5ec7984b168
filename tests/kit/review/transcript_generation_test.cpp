/*
 * Tests for the transcript generation lifecycle and for the review and Lab models built on it,
 * with real threads kept in step by explicit waits. A test starts a generation, lets it finish by
 * opening a gate or releasing a hold, then runs the work it posted on a fake main executor and
 * checks what arrived. Waits are counted by total posts since the executor was made, so every
 * generation, even a superseded one, has to be accounted for in order. The model tests share one
 * fixture that joins a real post-processor to a recording, scriptable transport, so they can also
 * compare the requests sent.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "../rewrite/fake_rewrite_transport.h"
#include "kit/review/transcript_generation_lifecycle.h"
#include "kit/review/transcript_processing_review_model.h"
#include "kit/review/transcript_rewrite_lab_model.h"
#include "review_test_catalog.h"

namespace kestrova {
namespace {

using Status = TranscriptProcessingResult::Status;
using Phase = TranscriptGenerationPhase;
using testing::Gate;
using testing::Hold;

// The main thread of these tests: work posted from the generation threads waits here
// until the test runs it.
class TestMain final : public MainExecutor {
 public:
  void post(std::function<void()> work) override {
    {
      // The lock covers only the push; notifying after it is released lets the woken waiter take
      // the mutex without blocking on this thread.
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    posted_.notify_all();
  }
  // The delay is dropped, so delayed work queues in posting order with everything else and no test
  // waits on real time.
  void postAfter(Duration, std::function<void()> work) override { post(std::move(work)); }
  // True on whichever thread asks, including the generation threads, so it cannot be used here to
  // tell threads apart.
  bool isMainThread() const override { return true; }

  // Waits for `count` posted pieces of work in all, then runs what is queued.
  bool runAfter(std::size_t count) {
    std::deque<std::function<void()>> ready;
    {
      std::unique_lock lock(mutex_);
      // `count` is cumulative, not a queue length: after one piece has run, total_ is 1 and
      // runAfter(2) waits for just one more. The ten-second limit turns a generation that never
      // posts into a failed assertion instead of a hung test.
      if (!posted_.wait_for(lock, std::chrono::seconds(10), [&] { return total_ + queue_.size() >= count; })) {
        return false;
      }
      // Everything queued is counted, even beyond `count`. If two pieces are taken for
      // runAfter(1), total_ becomes 2 and a following runAfter(2) returns at once with nothing to
      // run.
      total_ += queue_.size();
      ready.swap(queue_);
    }
    // Runs outside the lock because the work may call post() itself, and the mutex is not
    // recursive. Anything posted meanwhile lands in the emptied queue and waits for the next call.
    for (auto& work : ready) work();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::size_t total_ = 0;
};

// Builds a changed result with an empty trace; the lifecycle test reads only the output, so the
// source text is a fixed filler.
TracedTranscriptProcessingResult traced(std::string output) {
  return {TranscriptProcessingResult{"source", std::move(output), Status::changed(), std::nullopt}, {}};
}

TEST(TranscriptGenerationLifecycleTest, OnlyTheNewestLiveGenerationIsDelivered) {
  auto main = std::make_shared<TestMain>();
  std::vector<std::string> delivered;
  const auto receive = [&](TracedTranscriptProcessingResult r) { delivered.push_back(r.result.output); };
  auto lifecycle = std::make_unique<TranscriptGenerationLifecycle>(main);

  // The first generation ignores its stop token and ends last.
  auto slow = std::make_shared<Gate>();
  // The gate is captured by value so that the generation thread shares ownership of it and can
  // wait on it whatever happens to the test's own pointer.
  lifecycle->start([slow](std::stop_token) { slow->waitOpen(); return traced("first"); }, receive);
  lifecycle->start([](std::stop_token) { return traced("second"); }, receive);
  // Only the second generation can have posted by now, since the first is still blocked on its
  // gate; that makes the first post certain to be "second".
  ASSERT_TRUE(main->runAfter(1));
  EXPECT_EQ(delivered, std::vector<std::string>{"second"});
  EXPECT_FALSE(lifecycle->hasTask()) << "a delivery empties the task";
  slow->open();
  // The stale generation still posts when it ends, which is the second post. Waiting for it
  // matters: without it the next check would pass merely because the result had not come yet.
  ASSERT_TRUE(main->runAfter(2));
  EXPECT_EQ(delivered, std::vector<std::string>{"second"});

  // cancel() (and invalidate()) drop a result that is still coming.
  auto held = std::make_shared<Gate>();
  lifecycle->start([held](std::stop_token) { held->waitOpen(); return traced("cancelled"); }, receive);
  EXPECT_TRUE(lifecycle->hasTask());
  lifecycle->cancel();
  EXPECT_FALSE(lifecycle->hasTask());
  held->open();
  // The cancelled generation accounts for the third post; its text is missing from the list
  // compared further down.
  ASSERT_TRUE(main->runAfter(3));

  // invalidate() with nothing in flight only advances the generation.
  const auto before = lifecycle->generation();
  lifecycle->invalidate();
  EXPECT_EQ(lifecycle->generation(), before + 1);
  lifecycle->start([](std::stop_token) { return traced("after"); }, receive);
  ASSERT_TRUE(main->runAfter(4));
  EXPECT_EQ(delivered, (std::vector<std::string>{"second", "after"}));

  // A released lifecycle never hears of its generation.
  auto last = std::make_shared<Gate>();
  lifecycle->start([last](std::stop_token) { last->waitOpen(); return traced("orphan"); }, receive);
  // The lifecycle is destroyed while its generation is still blocked, so the fifth post is bound
  // to run after its owner is gone and must cope with that.
  lifecycle.reset();
  last->open();
  ASSERT_TRUE(main->runAfter(5));
  EXPECT_EQ(delivered.size(), 2u);
}

TEST(TranscriptGenerationLifecycleTest, PhasesCompareStatusesWithTheirMessages) {
  EXPECT_EQ(Phase::running(), Phase::running());
  EXPECT_NE(Phase::idle(), Phase::running());
  EXPECT_NE(Phase::result(Status::failed("a")), Phase::result(Status::failed("b")));
  EXPECT_EQ(Phase::result(Status::cancelled()), Phase::result(Status::cancelled()));
}

TEST(TranscriptGenerationLifecycleTest, WindowSizesFollowTheVisibleFrame) {
  using Sizes = TranscriptReviewWindowSizes;
  struct Case {
    double width, height;
    Sizes::Size review, lab, minimum;
  };
  // The expected sizes fit the frame less 48 on each axis, held between a floor and a cap.
  // 1000x700 gives 952x652, which also pulls the minimum below its usual 1240x800. 700x600 would
  // give 652x552 and is raised to 760x620, larger than the frame itself. 2000x1200 would give
  // 1952x1152 and is capped, at different values for review and Lab.
  const std::vector<Case> cases = {
      {1000, 700, {952, 652}, {952, 652}, {952, 652}},
      {700, 600, {760, 620}, {760, 620}, {760, 620}},
      {2000, 1200, {1360, 900}, {1440, 940}, {1240, 800}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sizes::review(c.width, c.height), (Sizes{c.review, c.minimum})) << c.width;
    EXPECT_EQ(Sizes::lab(c.width, c.height), (Sizes{c.lab, c.minimum})) << c.width;
  }
}

// --- The review and the Lab over the real post-processor and a scripted on-device model ---

const std::vector<TextModelSpec> kDownloaded = {{"a/one", "One", 0, true, {}}};

// The model ID must match the entry in kDownloaded; tests get the unavailable case by passing an
// empty model list with this same configuration.
TranscriptProcessingConfiguration ready(bool enabled = true) {
  TranscriptProcessingConfiguration c;
  c.enabled = enabled;
  c.backend = TranscriptProcessingConfiguration::Backend::mlx;
  c.modelID = "a/one";
  return c;
}

// Member order matters: the processor is built from the factory, so the factory is declared first
// and destroyed after it.
struct Rig {
  std::shared_ptr<TestMain> main = std::make_shared<TestMain>();
  testing::RecordingFactory factory;
  std::shared_ptr<TranscriptPostProcessor> processor =
      std::make_shared<TranscriptPostProcessor>(factory.factory(), nullptr, std::make_shared<ManualClock>());
  std::size_t posts = 0;

  // Call once per generation started, dropped ones included. Each call raises the expected total
  // by one, so a skipped call would leave the next one satisfied by an older post.
  bool deliver() { return main->runAfter(++posts); }
  std::vector<WireRequest> requests() const {
    // No transport exists until one has been made, in which case the list is empty rather than an
    // error.
    auto made = factory.made(0);
    return made ? made->requests() : std::vector<WireRequest>{};
  }
};

// The scripted model's next answer: held until released (or stopped), then `text`. The
// post-processor keeps one transport, so each call reads the step in place when it starts.
struct Step {
  std::shared_ptr<Hold> hold = std::make_shared<Hold>();
  std::string text;
};

// Returns a shared cell holding the current step. The reply captures the cell, not the step, so
// assigning a new step through the returned pointer changes the next answer. The cell has no lock:
// swap the step before generate() and after the previous answer has been delivered.
std::shared_ptr<std::shared_ptr<Step>> scripted(Rig& rig, std::string firstText) {
  // The braces initialize the hold to a null pointer, overriding its default initializer, so the
  // next line has to create one before any request waits on it.
  auto current = std::make_shared<std::shared_ptr<Step>>(std::make_shared<Step>(Step{{}, std::move(firstText)}));
  (*current)->hold = std::make_shared<Hold>();
  rig.factory.reply = [current] {
    return [current](const WireRequest& request, std::stop_token stop) {
      // Takes its own reference once, so the hold and the text come from the same step even if the
      // cell is reassigned while this call is waiting.
      const std::shared_ptr<Step> step = *current;
      return testing::holding(step->hold, step->text)(request, stop);
    };
  };
  return current;
}

TEST(TranscriptProcessingReviewModelTest, GenerationsFollowTheUsersEdits) {
  Rig rig;
  auto step = scripted(rig, R"({"transcript":"Tidy text."})");
  // Kept separately because the cell is given a new step later in the test.
  const auto hold = (*step)->hold;
  TranscriptProcessingReviewModel review("tidy text please", ready(), kDownloaded, rig.processor, rig.main);
  int updates = 0;
  review.onUpdate = [&] { ++updates; };

  review.generate();
  EXPECT_EQ(review.state(), Phase::running());
  EXPECT_EQ(review.generateButtonTitle(), "Stop generation");
  EXPECT_FALSE(review.acceptEnabled());
  EXPECT_EQ(review.runningStatus(), "Generating with a/one\u2026");

  // A proposal edit leaves the generation running; its result replaces the edit.
  review.setProposedText("my edit");
  EXPECT_EQ(review.state(), Phase::running());
  hold->release.open();
  ASSERT_TRUE(rig.deliver());
  EXPECT_EQ(review.proposedText(), "Tidy text.");
  EXPECT_EQ(review.state(), Phase::result(Status::changed()));
  EXPECT_EQ(review.generateButtonTitle(), "Regenerate");
  review.setProposedText("Tidy text!");
  EXPECT_EQ(review.state(), Phase::idle());

  // An instruction edit drops a running generation and does not start another.
  *step = std::make_shared<Step>(Step{std::make_shared<Hold>(), R"({"transcript":"Late."})"});
  review.generate();
  review.setInstruction("make it shorter");
  EXPECT_EQ(review.state(), Phase::idle());
  (*step)->hold->release.open();
  // Waits for the dropped generation's post, so the check on the proposal runs after the late
  // result had its chance to overwrite it.
  ASSERT_TRUE(rig.deliver());
  EXPECT_EQ(review.proposedText(), "Tidy text!") << "the superseded result never arrives";
  EXPECT_GT(updates, 0);

  const auto requests = rig.requests();
  // At least one, not exactly two: the second generation is dropped right after it starts, so
  // whether its request got as far as the transport depends on timing.
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].systemPrompt, TranscriptPostProcessor::makeRequest("tidy text please", ready(), "").systemPrompt)
      << "no instruction, no direction block";
}

TEST(TranscriptProcessingReviewModelTest, TheTrimmedInstructionReachesTheRequest) {
  Rig rig;
  // With no scripted step the factory's default reply answers by itself, so nothing has to be
  // released before delivery.
  TranscriptProcessingReviewModel review("tidy text", ready(), kDownloaded, rig.processor, rig.main);
  review.setInstruction("  format as a list \n");
  review.generate();
  ASSERT_TRUE(rig.deliver());
  const auto requests = rig.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].systemPrompt,
            TranscriptPostProcessor::makeRequest("tidy text", ready(), "format as a list").systemPrompt);
}

TEST(TranscriptProcessingReviewModelTest, StopFailureAndUnavailable) {
  Rig rig;
  // The returned cell is a temporary, but the reply stored in the factory still shares it, so the
  // step outlives this statement.
  const auto hold = (*scripted(rig, R"({"transcript":"Never."})"))->hold;
  TranscriptProcessingReviewModel review("keep me", ready(), kDownloaded, rig.processor, rig.main);
  review.setProposedText("edited");
  review.generate();
  review.cancelGeneration();
  // The cancelled state is set at once, while the model's answer is still held back; the delivery
  // below then shows that the late answer changes nothing.
  EXPECT_EQ(review.state(), Phase::result(Status::cancelled()));
  hold->release.open();
  ASSERT_TRUE(rig.deliver());
  EXPECT_EQ(review.proposedText(), "edited") << "the proposal is untouched";

  // A failure puts the original back.
  Rig broken;
  broken.factory.reply = [] {
    return [](const WireRequest&, std::stop_token) -> WireResponse { throw std::runtime_error("boom"); };
  };
  TranscriptProcessingReviewModel failing("keep me", ready(), kDownloaded, broken.processor, broken.main);
  failing.setProposedText("edited");
  failing.generate();
  ASSERT_TRUE(broken.deliver());
  EXPECT_EQ(failing.state().kind, Phase::Kind::result);
  // Only the kind is compared, because phase equality also takes in the failure message.
  EXPECT_EQ(failing.state().status->kind(), Status::Case::failed);
  EXPECT_EQ(failing.proposedText(), "keep me");

  // Not ready: result(unavailable) and no request; rewriting off: nothing at all.
  Rig quiet;
  TranscriptProcessingReviewModel missing("x", ready(), {}, quiet.processor, quiet.main);
  EXPECT_FALSE(missing.generateButtonEnabled());
  missing.generate();
  EXPECT_EQ(missing.state(), Phase::result(Status::unavailable()));
  TranscriptProcessingReviewModel off("x", ready(false), kDownloaded, quiet.processor, quiet.main);
  off.generate();
  EXPECT_EQ(off.state(), Phase::idle());
  EXPECT_FALSE(off.generateButtonEnabled());
  // Both models above share this processor, so one empty call list covers the unavailable and the
  // switched-off case.
  EXPECT_TRUE(quiet.factory.calls().empty());
}

TEST(TranscriptProcessingReviewModelTest, EndingsCarryTheValidatedSettings) {
  Rig rig;
  TranscriptProcessingReviewModel review("original", ready(), kDownloaded, rig.processor, rig.main);
  std::vector<std::optional<TranscriptProcessingReviewOutcome>> outcomes;
  review.onFinish = [&](auto outcome) { outcomes.push_back(std::move(outcome)); };
  review.controls().set(&TranscriptProcessingConfiguration::maxTokens, std::int64_t{99999});
  review.setProposedText("proposal");
  // The three endings are called in turn on one model, and each reports through onFinish. The
  // original text comes back in the last two although the proposal was edited; only the last also
  // turns rewriting off.
  review.finish(review.proposedText());
  review.useOriginal();
  review.disableAndUseOriginal();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0]->text, "proposal");
  // The value set was 99999; the outcome carries it limited to 8192.
  EXPECT_EQ(outcomes[0]->configuration.maxTokens, 8192) << "validated";
  EXPECT_EQ(outcomes[1]->text, "original");
  EXPECT_TRUE(outcomes[1]->configuration.enabled);
  EXPECT_EQ(outcomes[2]->text, "original");
  EXPECT_FALSE(outcomes[2]->configuration.enabled);
}

TEST(TranscriptRewriteLabModelTest, RunsShowTheExactRequestAndReply) {
  Rig rig;
  auto configuration = ready(false);
  TranscriptRewriteLabModel lab(configuration, kDownloaded, rig.processor, rig.main);
  EXPECT_EQ(lab.source(), TranscriptRewriteLabModel::kSampleText);
  EXPECT_EQ(lab.proposal(), lab.source());
  EXPECT_TRUE(lab.controls().configuration().enabled) << "the Lab rewrites while dictation does not";
  EXPECT_EQ(lab.statusText(), "Ready");
  EXPECT_EQ(lab.runButtonTitle(), "Run rewrite");
  EXPECT_TRUE(lab.runButtonEnabled());

  lab.setSource("  untrimmed source ");
  lab.run();
  EXPECT_EQ(lab.runButtonTitle(), "Cancel run");
  ASSERT_TRUE(rig.deliver());
  ASSERT_TRUE(lab.trace());
  EXPECT_EQ(lab.proposal(), "Done.");
  EXPECT_EQ(lab.runButtonTitle(), "Run again");
  EXPECT_EQ(lab.backendLabel(), "device a/one");
  const auto requests = rig.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(lab.requestText(TranscriptRewriteLabModel::RequestPart::system), requests[0].systemPrompt);
  EXPECT_EQ(lab.requestText(TranscriptRewriteLabModel::RequestPart::user), requests[0].userText);
  EXPECT_NE(requests[0].userText.find("  untrimmed source "), std::string::npos) << "the source as typed";
  // The raw part is the model's reply before parsing, JSON wrapper included, whereas the proposal
  // holds just the text inside it.
  EXPECT_EQ(lab.requestText(TranscriptRewriteLabModel::RequestPart::raw), R"({"transcript":"Done."})");

  // A proposal edit keeps the trace; a source edit clears it.
  lab.setProposal("mine");
  EXPECT_TRUE(lab.trace());
  // Whitespace is not the same as empty here: "   \\n" leaves the button enabled but run() stays
  // idle, while "" disables the button.
  lab.setSource("   \n");
  EXPECT_FALSE(lab.trace());
  EXPECT_TRUE(lab.runButtonEnabled());
  lab.run();
  EXPECT_EQ(lab.state(), Phase::idle()) << "a blank source does nothing";
  lab.setSource("");
  EXPECT_FALSE(lab.runButtonEnabled());
  lab.setProposal("");
  EXPECT_FALSE(lab.copyEnabled());

  // Cancel run: cancelled, no trace.
  Rig held;
  const auto hold = (*scripted(held, R"({"transcript":"Late."})"))->hold;
  TranscriptRewriteLabModel second(configuration, kDownloaded, held.processor, held.main);
  second.run();
  second.cancelRun();
  EXPECT_EQ(second.state(), Phase::result(Status::cancelled()));
  hold->release.open();
  ASSERT_TRUE(held.deliver());
  // Delivery has already run the late reply's post, so a missing trace means it was dropped, not
  // that it is still on its way.
  EXPECT_FALSE(second.trace());
  EXPECT_EQ(second.proposal(), TranscriptRewriteLabModel::kSampleText);
}

TEST(TranscriptRewriteLabModelTest, SettingsEditsSaveThePresetListOnlyWhenItChanged) {
  Rig rig;
  // Declared before the Lab because the save callback writes to it by reference and must not
  // outlive it.
  std::vector<std::vector<TranscriptRewritePreset>> saved;
  TranscriptRewriteLabModel lab(ready(), kDownloaded, rig.processor, rig.main,
                                [&](const auto& presets) { saved.push_back(presets); });
  // A finished run comes first so that there is a trace and a result state for the settings edit
  // to clear.
  lab.run();
  ASSERT_TRUE(rig.deliver());
  ASSERT_TRUE(lab.trace());

  lab.controls().set(&TranscriptProcessingConfiguration::systemPrompt, std::string("Be brief."));
  EXPECT_TRUE(saved.empty());
  EXPECT_FALSE(lab.trace()) << "any settings edit clears the trace";
  EXPECT_EQ(lab.state(), Phase::idle());

  // Copies the current settings, so the appended preset is the only difference that the commit
  // brings in.
  auto withPreset = lab.controls().configuration();
  withPreset.userPromptPresets.push_back({"rewrite.user.x", "Mine", "", TranscriptRewritePresetCategory::custom,
                                          TranscriptRewriteIntensity::light, "s", "{{transcript}}", false});
  lab.controls().commit(withPreset);
  lab.controls().set(&TranscriptProcessingConfiguration::systemPrompt, std::string("Be briefer."));
  // Three settings changes, one save: the prompt edits before and after the commit leave the
  // preset list as it was.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], withPreset.userPromptPresets);

  // Not ready: result(unavailable) and nothing sent.
  Rig quiet;
  TranscriptRewriteLabModel missing(ready(), {}, quiet.processor, quiet.main);
  EXPECT_FALSE(missing.runButtonEnabled());
  missing.run();
  EXPECT_EQ(missing.state(), Phase::result(Status::unavailable()));
  EXPECT_TRUE(quiet.factory.calls().empty());
}

}  // namespace
}  // namespace kestrova
