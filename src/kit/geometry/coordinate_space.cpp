/*
 * Holds one process-wide source of the primary display's height behind a mutex, which the setter
 * replaces and the reader calls afresh.
 */
#include "kit/geometry/coordinate_space.h"

#include <memory>
#include <mutex>

namespace kestrova {

namespace {
std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const std::function<double()>>& sourceSlot() {
  static std::shared_ptr<const std::function<double()>> slot;
  return slot;
}
}  // namespace

double CoordinateSpace::primaryHeight() {
  std::shared_ptr<const std::function<double()>> source;
  {
    // Only the pointer is copied under the lock; the call comes after it, so a source may install
    // another without deadlock.
    std::lock_guard lock(sourceMutex());
    source = sourceSlot();
  }
  return source && *source ? (*source)() : 0.0;
}

void CoordinateSpace::setPrimaryHeightSource(std::function<double()> source) {
  std::lock_guard lock(sourceMutex());
  sourceSlot() = source ? std::make_shared<const std::function<double()>>(std::move(source)) : nullptr;
}

}  // namespace kestrova
