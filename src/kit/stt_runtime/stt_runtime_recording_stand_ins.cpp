// Stub (recording side): capture supervision and the live partial preview replace these
// stand-ins with their own definitions; until then a take records without observers or
// preview, and take-scoped reports hop to the queue under the take-current test.
#include "kit/stt_runtime/stt_runtime.h"

namespace kestrova {

void SttRuntime::publish(std::uint64_t generation, std::function<void(SttRuntime&)> body) {
  post([generation, body = std::move(body)](SttRuntime& self) {
    if (self.isTakeCurrent(generation)) body(self);
  });
}

void SttRuntime::installCaptureObservers(std::uint64_t generation) {
  (void)generation;
}

void SttRuntime::startLivePartialPreview(TimePoint recordingStartedAt) {
  (void)recordingStartedAt;
}

std::shared_ptr<LivePartialPipeline> SttRuntime::takeLivePartialPreview() {
  return nullptr;
}

}  // namespace kestrova
