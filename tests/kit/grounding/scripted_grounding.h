#pragma once
// Scripted stand-ins for the grounding seams: they answer from queues and record what
// they were asked.
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/grounding/locate_anything.h"
#include "kit/grounding/region_locating.h"

namespace kestrova::testing {

// Each detect() takes the next answer: detections, or an error to throw.
class ScriptedLocateAnythingRunner final : public LocateAnythingRunning {
 public:
  struct Answer {
    std::vector<LocateAnythingDetection> detections;
    std::string error;  // thrown as std::runtime_error when not empty
  };

  std::deque<Answer> answers;
  std::vector<LocateAnythingRequest> requests;
  int unloads = 0;

  using LocateAnythingRunning::detect;
  std::vector<LocateAnythingDetection> detect(const std::vector<std::uint8_t>&,
                                              const LocateAnythingRequest& request) override {
    requests.push_back(request);
    if (answers.empty()) return {};
    Answer answer = std::move(answers.front());
    answers.pop_front();
    if (!answer.error.empty()) throw std::runtime_error(answer.error);
    return answer.detections;
  }
  void unloadIdleContext(const ModelLifecyclePolicy&, TimePoint) override { ++unloads; }
};

}  // namespace kestrova::testing
