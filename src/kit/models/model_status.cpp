#include "kit/models/model_status.h"

#include <cmath>

#include "kit/support/number_format.h"

namespace kestrova {

std::string ModelStatus::glyph() const {
  switch (case_) {
    case Case::downloading: return "\u21BB";
    case Case::failed: return "\u26A0";
    case Case::unknown: return "\u2022";
    case Case::notDownloaded: return "\u2193";
    case Case::ready: return "\u2713";
  }
  return {};
}

std::string ModelStatus::menuLabel() const {
  switch (case_) {
    case Case::downloading: {
      // A fraction that is no finite number has no figure to show (producers clamp to
      // 0...1, so this only guards against a broken report).
      if (!fraction_ || !std::isfinite(*fraction_)) return "downloading\u2026";
      // std::round rounds half away from zero: 0.125 shows as 13%.
      const double percent = std::round(*fraction_ * 100.0);
      return "downloading " + formatFixed(percent == 0.0 ? 0.0 : percent, 0) + "%";
    }
    case Case::failed: return "failed (" + message_ + ")";
    case Case::unknown: return "\u2014";
    case Case::notDownloaded: return "not downloaded";
    case Case::ready: return "ready";
  }
  return {};
}

}  // namespace kestrova
