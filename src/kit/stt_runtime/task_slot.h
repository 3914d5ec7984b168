#pragma once
// The runtime's optional background tasks. Neither helper waits for a task: the runtime
// queue must never wait on work that may itself be posting to it.
#include <optional>

#include "kit/support/task.h"

namespace kestrova {

// Asks the task to stop; the slot keeps it.
inline void cancelTask(std::optional<BackgroundTask>& task) {
  if (task) task->cancel();
}

// Asks the task to stop, lets it end on its own and empties the slot.
inline void dropTask(std::optional<BackgroundTask>& task) {
  if (!task) return;
  task->cancel();
  task->detach();
  task.reset();
}

}  // namespace kestrova
