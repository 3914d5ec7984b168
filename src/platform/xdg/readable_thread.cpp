/*
 * Runs a poll loop on its own thread over the caller's descriptor and a private pipe, whose one
 * byte, written by the destructor, ends the loop.
 */
#include "platform/xdg/readable_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "kit/support/thread_name.h"

namespace kestrova::xdg {

ReadableThread::ReadableThread(std::string name, int fd, std::function<bool()> onReadable)
    : onReadable_(std::move(onReadable)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this, name = std::move(name), fd] { run(name, fd); });
}

ReadableThread::~ReadableThread() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
  }
  // Joined before the pipe is closed, as the loop may still be polling its read end.
  if (thread_.joinable()) thread_.join();
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void ReadableThread::run(const std::string& name, int fd) {
  setCurrentThreadName(name);
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The wake byte is looked at before the caller's descriptor: when both are ready at once, the
    // handler is not called again.
    if (ready < 0 || (fds[1].revents & POLLIN)) return;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    if (!onReadable_()) return;
  }
}

}  // namespace kestrova::xdg
