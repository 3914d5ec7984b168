#pragma once
// One running copy per user and display, and the small request protocol the running copy
// answers on its instance socket (both editions share it; automation URLs travel the
// same way).
//
// Files, in the user's runtime folder: kestrova-<display>.lock, held (flock) by the
// running copy for its whole life, and kestrova-<display>.socket, where it listens.
// Taking the lock first makes two racing starts leave exactly one copy: a socket that
// is bound but not yet listening looks the same as a stale one, a held lock does not.
//
// Wire format, both ways: a frame is a 4-byte big-endian length followed by that many
// bytes of a UTF-8 JSON object, at most kMaxFrame bytes.
//   request  {"action": "activate"}                 a second start
//            {"action": "openURL", "argument": "kestrova://…"}
//   reply    {"ok": true} or {"ok": false, "error": "…"}
// One request and one reply per connection.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xdg/readable_thread.h"
#include "platform/xdg/user_socket.h"

namespace kestrova::xdg {

struct InstanceRequest {
  std::string action;
  std::optional<std::string> argument;

  bool operator==(const InstanceRequest&) const = default;
};

struct InstanceReply {
  bool ok = true;
  std::string error;

  bool operator==(const InstanceReply&) const = default;
};

namespace instance_wire {
inline constexpr std::size_t kMaxFrame = 64 * 1024;

std::string frame(std::string_view payload);
std::string encode(const InstanceRequest& request);
std::string encode(const InstanceReply& reply);
// Nothing for text that is not such an object.
std::optional<InstanceRequest> decodeRequest(std::string_view payload);
std::optional<InstanceReply> decodeReply(std::string_view payload);

// Collects one frame from bytes as they arrive.
class FrameReader {
 public:
  // Takes what arrived; true once a whole frame is in (later bytes are ignored).
  bool feed(std::string_view bytes);
  // A length over kMaxFrame: the peer is not speaking this protocol.
  bool failed() const { return failed_; }
  const std::string& payload() const { return payload_; }

 private:
  std::string header_;
  std::string payload_;
  std::size_t expected_ = 0;
  bool complete_ = false;
  bool failed_ = false;
};
}  // namespace instance_wire

// The file name part of a display: ":0" and ":0.0" give "0", "host:10.1" gives
// "host_10"; characters other than letters, digits, '.', '-' and '_' become '_'.
std::string displayKey(std::string_view display);

// The running copy's hold on its display: the lock and the listening socket. Released
// (lock dropped, socket file removed) when destroyed.
class InstanceOwnership {
 public:
  ~InstanceOwnership();
  InstanceOwnership(const InstanceOwnership&) = delete;
  InstanceOwnership& operator=(const InstanceOwnership&) = delete;

  const ListeningSocket& socket() const { return *socket_; }

 private:
  friend struct InstanceClaim;
  InstanceOwnership(int lockFd, std::unique_ptr<ListeningSocket> socket);
  int lockFd_;
  std::unique_ptr<ListeningSocket> socket_;
};

struct InstanceClaim {
  enum class Result {
    owner,     // this process is the running copy
    another,   // another copy holds the display; ask it at socketPath
    refused    // the files cannot be used; message names the path
  };
  Result result = Result::refused;
  std::unique_ptr<InstanceOwnership> ownership;
  std::filesystem::path socketPath;
  std::string message;

  // Takes the lock and the socket in `folder` for `display`. Must run before the process
  // has other threads that might fork, as it briefly changes the umask.
  static InstanceClaim claim(const std::filesystem::path& folder, std::string_view display);
};

// Sends one request to the running copy and waits for its reply. The copy may still be
// starting: connecting is retried until `connectWithin` has passed. Then the reply must
// come within `answerWithin`.
struct AskOutcome {
  enum class Result { answered, noAnswer, unreachable };
  Result result = Result::unreachable;
  InstanceReply reply;
};
AskOutcome askRunningCopy(const std::filesystem::path& socketPath, const InstanceRequest& request,
                          std::chrono::milliseconds connectWithin = std::chrono::seconds(1),
                          std::chrono::milliseconds answerWithin = std::chrono::seconds(1));

// The running copy's side: a thread of its own accepts connections from this user (a
// peer of another user is closed unanswered), reads one request each and writes the
// handler's reply. It answers while the rest of the program is still starting.
class InstanceServer {
 public:
  // Called on the server's thread, one request at a time; must not block for long.
  using Handler = std::function<InstanceReply(const InstanceRequest&)>;

  InstanceServer(std::unique_ptr<InstanceOwnership> ownership, Handler handler,
                 std::chrono::milliseconds readWithin = std::chrono::seconds(1));
  // Stops the thread, then releases the ownership.
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

 private:
  void serve(int client);

  std::unique_ptr<InstanceOwnership> ownership_;
  Handler handler_;
  std::chrono::milliseconds readWithin_;
  std::unique_ptr<ReadableThread> listener_;
};

}  // namespace kestrova::xdg
