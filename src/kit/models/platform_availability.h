#pragma once
// Which kinds of model this desktop can run. Core ML and MLX exist only on another
// operating system: engines and models of those categories keep their catalog rows and
// configuration values (so a configuration round-trips), but every place that shows one
// to a person says kNotAvailableText and offers no download. Constants; any thread.
#include <string_view>

#include "kit/models/model_modality.h"

namespace kestrova::PlatformAvailability {

// What a person reads beside an engine or model that cannot run here.
inline constexpr std::string_view kNotAvailableText = "not available on Linux";

// False for Core ML and MLX, true for every other category.
constexpr bool runsHere(BackendCategory category) {
  return category != BackendCategory::coreML && category != BackendCategory::mlx;
}

}  // namespace kestrova::PlatformAvailability
