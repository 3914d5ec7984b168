// Ctrl+Z (SIGTSTP) that comes while the program holds the X server: the program's own
// handler and guard, in a stand-in driven step by step. Stopped inside a hold, the program
// would leave every other client of the display unanswered until it went on; the stop
// waits for the last hold to end, and then stops the program as ever.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <string>

#include "test_support.h"
#include "x_harness.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using namespace std::chrono_literals;

class TerminalStop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
    // The stand-in's end stays open in it under the same number. A group of its own, as a
    // shell's job is: a stop sent to an orphaned group is dropped.
    standIn_ = ChildProcess::spawn({KESTROVA_SERVER_HOLD_STAND_IN, std::to_string(sockets_[1])},
                                   {"DISPLAY=" + server_.display()}, sockets_[1], -1, true);
    ::close(sockets_[1]);
    observer_ = xcb_connect(server_.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(observer_), 0);
  }
  void TearDown() override {
    // A stand-in a failed step left stopped goes on, so that it can end. One that has ended
    // and been reaped has no process any more: kill(-1, ...) would continue every stopped
    // process on the machine, other checks' among them.
    if (standIn_.pid() > 0) ::kill(standIn_.pid(), SIGCONT);
    if (observer_) xcb_disconnect(observer_);
    ::close(sockets_[0]);
  }

  void tell(char command) { ASSERT_EQ(::write(sockets_[0], &command, 1), 1); }
  // The stand-in's next answer, or 0 when none comes in time.
  char answer(std::chrono::milliseconds deadline = 20s) {
    pollfd p{sockets_[0], POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, static_cast<int>(deadline.count())) != 1 || ::read(sockets_[0], &c, 1) != 1) return 0;
    return c;
  }
  bool stopped() { return processStopped(standIn_.pid()); }

  XvfbServer server_;
  int sockets_[2] = {-1, -1};
  ChildProcess standIn_;
  xcb_connection_t* observer_ = nullptr;
};

// With no hold the stop comes at once; during one, the stand-in goes on until the hold
// ends and stops then, never with the server held. Each row follows a continue (fg) of the
// row before it.
TEST_F(TerminalStop, AStopDuringAHoldWaitsForTheHoldToEnd) {
  for (const bool held : {false, true, false, true}) {
    SCOPED_TRACE(held ? "held" : "not held");
    if (held) {
      tell('h');
      ASSERT_EQ(answer(), 'H') << "the stand-in never held the server";
    }
    ::kill(standIn_.pid(), SIGTSTP);
    if (held) tell('r');
    ASSERT_TRUE(waitFor([&] { return stopped(); }, 20s)) << "the stop never came";
    EXPECT_TRUE(serverAnswers(observer_, 10s)) << "the stand-in stopped with the server held";
    ::kill(standIn_.pid(), SIGCONT);
    ASSERT_TRUE(waitFor([&] { return !stopped(); }, 20s));
    if (held) {
      EXPECT_EQ(answer(), 'R');
    }
  }
  tell('q');
  EXPECT_EQ(standIn_.wait(20s), 0);
}

}  // namespace
}  // namespace kestrova
