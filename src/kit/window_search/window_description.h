#pragma once
// What a vision-language model said about a window's pixels.
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

struct WindowDescription {
  std::string text;
  double confidence = 0;

  bool operator==(const WindowDescription&) const = default;
};

// {"text", "confidence"}, both required.
void to_json(nlohmann::json& j, const WindowDescription& value);
void from_json(const nlohmann::json& j, WindowDescription& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::WindowDescription> {
  std::size_t operator()(const kestrova::WindowDescription& d) const noexcept {
    const std::size_t h = std::hash<std::string>{}(d.text);
    return h ^ (std::hash<double>{}(d.confidence == 0 ? 0.0 : d.confidence) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
