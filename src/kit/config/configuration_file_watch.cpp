/*
 * Watches config.json and, when it is a symbolic link, its target, and calls back on the main
 * thread once writes have settled. follow() starts or renews the watch; its reports are posted to
 * the main thread, where changed() turns a burst of them into one delayed call. After that call
 * follow() runs again, since the write may have led the link elsewhere. stop() turns a call still
 * waiting into a no-op.
 */
#include "kit/config/configuration_file_watch.h"

#include <utility>

#include "kit/support/durable_file.h"

namespace kestrova {

std::shared_ptr<ConfigurationFileFollower> ConfigurationFileFollower::make(std::shared_ptr<FileChangeWatching> watching,
                                                                           std::shared_ptr<MainExecutor> main,
                                                                           std::filesystem::path file,
                                                                           std::function<void()> onWritten,
                                                                           Duration settle) {
  return std::shared_ptr<ConfigurationFileFollower>(new ConfigurationFileFollower(
      std::move(watching), std::move(main), std::move(file), std::move(onWritten), settle));
}

ConfigurationFileFollower::ConfigurationFileFollower(std::shared_ptr<FileChangeWatching> watching,
                                                     std::shared_ptr<MainExecutor> main, std::filesystem::path file,
                                                     std::function<void()> onWritten, Duration settle)
    : watching_(std::move(watching)),
      main_(std::move(main)),
      file_(std::move(file)),
      onWritten_(std::move(onWritten)),
      settle_(settle) {}

void ConfigurationFileFollower::follow() {
  if (stopped_ || !watching_) return;
  std::vector<std::filesystem::path> files{file_};
  if (const auto target = saveTarget(file_).path; target != file_) files.push_back(target);
  if (watch_ && files == watched_) return;
  std::weak_ptr<ConfigurationFileFollower> weak = weak_from_this();
  watch_.reset();  // one watch at a time: the old one ends before the new one starts
  // Keeps neither the follower nor the executor alive: a report that comes after either is gone is
  // dropped.
  watch_ = watching_->watch(files, [weak, main = std::weak_ptr<MainExecutor>(main_)](FileChangeWatching::Change change) {
    if (auto executor = main.lock()) {
      executor->post([weak, change] {
        if (auto self = weak.lock()) self->changed(change);
      });
    }
  });
  // When no watch could be started the list stays empty, and the next follow() tries again.
  watched_ = watch_ ? std::move(files) : std::vector<std::filesystem::path>{};
}

void ConfigurationFileFollower::stop() {
  stopped_ = true;
  pending_ = false;
  ++due_;
  watch_.reset();
  watched_.clear();
}

// A `writing` report alone schedules nothing, but while a `written` is pending it delays the read:
// with a settle of 150 ms, `written` at 0 and `writing` at 100 give one call at 250.
void ConfigurationFileFollower::changed(FileChangeWatching::Change change) {
  if (stopped_) return;
  if (change == FileChangeWatching::Change::written) pending_ = true;
  if (!pending_) return;
  // Each report moves the read back: it comes once the writes have been quiet a while.
  const std::uint64_t due = ++due_;
  std::weak_ptr<ConfigurationFileFollower> weak = weak_from_this();
  main_->postAfter(settle_, [weak, due] {
    auto self = weak.lock();
    if (!self || self->stopped_ || self->due_ != due) return;
    self->pending_ = false;
    if (self->onWritten_) self->onWritten_();
    self->follow();
  });
}

}  // namespace kestrova
