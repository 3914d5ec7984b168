/*
 * Tests the rule that one copy of the program runs per display, with several starts played out
 * inside one process. Each start claims a display name in a temporary runtime directory, and its
 * printed text and outcome are captured for comparison. The outcome of the first start has to stay
 * in scope while later starts run, since its server is what answers them. The URL receiver is
 * static state shared by the tests, so a test that sets it also clears it.
 */
#include "app/shell/single_instance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// What one start printed, and how it ended.
struct Start {
  SingleInstance::Outcome outcome;
  std::string out, err;
};

// Runs one claim with its two output streams redirected to memory, so a test can compare the exact
// text. Passing no URLs makes it a plain start.
Start start(const std::string& display, const fs::path& runtime, const std::vector<std::string>& urls = {}) {
  char* outText = nullptr;
  char* errText = nullptr;
  std::size_t outSize = 0, errSize = 0;
  std::FILE* out = ::open_memstream(&outText, &outSize);
  std::FILE* err = ::open_memstream(&errText, &errSize);
  Start s{SingleInstance::claim(display, runtime.c_str(), out, err, urls), {}, {}};
  // Closing a memory stream brings its buffer pointer and size up to date, so the text may be read
  // only after this. The buffers then belong to the caller, who frees them once copied.
  std::fclose(out);
  std::fclose(err);
  s.out.assign(outText, outSize);
  s.err.assign(errText, errSize);
  std::free(outText);
  std::free(errText);
  return s;
}

TEST(SingleInstance, ASecondStartHandsOverAndEnds) {
  testing::TempDir runtime;
  testing::ScopedLogCapture log;
  const Start first = start(":7", runtime.path());
  ASSERT_TRUE(first.outcome.server) << first.err;
  EXPECT_FALSE(first.outcome.exitStatus);
  EXPECT_EQ(first.out, "");

  const Start second = start(":7", runtime.path());
  EXPECT_FALSE(second.outcome.server);
  EXPECT_EQ(second.outcome.exitStatus, 0);
  EXPECT_EQ(second.out, "Kestrova is already running.\n");
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(log->contains("another start of the program found this copy running; it keeps running alone"));
}

TEST(SingleInstance, ASecondStartHandsItsURLsOverInOrderAndEndsQuietly) {
  testing::TempDir runtime;
  const Start first = start(":9", runtime.path());
  ASSERT_TRUE(first.outcome.server) << first.err;

  // URLs that come before the receiver is set wait for it.
  const Start early = start(":9", runtime.path(), {"kestrova://mm/open"});
  EXPECT_EQ(early.outcome.exitStatus, 0);
  EXPECT_EQ(early.out, "");
  std::vector<std::string> received;
  SingleInstance::setURLReceiver([&](const std::string& url) { received.push_back(url); });
  // The waiting URL is delivered during the setURLReceiver call itself, so no further step is
  // needed before this check.
  EXPECT_EQ(received, std::vector<std::string>{"kestrova://mm/open"});

  const Start later = start(":9", runtime.path(), {"kestrova://mm/refresh", "kestrova://mm/use?id=a"});
  EXPECT_EQ(later.outcome.exitStatus, 0);
  EXPECT_EQ(later.out, "");
  EXPECT_EQ(later.err, "");
  // The receiver captures the local list by reference and would outlive it if left set after the
  // test.
  SingleInstance::setURLReceiver(nullptr);
  EXPECT_EQ(received, (std::vector<std::string>{"kestrova://mm/open", "kestrova://mm/refresh", "kestrova://mm/use?id=a"}));
  // An openURL request that carries no URL is refused.
  EXPECT_EQ(SingleInstance::handle({"openURL", std::nullopt}).ok, false);
}

TEST(SingleInstance, UnusableFilesAndSilentCopiesEndTheStartWithAReason) {
  testing::TempDir runtime;
  // An ordinary file sits where the socket for display :8 would go. The start must name it in its
  // error and leave its content as it was.
  testing::writeFile(runtime / "kestrova-8.socket", "mine");
  const Start refused = start(":8", runtime.path());
  EXPECT_EQ(refused.outcome.exitStatus, 1);
  EXPECT_NE(refused.err.find((runtime / "kestrova-8.socket").string()), std::string::npos) << refused.err;
  EXPECT_EQ(testing::readFile(runtime / "kestrova-8.socket"), "mine");

  // A copy that holds the display and accepts, but never answers.
  auto silent = xdg::InstanceClaim::claim(runtime.path(), ":9");
  // This claim stays in scope to the end of the test, which keeps the display held while the next
  // start waits for an answer.
  ASSERT_EQ(silent.result, xdg::InstanceClaim::Result::owner);
  const Start waiting = start(":9", runtime.path());
  EXPECT_EQ(waiting.outcome.exitStatus, 1);
  EXPECT_EQ(waiting.out, "");
  EXPECT_EQ(waiting.err, "kestrova: Kestrova is already running but did not answer within a second; giving up.\n");
}

TEST(SingleInstance, TheRunningCopyRefusesWhatItDoesNotKnow) {
  testing::ScopedLogCapture log;
  EXPECT_EQ(SingleInstance::handle({"activate", std::nullopt}), xdg::InstanceReply{});
  EXPECT_EQ(SingleInstance::handle({"reboot", std::nullopt}), (xdg::InstanceReply{false, "unknown request"}));
}

}  // namespace
}  // namespace kestrova::app
