/*
 * Makes one process the running copy for a display and carries one request and one reply between
 * it and later starts. InstanceClaim::claim takes the lock, then the socket, and wraps both in an
 * InstanceOwnership, which InstanceServer takes over and keeps until it is destroyed. A process
 * told `another` can pass socketPath to askRunningCopy, whose request serve reads on the listener
 * thread. Both sides use writeAll and readFrame, which wait against an absolute deadline, and
 * FrameReader, which keeps a partial frame between reads.
 */
#include "platform/xdg/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "kit/support/clock.h"

namespace kestrova::xdg {

namespace fs = std::filesystem;
using Clock = ContinuousClock;
using nlohmann::json;

namespace instance_wire {

std::string frame(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  out.append(payload);
  return out;
}

std::string encode(const InstanceRequest& request) {
  json j = {{"action", request.action}};
  if (request.argument) j["argument"] = *request.argument;
  return j.dump();
}

std::string encode(const InstanceReply& reply) {
  json j = {{"ok", reply.ok}};
  if (!reply.ok) j["error"] = reply.error;
  return j.dump();
}

std::optional<InstanceRequest> decodeRequest(std::string_view payload) {
  // With exceptions turned off, broken JSON comes back as a discarded value, which is not an
  // object and so fails the next test, as arrays and bare strings do.
  const json j = json::parse(payload, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto action = j.find("action");
  if (action == j.end() || !action->is_string()) return std::nullopt;
  InstanceRequest request{action->get<std::string>(), std::nullopt};
  if (const auto argument = j.find("argument"); argument != j.end()) {
    if (!argument->is_string()) return std::nullopt;
    request.argument = argument->get<std::string>();
  }
  return request;
}

std::optional<InstanceReply> decodeReply(std::string_view payload) {
  const json j = json::parse(payload, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto ok = j.find("ok");
  if (ok == j.end() || !ok->is_boolean()) return std::nullopt;
  InstanceReply reply{ok->get<bool>(), {}};
  if (const auto error = j.find("error"); error != j.end() && error->is_string()) reply.error = error->get<std::string>();
  return reply;
}

bool FrameReader::feed(std::string_view bytes) {
  while (!complete_ && !failed_ && !bytes.empty()) {
    if (header_.size() < 4) {
      const std::size_t take = std::min<std::size_t>(4 - header_.size(), bytes.size());
      header_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (header_.size() < 4) break;
      // Rebuilds the length from its highest byte: 00 00 01 2C gives 0, 0, 1, then 1 * 256 + 44 =
      // 300. The bytes must be read as unsigned, as a negative char would set the high bits.
      for (unsigned char c : header_) expected_ = (expected_ << 8) | c;
      if (expected_ > kMaxFrame) {
        failed_ = true;
        break;
      }
    }
    // Reached in the same pass that completes the header, even with no bytes left, so a frame of
    // length 0 is complete at once instead of waiting for more input.
    const std::size_t take = std::min(expected_ - payload_.size(), bytes.size());
    payload_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    complete_ = payload_.size() == expected_;
  }
  return complete_;
}

}  // namespace instance_wire

namespace {

int remainingMs(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  // poll takes a negative timeout as no limit, so a deadline already past must become 0, which
  // checks once and returns.
  return left > 0 ? static_cast<int>(left) : 0;
}

bool writeAll(int fd, std::string_view bytes, Clock::time_point until) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, which by default ends
    // the process. MSG_DONTWAIT leaves the waiting to poll below, where the deadline applies.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, remainingMs(until)) > 0) continue;
    }
    return false;
  }
  return true;
}

// One frame's payload, or nothing when the peer closes, breaks the protocol or is too slow.
std::optional<std::string> readFrame(int fd, Clock::time_point until) {
  instance_wire::FrameReader reader;
  char buffer[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remainingMs(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    if (reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) return reader.payload();
    if (reader.failed()) return std::nullopt;
  }
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

}  // namespace

std::string displayKey(std::string_view display) {
  std::string host, number;
  // The last colon separates host and number, so a host with colons of its own stays whole:
  // "::1:0" splits into "::1" and "0" and ends as "__1_0".
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos) {
    number = std::string(display);
  } else {
    host = std::string(display.substr(0, colon));
    std::string_view rest = display.substr(colon + 1);
    number = std::string(rest.substr(0, rest.find('.')));
  }
  std::string key = host.empty() ? number : host + "_" + number;
  for (char& c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return key.empty() ? "_" : key;
}

InstanceOwnership::InstanceOwnership(int lockFd, std::unique_ptr<ListeningSocket> socket)
    : lockFd_(lockFd), socket_(std::move(socket)) {}

InstanceOwnership::~InstanceOwnership() {
  // The socket file goes before the lock, so the next owner never finds ours.
  socket_.reset();
  ::close(lockFd_);
}

InstanceClaim InstanceClaim::claim(const fs::path& folder, std::string_view display) {
  const std::string base = "kestrova-" + displayKey(display);
  const fs::path lockPath = folder / (base + ".lock");
  const fs::path socketPath = folder / (base + ".socket");
  InstanceClaim claim;
  claim.socketPath = socketPath;

  // O_NOFOLLOW refuses a symbolic link in place of the lock file. O_CLOEXEC keeps programs started
  // later from inheriting the descriptor, since an inherited copy would hold the lock after this
  // process ends.
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (lock < 0) {
    claim.message = "cannot open the instance lock " + quoted(lockPath) + ": " + std::strerror(errno);
    return claim;
  }
  struct stat info {};
  if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    ::close(lock);
    claim.message = "the instance lock " + quoted(lockPath) + " is not a file of this user";
    return claim;
  }
  // LOCK_NB returns at once when another process holds the lock. The file itself stays in place on
  // every path: were it removed, a later start could create and lock a new one while the old was
  // still held.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    if (errno != EWOULDBLOCK) {
      claim.message = "cannot lock " + quoted(lockPath) + ": " + std::strerror(errno);
      return claim;
    }
    claim.result = Result::another;
    return claim;
  }

  auto listened = ListeningSocket::listen(socketPath);
  if (!listened.socket) {
    ::close(lock);
    // A copy that runs without taking the lock still answers here.
    claim.result = listened.failure == ListeningSocket::Failure::inUse ? Result::another : Result::refused;
    claim.message = std::move(listened.message);
    return claim;
  }
  claim.result = Result::owner;
  claim.ownership.reset(new InstanceOwnership(lock, std::move(listened.socket)));
  return claim;
}

