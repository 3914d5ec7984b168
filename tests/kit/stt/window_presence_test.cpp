#include "kit/stt/window_presence.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova {
namespace {

std::vector<std::uint64_t> serials(const std::vector<WindowEvent>& events) {
  std::vector<std::uint64_t> out;
  for (const WindowEvent& e : events) out.push_back(e.serial);
  return out;
}

// A reader takes up from the serial it read last; when the follower let go of events it
// never read, it is told so rather than handed a gap.
TEST(WindowPresence, AReaderTakesUpWhereItLeftOffAndIsToldWhatItMissed) {
  WindowPresence presence;
  for (std::uint64_t serial = 5; serial <= 8; ++serial) presence.events.push_back({serial, WindowEvent::Kind::title});
  struct Case {
    std::uint64_t read;
    std::vector<std::uint64_t> after;
    bool complete;
  };
  const Case cases[] = {
      {4, {5, 6, 7, 8}, true},
      {6, {7, 8}, true},
      {8, {}, true},
      {2, {5, 6, 7, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    const auto since = presence.eventsAfter(c.read);
    EXPECT_EQ(serials(since.events), c.after);
    EXPECT_EQ(since.complete, c.complete);
  }
}

}  // namespace
}  // namespace kestrova
