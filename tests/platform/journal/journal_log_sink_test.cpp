/*
 * Runs JournalLogSink against a local datagram socket and injected senders, so no real journal is
 * needed. Records handed to write are sent later on the sink's own thread, which is why the tests
 * call flush before they look at what arrived. The tests cover the fields of a record, the switch
 * to a fallback sink or standard error when the journal can't be reached, and a journal that
 * stalls. In the stall test the sender really blocks in the kernel, and a reader thread later
 * drains the socket so that the order and number of lines can be checked.
 */
#include "platform/journal/journal_log_sink.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova::journal {
namespace {

// A bound Unix datagram socket standing in for the journal's socket.
class FakeJournalSocket {
 public:
  explicit FakeJournalSocket(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the path stays terminated
    // even if it is cut.
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "bind failed";
  }
  ~FakeJournalSocket() { ::close(fd_); }
  const std::filesystem::path& path() const { return path_; }
  int descriptor() const { return fd_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

JournalLogSink::Options options(std::filesystem::path socketPath, JournalLogSink::Sender send = {},
                                std::shared_ptr<LogSink> fallback = {}, LogLevel minimum = LogLevel::info) {
  JournalLogSink::Options result;
  result.socketPath = std::move(socketPath);
  result.send = std::move(send);
  result.fallback = std::move(fallback);
  result.minimum = minimum;
  return result;
}

// The sender captures this object by pointer, so it must outlive the sink that calls it. Nothing
// locks the list: the sink's thread appends to it, and tests read it only after a successful
// flush.
struct SentRecords {
  std::vector<std::vector<std::string>> sent;
  // What each send returns: 0 for success, or a negative errno value.
  int result = 0;
  JournalLogSink::Sender sender() {
    return [this](const std::vector<std::string>& fields) {
      sent.push_back(fields);
      return result;
    };
  }
};

TEST(JournalLogSink, SendsTheMessageWithIdentifierCategorySubsystemAndPriority) {
  testing::TempDir dir;
  FakeJournalSocket socket(dir / "socket");
  SentRecords journal;
  auto sink = std::make_shared<JournalLogSink>(options(socket.path(), journal.sender(), nullptr, LogLevel::debug));
  ASSERT_TRUE(sink->usesJournal());
  auto previous = setLogSink(sink);
  Log::engine().notice("moved {} to {}", Private{"Budget.ods"}, 3);
  Log::category("stt.capture").fault("stopped");
  // Restored before the first assertion that can leave the test early, so that later tests don't
  // log into this sink.
  setLogSink(previous);
  ASSERT_TRUE(sink->flush(std::chrono::seconds(30)));  // sent by the sink's own thread

  ASSERT_EQ(journal.sent.size(), 2u);
  // The argument wrapped in Private is masked while the plain 3 is shown. The order of the fields
  // matters here, and index 4 below relies on it.
  EXPECT_EQ(journal.sent[0], (std::vector<std::string>{"MESSAGE=moved <private> to 3", "PRIORITY=5",
                                                       "SYSLOG_IDENTIFIER=kestrova",
                                                       "KESTROVA_SUBSYSTEM=com.tarq.kestrova",
                                                       "KESTROVA_CATEGORY=engine"}));
  EXPECT_EQ(journal.sent[1][4], "KESTROVA_CATEGORY=stt.capture");

  const std::pair<LogLevel, int> priorities[] = {
      {LogLevel::debug, 7}, {LogLevel::info, 6}, {LogLevel::notice, 5}, {LogLevel::error, 3}, {LogLevel::fault, 2}};
  for (const auto& [level, priority] : priorities) EXPECT_EQ(journalPriority(level), priority);
}

TEST(JournalLogSink, FallsBackWhenNoJournalIsReachable) {
  testing::TempDir dir;
  FakeJournalSocket socket(dir / "socket");
  testing::writeFile(dir / "plain-file", "not a socket");
  struct Case {
    const char* name;
    std::filesystem::path socketPath;
    int sendResult;
  };
  const std::vector<Case> cases = {
      {"no socket", dir / "missing", 0},
      {"a file, not a socket", dir / "plain-file", 0},
      {"send refused", socket.path(), -ECONNREFUSED},
  };
  for (const auto& c : cases) {
    SentRecords journal;
    journal.result = c.sendResult;
    auto fallback = std::make_shared<CapturingLogSink>();
    JournalLogSink sink(options(c.socketPath, journal.sender(), fallback));
    sink.write({"app", LogLevel::notice, "first"});
    sink.write({"app", LogLevel::error, "second"});
    // A refused send is only noticed when the sink's thread tries it, so usesJournal is asked
    // after the flush. In the first two rows the sender would report success, so the fallback
    // there must come from the socket path itself.
    ASSERT_TRUE(sink.flush(std::chrono::seconds(30))) << c.name;

    EXPECT_FALSE(sink.usesJournal()) << c.name;
    // The record whose send was refused must reach the fallback too, ahead of the next one.
    EXPECT_EQ(fallback->messages("app"), (std::vector<std::string>{"first", "second"})) << c.name;
    // A refused send is not retried for every line.
    EXPECT_LE(journal.sent.size(), 1u) << c.name;
  }
}

TEST(JournalLogSink, FallsBackToStandardErrorByDefault) {
  testing::TempDir dir;
  JournalLogSink sink(options(dir / "missing"));
  ::testing::internal::CaptureStderr();
  sink.write({"perf", LogLevel::info, "send: 12.3ms"});
  // Standard error is written on a thread of its own.
  EXPECT_TRUE(sink.flush(std::chrono::seconds(30)));
  // Ends the capture, so it has to follow the flush or the line could still be on its way.
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("send: 12.3ms"), std::string::npos) << written;
  EXPECT_NE(written.find("perf"), std::string::npos) << written;
}

// A journal that stops reading (its socket's queue full): every line logged meanwhile
// returns at once, the lines beyond the sink's queue are dropped, and once the journal
// reads again the lines that waited arrive in order with one that counts those lost.
TEST(JournalLogSink, AJournalThatStopsReadingHoldsUpNoCaller) {
  testing::TempDir dir;
  FakeJournalSocket journal(dir / "socket");
  // Left in blocking mode on purpose: the sink's sends must wait on a full queue, while the
  // filling loop below asks for MSG_DONTWAIT call by call.
  const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, journal.path().c_str(), sizeof(address.sun_path) - 1);
  // As the journal's client library sends: one datagram a record, waiting while the
  // journal's queue is full.
  std::atomic<bool> sending{false};
  JournalLogSink::Sender send = [&](const std::vector<std::string>& fields) {
    // Announced before the call that may block, since the test waits for this flag while the send
    // is stuck.
    sending = true;
    sending.notify_all();
    const std::string message = fields.front();
    const ssize_t n = ::sendto(sender, message.data(), message.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return n < 0 ? -errno : 0;
  };
  // The journal has stopped reading: its queue is full.
  const std::string filler = "filler";
  // Ends at the first send that fails. Nothing may run between the loop and the errno check after
  // it, or the reason could be overwritten.
  while (::sendto(sender, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address), sizeof address) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN) << "the journal's queue is full";
  JournalLogSink sink(options(journal.path(), send));
  // Must be more than the sink's queue holds; otherwise no line is lost and the check for one loss
  // notice fails.
  constexpr int kLines = 20000;
  sink.write({"app", LogLevel::notice, "line 0"});
  // Returns at once if the flag is already true, so a notification sent earlier is not missed.
  sending.wait(false);  // the sink's thread waits for the journal
  for (int i = 1; i < kLines; ++i) sink.write({"app", LogLevel::notice, "line " + std::to_string(i)});
  EXPECT_FALSE(sink.flush(std::chrono::milliseconds(20))) << "the journal reads nothing";

