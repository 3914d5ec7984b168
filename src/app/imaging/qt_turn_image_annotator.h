#pragma once
// Marks agent turn screenshots with Qt's image classes: for every mark a red horizontal
// and vertical line through the point and a circle around it.
#include "kit/agent/agent_verbose.h"

namespace kestrova::app {

class QtTurnImageAnnotator final : public TurnImageAnnotating {
 public:
  std::optional<std::vector<std::uint8_t>> annotate(const std::vector<std::uint8_t>& png,
                                                    const std::vector<AgentVerboseMark>& marks) override;
};

}  // namespace kestrova::app
