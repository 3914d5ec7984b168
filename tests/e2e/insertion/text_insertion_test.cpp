// Text insertion into a Qt text field in a process of its own, on Xvfb with openbox.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/stt/pasteboard_injector.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::app {
namespace {

using testing::ChildProcess;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A text field holding "hello world" with "world" selected, focused and ready.
ChildProcess field(const std::string& out, std::vector<std::string> environment) {
  std::filesystem::remove(out);
  std::filesystem::remove(out + ".ready");
  auto process = ChildProcess::spawn(
      {KESTROVA_BINARY_DIR "/tests/e2e/insertion/peers/kestrova_line_edit_target", out, "hello world", "6", "5"},
      std::move(environment));
  EXPECT_TRUE(testing::waitFor([&] { return std::filesystem::exists(out + ".ready"); }));
  return process;
}

TEST(TextInsertion, WithoutAnAccessibilityBusTheTextIsPasted) {
  testing::XvfbServer server;
  testing::OpenboxSession windowManager(server.display());
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string display = "DISPLAY=" + server.display();

  // AT-SPI's client keeps its first connection for the life of the process: the check
  // runs in a process of its own.
  const std::string out = ::testing::TempDir() + "/field-without-bus";
  auto target = field(out, {display});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto loop = std::make_shared<ManualRunLoop>();
    PasteboardInjector injector(PasteboardInjector::Strategy::accessibility, loop);
    const bool inserted = injector.insert("there");
    // Serve the clipboard until the field has pasted.
    const bool pasted = testing::waitFor([&] {
      loop->runUntilIdle();
      return read(out) == "hello there";
    });
    ::_exit(inserted && pasted ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kestrova::app
