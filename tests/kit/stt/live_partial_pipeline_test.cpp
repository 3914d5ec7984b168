/*
 * Drives LivePartialPipeline against a fake session that logs its calls, checking which audio
 * blocks arrive and how each way of closing ends the session. The fake's gates, appending and
 * ending, hold a call open, so a test can fill the buffer or start a cancel while the feeder is
 * known to be stuck. Most checks then compare the log with an exact list, which works because a
 * gate is closed before the call it must hold and opened before the results are read. The last
 * test checks the trimming of display text.
 */
#include "kit/stt/live_partial_pipeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <numeric>
#include <vector>

#include "stt_fakes.h"

namespace kestrova {
namespace {

using Disposition = LivePartialPipeline::YieldDisposition;
using testing::FakeSession;
using namespace std::chrono_literals;

// A 16 kHz block (passed through unchanged) that the session log names by its value.
CapturedAudioChunk block(int value) { return {{static_cast<float>(value)}, 16000}; }
// to_string prints a float with six decimals, so appended(1) is "append 1.000000". Block values
// must stay distinct for the log to tell the blocks apart.
std::string appended(int value) { return "append " + std::to_string(static_cast<float>(value)); }

TEST(LivePartialPipeline, AFullBufferDropsItsOldestBlock) {
  const struct {
    // The buffer size passed in, and the size the pipeline must behave as if it had: 0 and -3 both
    // act as 1.
    int capacity;
    int effective;
  } cases[] = {{12, 12}, {0, 1}, {-3, 1}};
  for (const auto& c : cases) {
    auto session = std::make_shared<FakeSession>();
    // With appends held, the feeder takes block 1 and stops there, so later blocks stay in the
    // buffer and its fill level is exact.
    session->appending.close();
    LivePartialPipeline pipeline(session, c.capacity);
    EXPECT_EQ(pipeline.yield(block(1)), Disposition::enqueued);
    ASSERT_TRUE(session->appending.waitReached()) << c.capacity;  // the feeder holds block 1
    // Block 1 has already left the buffer, so it takes no space: with capacity 12, blocks 2 to 13
    // fit.
    for (int i = 2; i <= c.effective + 1; ++i) EXPECT_EQ(pipeline.yield(block(i)), Disposition::enqueued) << i;
    // One block more than fits. The answer "dropped" is about the oldest waiting block, not this
    // one: at capacity 12, block 14 gets in and block 2 is lost.
    EXPECT_EQ(pipeline.yield(block(c.effective + 2)), Disposition::dropped) << c.capacity;
    session->appending.open();
    pipeline.finish();

    std::vector<std::string> expected{appended(1)};
    // Starts at 3 because block 2 was evicted. For capacity 12 the log holds 1, then 3 to 14; for
    // capacity 1 it holds 1, then 3.
    for (int i = 3; i <= c.effective + 2; ++i) expected.push_back(appended(i));
    expected.push_back("finish");
    EXPECT_EQ(session->log->calls(), expected) << c.capacity;
  }
}

TEST(LivePartialPipeline, AClosedPipelineRefusesBlocks) {
  const std::function<void(LivePartialPipeline&)> closings[] = {
      [](LivePartialPipeline& p) { p.finish(); },
      [](LivePartialPipeline& p) { p.cancel(); },
      [](LivePartialPipeline& p) { p.requestCancellation(); },
      [](LivePartialPipeline& p) { p.cancel(1.0); },
  };
  // Each way of closing gets its own pipeline, since one that is already closed could not show
  // what the next closing does.
  for (const auto& close : closings) {
    auto session = std::make_shared<FakeSession>();
    LivePartialPipeline pipeline(session, 12);
    close(pipeline);
    EXPECT_EQ(pipeline.yield(block(1)), Disposition::terminated);
  }
}

TEST(LivePartialPipeline, FinishingFeedsEveryBlockAndTheTailThenFinishesOnce) {
  auto idle = std::make_shared<FakeSession>();
  // With no audio there is nothing to flush, yet the session is still finished. The temporary is
  // destroyed at the end of this statement, and the exact log shows that its destructor adds no
  // cancel.
  LivePartialPipeline(idle, 12).finish();
  EXPECT_EQ(idle->log->calls(), std::vector<std::string>{"finish"});

  // 48 kHz blocks reach the session at 16 kHz: a third of the samples, the resampler's
  // tail included, before the one finish.
  auto session = std::make_shared<FakeSession>();
  LivePartialPipeline pipeline(session, 12);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pipeline.yield({std::vector<float>(480, 0.25f), 48000}), Disposition::enqueued);
  }
  pipeline.finish();
  std::size_t samples = 0;
  for (const auto& chunk : session->received()) {
    EXPECT_EQ(chunk.sampleRate, 16000);
    samples += chunk.samples.size();
  }
  // Three blocks of 480 samples make 1440 at 48 kHz, which is 480 at 16 kHz. The sum is checked
  // rather than the chunk sizes, so the resampler may split its output as it likes.
  EXPECT_EQ(samples, 480u);
  const auto calls = session->log->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "finish");
  EXPECT_EQ(session->log->count("finish") + session->log->count("cancel"), 1);
}

