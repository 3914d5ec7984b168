#pragma once
// One captured window image as handed to a describer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "kit/support/uuid.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

struct CapturedImage {
  // Where the pixels are: PNG bytes, or an image kept elsewhere under an identifier.
  struct ImageHandle {
    struct Png {
      std::vector<std::uint8_t> bytes;
      bool operator==(const Png&) const = default;
    };
    struct Deferred {
      UUID id;
      bool operator==(const Deferred&) const = default;
    };

    std::variant<Png, Deferred> value;

    static ImageHandle png(std::vector<std::uint8_t> bytes) { return {Png{std::move(bytes)}}; }
    static ImageHandle deferred(UUID id) { return {Deferred{id}}; }

    const std::vector<std::uint8_t>* pngBytes() const {
      const auto* p = std::get_if<Png>(&value);
      return p ? &p->bytes : nullptr;
    }

    bool operator==(const ImageHandle&) const = default;
  };

  ImageHandle handle;
  double scale = 1;
  WindowInfo windowRef;
  std::chrono::system_clock::time_point captureTime;
  std::optional<std::uint32_t> displayID;
};

}  // namespace kestrova

// The case number (0 for png, 1 for deferred), then the payload.
template <>
struct std::hash<kestrova::CapturedImage::ImageHandle> {
  std::size_t operator()(const kestrova::CapturedImage::ImageHandle& handle) const noexcept;
};
