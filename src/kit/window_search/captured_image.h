#pragma once
// One captured window image as handed to a describer, or, with its pixels in memory, to
// text recognition in this process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "kit/support/uuid.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

// Pixels in memory, 8 bits a channel, rows top to bottom without padding: one channel
// (grey) or three (red, green, blue).
struct PixelImage {
  int width = 0;
  int height = 0;
  int channels = 1;
  std::vector<std::uint8_t> bytes;

  // A size and channel count that the buffer matches.
  bool isValid() const {
    return width > 0 && height > 0 && (channels == 1 || channels == 3) &&
           bytes.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                               static_cast<std::size_t>(channels);
  }
};

// What a capture is made for: text recognition here reads the pixels as they are; a
// describe model or a picker thumbnail takes a PNG.
enum class CaptureForm { pixels, png };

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
  // A capture in pixel form has no PNG: its handle is deferred (a describer refuses it)
  // and this holds the image, shared by the record's copies.
  std::shared_ptr<const PixelImage> pixels = nullptr;
};

}  // namespace kestrova

// The case number (0 for png, 1 for deferred), then the payload.
template <>
struct std::hash<kestrova::CapturedImage::ImageHandle> {
  std::size_t operator()(const kestrova::CapturedImage::ImageHandle& handle) const noexcept;
};