TEST(LivePartialPipeline, CancellingDropsWaitingBlocksAndCancelsTheSession) {
  auto session = std::make_shared<FakeSession>();
  session->appending.close();  // the held append ends on the stop request
  LivePartialPipeline pipeline(session, 12);
  pipeline.yield(block(1));
  ASSERT_TRUE(session->appending.waitReached());
  pipeline.yield(block(2));
  pipeline.yield(block(3));
  pipeline.cancel();
  // Blocks 2 and 3 were still waiting, so they never show up. Block 1 is listed because its append
  // had begun before the cancel.
  EXPECT_EQ(session->log->calls(), (std::vector<std::string>{appended(1), "cancel"}));
}

TEST(LivePartialPipeline, ABoundedCancelGivesUpOnASlowSession) {
  auto clock = std::make_shared<ManualClock>();
  auto session = std::make_shared<FakeSession>();
  session->ending.close();  // the session's cancel takes until the test lets it go
  // The optional lets the test choose the moment of destruction, and the manual clock keeps the
  // 0.2 s limit from running out by itself.
  std::optional<LivePartialPipeline> pipeline(std::in_place, session, 12, clock);
  // The bounded cancel blocks its caller, so it runs on another thread while this one moves the
  // clock.
  auto answer = std::async(std::launch::async, [&] { return pipeline->cancel(0.2); });
  ASSERT_TRUE(session->ending.waitReached());
  // The limit runs on the manual clock; step it until the race is decided.
  for (int step = 0; step < 1000 && answer.wait_for(1ms) != std::future_status::ready; ++step) clock->advance(50ms);
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(answer.get());

  // Destroying the pipeline waits for nothing either.
  auto dropped = std::async(std::launch::async, [&] { pipeline.reset(); });
  EXPECT_EQ(dropped.wait_for(10s), std::future_status::ready);
  session->ending.open();
  // Both the bounded cancel and the destructor closed the pipeline, but the session was cancelled
  // once.
  EXPECT_EQ(session->log->calls(), std::vector<std::string>{"cancel"});

  auto prompt = std::make_shared<FakeSession>();
  // Here the ending gate is open, so the session's cancel completes and the answer is true without
  // any clock step.
  EXPECT_TRUE(LivePartialPipeline(prompt, 12, clock).cancel(0.2));
}

TEST(LivePartialPipeline, ADroppedPipelineCancelsItsSessionWithoutWaiting) {
  auto session = std::make_shared<FakeSession>();
  session->ending.close();
  auto pipeline = std::make_unique<LivePartialPipeline>(session, 12);
  pipeline->yield(block(1));
  // Runs on another thread so that a destructor that waits for the held cancel shows up as a
  // timeout here.
  auto dropped = std::async(std::launch::async, [&] { pipeline.reset(); });
  EXPECT_EQ(dropped.wait_for(10s), std::future_status::ready);
  // The destructor may return before the cancel reaches the session, so the test waits for its
  // arrival before counting. Calls are counted instead of listed because block 1 may or may not
  // have been appended by then.
  ASSERT_TRUE(session->ending.waitReached());
  EXPECT_EQ(session->log->count("cancel"), 1);
  EXPECT_EQ(session->log->count("finish"), 0);
  session->ending.open();
}

TEST(LivePartialDisplayPolicy, ShowsTrimmedTextOrNothing) {
  // Text made up of whitespace alone gives no value rather than an empty string. The em space
  // (U+2003) and, below, the no-break space (U+00A0) are trimmed like ASCII blanks; the space
  // between words stays.
  EXPECT_EQ(LivePartialDisplayPolicy::normalized(" \n\t \u2003\n"), std::nullopt);
  EXPECT_EQ(LivePartialDisplayPolicy::normalized("\n  hello there \u00a0\n"), "hello there");
}

}  // namespace
}  // namespace kestrova
