#include "platform/x11/xtest_input_poster.h"

#include <gtest/gtest.h>

namespace kestrova::x11 {
namespace {

using A = PostedInputFifo::Action;
using std::chrono::seconds;

TEST(PostedInputFifo, MatchesEventsInOrderAndLeavesOtherInputAlone) {
  PostedInputFifo fifo;
  const auto t = std::chrono::steady_clock::time_point{} + seconds(100);
  const std::uint64_t first = fifo.record(A::buttonPress, 1, 11, t);
  fifo.record(A::buttonRelease, 1, 12, t);
  fifo.record(A::keyPress, 38, 13, t);
  fifo.record(A::keyRelease, 38, 14, t);
  EXPECT_EQ(first, 1u);

  // Someone else's XTest key: no entry is this event, nothing is consumed.
  EXPECT_EQ(fifo.match(A::keyPress, 40, t), std::nullopt);
  EXPECT_EQ(fifo.pendingCount(), 4u);

  const auto press = fifo.match(A::buttonPress, 1, t);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->sequence, 1u);
  EXPECT_EQ(press->userData, 11);
  // The release never arrived: matching the next key consumes it with the key.
  const auto key = fifo.match(A::keyPress, 38, t);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->userData, 13);
  EXPECT_EQ(fifo.pendingCount(), 1u);
}

TEST(PostedInputFifo, EntriesExpireAndWithdrawnEntriesNeverMatch) {
  PostedInputFifo fifo;
  const auto t = std::chrono::steady_clock::time_point{} + seconds(100);
  fifo.record(A::keyPress, 38, 1, t);
  const std::uint64_t withdrawn = fifo.record(A::keyPress, 39, 2, t + seconds(2));
  fifo.withdraw(withdrawn);
  EXPECT_EQ(fifo.match(A::keyPress, 39, t + seconds(2)), std::nullopt);
  EXPECT_EQ(fifo.match(A::keyPress, 38, t + PostedInputFifo::kLifetime + seconds(1)), std::nullopt);
  EXPECT_EQ(fifo.pendingCount(), 0u);
}

}  // namespace
}  // namespace kestrova::x11
