/*
 * Runs a body on its own thread and ties that thread's life to the object that started it. The
 * stop source and the running flag are shared state apart from the thread handle, so cancel() and
 * isRunning() still work after detach(). Destroying or overwriting a task that is still joinable
 * requests a stop first and then waits, except on the task's own thread, which is detached because
 * a thread cannot join itself.
 */
#include "kit/support/task.h"

#include <atomic>
#include <exception>
#include <utility>

#include "kit/support/log.h"
#include "kit/support/thread_name.h"

namespace kestrova {

BackgroundTask::BackgroundTask(std::string name, Body body)
    : running_(std::make_shared<std::atomic<bool>>(true)) {
  // The lambda holds its own reference to the flag and does not capture this, so the thread may
  // outlive the object or see it moved.
  thread_ = std::jthread([running = running_, name = std::move(name), body = std::move(body)](std::stop_token stop) {
    setCurrentThreadName(name);
    try {
      body(stop);
    } catch (const Cancelled&) {
    } catch (const std::exception& e) {
      Log::app().error("background task {} failed: {}", name, e.what());
    } catch (...) {
      Log::app().error("background task {} failed", name);
    }
    // Reached after a caught exception too, so isRunning() does not stay true once a body has
    // failed.
    running->store(false);
  });
  stop_ = thread_.get_stop_source();
}

BackgroundTask::~BackgroundTask() {
  if (!thread_.joinable()) return;  // empty, joined or detached
  cancel();
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  // std::jthread's destructor joins what is still joinable.
}

BackgroundTask& BackgroundTask::operator=(BackgroundTask&& other) noexcept {
  if (this != &other) {
    cancel();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    stop_ = std::exchange(other.stop_, std::stop_source(std::nostopstate));
    running_ = std::move(other.running_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void BackgroundTask::cancel() {
  if (stop_.stop_possible()) stop_.request_stop();
}

bool BackgroundTask::isCancelled() const { return stop_.stop_possible() && stop_.stop_requested(); }

bool BackgroundTask::isRunning() const { return running_ && running_->load(); }

void BackgroundTask::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void BackgroundTask::detach() {
  if (thread_.joinable()) thread_.detach();
}

std::stop_token BackgroundTask::stopToken() const { return stop_.get_token(); }

}  // namespace kestrova
