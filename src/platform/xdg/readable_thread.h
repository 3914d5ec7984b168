#pragma once
// A thread of its own that waits until a file descriptor can be read and then calls its
// handler, again and again: the instance server's listening socket, the inotify watch of
// config.json. Destroying it wakes the thread and waits for it, so the handler is never
// called once the destructor has returned. The descriptor stays its owner's.
#include <functional>
#include <string>
#include <thread>

namespace kestrova::xdg {

class ReadableThread {
 public:
  // `onReadable` runs on the thread, named `name`, each time `fd` can be read; it returns
  // false to end the thread. The thread ends too when `fd` fails.
  ReadableThread(std::string name, int fd, std::function<bool()> onReadable);
  ~ReadableThread();
  ReadableThread(const ReadableThread&) = delete;
  ReadableThread& operator=(const ReadableThread&) = delete;

 private:
  void run(const std::string& name, int fd);

  std::function<bool()> onReadable_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace kestrova::xdg