AskOutcome askRunningCopy(const fs::path& socketPath, const InstanceRequest& request,
                          std::chrono::milliseconds connectWithin, std::chrono::milliseconds answerWithin) {
  const auto connectUntil = Clock::now() + connectWithin;
  int fd = -1;
  while ((fd = connectUserSocket(socketPath)) < 0) {
    const bool mayAppear = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN;
    // The clock is read only after a failed attempt, so even a connectWithin of 0 tries once.
    if (!mayAppear || Clock::now() >= connectUntil) return {AskOutcome::Result::unreachable, {}};
    sleepFor(std::chrono::milliseconds(10));
  }
  const auto answerUntil = Clock::now() + answerWithin;
  // Stands for a failed send, a timeout and an undecodable reply alike; a decoded reply with ok
  // false still counts as answered.
  AskOutcome outcome{AskOutcome::Result::noAnswer, {}};
  if (writeAll(fd, instance_wire::frame(instance_wire::encode(request)), answerUntil)) {
    if (const auto payload = readFrame(fd, answerUntil)) {
      if (auto reply = instance_wire::decodeReply(*payload)) outcome = {AskOutcome::Result::answered, std::move(*reply)};
    }
  }
  ::close(fd);
  return outcome;
}

InstanceServer::InstanceServer(std::unique_ptr<InstanceOwnership> ownership, Handler handler,
                               std::chrono::milliseconds readWithin)
    : ownership_(std::move(ownership)), handler_(std::move(handler)), readWithin_(readWithin) {
  const int listening = ownership_->socket().fd();
  // The thread may call serve as soon as it exists, so the members serve uses are set in the
  // initializer list, before this body runs. The callback holds a bare descriptor number that
  // belongs to ownership_, which is why the destructor resets the listener first.
  listener_ = std::make_unique<ReadableThread>("kestrova.instance", listening, [this, listening] {
    const int client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      serve(client);
      ::close(client);
    }
    return true;
  });
}

InstanceServer::~InstanceServer() {
  listener_.reset();
  ownership_.reset();
}

void InstanceServer::serve(int client) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) return;
  // One deadline covers the read, the handler and the reply. After a handler that overruns it, one
  // send is still tried, as writeAll looks at the clock only when the socket would block.
  const auto until = Clock::now() + readWithin_;
  const auto payload = readFrame(client, until);
  if (!payload) return;
  const auto request = instance_wire::decodeRequest(*payload);
  // A whole frame that does not decode gets an error reply, whereas an incomplete one was dropped
  // above without any.
  const InstanceReply reply = request ? (handler_ ? handler_(*request) : InstanceReply{false, "not ready"})
                                      : InstanceReply{false, "not a request"};
  writeAll(client, instance_wire::frame(instance_wire::encode(reply)), until);
}

}  // namespace kestrova::xdg
