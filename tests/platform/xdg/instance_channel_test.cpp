/*
 * Checks how one running copy per display is kept and how later starts talk to it. A request or
 * reply is encoded as a JSON object and sent in a length-prefixed frame, which the reader puts
 * together again from any pieces. A claim on a folder and a display ends as owner, another or
 * refused. The owner's claim holds an ownership object, which keeps the display taken while it
 * lives and can be moved into a server that answers other copies through the socket. Each test
 * works in its own temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/xdg/instance_channel.h"
#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
namespace wire = xdg::instance_wire;
using Result = xdg::InstanceClaim::Result;
using Asked = xdg::AskOutcome::Result;
using namespace std::chrono_literals;

TEST(InstanceWire, FramesArriveInAnyPieces) {
  const xdg::InstanceRequest request{"openURL", "kestrova://mm/open?x=1"};
  const std::string bytes = wire::frame(wire::encode(request));
  // A frame is a four-byte length followed by the encoded payload.
  ASSERT_EQ(bytes.size(), 4 + wire::encode(request).size());

  wire::FrameReader reader;
  // The loop stops before the last byte: feed must report false as long as the frame is
  // incomplete, and true only with the byte that ends it.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) EXPECT_FALSE(reader.feed(bytes.substr(i, 1)));
  // Bytes after the end of the frame must not leak into the payload, or the decoded request would
  // not equal the one sent.
  EXPECT_TRUE(reader.feed(bytes.substr(bytes.size() - 1) + "trailing"));
  EXPECT_EQ(wire::decodeRequest(reader.payload()), request);

  wire::FrameReader empty;
  EXPECT_TRUE(empty.feed(wire::frame("")));
  EXPECT_EQ(empty.payload(), "");

  wire::FrameReader huge;
  // The explicit size of 4 matters, since a string made from the literal alone would end at its
  // first zero byte and be empty. The length is refused from the prefix, before any payload
  // arrives.
  EXPECT_FALSE(huge.feed(std::string("\x00\x01\x00\x01", 4)));
  EXPECT_TRUE(huge.failed()) << "a length past the limit is not this protocol";
}

TEST(InstanceWire, DecodesOnlyWellFormedObjects) {
  EXPECT_EQ(wire::decodeRequest(R"({"action":"activate"})"), (xdg::InstanceRequest{"activate", std::nullopt}));
  // The action is required and must be a string. The argument may be absent, but one of another
  // type spoils the request and is not ignored.
  for (const char* bad : {"", "[]", "{}", R"({"action":1})", R"({"action":"openURL","argument":2})", "{\"action\""}) {
    EXPECT_FALSE(wire::decodeRequest(bad)) << bad;
  }
  EXPECT_EQ(wire::decodeReply(wire::encode(xdg::InstanceReply{false, "no"})), (xdg::InstanceReply{false, "no"}));
  EXPECT_EQ(wire::decodeReply(R"({"ok":true})"), xdg::InstanceReply{});
  EXPECT_FALSE(wire::decodeReply(R"({"ok":"yes"})"));
}

TEST(InstanceChannel, DisplaysNameTheirFiles) {
  // The screen number after the dot is dropped, so :0 and :0.0 share one key. Colons and slashes
  // inside the name become underscores, which keeps the key a single file name, and an empty
  // display still gets a key.
  const std::pair<const char*, const char*> cases[] = {
      {":0", "0"}, {":0.0", "0"}, {":12.1", "12"}, {"localhost:10.0", "localhost_10"},
      {"/tmp/launch/org:0", "_tmp_launch_org_0"}, {"", "_"},
  };
  for (const auto& [display, key] : cases) EXPECT_EQ(xdg::displayKey(display), key) << display;
}

TEST(InstanceChannel, OneOwnerPerDisplayUntilItEnds) {
  testing::TempDir dir;
  auto first = xdg::InstanceClaim::claim(dir.path(), ":5");
  ASSERT_EQ(first.result, Result::owner) << first.message;
  EXPECT_EQ(first.socketPath, dir / "kestrova-5.socket");

  // While first holds its ownership, :5.0 finds the display taken because both names give the key
  // 5.
  EXPECT_EQ(xdg::InstanceClaim::claim(dir.path(), ":5.0").result, Result::another);
  EXPECT_EQ(xdg::InstanceClaim::claim(dir.path(), ":6").result, Result::owner) << "another display is free";

  // Ending the ownership removes the socket file and frees the display, so the claim after it can
  // succeed.
  first.ownership.reset();
  EXPECT_FALSE(fs::exists(dir / "kestrova-5.socket"));
  EXPECT_EQ(xdg::InstanceClaim::claim(dir.path(), ":5").result, Result::owner);
}

TEST(InstanceChannel, RacingStartsLeaveOneOwner) {
  testing::TempDir dir;
  // The claims outlive the threads on purpose: a winner that dropped its ownership early would let
  // a later start win as well. Each thread writes only its own element, so the vector needs no
  // lock.
  std::vector<xdg::InstanceClaim> claims(8);
  std::atomic<bool> go{false};
  std::vector<std::thread> starts;
  for (auto& claim : claims) {
    starts.emplace_back([&] {
      while (!go) std::this_thread::yield();
      claim = xdg::InstanceClaim::claim(dir.path(), ":1");
    });
  }
  go = true;
  for (auto& t : starts) t.join();
  int owners = 0, others = 0;
  for (const auto& claim : claims) {
    owners += claim.result == Result::owner;
    others += claim.result == Result::another;
  }
  EXPECT_EQ(owners, 1);
  EXPECT_EQ(others, 7);
}

TEST(InstanceChannel, ReplacesAStaleSocketButRefusesAnyOtherFile) {
  testing::TempDir dir;
  {
    auto killed = xdg::InstanceClaim::claim(dir.path(), ":0");
    ASSERT_EQ(killed.result, Result::owner);
    // A killed copy leaves its socket file behind; its lock goes with the process.
    fs::rename(dir / "kestrova-0.socket", dir / "kept");
  }
  // Moved aside, the file escaped the cleanup at the end of the block. Back in place it is a
  // socket with no listener and no lock behind it.
  fs::rename(dir / "kept", dir / "kestrova-0.socket");
  ASSERT_TRUE(fs::is_socket(dir / "kestrova-0.socket"));
  EXPECT_EQ(xdg::InstanceClaim::claim(dir.path(), ":0").result, Result::owner);

  testing::writeFile(dir / "kestrova-3.socket", "not a socket");
  const auto refused = xdg::InstanceClaim::claim(dir.path(), ":3");
  EXPECT_EQ(refused.result, Result::refused);
  EXPECT_NE(refused.message.find((dir / "kestrova-3.socket").string()), std::string::npos) << refused.message;
  EXPECT_EQ(testing::readFile(dir / "kestrova-3.socket"), "not a socket");
}

TEST(InstanceChannel, TheRunningCopyAnswersEachStart) {
  testing::TempDir dir;
  auto claim = xdg::InstanceClaim::claim(dir.path(), ":0");
  ASSERT_EQ(claim.result, Result::owner);
  // The handler runs while this thread waits inside askRunningCopy, so seen is shared between
  // threads. Both are declared before the server and so are destroyed after it.
  std::mutex mutex;
  std::vector<xdg::InstanceRequest> seen;
  xdg::InstanceServer server(std::move(claim.ownership), [&](const xdg::InstanceRequest& request) {
    std::lock_guard lock(mutex);
    seen.push_back(request);
    return request.action == "activate" ? xdg::InstanceReply{} : xdg::InstanceReply{false, "unknown request"};
  }, 200ms);

  const fs::path socket = dir / "kestrova-0.socket";
  // A peer that sends nothing, and one that breaks the protocol, hold nobody up.
  const int silent = xdg::connectUserSocket(socket);
  const int garbage = xdg::connectUserSocket(socket);
  ASSERT_GE(garbage, 0);
  // Four 0xff bytes announce a length far past the limit in any byte order. MSG_NOSIGNAL turns a
  // closed connection into an error return, where SIGPIPE would end the test program.
  ASSERT_EQ(::send(garbage, "\xff\xff\xff\xff", 4, MSG_NOSIGNAL), 4);

  const auto asked = xdg::askRunningCopy(socket, {"activate", std::nullopt});
  EXPECT_EQ(asked.result, Asked::answered);
  EXPECT_TRUE(asked.reply.ok);
  const auto other = xdg::askRunningCopy(socket, {"openURL", "kestrova://mm/open"});
  // A refusal also counts as answered: the result says whether a reply came, and reply.ok says
  // what the running copy made of the request.
  EXPECT_EQ(other.result, Asked::answered);
  EXPECT_EQ(other.reply, (xdg::InstanceReply{false, "unknown request"}));
  ::close(silent);
  ::close(garbage);

  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<xdg::InstanceRequest>{{"activate", std::nullopt}, {"openURL", "kestrova://mm/open"}}));
}

TEST(InstanceChannel, AStartGivesUpOnACopyThatDoesNotAnswer) {
  testing::TempDir dir;
  // The ownership stays in claim and no server is started, so the socket exists and listens while
  // nobody reads from it.
  auto claim = xdg::InstanceClaim::claim(dir.path(), ":0");
  ASSERT_EQ(claim.result, Result::owner);
  const fs::path socket = claim.socketPath;
  // The copy listens (connections are accepted by the system) but never answers.
  EXPECT_EQ(xdg::askRunningCopy(socket, {"activate", std::nullopt}, 50ms, 50ms).result, Asked::noAnswer);

  // The lock is held but the socket is gone: nothing to ask.
  fs::remove(socket);
  EXPECT_EQ(xdg::askRunningCopy(socket, {"activate", std::nullopt}, 50ms, 50ms).result, Asked::unreachable);
}

}  // namespace
}  // namespace kestrova