  // Filled by the reader thread alone and read here only after the join, so it needs no lock.
  std::vector<std::string> received;
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buffer[4096];
    // Until told to stop and nothing is left to read.
    for (;;) {
      pollfd ready{journal.descriptor(), POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) {
        // The flag is looked at only after 50 ms without data, so records still queued when it is
        // cleared are read first.
        if (!reading) break;
        continue;
      }
      const ssize_t n = ::recv(journal.descriptor(), buffer, sizeof buffer, 0);
      if (n > 0) received.emplace_back(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(sink.flush(std::chrono::seconds(30)));
  // Written once the backlog is flushed, so there is room for it and it has to arrive last.
  sink.write({"app", LogLevel::notice, "after the stall"});
  EXPECT_TRUE(sink.flush(std::chrono::seconds(30)));
  reading = false;
  reader.join();
  ::close(sender);

  int expected = 0, toldLost = 0;
  for (const std::string& message : received) {
    if (message.starts_with("MESSAGE=line ")) {
      EXPECT_EQ(message, "MESSAGE=line " + std::to_string(expected)) << "lines come in order";
      ++expected;
    } else if (message.find("lost while the output was stalled") != std::string::npos) {
      ++toldLost;
      expected += std::stoi(message.substr(std::string("MESSAGE=").size()));
    }
  }
  EXPECT_EQ(expected, kLines);
  EXPECT_EQ(toldLost, 1) << "the lines lost run together under one line";
  EXPECT_EQ(received.back(), "MESSAGE=after the stall");
  // A stall is not a failure: the sink must wait for the journal, not switch to its fallback.
  EXPECT_TRUE(sink.usesJournal());
}

}  // namespace
}  // namespace kestrova::journal
